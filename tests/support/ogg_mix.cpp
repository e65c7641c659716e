// Test helper: encodes each track of a mix with libvorbisenc into its own
// logical Ogg stream and chains them, and cuts Ogg byte strings into pages
// with libogg to time them by their granule positions.
#include "support/ogg_mix.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numbers>
#include <stdexcept>

namespace {

constexpr long kSampleRate = 44100;
constexpr int kChannels = 2;
constexpr long kTargetBitrate = 128000;
constexpr int kBlockFrames = 1024;

std::string LittleEndian32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

void AppendPage(std::string& out, const ogg_page& page) {
  out.append(reinterpret_cast<const char*>(page.header), static_cast<std::size_t>(page.header_len));
  out.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
}

// The tones and the noise of one track: each track sounds different, and the
// noise keeps the encoder from getting away with a few bits.
class TrackSignal {
 public:
  explicit TrackSignal(std::size_t trackIndex)
      : FBase(110.0 * std::pow(2.0, static_cast<double>((trackIndex * 7) % 12) / 12.0)),
        FNoiseState(0x9E3779B9u * static_cast<std::uint32_t>(trackIndex + 1)) {}

  void Fill(long firstFrame, int frames, float** channels) {
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    static constexpr double kPartials[] = {1.0, 1.5, 2.52, 4.01};
    for (int k = 0; k < frames; ++k) {
      const double t = static_cast<double>(firstFrame + k) / kSampleRate;
      const double tremolo = 0.75 + 0.25 * std::sin(kTwoPi * 0.5 * t);
      for (int c = 0; c < kChannels; ++c) {
        double sample = 0.0;
        for (const double partial : kPartials) {
          sample += 0.15 * std::sin(kTwoPi * (FBase * partial + 0.7 * c) * t);
        }
        channels[c][k] = static_cast<float>(tremolo * sample + 0.04 * NextNoise());
      }
    }
  }

 private:
  // A linear congruential generator in [-1, 1): deterministic by design.
  double NextNoise() {
    FNoiseState = FNoiseState * 1664525u + 1013904223u;
    return static_cast<double>(FNoiseState >> 8) / static_cast<double>(1u << 23) - 1.0;
  }

  double FBase;
  std::uint32_t FNoiseState;
};

// The libvorbis and libogg state of one logical stream, released in reverse
// order of its set-up whatever step failed.
class TrackEncoder {
 public:
  TrackEncoder(const MixTrack& track, int serial) {
    try {
      SetUp(track, serial);
    } catch (...) {
      Release();  // no destructor runs for a constructor that throws
      throw;
    }
  }

  ~TrackEncoder() { Release(); }

  TrackEncoder(const TrackEncoder&) = delete;
  TrackEncoder& operator=(const TrackEncoder&) = delete;

  // The three header packets; the identification header alone on the first
  // page, and the audio starting on a page of its own.
  void WriteHeaders(const std::string& expectedComments, std::string& out) {
    ogg_packet identification;
    ogg_packet comments;
    ogg_packet codebooks;
    vorbis_analysis_headerout(&FDsp, &FComment, &identification, &comments, &codebooks);
    const std::string_view commentPacket(reinterpret_cast<const char*>(comments.packet),
                                         static_cast<std::size_t>(comments.bytes));
    if (commentPacket.find(expectedComments) == std::string_view::npos) {
      throw std::logic_error("the comment header does not hold the comments as given");
    }
    ogg_stream_packetin(&FStream, &identification);
    ogg_stream_packetin(&FStream, &comments);
    ogg_stream_packetin(&FStream, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&FStream, &page) != 0) AppendPage(out, page);
  }

  void WriteAudio(TrackSignal& signal, long frames, std::string& out) {
    for (long done = 0; done < frames;) {
      const int count = static_cast<int>(std::min<long>(kBlockFrames, frames - done));
      float** buffer = vorbis_analysis_buffer(&FDsp, count);
      signal.Fill(done, count, buffer);
      vorbis_analysis_wrote(&FDsp, count);
      Drain(out);
      done += count;
    }
    vorbis_analysis_wrote(&FDsp, 0);
    Drain(out);
    ogg_page page;
    while (ogg_stream_flush(&FStream, &page) != 0) AppendPage(out, page);
  }

 private:
  void SetUp(const MixTrack& track, int serial) {
    vorbis_info_init(&FInfo);
    vorbis_comment_init(&FComment);
    FHaveInfo = true;
    // Average bit rate without hard management, as common encoders use it.
    if (vorbis_encode_setup_managed(&FInfo, kChannels, kSampleRate, -1, kTargetBitrate, -1) != 0 ||
        vorbis_encode_ctl(&FInfo, OV_ECTL_RATEMANAGE2_SET, nullptr) != 0 ||
        vorbis_encode_setup_init(&FInfo) != 0) {
      throw std::runtime_error("libvorbisenc refused 44.1 kHz stereo at 128 kbit/s");
    }
    vorbis_comment_add_tag(&FComment, "ENCODER", track.encoder.c_str());
    vorbis_comment_add_tag(&FComment, "ARTIST", track.artist.c_str());
    vorbis_comment_add_tag(&FComment, "TITLE", track.title.c_str());
    if (vorbis_analysis_init(&FDsp, &FInfo) != 0) throw std::runtime_error("vorbis_analysis_init failed");
    FHaveDsp = true;
    vorbis_block_init(&FDsp, &FBlock);
    FHaveBlock = true;
    ogg_stream_init(&FStream, serial);
    FHaveStream = true;
  }

  void Release() {
    if (FHaveStream) ogg_stream_clear(&FStream);
    if (FHaveBlock) vorbis_block_clear(&FBlock);
    if (FHaveDsp) vorbis_dsp_clear(&FDsp);
    if (FHaveInfo) {
      vorbis_comment_clear(&FComment);
      vorbis_info_clear(&FInfo);
    }
    FHaveStream = FHaveBlock = FHaveDsp = FHaveInfo = false;
  }

  void Drain(std::string& out) {
    while (vorbis_analysis_blockout(&FDsp, &FBlock) == 1) {
      vorbis_analysis(&FBlock, nullptr);
      vorbis_bitrate_addblock(&FBlock);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&FDsp, &packet) == 1) {
        ogg_stream_packetin(&FStream, &packet);
        ogg_page page;
        while (ogg_stream_pageout(&FStream, &page) != 0) AppendPage(out, page);
      }
    }
  }

  vorbis_info FInfo{};
  vorbis_comment FComment{};
  vorbis_dsp_state FDsp{};
  vorbis_block FBlock{};
  ogg_stream_state FStream{};
  bool FHaveInfo = false;
  bool FHaveDsp = false;
  bool FHaveBlock = false;
  bool FHaveStream = false;
};

// The comment list as the scanner of the service expects it in the raw bytes:
// the encoder comment, then each further comment behind its length.
std::string ExpectedComments(const MixTrack& track) {
  const std::string artist = "ARTIST=" + track.artist;
  const std::string title = "TITLE=" + track.title;
  return "ENCODER=" + track.encoder + LittleEndian32(static_cast<std::uint32_t>(artist.size())) + artist +
         LittleEndian32(static_cast<std::uint32_t>(title.size())) + title;
}

void CheckTrack(const MixTrack& track) {
  for (const std::string* value : {&track.artist, &track.title, &track.encoder}) {
    if (value->find('\0') != std::string::npos) {
      throw std::invalid_argument("a Vorbis comment value cannot hold a NUL byte");
    }
  }
  if (!(track.seconds >= 0.0) || track.seconds > 24.0 * 3600.0) {
    throw std::invalid_argument("a track lasts from 0 to 24 hours");
  }
}

class SyncState {
 public:
  SyncState() { ogg_sync_init(&FState); }
  ~SyncState() { ogg_sync_clear(&FState); }
  SyncState(const SyncState&) = delete;
  SyncState& operator=(const SyncState&) = delete;
  ogg_sync_state* operator->() { return &FState; }
  ogg_sync_state* Get() { return &FState; }

 private:
  ogg_sync_state FState{};
};

}  // namespace

std::string MakeOggMix(const std::vector<MixTrack>& tracks) {
  std::string out;
  for (std::size_t index = 0; index < tracks.size(); ++index) {
    const MixTrack& track = tracks[index];
    CheckTrack(track);
    // A serial number of its own for every link, as a chain requires.
    const int serial = 0x4D495800 + static_cast<int>(index);
    TrackEncoder encoder(track, serial);
    encoder.WriteHeaders(ExpectedComments(track), out);
    TrackSignal signal(index);
    encoder.WriteAudio(signal, std::lround(track.seconds * kSampleRate), out);
  }
  return out;
}

std::vector<OggPage> SplitOggPages(std::string_view ogg) {
  std::vector<OggPage> pages;
  SyncState sync;
  if (!ogg.empty()) {
    char* buffer = ogg_sync_buffer(sync.Get(), static_cast<long>(ogg.size()));
    if (buffer == nullptr) throw std::runtime_error("ogg_sync_buffer failed");
    std::memcpy(buffer, ogg.data(), ogg.size());
    ogg_sync_wrote(sync.Get(), static_cast<long>(ogg.size()));
  }
  // Links of a chain follow each other; the streams of one link (a group)
  // start together with their first pages and play side by side.
  double earlierLinksSeconds = 0.0;
  std::map<int, ogg_int64_t> groupGranules;
  bool previousWasStart = false;
  ogg_page page;
  for (int result; (result = ogg_sync_pageout(sync.Get(), &page)) != 0;) {
    if (result < 0) continue;  // skipped bytes that are no page
    const bool start = ogg_page_bos(&page) != 0;
    if (start && !previousWasStart) {
      ogg_int64_t longest = 0;
      for (const auto& entry : groupGranules) longest = std::max(longest, entry.second);
      earlierLinksSeconds += static_cast<double>(longest) / kSampleRate;
      groupGranules.clear();
    }
    previousWasStart = start;
    ogg_int64_t& granule = groupGranules[ogg_page_serialno(&page)];
    granule = std::max(granule, ogg_page_granulepos(&page));
    ogg_int64_t longest = 0;
    for (const auto& entry : groupGranules) longest = std::max(longest, entry.second);

    OggPage& out = pages.emplace_back();
    out.bytes.assign(reinterpret_cast<const char*>(page.header), static_cast<std::size_t>(page.header_len));
    out.bytes.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
    out.endSeconds = earlierLinksSeconds + static_cast<double>(longest) / kSampleRate;
  }
  return pages;
}

double OggDurationSeconds(std::string_view ogg) {
  const std::vector<OggPage> pages = SplitOggPages(ogg);
  return pages.empty() ? 0.0 : pages.back().endSeconds;
}
