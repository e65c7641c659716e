// metadata: plays the part of an Icecast server for a DJ's mixing software and
// publishes the now-playing artist and title.
#include "metadata_commons.h"

int main() {
  BuildVersionStrings();
  ServerAction(sSoftwareName);
  return 0;
}
