// The configuration read from "metadata.xml": the default file, the root and
// server checks, the users' element, users and their broadcaster entries, the
// credential look-up, and files built to hurt the reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/console_capture.h"
#include "support/str_encrypt.h"
#include "support/temp_dir.h"
#include "tamsel.h"

namespace {

// First of the two lines printed after a successful load; every case that loads expects it,
// followed by PortLine of the port passed to the constructor.
const std::string kServerLoaded = "Settings for SERVER have been loaded:";

// PortLine(8080) gives ">>> PORT = 8080", the second line of a successful load.
std::string PortLine(std::int32_t port) { return ">>> PORT = " + std::to_string(port); }

// The `attributes` text is pasted straight after "<user", so it must start with a space, as in "
// guid=\"x\"". The `more` text goes after the password element, inside the user.
std::string User(const std::string& name, const std::string& password,
                 const std::string& more = "", const std::string& attributes = "") {
  // For example, User("a", "b") gives
  // "<user><loginusername>a</loginusername><loginpassword>b</loginpassword></user>".
  return "<user" + attributes + "><loginusername>" + name + "</loginusername><loginpassword>" +
         password + "</loginpassword>" + more + "</user>";
}

std::string WithUsers(const std::string& users) {
  // This is the smallest document that passes both the root check and the server check, with one
  // users element holding the given text.
  return "<tamsel><server/><users>" + users + "</users></tamsel>";
}

// Holds the constructed configuration together with every console line printed while it was built.
struct Loaded {
  std::unique_ptr<TTamselConfig> config;
  std::vector<std::string> lines;
};

// The constructor does all of the reading and reporting, so capturing around it alone catches
// every line. The port defaults to 8080 because Port() reports the constructor's port, not the
// file's <port>.
Loaded LoadConfig(const std::string& path, std::int32_t port = 8080) {
  Loaded loaded;
  loaded.lines = CaptureConsoleLines(
      [&] { loaded.config = std::make_unique<TTamselConfig>(path, port); });
  return loaded;
}

// Keys of Users() must equal each user's own ScreenName(). Order and duplicates are kept as
// listed, so two users both named DJ give {"DJ", "DJ"}.
std::vector<std::string> ScreenNames(const TTamselConfig& config) {
  std::vector<std::string> names;
  for (const auto& [screenName, user] : config.Users()) {
    EXPECT_EQ(screenName, user->ScreenName());
    names.push_back(screenName);
  }
  return names;
}

// An expected line ending in "*" is compared up to the "*" only (the XML
// reader's and the file system's own texts follow); "{file}" stands for the path.
void ExpectLines(const std::vector<std::string>& actual, std::vector<std::string> expected,
                 const std::string& path) {
  for (std::string& line : expected) {
    // Only the first "{file}" in a line is replaced, which is enough for the one-path messages
    // used here.
    const std::size_t at = line.find("{file}");
    if (at != std::string::npos) line.replace(at, 6, path);
  }
  // Sizes are asserted first, so indexing below stays in range; on a mismatch all actual lines are
  // printed.
  ASSERT_EQ(actual.size(), expected.size()) << testing::PrintToString(actual);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // The empty check guards back(), and an empty expected line is compared exactly.
    if (!expected[i].empty() && expected[i].back() == '*') {
      const std::string prefix = expected[i].substr(0, expected[i].size() - 1);
      // For example, kNotLoaded is checked only up to "EXMLDocumentError: ", because the parser's
      // own text follows.
      EXPECT_EQ(actual[i].substr(0, prefix.size()), prefix) << actual[i];
    } else {
      EXPECT_EQ(actual[i], expected[i]);
    }
  }
}

// An expectedPort of 0 marks a file that was refused. On success the port is always the 8080 that
// LoadConfig passes.
struct ConfigCase {
  std::string name;
  std::string xml;
  std::int32_t expectedPort;
  std::vector<std::string> expectedLines;
  std::vector<std::string> expectedScreenNames;
};

// Lets gtest print a failing parameter by its case name instead of its raw bytes.
void PrintTo(const ConfigCase& configCase, std::ostream* out) { *out << configCase.name; }

// Printed when the XML reader refuses the file; the trailing "*" leaves the reader's own text
// unchecked.
const std::string kNotLoaded = "Unable to load file \"{file}\", EXMLDocumentError: *";

// A root with the wrong name stops loading, and the found name is shown lower-cased.
std::string ExpectedTamsel(const std::string& found) {
  return "Error parsing configuration file. Expected <tamsel>, got <" + found +
         "> ... Unable to continue.";
}
// The first child of the root must be the server element, and anything else stops loading.
// Non-elements show as "#comment" or "#text"; an empty or whitespace-only root shows "".
std::string ExpectedServer(const std::string& found) {
  return "Error parsing configuration file. Expected <server>, got <" + found +
         "> ... Unable to continue.";
}
// Unlike the root and server checks, a wrong child of a users element is only skipped, one line
// per child.
std::string ExpectedUser(const std::string& found) {
  return "Error parsing configuration file. Expected <user>, got <" + found + "> ... Skipping.";
}

std::vector<ConfigCase> ConfigCases() {
  // The expected output of a load that reports no problem with any user.
  const std::vector<std::string> loaded = {kServerLoaded, PortLine(8080)};
  // Worked cases. Element names match in any case but are reported lower-cased. Whitespace-only
  // text between elements is ignored. A <!DOCTYPE> is refused outright. Users elements after the
  // server element load in document order, and ones nested inside server are not read. Each
  // invalid user prints one "not valid" line and is left out. A prefixed "x:user" is compared
  // whole and skipped.
  return {
      {"PortElementIsNotRead",
       "<?xml version=\"1.0\"?>\n<tamsel>\n  <server>\n    <port>1234</port>\n  </server>\n"
       "</tamsel>\n",
       8080, loaded, {}},
      {"RootAndServerInUpperCase", "<TAMSEL><SERVER/></TAMSEL>", 8080, loaded, {}},
      {"RootAndServerInMixedCase", "<Tamsel><Server></Server></Tamsel>", 8080, loaded, {}},
      {"DoctypeIsRefused", "<!DOCTYPE tamsel><tamsel><server/><users>" + User("a", "b") + "</users></tamsel>",
       0, {kNotLoaded}, {}},
      {"WrongRootName", "<config><server/><users>" + User("a", "b") + "</users></config>", 0,
       {ExpectedTamsel("config")}, {}},
      {"RootNameIsLowerCasedInTheMessage", "<Config/>", 0, {ExpectedTamsel("config")}, {}},
      {"CommentBeforeRoot", "<?xml version=\"1.0\"?>\n<!-- settings -->\n" + WithUsers(User("a", "b")),
       0, {ExpectedTamsel("#comment")}, {}},
      {"ProcessingInstructionBeforeRoot", "<?xml-stylesheet href=\"a.xsl\"?><tamsel><server/></tamsel>",
       0, {ExpectedTamsel("xml-stylesheet")}, {}},
      {"CommentAsFirstChildOfRoot", "<tamsel><!-- c --><server/></tamsel>", 0,
       {ExpectedServer("#comment")}, {}},
      {"TextAsFirstChildOfRoot", "<tamsel>8080<server/></tamsel>", 0, {ExpectedServer("#text")}, {}},
      {"UsersBeforeServer", "<tamsel><Users>" + User("a", "b") + "</Users><server/></tamsel>", 0,
       {ExpectedServer("users")}, {}},
      {"EmptyRoot", "<tamsel/>", 0, {ExpectedServer("")}, {}},
      {"WhitespaceOnlyRoot", "<tamsel>\n   \t\r\n</tamsel>", 0, {ExpectedServer("")}, {}},
      {"NotWellFormed", "<tamsel><server></tamsel>", 0, {kNotLoaded}, {}},
      {"NotWellFormedAfterTheUsers", "<tamsel><server/><users>" + User("a", "b") + "</users>", 0,
       {kNotLoaded}, {}},
      {"TwoRootElements", WithUsers(User("a", "b")) + "<tamsel/>", 0, {kNotLoaded}, {}},
      {"TextAfterTheRoot", WithUsers(User("a", "b")) + "\ntrailing", 0, {kNotLoaded}, {}},
      {"CommentsAndInstructionsAfterTheRoot", WithUsers(User("a", "b")) + "\n<!-- end --><?pi?>\n",
       8080, {kServerLoaded, PortLine(8080)}, {"a"}},
      {"BareAmpersandIsReportedWithWhereItIs", WithUsers(User("dj", "x & y")), 0,
       {"Unable to load file \"{file}\", EXMLDocumentError: xmlParseEntityRef: no name (line 1, "
        "column 82)"},
       {}},
      {"NulAfterTheRoot", WithUsers(User("a", "b")) + std::string("\0", 1), 0, {kNotLoaded}, {}},
      {"EmptyFile", "", 0, {kNotLoaded}, {}},
      {"OnlyAComment", "<!-- nothing -->", 0, {kNotLoaded}, {}},
      {"BlankLinesAndIndentationChangeNothing",
       "<?xml version=\"1.0\"?>\r\n\r\n<tamsel>\r\n\r\n  <server>\r\n  </server>\r\n\r\n  <users>\r\n"
       "    <user>\r\n      <loginusername>a</loginusername>\r\n      <loginpassword>b"
       "</loginpassword>\r\n    </user>\r\n  </users>\r\n</tamsel>\r\n",
       8080, loaded, {"a"}},
      {"SkippedChildrenOfUsers",
       WithUsers(User("a", "1") + "<!-- off -->" + "<group>" + User("x", "y") + "</group>" +
                 "stray" + "<?note?>" + "<USER><loginusername>b</loginusername><loginpassword>2"
                 "</loginpassword></USER>"),
       8080,
       {kServerLoaded, PortLine(8080), ExpectedUser("#comment"), ExpectedUser("group"),
        ExpectedUser("#text"), ExpectedUser("note")},
       {"a", "b"}},
      {"PrefixedNamesAreReadAsWritten",
       "<tamsel xmlns:p=\"\"><server/><users>" + User("a", "1") + "<x:user><loginusername>x" +
           "</loginusername><loginpassword>y</loginpassword></x:user>" + User("b", "2") +
           "</users></tamsel>",
       8080, {kServerLoaded, PortLine(8080), ExpectedUser("x:user")}, {"a", "b"}},
      {"XmlPrefixDeclaredOnceWithItsOwnNamespace",
       "<tamsel xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"><server/><users>" + User("a", "1") +
           "</users></tamsel>",
       8080, loaded, {"a"}},
      {"NamespaceDeclarationGivenTwice",
       "<tamsel xmlns:p=\"\" xmlns:p=\"\"><server/><users>" + User("a", "1") + "</users></tamsel>", 0,
       {"Unable to load file \"{file}\", EXMLDocumentError: Attribute xmlns:p redefined (line 1, column 30)"},
       {}},
      {"XmlPrefixDeclaredTwiceWithItsOwnNamespace",
       "<tamsel><server/><users>" +
           User("a", "1", "", " xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" "
                              "xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"") +
           "</users></tamsel>",
       0, {kNotLoaded}, {}},
      {"OtherChildrenOfRootAreNotRead",
       "<tamsel><server/><group>" + User("x", "y") + "</group><!-- c -->text<users>" +
           User("a", "1") + "</users><server/></tamsel>",
       8080, loaded, {"a"}},
      {"EveryUsersElementLoadsInOrder",
       "<tamsel><server/><users>" + User("a", "1") + "</users><Users>" + User("b", "2") +
           "</Users><USERS>" + User("c", "3") + "</USERS></tamsel>",
       8080, loaded, {"a", "b", "c"}},
      {"UsersInsideServerAreNotRead",
       "<tamsel><server><users>" + User("x", "y") + "</users></server></tamsel>", 8080, loaded, {}},
      {"InvalidUsersAreLeftOut",
       WithUsers(User("a", "1") +
                 "<user><loginusername>nopass</loginusername></user>"
                 "<user><loginpassword>nouser</loginpassword></user>" +
                 User("blank", " \n\t ") + User("", "1") + "<user/>" + User("b", "2")),
       8080,
       {kServerLoaded, PortLine(8080), "User settings are not valid, skipping.",
        "User settings are not valid, skipping.", "User settings are not valid, skipping.",
        "User settings are not valid, skipping.", "User settings are not valid, skipping."},
       {"a", "b"}},
      {"SameScreenNameTwice",
       WithUsers(User("a", "1", "<screenname>DJ</screenname>") +
                 User("b", "2", "<screenname>DJ</screenname>")),
       8080, loaded, {"DJ", "DJ"}},
  };
}

// Takes each ConfigCase as its parameter; the fixture itself holds no state.
class ConfigFile : public testing::TestWithParam<ConfigCase> {};

}  // namespace

TEST_P(ConfigFile, LoadsAsFarAsTheFileAllows) {
  const ConfigCase& configCase = GetParam();
  TempDir dir;
  // Each case gets its own temporary directory, so files from one case never reach another.
  const std::string path = dir.Write("metadata.xml", configCase.xml);
  const Loaded loaded = LoadConfig(path);
  EXPECT_EQ(loaded.config->Port(), configCase.expectedPort);
  // FileName() keeps the given path even when the file was refused.
  EXPECT_EQ(loaded.config->FileName(), path);
  ExpectLines(loaded.lines, configCase.expectedLines, path);
  EXPECT_EQ(ScreenNames(*loaded.config), configCase.expectedScreenNames);
  // The file on disk is unchanged afterwards, refused or not: an existing file is only read.
  EXPECT_EQ(dir.Read("metadata.xml"), configCase.xml);
}

// Test names come from ConfigCase::name, so each name must be unique and a valid gtest identifier.
INSTANTIATE_TEST_SUITE_P(Files, ConfigFile, testing::ValuesIn(ConfigCases()),
                         [](const testing::TestParamInfo<ConfigCase>& info) {
                           return info.param.name;
                         });

// When the file is missing, a default file is written using the constructor's port and then loaded
// like any other.
TEST(ConfigDefaultFile, IsWrittenWhenMissingAndThenLoaded) {
  TempDir dir;
  // File() only builds the path, so the constructor finds no file there.
  const std::string path = dir.File("metadata.xml");
  const Loaded loaded = LoadConfig(path, 9000);
  EXPECT_EQ(dir.Read("metadata.xml"),
            "<?xml version=\"1.0\"?>\n<tamsel>\n  <server>\n    <port>9000</port>\n  </server>\n"
            "</tamsel>\n");
  ExpectLines(loaded.lines, {kServerLoaded, PortLine(9000)}, path);
  EXPECT_EQ(loaded.config->Port(), 9000);
  EXPECT_TRUE(loaded.config->Users().empty());
  // With no users, even empty credentials do not match.
  EXPECT_FALSE(loaded.config->IsValidUser("", ""));

  // An existing file is only read, never rewritten.
  const Loaded again = LoadConfig(path, 8080);
  // 8080 is reported while the file still says 9000, which shows the port element is never read.
  EXPECT_EQ(again.config->Port(), 8080);
  EXPECT_NE(dir.Read("metadata.xml").find("<port>9000</port>"), std::string::npos);
}

// The paths are a file inside a directory that does not exist, and the temporary directory itself;
// neither can be written as a file.
TEST(ConfigDefaultFile, FailureToWriteItIsReportedAndNothingIsLoaded) {
  TempDir dir;
  for (const std::string& path : {dir.File("missing/metadata.xml"), dir.Path()}) {
    const Loaded loaded = LoadConfig(path, 9000);
    ExpectLines(loaded.lines, {"Unable to generate file \"{file}\", EFileError: *"}, path);
    // A failed write leaves the port at 0 and no users, the same as a refused file.
    EXPECT_EQ(loaded.config->Port(), 0);
    EXPECT_TRUE(loaded.config->Users().empty());
  }
}

namespace {

// The `user` text is one user element placed inside WithUsers. The screen name, GUID and
// broadcaster fields are checked only when expectedValid is true.
struct UserCase {
  std::string name;
  std::string user;
  std::vector<std::string> expectedLines;  // after the two server lines
  bool expectedValid;
  std::string expectedScreenName;
  std::string expectedGUID;
  std::vector<std::pair<std::string, std::string>> expectedBroadcasters;  // entry text, type
};

void PrintTo(const UserCase& userCase, std::ostream* out) { *out << userCase.name; }

// The GUID reported for a user whose element has no attribute named exactly "guid".
const std::string kDefaultGUID = "0000YY0000YY0000MM0000DD0000HH0000MI0000SS0000";
const std::string kNotValid = "User settings are not valid, skipping.";

// A self-closing broadcaster entry carrying only the given attributes.
std::string Entry(const std::string& attributes) { return "<broadcaster " + attributes + "/>"; }

// Printed for an enabled entry of an unrecognised type. The type is quoted as written, so "LastFM"
// stays mixed case and " logfile" keeps its space.
std::string Unknown(const std::string& screenName, const std::string& type) {
  return "Found an unknown broadcaster type for \"" + screenName + "\", \"" + type + "\". Skipping.";
}

// Any other child of a broadcasters element is reported and skipped, and reading goes on with the
// next child.
std::string ExpectedBroadcaster(const std::string& found) {
  return "Error parsing configuration file. Expected <broadcaster>, got <" + found +
         "> ... Skipping.";
}

std::vector<UserCase> UserCases() {
  // The message expected once for each enabled entry of the type it names. That entry is still
  // kept and numbered.
  const std::string morvela =
      "???:TODO:??? - Error. Broadcasting services for Morvela Global Tamsel have currently not "
      "been implemented. Skipping broadcaster setup.";
  // Trace of the first case. Only enabled="1", exactly, enables an entry. Entry 1 (logfile)
  // becomes "1". The disabled entry is passed over, and Twitter is lower-cased to "twitter" as
  // "2". The entry without a type is passed over silently. ftp is reported as unknown, and neither
  // "true" nor a missing enabled counts. Numbers count accepted entries only, so no gaps appear.
  return {
      {"EntriesAreTestedInOrderAndNumberedWithoutGaps",
       User("alice", "pw",
            "<screenname>DJ Alice</screenname><broadcasters>" +
                Entry("enabled=\"1\" type=\"logfile\"") + Entry("enabled=\"0\" type=\"logfile\"") +
                Entry("enabled=\"1\" type=\"Twitter\"") + Entry("enabled=\"1\"") +
                Entry("enabled=\"1\" type=\"ftp\"") + Entry("enabled=\"true\" type=\"logfile\"") +
                Entry("type=\"ftp\"") + "</broadcasters>"),
       {Unknown("DJ Alice", "ftp")},
       true, "DJ Alice", kDefaultGUID,
       {{"1", "logfile"}, {"2", "twitter"}}},
      {"TypesAreMatchedAfterLowerCasing",
       User("a", "b",
            "<broadcasters>" + Entry("enabled=\"1\" type=\"Last.FM\"") +
                Entry("enabled=\"1\" type=\"LastFM\"") + Entry("enabled=\"1\" type=\"REST-API\"") +
                Entry("enabled=\"1\" type=\" logfile\"") + "</broadcasters>"),
       {Unknown("a", "LastFM"), Unknown("a", " logfile")},
       true, "a", kDefaultGUID,
       {{"1", "last.fm"}, {"2", "rest-api"}}},
      {"EntryNameInAnyCaseAttributesExact",
       User("a", "b",
            "<broadcasters><Broadcaster enabled=\"1\" type=\"logfile\"/>"
            "<BROADCASTER Enabled=\"1\" type=\"logfile\"/><broadcaster enabled=\"1\" "
            "Type=\"logfile\"/><broadcaster enabled=\" 1\" type=\"logfile\"/>" +
                Entry("enabled=\"1\" type=\"twitter\"") + "</broadcasters>"),
       {}, true, "a", kDefaultGUID,
       {{"1", "logfile"}, {"2", "twitter"}}},
      {"OtherChildrenOfBroadcastersAreReported",
       User("a", "b",
            "<broadcasters><!-- off --><Entry enabled=\"1\" type=\"logfile\"/>text" +
                Entry("enabled=\"1\" type=\"twitter\"") + "</broadcasters>"),
       {ExpectedBroadcaster("#comment"), ExpectedBroadcaster("entry"), ExpectedBroadcaster("#text")},
       true, "a", kDefaultGUID,
       {{"1", "twitter"}}},
      {"EachAcceptedMorvelaEntrySaysSoOnce",
       User("a", "b",
            "<broadcasters>" + Entry("enabled=\"1\" type=\"morvela\"") +
                Entry("enabled=\"0\" type=\"morvela\"") + Entry("enabled=\"1\" type=\"Morvela\"") +
                "</broadcasters>"),
       {morvela, morvela}, true, "a", kDefaultGUID,
       {{"1", "morvela"}, {"2", "morvela"}}},
      {"ScreenNameDefaultsToTheLoginName", User(" a ", "b"), {}, true, " a ", kDefaultGUID, {}},
      {"EmptyScreenNameStaysEmpty",
       User("a", "b",
            "<screenname>  </screenname><broadcasters>" + Entry("enabled=\"1\" type=\"ftp\"") +
                "</broadcasters>"),
       {Unknown("", "ftp")}, true, "", kDefaultGUID, {}},
      {"FirstOfSeveralChildrenCounts",
       User("a", "b",
            "<ScreenName>no</ScreenName><screenname>first</screenname><screenname>second"
            "</screenname><broadcasters>" +
                Entry("enabled=\"1\" type=\"twitter\"") + "</broadcasters><broadcasters>" +
                Entry("enabled=\"1\" type=\"ftp\"") + "</broadcasters>",
            " guid=\"7f3a\""),
       {}, true, "first", "7f3a",
       {{"1", "twitter"}}},
      {"GuidAttributeNameIsExact", User("a", "b", "", " GUID=\"7f3a\""), {}, true, "a",
       kDefaultGUID, {}},
      {"WithoutPasswordNothingElseIsRead",
       "<user guid=\"x\"><loginusername>a</loginusername><screenname>s</screenname><broadcasters>" +
           Entry("enabled=\"1\" type=\"ftp\"") + Entry("enabled=\"1\" type=\"morvela\"") +
           "</broadcasters></user>",
       {kNotValid}, false, "", "", {}},
      {"WhitespaceOnlyPasswordIsMissing", User("a", "\n  \t"), {kNotValid}, false, "", "", {}},
      {"EmptyEncryptedUserNameIsMissing",
       "<user><loginusername encrypted=\"1\"></loginusername><loginpassword>b</loginpassword></user>",
       {kNotValid}, false, "", "", {}},
      {"CredentialElementNamesAreExact",
       "<user><LoginUsername>a</LoginUsername><loginpassword>b</loginpassword></user>",
       {kNotValid}, false, "", "", {}},
  };
}

// Takes each UserCase as its parameter; the fixture itself holds no state.
class ConfigUser : public testing::TestWithParam<UserCase> {};

}  // namespace

TEST_P(ConfigUser, IsReadFromItsElement) {
  const UserCase& userCase = GetParam();
  TempDir dir;
  const std::string path = dir.Write("metadata.xml", WithUsers(userCase.user));
  const Loaded loaded = LoadConfig(path);
  // The two server lines always come first, followed by the case's own lines in order.
  std::vector<std::string> expectedLines = {kServerLoaded, PortLine(8080)};
  expectedLines.insert(expectedLines.end(), userCase.expectedLines.begin(),
                       userCase.expectedLines.end());
  ExpectLines(loaded.lines, expectedLines, path);

  const TTamselConfig::UserList& users = loaded.config->Users();
  // An invalid user leaves Users() empty, so nothing else about it can be checked.
  if (!userCase.expectedValid) {
    EXPECT_TRUE(users.empty());
    return;
  }
  ASSERT_EQ(users.size(), 1u);
  // In each pair, second is the user object; first is the screen-name key.
  const TTamselUser& user = *users[0].second;
  EXPECT_TRUE(user.IsValid());
  EXPECT_EQ(user.ScreenName(), userCase.expectedScreenName);
  EXPECT_EQ(user.GUID(), userCase.expectedGUID);
  std::vector<std::pair<std::string, std::string>> broadcasters;
  // Broadcasters() is an ordered list of pairs: the entry number as text, then its record.
  for (const auto& [entryText, record] : user.Broadcasters()) {
    broadcasters.emplace_back(entryText, record->BroadcasterType());
  }
  EXPECT_EQ(broadcasters, userCase.expectedBroadcasters);
  // None of these user elements has stream details, so all four values read back as empty strings.
  EXPECT_EQ(user.StreamDetailURL(), "");
  EXPECT_EQ(user.StreamDetailName(), "");
  EXPECT_EQ(user.StreamDetailGenre(), "");
  EXPECT_EQ(user.StreamDetailDescription(), "");
}

INSTANTIATE_TEST_SUITE_P(Users, ConfigUser, testing::ValuesIn(UserCases()),
                         [](const testing::TestParamInfo<UserCase>& info) {
                           return info.param.name;
                         });

TEST(ConfigUser, LogFileEntryCarriesItsValues) {
  TempDir dir;
  // Child elements of an entry become its values. The filename child carries enabled="1" and holds
  // encrypted text, which is expected to come back decrypted.
  const std::string path = dir.Write(
      "metadata.xml",
      WithUsers(User("a", "b",
                     "<broadcasters><broadcaster enabled=\"1\" type=\"LogFile\"><filename enabled="
                     "\"1\">" + StrEncryptForTest("/tmp/np.txt") +
                         "</filename><message> $artist </message></broadcaster></broadcasters>")));
  const Loaded loaded = LoadConfig(path);
  ASSERT_EQ(loaded.config->Users().size(), 1u);
  const auto& broadcasters = loaded.config->Users()[0].second->Broadcasters();
  ASSERT_EQ(broadcasters.size(), 1u);
  const TBroadcasterConfig& record = *broadcasters[0].second;
  EXPECT_EQ(record.BroadcasterType(), "logfile");
  // The element is named "filename" but is read back with "FileName".
  EXPECT_EQ(record.GetValue("FileName"), "/tmp/np.txt");
  // Text is kept as written, with its surrounding spaces intact.
  EXPECT_EQ(record.GetValue("message"), " $artist ");
  // A key with no element behind it gives an empty string.
  EXPECT_EQ(record.GetValue("logtype"), "");
}

TEST(ConfigCredentials, AreComparedByteForByteFromTheLastUserBack) {
  // StrEncryptForTest produces the text that the reader turns back into plain text when the
  // element has encrypted="1".
  const std::string carol = StrEncryptForTest("carol");
  const std::string carolPassword = StrEncryptForTest("c-pass");
  TempDir dir;
  const std::string path = dir.Write(
      "metadata.xml",
      WithUsers(User("alice", "secret", "", " guid=\"first\"") +
                User("alice", "secret", "", " guid=\"second\"") +
                User(" bob ", "pw ", "", " guid=\"blanks\"") +
                "<user guid=\"encrypted\"><loginusername encrypted=\"1\">" + carol +
                "</loginusername><loginpassword encrypted=\"1\">" + carolPassword +
                "</loginpassword></user>"
                "<user guid=\"otherMarkers\"><loginusername encrypted=\"yes\">" + carol +
                "</loginusername><loginpassword enabled=\"1\">" + carolPassword +
                "</loginpassword></user>" +
                User("a&amp;b", "<![CDATA[p<w>]]>", "", " guid=\"markup\"") +
                User("x<i>y</i>", "\xC3\xA9\xE2\x82\xAC", "", " guid=\"bytes\"") +
                User("dj", "x &amp; y", "", " guid=\"ampersand\"")));
  const Loaded loaded = LoadConfig(path);
  // All eight users are valid and stored, including both "alice" entries.
  ASSERT_EQ(loaded.config->Users().size(), 8u);

  struct Case {
    std::string userName;
    std::string password;
    std::string expectedGUID;  // "" when no user matches
  };
  // Trace. "alice" appears twice and the later one ("second") wins, so the search runs from the
  // last user back. Matching has no case folding and no trimming. encrypted="1" names are matched
  // in plain text. Under "yes" or enabled="1", the stored value stays the encrypted text. Entities
  // and CDATA count by their text, and markup inside a name keeps only its text, "xy".
  const std::vector<Case> cases = {
      {"alice", "secret", "second"},
      {"ALICE", "secret", ""},
      {"alice", "Secret", ""},
      {"alice", "secret ", ""},
      {" bob ", "pw ", "blanks"},
      {"bob", "pw", ""},
      {" bob ", "pw", ""},
      {"carol", "c-pass", "encrypted"},
      {carol, carolPassword, "otherMarkers"},
      {carol, "c-pass", ""},
      {"a&b", "p<w>", "markup"},
      {"xy", "\xC3\xA9\xE2\x82\xAC", "bytes"},
      {"dj", "x & y", "ampersand"},
      {"dj", "x &amp; y", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const TTamselUser* user = loaded.config->GetUser(c.userName, c.password);
    // IsValidUser must agree with whether GetUser found a user.
    EXPECT_EQ(loaded.config->IsValidUser(c.userName, c.password), user != nullptr);
    // The matched user's GUID shows which of the same-named users was returned.
    EXPECT_EQ(user ? user->GUID() : "", c.expectedGUID) << c.userName << " / " << c.password;
  }
}

namespace {

std::string Repeat(const std::string& piece, std::size_t count) {
  std::string text;
  // Reserving the space once avoids repeated regrowth when the count is a million.
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

}  // namespace

TEST(ConfigHostileFile, NestingWithinTheParsersLimitIsReadAndDeeperIsRefused) {
  // libxml2 allows 256 levels; deeper documents are refused whole, never read
  // with a recursion that could overflow the stack.
  for (const auto& [depth, loads] : std::vector<std::pair<std::size_t, bool>>{{200, true}, {1000000, false}}) {
    SCOPED_TRACE(depth);
    TempDir dir;
    const std::string path = dir.Write(
        "metadata.xml", WithUsers("<user><loginusername>" + Repeat("<a>", depth) + "deep" +
                                  Repeat("</a>", depth) + "</loginusername><loginpassword>pw" +
                                  "</loginpassword></user>"));
    const Loaded loaded = LoadConfig(path);
    if (loads) {
      EXPECT_EQ(loaded.config->Port(), 8080);
      // The text nested 200 levels deep still becomes the user name.
      EXPECT_TRUE(loaded.config->IsValidUser("deep", "pw"));
    } else {
      ExpectLines(loaded.lines, {kNotLoaded}, path);
      EXPECT_EQ(loaded.config->Port(), 0);
      EXPECT_TRUE(loaded.config->Users().empty());
    }
  }
}

TEST(ConfigHostileFile, DeepUnclosedNestingIsNotWellFormed) {
  TempDir dir;
  // A million opening user tags that are never closed are refused as not well-formed.
  const std::string path =
      dir.Write("metadata.xml", "<tamsel><server/><users>" + Repeat("<user>", 1000000));
  const Loaded loaded = LoadConfig(path);
  ExpectLines(loaded.lines, {kNotLoaded}, path);
  EXPECT_EQ(loaded.config->Port(), 0);
}

TEST(ConfigHostileFile, DeepDeclarationGroupsAreRefusedUnread) {
  TempDir dir;
  const std::string path =
      dir.Write("metadata.xml", "<!DOCTYPE tamsel [" + Repeat("<!", 1000000) + Repeat(">", 1000000) +
                                    Repeat("<![", 100000) + Repeat("]]>", 100000) + "]>" +
                                    WithUsers(User("a", "b")));
  const Loaded loaded = LoadConfig(path);
  ExpectLines(loaded.lines,
              {"Unable to load file \"{file}\", EXMLDocumentError: A document type declaration is "
               "not allowed (line 1, column 18)"},
              path);
  EXPECT_EQ(loaded.config->Port(), 0);
  // The user after the declaration is not loaded either.
  EXPECT_FALSE(loaded.config->IsValidUser("a", "b"));
}

TEST(ConfigHostileFile, HugeTextIsKeptWhole) {
  // 32 MiB of password and 8 MiB of GUID, plus an 8 MiB comment that is skipped as a non-user
  // child.
  const std::string password(32 * 1024 * 1024, 'p');
  const std::string guid(8 * 1024 * 1024, 'g');
  TempDir dir;
  const std::string path = dir.Write(
      "metadata.xml", WithUsers("<!--" + std::string(8 * 1024 * 1024, 'c') + "-->" +
                                User("u", password, "", " guid=\"" + guid + "\"")));
  const Loaded loaded = LoadConfig(path);
  const TTamselUser* user = loaded.config->GetUser("u", password);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->GUID(), guid);
  // Dropping a single character makes the match fail, which shows the text was kept whole rather
  // than cut.
  EXPECT_FALSE(loaded.config->IsValidUser("u", password.substr(1)));
}

TEST(ConfigHostileFile, DocumentsWithEntitiesAreRefusedWithoutReadingOtherFiles) {
  TempDir dir;
  const std::string secret = dir.Write("secret.txt", "TOPSECRET");
  dir.Write("external.dtd", "<!ENTITY injected \"TOPSECRET\">");
  // Each level refers to the previous one ten times, so l9 would expand to 10^9 copies of "lol".
  const std::string lol9 = "<!ENTITY l0 \"lol\">" + [] {
    std::string declarations;
    for (int level = 1; level <= 9; ++level) {
      declarations += "<!ENTITY l" + std::to_string(level) + " \"" +
                      Repeat("&l" + std::to_string(level - 1) + ";", 10) + "\">";
    }
    return declarations;
  }();
  const std::string users =
      WithUsers("<user guid=\"&absolute;\"><loginusername>&secret;</loginusername>"
                "<loginpassword>&l9;</loginpassword><screenname>&injected;</screenname></user>");
  // Three documents: an internal subset with external, parameter and nested entities; an external
  // DTD alone; and no declaration at all.
  const std::vector<std::string> documents = {
      "<?xml version=\"1.0\"?>\n<!DOCTYPE tamsel SYSTEM \"external.dtd\" [\n"
      "<!ENTITY secret SYSTEM \"secret.txt\">\n<!ENTITY absolute SYSTEM \"file://" + secret +
          "\">\n<!ENTITY % parameter SYSTEM \"external.dtd\"> %parameter;\n" + lol9 + "\n]>\n" + users,
      "<!DOCTYPE tamsel SYSTEM \"file://" + dir.Path() + "/external.dtd\">" + users,
      // Without any declaration the references are undeclared entities.
      users,
  };
  for (const std::string& document : documents) {
    const std::string path = dir.Write("metadata.xml", document);
    const Loaded loaded = LoadConfig(path);
    // Every document is refused with just the one load-failure line.
    ExpectLines(loaded.lines, {kNotLoaded}, path);
    // No output line may contain the text stored in the other files.
    for (const std::string& line : loaded.lines) EXPECT_EQ(line.find("TOPSECRET"), std::string::npos);
    EXPECT_EQ(loaded.config->Port(), 0);
    EXPECT_TRUE(loaded.config->Users().empty());
  }
}
