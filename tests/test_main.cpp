// Test program entry: sets the start-up values the service sets in its own entry.
#include <gtest/gtest.h>

#include "metadata_commons.h"

int main(int argc, char** argv) {
  BuildVersionStrings();
  FillSearchForMatch();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
