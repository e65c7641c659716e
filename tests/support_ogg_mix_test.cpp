// The mix maker's streams must be what the real encoder writes and what the
// service's scanner looks for: decodable chained links, the comments in
// order, the marker in the raw bytes, and the right playing time.
#include <gtest/gtest.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "metadata_commons.h"
#include "support/ogg_mix.h"
#include "support/temp_dir.h"

namespace {

constexpr double kOneSample = 1.0 / 44100.0;

std::string LittleEndian32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::string Marker() { return std::string(aSearchForMatch.begin(), aSearchForMatch.end()); }

// libvorbisfile reading a byte string in memory, seekable so that it sees every link.
class MemoryVorbisFile {
 public:
  explicit MemoryVorbisFile(std::string_view bytes) : FBytes(bytes) {
    const ov_callbacks callbacks{&Read, &Seek, nullptr, &Tell};
    if (ov_open_callbacks(this, &FFile, nullptr, 0, callbacks) != 0) {
      throw std::runtime_error("libvorbisfile cannot open the mix");
    }
  }
  ~MemoryVorbisFile() { ov_clear(&FFile); }
  MemoryVorbisFile(const MemoryVorbisFile&) = delete;
  MemoryVorbisFile& operator=(const MemoryVorbisFile&) = delete;

  OggVorbis_File* Get() { return &FFile; }

  // The decoded 16-bit samples of every link, channels interleaved.
  std::vector<std::vector<std::int16_t>> DecodeLinks() {
    std::vector<std::vector<std::int16_t>> links(static_cast<std::size_t>(ov_streams(&FFile)));
    char buffer[8192];
    int link = 0;
    for (long got; (got = ov_read(&FFile, buffer, sizeof buffer, 0, 2, 1, &link)) != 0;) {
      if (got < 0) throw std::runtime_error("libvorbisfile cannot decode the mix");
      std::vector<std::int16_t>& samples = links.at(static_cast<std::size_t>(link));
      const std::size_t old = samples.size();
      samples.resize(old + static_cast<std::size_t>(got) / 2);
      std::memcpy(samples.data() + old, buffer, static_cast<std::size_t>(got));
    }
    return links;
  }

 private:
  static size_t Read(void* target, size_t size, size_t count, void* source) {
    auto* self = static_cast<MemoryVorbisFile*>(source);
    const std::size_t bytes = std::min(size * count, self->FBytes.size() - self->FPosition);
    std::memcpy(target, self->FBytes.data() + self->FPosition, bytes);
    self->FPosition += bytes;
    return size == 0 ? 0 : bytes / size;
  }
  static int Seek(void* source, ogg_int64_t offset, int whence) {
    auto* self = static_cast<MemoryVorbisFile*>(source);
    const ogg_int64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<ogg_int64_t>(self->FPosition)
                                                  : static_cast<ogg_int64_t>(self->FBytes.size());
    const ogg_int64_t target = base + offset;
    if (target < 0 || target > static_cast<ogg_int64_t>(self->FBytes.size())) return -1;
    self->FPosition = static_cast<std::size_t>(target);
    return 0;
  }
  static long Tell(void* source) { return static_cast<long>(static_cast<MemoryVorbisFile*>(source)->FPosition); }

  std::string_view FBytes;
  std::size_t FPosition = 0;
  OggVorbis_File FFile{};
};

std::vector<MixTrack> SampleTracks() {
  return {
      {"Daft Punk", "One More Time", 1.5},
      {"Bj\xC3\xB6rk", "J\xC3\xB3ga \xE2\x80\x94 \"Live\"", 1.0, "Another Encoder"},
      {"", std::string(300, 'x'), 0.25},
  };
}

}  // namespace

TEST(OggMix, EachTrackIsADecodableLinkWithItsCommentsInOrder) {
  const std::vector<MixTrack> tracks = SampleTracks();
  const std::string mix = MakeOggMix(tracks);
  MemoryVorbisFile file(mix);
  ASSERT_EQ(ov_streams(file.Get()), static_cast<long>(tracks.size()));

  std::set<long> serials;
  for (int link = 0; link < static_cast<int>(tracks.size()); ++link) {
    SCOPED_TRACE("link " + std::to_string(link));
    const MixTrack& track = tracks[static_cast<std::size_t>(link)];
    const vorbis_info* info = ov_info(file.Get(), link);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->rate, 44100);
    EXPECT_EQ(info->channels, 2);
    EXPECT_EQ(ov_pcm_total(file.Get(), link), std::lround(track.seconds * 44100));
    serials.insert(ov_serialnumber(file.Get(), link));

    const vorbis_comment* comment = ov_comment(file.Get(), link);
    ASSERT_NE(comment, nullptr);
    ASSERT_EQ(comment->comments, 3);
    const std::vector<std::string> expected{"ENCODER=" + track.encoder, "ARTIST=" + track.artist,
                                            "TITLE=" + track.title};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(std::string(comment->user_comments[i], static_cast<std::size_t>(comment->comment_lengths[i])),
                expected[static_cast<std::size_t>(i)]);
    }
  }
  EXPECT_EQ(serials.size(), tracks.size());

  // The first link is long enough for the audio to dominate its bit rate.
  const long bitrate = ov_bitrate(file.Get(), 0);
  EXPECT_GT(bitrate, 90000);
  EXPECT_LT(bitrate, 200000);

  const std::vector<std::vector<std::int16_t>> links = file.DecodeLinks();
  for (std::size_t link = 0; link < tracks.size(); ++link) {
    SCOPED_TRACE("link " + std::to_string(link));
    EXPECT_EQ(links[link].size(), static_cast<std::size_t>(2 * std::lround(tracks[link].seconds * 44100)));
    const auto [low, high] = std::minmax_element(links[link].begin(), links[link].end());
    EXPECT_GT(*high - *low, 10000) << "the track is close to silent";
  }
}

TEST(OggMix, RawBytesHoldTheMarkerThenTheArtistAndTitleComments) {
  ASSERT_EQ(Marker(), "ENCODER=Native Instruments Media Library");
  std::vector<MixTrack> tracks = SampleTracks();
  tracks[1].encoder = tracks[0].encoder;
  const std::string mix = MakeOggMix(tracks);

  std::size_t from = 0;
  for (const MixTrack& track : tracks) {
    SCOPED_TRACE(track.artist);
    const std::size_t at = mix.find(Marker(), from);
    ASSERT_NE(at, std::string::npos);
    const std::string artist = "ARTIST=" + track.artist;
    const std::string title = "TITLE=" + track.title;
    const std::string expected = LittleEndian32(static_cast<std::uint32_t>(artist.size())) + artist +
                                 LittleEndian32(static_cast<std::uint32_t>(title.size())) + title;
    EXPECT_EQ(mix.substr(at + Marker().size(), expected.size()), expected);
    from = at + 1;
  }
  EXPECT_EQ(mix.find(Marker(), from), std::string::npos);
}

TEST(OggMix, DurationComesFromTheGranulePositionsOfEveryLink) {
  const std::vector<MixTrack> tracks = SampleTracks();
  const std::string mix = MakeOggMix(tracks);
  EXPECT_NEAR(OggDurationSeconds(mix), 2.75, kOneSample);
  EXPECT_EQ(OggDurationSeconds(""), 0.0);

  const std::vector<OggPage> pages = SplitOggPages(mix);
  std::string joined;
  std::string firstLink;
  std::size_t linksStarted = 0;
  double previous = 0.0;
  for (const OggPage& page : pages) {
    EXPECT_GE(page.endSeconds, previous);
    previous = page.endSeconds;
    const bool startsLink = (static_cast<unsigned char>(page.bytes.at(5)) & 0x02) != 0;
    if (startsLink) ++linksStarted;
    if (linksStarted == 1) firstLink += page.bytes;
    joined += page.bytes;
  }
  EXPECT_EQ(linksStarted, tracks.size());
  EXPECT_EQ(joined, mix) << "pages lost or changed bytes";
  EXPECT_NEAR(OggDurationSeconds(firstLink), 1.5, kOneSample);
  // Bytes before, between and after pages are no pages and do not count.
  EXPECT_NEAR(OggDurationSeconds("junk" + firstLink + "junk"), 1.5, kOneSample);
}

TEST(OggMix, SameTracksGiveSameBytesAndEveryTrackSoundsDifferent) {
  const std::vector<MixTrack> tracks{{"A", "T", 0.5}, {"A", "T", 0.5}};
  const std::string mix = MakeOggMix(tracks);
  EXPECT_EQ(MakeOggMix(tracks), mix);
  MemoryVorbisFile file(mix);
  const std::vector<std::vector<std::int16_t>> links = file.DecodeLinks();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_NE(links[0], links[1]);
}

TEST(OggMix, RefusesWhatAVorbisCommentOrATrackCannotHold) {
  EXPECT_THROW(MakeOggMix({{std::string("a\0b", 3), "T"}}), std::invalid_argument);
  EXPECT_THROW(MakeOggMix({{"A", "T", -1.0}}), std::invalid_argument);
  EXPECT_THROW(MakeOggMix({{"A", "T", std::nan("")}}), std::invalid_argument);
  EXPECT_EQ(MakeOggMix({}), "");
}

TEST(OggMixTool, WritesAChainedMixOfTheGivenTracks) {
  TempDir directory;
  const std::string out = directory.File("mix.ogg");
  const std::string command = std::string("'") + METADATA_TOOLS_DIR + "/make_mix' '" + out +
                              "' 0.5 'Artist One' 'Title One' 'Artist Two' 'Title Two'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string mix = directory.Read("mix.ogg");
  EXPECT_NEAR(OggDurationSeconds(mix), 1.0, kOneSample);
  EXPECT_NE(mix.find(Marker() + LittleEndian32(17) + "ARTIST=Artist Two"), std::string::npos);

  const std::string wrong = std::string("'") + METADATA_TOOLS_DIR + "/make_mix' '" + out + "' 0.5 Lonely 2>/dev/null";
  const int status = std::system(wrong.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}
