// Files that never end: a "metadata.xml" or a log file that is a link to a
// device such as /dev/zero must fail to read, not eat all memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "metadata_commons.h"
#include "support/console_capture.h"
#include "support/temp_dir.h"
#include "tamsel.h"

namespace {

TEST(EndlessFiles, ReadingADeviceThatNeverEndsFails) {
  for (const char* device : {"/dev/zero", "/dev/full"}) {
    EXPECT_THROW((void)ReadWholeFile(device), EFileError) << device;
  }
  EXPECT_EQ(ReadWholeFile("/dev/null"), "");
}

TEST(EndlessFiles, ConfigurationLinkedToDevZeroIsReportedAndHoldsNothing) {
  const TempDir dir;
  const std::string path = dir.File("metadata.xml");
  std::filesystem::create_symlink("/dev/zero", path);
  std::unique_ptr<TTamselConfig> config;
  const std::vector<std::string> lines =
      CaptureConsoleLines([&] { config = std::make_unique<TTamselConfig>(path, 8080); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Unable to load file \"" + path + "\", EFileError: ", 0), 0u) << lines[0];
  EXPECT_EQ(config->Port(), 0);
  EXPECT_TRUE(config->Users().empty());
}

}  // namespace
