// The shared helpers: the stored-value cipher, ids, day counts, time stamps,
// console lines, the byte-string helpers, the file reader and the atomic
// file writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "metadata_commons.h"
#include "support/held_file.h"
#include "support/special_files.h"
#include "support/str_encrypt.h"
#include "support/temp_dir.h"

namespace {

// Years count from 1900 and months from 0, as std::tm requires; every field not set here stays
// zero.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return local;
}

// A length-dependent start makes every length a different byte string, and the mask wraps values
// through the whole byte range, zero and bytes above 0x7f included. For example, length 2 gives
// bytes 22 and 59.
std::string PlainBytes(std::size_t length) {
  std::string plain;
  for (std::size_t i = 0; i < length; ++i) plain.push_back(static_cast<char>((i * 37 + length * 11) & 0xFF));
  return plain;
}

// Whether text has the shape: '#' stands for one decimal digit, 'h' for one
// lower-case hexadecimal digit, anything else for itself.
bool HasShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    // '#' needs a decimal digit, 'h' a digit or a lower-case a to f, and any other shape character
    // must appear literally.
    if (shape[i] == '#' ? !digit : shape[i] == 'h' ? !(digit || (c >= 'a' && c <= 'f')) : c != shape[i]) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> DirectoryEntries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted so comparisons with expected lists do not depend on the order the directory yields its
  // entries.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(StartUpValues, VersionTextSoftwareNameAndMarker) {
  EXPECT_EQ(sVersionString, "0.5/R82");
  EXPECT_EQ(sSoftwareName, "Morvela Tamsel v0.5/R82 [MacOS]");
  // Copies the byte container into a string so the marker can be compared as text.
  const std::string marker(aSearchForMatch.begin(), aSearchForMatch.end());
  EXPECT_EQ(marker, "ENCODER=Native Instruments Media Library");
  // Pins two single elements by value, a check that holds apart from the string comparison above.
  EXPECT_EQ(aSearchForMatch[7], 0x3D);
  EXPECT_EQ(aSearchForMatch[8], 0x4E);
}

// Covers every remainder of the length modulo three. 189 bytes encode to 4 × 63 = 252 characters,
// the longest value the 255-character reach shown below decodes whole. ASSERT stops at the first
// failing length.
TEST(StrDecrypt, ReturnsEveryPlainTextOfOneTo189Bytes) {
  for (std::size_t length = 1; length <= 189; ++length) {
    const std::string plain = PlainBytes(length);
    const std::string stored = StrEncryptForTest(plain);
    ASSERT_LE(stored.size(), 252U);
    ASSERT_EQ(StrDecrypt(stored), plain) << "length " << length;
  }
}

// Values made once outside this code with the OpenSSL command line, so a
// misreading of the cipher that the service and the test helper share cannot
// pass. For a passphrase P and plain bytes B:
//   key=$(printf '%s' "$P" | openssl dgst -sha1 -binary | xxd -p)00000000
//   iv=$(head -c 8 /dev/zero | openssl enc -des-ede3 -K $key -nopad | xxd -p)
//   printf "$B" | openssl enc -des-ede3-cfb8 -K $key -iv $iv | base64 -w0
TEST(StrDecrypt, GivesTheKnownPlainTextOfValuesMadeWithOpenSsl) {
  struct Case {
    std::string passphrase;
    std::string stored;
    std::string plain;
  };
  // The rows cover a single byte, a short word, a path with a space, and bytes with NUL and 0xFF;
  // that last value uses an explicit length of 9 so the NUL is kept. Two other passphrases with
  // spaces, quotes and symbols complete them.
  const std::vector<Case> cases = {
      {"Tamsel-Platter-2026!", "Ww==", "a"},
      {"Tamsel-Platter-2026!", "Sa+FHgfp", "secret"},
      {"Tamsel-Platter-2026!", "Fb2Fu32eJDZauTApdh45MQEl/yM=", "/tmp/now playing.txt"},
      {"Tamsel-Platter-2026!", "WVOFUvvIqDnB", std::string("caf\xc3\xa9 \x00\x01\xff", 9)},
      {"Another-Passphrase-1", "dbk1He51G1qx", "password1"},
      {" <\"quoted\"> & more! ", "7vK2XHmJtMCnMKLfHRA=", "DJ Mix: Part 2"},
  };
  for (const Case& c : cases) {
    // Checked both ways: the service decrypts the known text, and the test helper must produce the
    // same stored text byte for byte.
    EXPECT_EQ(StrDecrypt(c.stored, c.passphrase), c.plain) << c.passphrase << " " << c.stored;
    EXPECT_EQ(StrEncryptForTest(c.plain, c.passphrase), c.stored) << c.passphrase << " " << c.stored;
  }
}

TEST(StrDecrypt, EmptyTextGivesEmptyText) { EXPECT_EQ(StrDecrypt(""), ""); }

// 252 characters make 63 complete groups; with 60 more, only the next three characters fall within
// 255, too few for a group.
TEST(StrDecrypt, DecodesOnlyTheFirst255Characters) {
  const std::string plain = PlainBytes(189);
  // 252 characters of value and more groups behind: only three of them are in
  // reach, which make no complete group.
  EXPECT_EQ(StrDecrypt(StrEncryptForTest(plain) + std::string(60, 'A')), plain);
  // 400 characters are cut to 255, leaving 63 complete groups of four, which give 63 × 3 = 189
  // bytes.
  EXPECT_EQ(StrDecrypt(std::string(400, 'Q')).size(), 189U);
}

TEST(StrDecrypt, IgnoresAnIncompleteLastGroup) {
  // "secret" is 6 bytes and 8 characters; the two extra characters are half a group and add
  // nothing.
  EXPECT_EQ(StrDecrypt(StrEncryptForTest("secret") + "QU"), "secret");
}

TEST(StrDecrypt, AnotherPassphraseGivesOtherBytesOfTheSameLength) {
  // Decrypting with the default passphrase still gives 9 bytes, just not the original ones.
  const std::string stored = StrEncryptForTest("password1", "Another-Passphrase-1");
  const std::string decrypted = StrDecrypt(stored);
  EXPECT_EQ(decrypted.size(), 9U);
  EXPECT_NE(decrypted, "password1");
}

TEST(UniqueID, IsTheMd5OfCounterDayCountAndCounter) {
  const std::int32_t dayBefore = UnixTimeUTC();
  const std::string first = UniqueID();
  const std::string second = UniqueID();
  const std::int32_t dayAfter = UnixTimeUTC();
  ASSERT_TRUE(HasShape(first, std::string(32, 'h'))) << first;
  ASSERT_TRUE(HasShape(second, std::string(32, 'h'))) << second;

  // Other tests of this process may have made ids before: find the counter.
  auto idFor = [](std::int32_t counter, std::int32_t day) {
    return Md5Hex(std::to_string(counter) + std::to_string(day) + std::to_string(counter));
  };
  bool found = false;
  // Earlier tests in the process may already have used counters, so up to 99999 counters are
  // tried. Both day readings are tried because the count can turn between them.
  for (std::int32_t counter = 1; counter < 100000 && !found; ++counter) {
    for (std::int32_t day : {dayBefore, dayAfter}) {
      if (idFor(counter, day) == first) {
        found = true;
        // The second id must use the next counter value.
        EXPECT_TRUE(second == idFor(counter + 1, dayBefore) || second == idFor(counter + 1, dayAfter));
      }
    }
  }
  EXPECT_TRUE(found) << first;
}

TEST(UniqueID, CallsFromManyThreadsNeverRepeat) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 250;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own vector, and the outer vector was sized beforehand, so
    // the threads share no container that changes.
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(UniqueID());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& ids : made) distinct.insert(ids.begin(), ids.end());
  // 8 threads × 250 calls must give 2000 distinct ids.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(UnixTimeUTC, CountsDaysFrom1899AndTurnsAtNoon) {
  struct Case {
    std::tm local;
    std::int32_t days;
  };
  // A time of day counts as a fraction of a day, then rounds to the nearest day count. 09:00 is
  // .375 and stays, 15:00 is .625 and goes up, and 12:00:01 is just above .5 and goes up. An exact
  // .5 goes to the even count, so 45293.5 becomes 45294.
  const std::vector<Case> cases = {
      {LocalTime(1899, 12, 30, 0, 0, 0), 0},
      {LocalTime(2000, 1, 1, 0, 0, 0), 36526},
      {LocalTime(2024, 1, 1, 0, 0, 0), 45292},
      {LocalTime(2024, 1, 1, 9, 0, 0), 45292},
      {LocalTime(2024, 1, 1, 11, 59, 59), 45292},
      {LocalTime(2024, 1, 1, 12, 0, 0), 45292},  // 45292.5: halves go to the even number
      {LocalTime(2024, 1, 1, 12, 0, 1), 45293},
      {LocalTime(2024, 1, 1, 15, 0, 0), 45293},
      {LocalTime(2024, 1, 2, 12, 0, 0), 45294},  // 45293.5
      {LocalTime(2024, 2, 29, 23, 59, 59), 45352},
  };
  for (const Case& c : cases) {
    // Prints the case's time so a failure names its row.
    EXPECT_EQ(UnixTimeUTC(c.local), c.days) << FormattedDateTime(c.local);
  }
}

TEST(FormattedDateTime, PadsEveryField) {
  EXPECT_EQ(FormattedDateTime(LocalTime(2024, 1, 2, 9, 5, 3)), "2024-01-02 09:05:03");
  // A three-digit year is padded to four digits.
  EXPECT_EQ(FormattedDateTime(LocalTime(999, 12, 31, 23, 59, 59)), "0999-12-31 23:59:59");
  EXPECT_TRUE(HasShape(FormattedDateTime(), "####-##-## ##:##:##"));
}

TEST(ServerAction, WritesOneTimeStampedLine) {
  // Uses Google Test's internal capture of standard output around both calls.
  testing::internal::CaptureStdout();
  ServerAction("Ready");
  ServerAction("plain", false);
  const std::string written = testing::internal::GetCapturedStdout();
  // The default call prefixes a bracketed stamp; passing false writes the text alone. Each call
  // ends its line.
  EXPECT_TRUE(HasShape(written, "[####-##-## ##:##:##] Ready\nplain\n")) << written;
}

TEST(SplitLines, SplitsAtEveryKindOfLineEnd) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // LF, CR LF and a lone CR each end a line. A final line end adds no empty line, and empty text
  // gives no lines. "\n\r" counts as two ends, while "\r\r\n" is a lone CR followed by CR LF. NUL
  // and high bytes stay inside lines.
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\n", {""}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"\r\n\r\n", {"", ""}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {std::string("\0\xff\n\x80", 4), {std::string("\0\xff", 2), "\x80"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << testing::PrintToString(c.text);
}

TEST(JoinLines, EndsEveryLineWithLineFeed) {
  EXPECT_EQ(JoinLines({}), "");
  EXPECT_EQ(JoinLines({""}), "\n");
  // Every line gets LF, the last one too, and a CR already at a line's end is kept, giving
  // "b\r\n".
  EXPECT_EQ(JoinLines({"a", "", "b\r"}), "a\n\nb\r\n");
}

TEST(Trim, RemovesCodesUpTo32AtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // Only byte codes 0 to 32 are trimmed. 0x7f and 0xa0 stay, so bytes are compared as unsigned and
  // 0xa0 is not read as negative.
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b \t\r\n", "a b"},
      {std::string("\0\x01x\x20", 4), "x"},
      {"\x7f", "\x7f"},
      {"\xa0x\xa0", "\xa0x\xa0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Trim(c.text), c.trimmed) << testing::PrintToString(c.text);
}

TEST(StrToInt32, AcceptsOptionalSignAndDecimalDigitsWithin32Bits) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> value;
  };
  // Only an optional sign followed by decimal digits within the 32-bit range is accepted, leading
  // zeros and "-0" included. Surrounding spaces, hex, a dollar sign, an exponent and any trailing
  // text all give no value.
  const std::vector<Case> cases = {
      {"0", 0},
      {"-0", 0},
      {"+5", 5},
      {"007", 7},
      {"8080", 8080},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"$10", std::nullopt},
      {"1e3", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToInt32(c.text), c.value) << '"' << c.text << '"';
}

TEST(WriteFileAtomically, ReplacesTheWholeContentAndKeepsTheOwnerAndMode) {
  TempDir dir;
  // The old content is 10000 bytes so any tail left after a shorter write would show in the read
  // below.
  const std::string path = dir.Write("out.txt", std::string(10000, 'x'));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Root's rewrite of a user's file leaves it the user's, as a write in place does.
  const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
  const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
  // Keeps the original file open so its status can be read after the path points at a replacement.
  const HeldFile oldFile(path);
  // The length argument keeps the embedded NUL in the 9-byte content.
  WriteFileAtomically(path, std::string("new\0line\n", 9));
  EXPECT_EQ(ReadWholeFile(path), std::string("new\0line\n", 9));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_gid, group);
  // Only out.txt remains, so no temporary file is left next to it.
  EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{"out.txt"});
  // Replaced, not written in place: the old file has no name left.
  EXPECT_EQ(oldFile.Status().st_nlink, 0U);
}

// A second hard name in another directory would be cut off by swapping in a new file, so the write
// must go in place.
TEST(WriteFileAtomically, WritesAFileWithOtherNamesInPlace) {
  TempDir dir;
  const std::string path = dir.Write("now.txt", "old\n");
  std::filesystem::create_directory(dir.File("elsewhere"));
  std::filesystem::create_hard_link(path, dir.File("elsewhere/now.txt"));
  WriteFileAtomically(path, "new\n");
  EXPECT_EQ(dir.Read("elsewhere/now.txt"), "new\n");
  // Two links show both names still refer to one file.
  EXPECT_EQ(std::filesystem::hard_link_count(path), 2U);
  EXPECT_EQ(DirectoryEntries(dir.Path()), (std::vector<std::string>{"elsewhere", "now.txt"}));
}

namespace {

// Every extended attribute of the file, access lists among them, by name.
std::map<std::string, std::string> ExtendedAttributes(const std::string& path) {
  char names[4096];
  // listxattr fills the buffer with NUL-terminated names and returns their total length.
  const ssize_t length = ::listxattr(path.c_str(), names, sizeof names);
  EXPECT_GE(length, 0) << path;
  std::map<std::string, std::string> attributes;
  // Steps past each name and its terminating NUL to the next one.
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t size = ::getxattr(path.c_str(), names + at, value, sizeof value);
    EXPECT_GE(size, 0) << names + at;
    // A failed getxattr has already been reported; clamping its size to 0 stores an empty value
    // instead of building a string from a negative length.
    attributes[names + at] = std::string(value, static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
  }
  return attributes;
}

void SetAccessList(const std::string& options, const std::string& path) {
  // Runs setfacl through the shell. A failed ASSERT in a helper returns only from the helper, not
  // from the calling test.
  ASSERT_EQ(std::system(("/usr/bin/setfacl " + options + " " + path).c_str()), 0) << options << " " << path;
}

}  // namespace

TEST(WriteFileAtomically, GivesTheReplacementTheFilesExtendedAttributesAndNoOthers) {
  TempDir dir;
  // The directory hands every new file an access list of its own.
  SetAccessList("-d -m u:nobody:rw", dir.Path());
  const std::string listed = dir.Write("listed.txt", "old\n");
  SetAccessList("-m u:nobody:r", listed);
  ASSERT_EQ(::setxattr(listed.c_str(), "user.origin", "dj-desk", 7, 0), 0);
  const std::string plain = dir.Write("plain.txt", "old\n");
  // -b removes every access list entry, so plain has none of its own even though the directory
  // would give any new file its default list.
  SetAccessList("-b", plain);
  ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);

  // SCOPED_TRACE labels every failure below with the file being checked.
  for (const std::string& path : {listed, plain}) {
    SCOPED_TRACE(path);
    const std::map<std::string, std::string> before = ExtendedAttributes(path);
    struct stat old {};
    ASSERT_EQ(::stat(path.c_str(), &old), 0);
    const HeldFile oldFile(path);
    WriteFileAtomically(path, "new\n");
    // Any attribute the directory's default would add to a newly created file would show up here
    // as an extra entry.
    EXPECT_EQ(ExtendedAttributes(path), before);
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    // Compares the whole mode, type bits included, which an access list can also affect.
    EXPECT_EQ(now.st_mode, old.st_mode);
    // And replaced, not written in place.
    EXPECT_EQ(oldFile.Status().st_nlink, 0U);
  }
  EXPECT_EQ(ExtendedAttributes(listed).count("system.posix_acl_access"), 1U);
  EXPECT_EQ(ExtendedAttributes(listed).at("user.origin"), "dj-desk");
  // plain must still have no attributes at all after its rewrite.
  EXPECT_EQ(ExtendedAttributes(plain), (std::map<std::string, std::string>{}));
}

TEST(WriteFileAtomically, InSharedDirectoriesReplacesOnlyWhereTheReplacementIsTheFilesEqual) {
  // Only root can hand the directory and the file to other ids.
  if (::geteuid() != 0) GTEST_SKIP() << "directories and files of other users need root";
  struct Case {
    const char* name;
    uid_t directoryOwner;
    gid_t directoryGroup;
    mode_t directoryMode;
    uid_t fileOwner;
    gid_t fileGroup;
    bool replaced;
  };
  const Case cases[] = {
      // A new file gets the directory's group, as the file has it.
      {"set-group-id directory of another group", 0, 65534, 02775, 0, 65534, true},
      // Another user's file could be replaced only with the right to act as
      // its owner, who could swap the replacement's name for another file.
      {"sticky directory of another user", 65534, 65534, 01777, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string shared = dir.File("shared");
    std::filesystem::create_directory(shared);
    // 02775 sets set-group-id; 01777 makes the directory sticky and open to all.
    ASSERT_EQ(::chown(shared.c_str(), c.directoryOwner, c.directoryGroup), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.directoryMode), 0);
    const std::string path = dir.Write("shared/now.txt", "old\n");
    ASSERT_EQ(::chown(path.c_str(), c.fileOwner, c.fileGroup), 0);
    const HeldFile oldFile(path);
    WriteFileAtomically(path, "new\n");
    EXPECT_EQ(ReadWholeFile(path), "new\n");
    // A replaced file's old inode has no name left; a file written in place keeps its one name.
    EXPECT_EQ(oldFile.Status().st_nlink, c.replaced ? 0U : 1U);
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    // The owner and group must match the old file whichever way the write went.
    EXPECT_EQ(now.st_uid, c.fileOwner);
    EXPECT_EQ(now.st_gid, c.fileGroup);
    // No temporary file may be left in the shared directory in either case.
    EXPECT_EQ(DirectoryEntries(shared), std::vector<std::string>{"now.txt"});
  }
}

namespace {

// Turns on the system's refusal to follow another user's links in sticky
// directories open to all (the usual default), and restores what was there.
class ProtectedSymlinks {
 public:
  // Saves the current setting, then tries to write 1; On reports whether that write went through.
  ProtectedSymlinks() : FBefore(ReadSetting()) { FOn = Write("1"); }
  ~ProtectedSymlinks() {
    // Restores only if the constructor changed the setting.
    if (FOn) Write(FBefore);
  }
  ProtectedSymlinks(const ProtectedSymlinks&) = delete;
  ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;
  bool On() const { return FOn; }

 private:
  static constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
  // An unreadable setting is saved as empty text.
  static std::string ReadSetting() {
    try {
      return ReadWholeFile(kSetting);
    } catch (const EFileError&) {
      return "";
    }
  }
  static bool Write(const std::string& value) {
    std::ofstream setting(kSetting);
    setting << value;
    setting.flush();
    // True only for a non-empty value whose stream is still good after the flush.
    return !value.empty() && static_cast<bool>(setting);
  }

  std::string FBefore;
  bool FOn = false;
};

}  // namespace

TEST(WriteFileAtomically, FollowsNoLinkThatTheSystemRefusesToFollow) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's links and the system's setting need root";
  // Lives to the end of the test, so the destructor restores the setting.
  const ProtectedSymlinks protectedLinks;
  if (!protectedLinks.On()) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
  TempDir dir;
  const std::string shared = dir.File("shared");
  std::filesystem::create_directory(shared);
  // The refusal applies in sticky directories open to all, which 01777 makes this one.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string victim = dir.Write("victim.txt", "secret\n");
  // The 0600 mode is checked at the end: a replacement made through the link would bring a mode of
  // its own.
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  // Another user's links: one to a file of root's, one to a file not there yet.
  for (const auto& [link, to] : {std::pair<std::string, std::string>{"now.txt", victim},
                                 std::pair<std::string, std::string>{"new.txt", dir.File("made.txt")}}) {
    SCOPED_TRACE(link);
    const std::string path = shared + "/" + link;
    std::filesystem::create_symlink(to, path);
    // lchown changes the owner of the link itself, not of the file it points to.
    ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
    // The link to an existing file and the dangling link must both make the write fail.
    EXPECT_THROW(WriteFileAtomically(path, "planted\n"), EFileError);
  }
  EXPECT_EQ(dir.Read("victim.txt"), "secret\n");
  struct stat info {};
  ASSERT_EQ(::stat(victim.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  // The write must not create the file the dangling link names.
  EXPECT_FALSE(std::filesystem::exists(dir.File("made.txt")));
}

TEST(WriteFileAtomically, CreatesAMissingFile) {
  TempDir dir;
  // A missing file is created on first write.
  WriteFileAtomically(dir.File("fresh.txt"), "a\n");
  EXPECT_EQ(dir.Read("fresh.txt"), "a\n");
}

TEST(WriteFileAtomically, WritesThroughSymbolicLinks) {
  TempDir dir;
  dir.Write("target.txt", "old\n");
  std::filesystem::create_symlink("target.txt", dir.File("link.txt"));
  std::filesystem::create_symlink("missing.txt", dir.File("dangling.txt"));

  // Writing through a link changes the file it points to and leaves the link as a link. A dangling
  // link has its target created.
  WriteFileAtomically(dir.File("link.txt"), "new\n");
  WriteFileAtomically(dir.File("dangling.txt"), "made\n");

  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.txt")));
  EXPECT_EQ(dir.Read("target.txt"), "new\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("dangling.txt")));
  EXPECT_EQ(dir.Read("missing.txt"), "made\n");
}

namespace {

// "link0" -> "link1" -> ... -> "end.txt".
std::string MakeChainOfLinks(const TempDir& dir, int links) {
  // Link k points at link k+1 by relative name, and the last link at end.txt; for two links, link0
  // → link1 → end.txt.
  for (int k = 0; k < links; ++k) {
    const std::string next = k + 1 < links ? "link" + std::to_string(k + 1) : "end.txt";
    std::filesystem::create_symlink(next, dir.File("link" + std::to_string(k)));
  }
  return dir.File("link0");
}

}  // namespace

TEST(WriteFileAtomically, FollowsAsManyLinksAsTheSystemDoes) {
  TempDir dir;
  dir.Write("end.txt", "old\n");
  // Forty links still work, while the 41-link case below must fail.
  const std::string path = MakeChainOfLinks(dir, 40);
  WriteFileAtomically(path, "new\n");
  EXPECT_EQ(dir.Read("end.txt"), "new\n");
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

TEST(WriteFileAtomically, AChainOfLinksThatNeverEndsFailsAndChangesNoLink) {
  struct Case {
    std::string name;
    std::optional<TSpecialFile> loop;  // none: a chain one link longer than the system follows
  };
  const std::vector<Case> cases = {{"LinkToItself", TSpecialFile::LinkToItself},
                                   {"LoopOfThreeLinks", TSpecialFile::LoopOfThreeLinks},
                                   {"FortyOneLinks", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("out.txt");
    // A loop is built at the output path itself; otherwise the path becomes the first of 41
    // chained links.
    if (c.loop) {
      MakeSpecialFile(*c.loop, path);
    } else {
      dir.Write("end.txt", "old\n");
      path = MakeChainOfLinks(dir, 41);
    }
    // Snapshot taken so nothing added or removed by the failed write goes unseen.
    const std::vector<std::string> before = DirectoryEntries(dir.Path());

    // A path whose links never end does not count as an existing file.
    EXPECT_FALSE(FileExists(path));
    try {
      WriteFileAtomically(path, "new\n");
      ADD_FAILURE() << "the write succeeded";
    } catch (const EFileError& failure) {
      // The message quotes the path as given, followed by the system's text for too many levels of
      // links.
      EXPECT_EQ(std::string(failure.what()), "Unable to create \"" + path + "\": Too many levels of symbolic links");
    }
    EXPECT_THROW((void)ReadWholeFile(path), EFileError);

    // The failed write must leave the directory's entries exactly as they were.
    EXPECT_EQ(DirectoryEntries(dir.Path()), before);
    if (c.loop) {
      EXPECT_TRUE(IsSpecialFile(*c.loop, path));
    } else {
      EXPECT_EQ(dir.Read("end.txt"), "old\n");
      // The first link must still point at link1, so no link was replaced.
      EXPECT_EQ(std::filesystem::read_symlink(path), "link1");
    }
  }
}

TEST(ReadWholeFile, ReadsARegularFileIntoOneBufferOfItsSize) {
  TempDir dir;
  // 100 bytes and 3 MiB (3 << 20).
  for (const std::size_t size : {std::size_t{100}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const std::string bytes = PlainBytes(size);
    const std::string content = ReadWholeFile(dir.Write("file.bin", bytes));
    EXPECT_EQ(content, bytes);
    // A buffer grown for the read that finds the end would be about twice the size.
    EXPECT_LT(content.capacity(), size + size / 8);
  }
  // A file of /proc gives its size as 0 and is still read whole.
  EXPECT_NE(ReadWholeFile("/proc/self/status").find("\nThreads:"), std::string::npos);
}

TEST(WriteFileAtomically, APipeWithAReaderFailsAndStaysAPipe) {
  // A pipe whose reader stops reading would hold the writer for ever.
  TempDir dir;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // O_NONBLOCK lets the read end open without waiting for a writer; with a reader open, a writer
  // could open the pipe.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(WriteFileAtomically(fifo, "through the pipe\n"), EFileError);
  char buffer[64] = {};
  // Non-blocking, so an empty pipe returns 0 or -1 at once instead of waiting.
  const ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_LE(got, 0) << "something was written into the pipe";
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  // The pipe must remain the only entry, with no temporary file beside it.
  EXPECT_EQ(DirectoryEntries(dir.Path()).size(), 1u);
}

TEST(WriteFileAtomically, AFullDeviceFailsInPlace) {
  if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Every write to /dev/full fails with no space left, so this write must throw.
  EXPECT_THROW(WriteFileAtomically("/dev/full", "data\n"), EFileError);
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  // rfind at position 0 tests whether a name starts with the prefix; no such temporary file may be
  // left in /dev.
  for (const std::string& name : DirectoryEntries("/dev")) EXPECT_EQ(name.rfind(".full.tmp", 0), std::string::npos);
}

TEST(WriteFileAtomically, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.Write("keep.txt", "old\n");
  // A file-size limit makes the write fail halfway, whoever runs the test.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Exceeding the file-size limit normally ends the process with SIGXFSZ; ignoring the signal
  // turns it into a failed write.
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  // Only the soft limit is lowered, to 4096 bytes, well under the 100000 bytes about to be
  // written.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(WriteFileAtomically(path, std::string(100000, 'y')), EFileError);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previousHandler);

  // Both checks run after the limit is restored: the old content must be intact and no temporary
  // file left.
  EXPECT_EQ(dir.Read("keep.txt"), "old\n");
  EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{"keep.txt"});
}

TEST(WriteFileAtomically, RefusesADirectoryAndAMissingDirectory) {
  TempDir dir;
  // The temporary directory itself is refused as a file path, and so is a path under directories
  // that do not exist.
  EXPECT_THROW(WriteFileAtomically(dir.Path(), "x"), EFileError);
  EXPECT_THROW(WriteFileAtomically(dir.File("no/such/dir/file.txt"), "x"), EFileError);
  // Neither failed call may leave anything in the directory.
  EXPECT_TRUE(DirectoryEntries(dir.Path()).empty());
}

TEST(WriteFileAtomically, HandlesTheLongestFileName) {
  TempDir dir;
  // 255 bytes is the longest name common Linux file systems accept, so the write must succeed with
  // a name at the limit. The single entry afterwards also shows nothing else was left behind.
  const std::string name(255, 'n');
  WriteFileAtomically(dir.File(name), "long\n");
  EXPECT_EQ(dir.Read(name), "long\n");
  EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{name});
}
