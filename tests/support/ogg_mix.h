// Test helper: real Ogg/Vorbis streams as the DJ software sends them, made with
// libvorbisenc, one chained logical stream per track, and the timing of their
// pages, for tests that feed the service a mix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct MixTrack {
  std::string artist;
  std::string title;
  double seconds = 2.0;
  std::string encoder = "Native Instruments Media Library";  // the ENCODER= comment's value
};

// A chained Ogg/Vorbis stream made with libvorbisenc (44.1 kHz stereo, about 128 kbit/s):
// one logical stream per track, each with the comments ENCODER=, ARTIST=, TITLE= in that
// order, as the DJ software writes them. The same tracks give the same bytes.
// Throws std::invalid_argument for a value holding a NUL byte or a negative length.
std::string MakeOggMix(const std::vector<MixTrack>& tracks);

// The playing time of an Ogg/Vorbis byte string, from its pages' granule positions.
double OggDurationSeconds(std::string_view ogg);

// One Ogg page and the moment, counted from the start of the whole chain, at
// which its last sample has been played.
struct OggPage {
  std::string bytes;
  double endSeconds = 0.0;
};
// The complete pages of an Ogg byte string, in order; bytes that are not part
// of a page are left out.
std::vector<OggPage> SplitOggPages(std::string_view ogg);
