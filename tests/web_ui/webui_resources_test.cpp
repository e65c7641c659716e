// The embedded web files: every record carries the bytes of its file in
// resources/ and the file's MD5; images carry one 0 byte more; records share
// the stored bytes; BuildFromArray joins parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "metadata_commons.h"
#include "web_ui/webui_resources.h"

namespace {

// accessor is called fresh in each test. file names the source under resources/, while fileName is
// what the record's FileName must hold; it is empty for the favicon. image marks the records whose
// Data carries one trailing zero byte.
struct ResourceCase {
  const char* accessorName;
  webresource (*accessor)();
  std::string file;
  std::string fileName;  // as the record names it
  std::string mimeType;
  bool image;
};

// A function-local static is built on the first call and then shared by every test in this file.
const std::vector<ResourceCase>& Cases() {
  static const std::vector<ResourceCase> cases{
      {"Resource_File_Favicon_Ico", Resource_File_Favicon_Ico, "favicon.ico", "", "image/x-icon", true},
      {"Resource_File_Script_Js", Resource_File_Script_Js, "script.js", "script.js", "text/javascript", false},
      {"Resource_File_Index_Html", Resource_File_Index_Html, "index.html", "index.html", "text/html", false},
      {"Resource_File_Style_Css", Resource_File_Style_Css, "style.css", "style.css", "text/css", false},
      {"Resource_File_App_Logo_Png", Resource_File_App_Logo_Png, "app-logo.png", "app-logo.png", "image/png", true},
      {"Resource_File_App_Name_Png", Resource_File_App_Name_Png, "app-name.png", "app-name.png", "image/png", true},
      {"Resource_File_Logo_512_Png", Resource_File_Logo_512_Png, "logo-512.png", "logo-512.png", "image/png", true},
      {"Resource_File_Api_Js", Resource_File_Api_Js, "api.js", "api.js", "text/javascript", false},
  };
  return cases;
}

// Reads the file from the source tree's resources directory, whose root is METADATA_SOURCE_DIR, so
// the embedded bytes are compared with the files themselves.
std::string SourceFile(const std::string& name) {
  return ReadWholeFile(std::string(METADATA_SOURCE_DIR) + "/resources/" + name);
}

// 32 characters is the hex length of an MD5 digest. Upper-case digits fail, so the records must
// store lower-case hashes.
bool IsLowerHexDigest(std::string_view hash) {
  return hash.size() == 32 && hash.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Builds a 32-bit value most significant byte first. Each byte is cast to unsigned char first, so
// bytes of 0x80 and above do not sign-extend into the higher bits. For example, bytes 00 00 01 18
// give 280. There is no bounds check: the caller must ensure at + 4 is within bytes.
std::uint32_t BigEndian32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

}  // namespace

TEST(WebUiResources, EveryRecordHoldsItsFileAndTheFilesHash) {
  for (const ResourceCase& c : Cases()) {
    SCOPED_TRACE(c.accessorName);
    const webresource record = c.accessor();
    const std::string file = SourceFile(c.file);
    // An empty read means the source file could not be found. ASSERT returns from the whole test,
    // so the later cases are then not checked either.
    ASSERT_FALSE(file.empty());

    EXPECT_EQ(record.FileName, c.fileName);
    EXPECT_EQ(record.MimeType, c.mimeType);
    EXPECT_TRUE(IsLowerHexDigest(record.Hash)) << record.Hash;
    EXPECT_EQ(record.Hash, Md5Hex(file));

    // Image data is the file plus one '\0', while the hash is taken over the file alone. The
    // EXPECT_NE below proves that the extra byte is not hashed.
    if (c.image) {
      ASSERT_EQ(record.Data.size(), file.size() + 1);
      EXPECT_EQ(record.Data.back(), '\0');
      EXPECT_EQ(record.Data.substr(0, file.size()), file);
      EXPECT_NE(record.Hash, Md5Hex(record.Data));
    } else {
      EXPECT_EQ(record.Data, file);
      EXPECT_EQ(Md5Hex(record.Data), record.Hash);
    }
  }
}

// Every byte must be a line feed or printable ASCII (0x20 to 0x7E), so carriage returns, tabs and
// non-ASCII bytes all fail. The last byte must be a line feed.
TEST(WebUiResources, TextFilesAreAsciiWithLineFeedEnds) {
  for (const ResourceCase& c : Cases()) {
    if (c.image) {
      continue;
    }
    SCOPED_TRACE(c.accessorName);
    const std::string_view data = c.accessor().Data;
    for (const char byte : data) {
      const auto code = static_cast<unsigned char>(byte);
      // ASSERT stops the test at the first bad byte and reports its code.
      ASSERT_TRUE(code == '\n' || (code >= 0x20 && code < 0x7f)) << "byte " << int{code};
    }
    EXPECT_EQ(data.back(), '\n');
  }
}

// The expected widths and heights are the sizes the images must have.
TEST(WebUiResources, PngImagesHaveTheirPixelSizes) {
  struct PngCase {
    webresource (*accessor)();
    std::uint32_t width;
    std::uint32_t height;
  };
  const std::vector<PngCase> cases{
      {Resource_File_App_Logo_Png, 96, 96},
      {Resource_File_App_Name_Png, 280, 64},
      {Resource_File_Logo_512_Png, 512, 512},
  };
  for (const PngCase& c : cases) {
    const std::string_view data = c.accessor().Data;
    // A PNG starts with an 8-byte signature, then the first chunk's 4-byte length and its 4-byte
    // type, which must be IHDR. Width and height follow as big-endian 32-bit values at 16 and 20.
    // The size check keeps all 24 of those bytes in range.
    ASSERT_GT(data.size(), 24u);
    EXPECT_EQ(data.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(data.substr(12, 4), "IHDR");
    EXPECT_EQ(BigEndian32(data, 16), c.width);
    EXPECT_EQ(BigEndian32(data, 20), c.height);
  }
}

TEST(WebUiResources, IconHoldsFourSquareImagesOf64To16Pixels) {
  const std::string_view data = Resource_File_Favicon_Ico().Data;
  // An icon has a 6-byte header and then one 16-byte directory entry per image. The size check
  // covers all four entries.
  ASSERT_GT(data.size(), 6u + 4 * 16);
  EXPECT_EQ(data.substr(0, 4), std::string_view("\0\0\1\0", 4));  // reserved, type 1 = icon
  ASSERT_EQ(static_cast<unsigned char>(data[4]), 4);
  // The image count is little-endian at bytes 4 and 5. A zero high byte makes the count exactly 4,
  // not 4 plus a multiple of 256.
  EXPECT_EQ(data[5], '\0');
  const std::vector<int> sizes{64, 32, 24, 16};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Each entry begins with its width byte and then its height byte, in the order 64, 32, 24, 16.
    const std::size_t entry = 6 + 16 * i;
    EXPECT_EQ(static_cast<unsigned char>(data[entry]), sizes[i]);
    EXPECT_EQ(static_cast<unsigned char>(data[entry + 1]), sizes[i]);
  }
}

// Two calls must give views onto the same Data and Hash bytes, so an accessor returns references
// to the stored bytes rather than building a fresh buffer each time.
TEST(WebUiResources, RecordsReferToTheStoredBytesWithoutCopies) {
  for (const ResourceCase& c : Cases()) {
    SCOPED_TRACE(c.accessorName);
    const webresource first = c.accessor();
    const webresource second = c.accessor();
    EXPECT_EQ(first.Data.data(), second.Data.data());
    EXPECT_EQ(first.Hash.data(), second.Hash.data());
  }
}

TEST(BuildFromArray, ASinglePartIsReturnedWithItsOwnBytes) {
  static const char stored[] = "stored bytes";
  // sizeof stored counts the terminating zero, and the - 1 keeps it out of the part.
  const std::string_view part(stored, sizeof stored - 1);
  const std::string_view built = BuildFromArray({part});
  // With a single part, the result points at the part's own storage, not at a copy.
  EXPECT_EQ(built.data(), part.data());
  EXPECT_EQ(built.size(), part.size());
}

TEST(BuildFromArray, SeveralPartsAreJoinedInOrderAndEmptyPartsAddNothing) {
  // Built with an explicit length, so the embedded '\0' is part of the string and must survive
  // joining. The expected value is built the same way.
  const std::string first("ab\0c", 4);
  const std::string third("def");
  EXPECT_EQ(BuildFromArray({first, "", third}), std::string("ab\0cdef", 7));
  EXPECT_EQ(BuildFromArray({"", ""}), "");
  EXPECT_EQ(BuildFromArray({}), "");
}

