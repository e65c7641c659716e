// Command-line tool for browser tests and benchmarks: writes a chained
// Ogg/Vorbis mix, one track per artist and title, each lasting SECONDS.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "metadata_commons.h"
#include "support/ogg_mix.h"

namespace {

int Usage() {
  std::fputs("usage: make_mix OUT.ogg SECONDS ARTIST TITLE [ARTIST TITLE ...]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2 != 0) return Usage();
  char* end = nullptr;
  const double seconds = std::strtod(argv[2], &end);
  if (end == argv[2] || *end != '\0' || !(seconds >= 0.0)) return Usage();
  std::vector<MixTrack> tracks;
  for (int i = 3; i + 1 < argc; i += 2) {
    MixTrack& track = tracks.emplace_back();
    track.artist = argv[i];
    track.title = argv[i + 1];
    track.seconds = seconds;
  }
  try {
    WriteFileAtomically(argv[1], MakeOggMix(tracks));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "make_mix: %s\n", failure.what());
    return 1;
  }
  return 0;
}
