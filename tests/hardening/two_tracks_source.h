// Test helper: a source that logs in and sends a mix of two tracks, "Artist 1"
// - "Title 1" and "Artist 2" - "Title 2"; its connection stays open while the
// object lives, so that checks run while the source is connected.
#pragma once

#include <string>

#include "support/source_client.h"

class TwoTracksSource {
 public:
  TwoTracksSource(int port, const std::string& login, const std::string& password);
  // The service answered the source's login with status 200.
  bool Accepted() const;
  // The service's answer: its head, or "" when none came.
  const std::string& Head() const { return FHead; }

 private:
  SourceClient FSource;
  std::string FHead;
};
