// The application object: the command line (as values and through the built
// program), the usage, the exception report and the configuration path.
#include <gtest/gtest.h>

#include <filesystem>

#include "brevane.h"
#include "command_line.h"
#include "metadata_commons.h"
#include "support/service_process.h"

namespace {

using Kind = TBrevane::TStartRequest::Kind;

// The text with the code address of every exception report, a run of
// upper-case hexadecimal digits, replaced by "ADDRESS".
std::string MaskedAddresses(std::string text) {
  const std::string lead = "Exception at ";
  // Each search starts one character past the last match, so several reports in one output are all
  // masked; the replacement only touches text after the match, so no match is missed.
  for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
    const std::size_t start = at + lead.size();
    std::size_t end = start;
    // Only digits and upper-case A to F count. For "Exception at 7F3A: x" the run stops at the
    // colon, four characters become "ADDRESS", and lower-case digits would stay unmasked.
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || (text[end] >= 'A' && text[end] <= 'F'))) {
      ++end;
    }
    // With no digit after the lead nothing is inserted, so a bare "Exception at " stays as it is.
    if (end > start) text.replace(start, end - start, "ADDRESS");
  }
  return text;
}

// One case of the parsing table. The port defaults to 8080 and is checked only for kRun cases, so
// help and fault cases may leave it out; the fault is empty unless the kind is kFault.
struct CommandLineCase {
  std::string name;
  std::vector<std::string> arguments;
  Kind kind;
  std::string fault;
  std::int32_t port = 8080;
  // Makes gtest print a failing parameter by its case name instead of its bytes.
  friend void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }
};

// The expected message for a port value that is no integer, with the value quoted exactly as
// given, so an empty value gives "" and a leading blank is kept.
std::string InvalidValue(const std::string& value) {
  return "Invalid value for parameter \"port\". Value \"" + value + "\" is not an integer.";
}

// The rules the table fixes: positions count from 1 and include ignored non-option arguments; the
// last -p wins over every --port wherever it stands; help beats a bad port value but not an
// unknown option; only the first fault is reported; a value starting with '-' is no value for -p.
const std::vector<CommandLineCase> kCommandLineCases = {
    {"NoArguments", {}, Kind::kRun, "", 8080},
    {"LongPort", {"--port=9000"}, Kind::kRun, "", 9000},
    {"ShortPortWithNextArgument", {"-p", "9000"}, Kind::kRun, "", 9000},
    {"PortOutOfRangeIsTakenAsItIs", {"--port=70000"}, Kind::kRun, "", 70000},
    {"NegativePortIsTakenAsItIs", {"--port=-1"}, Kind::kRun, "", -1},
    {"SignedPort", {"-p", "+5"}, Kind::kRun, "", 5},
    {"NonOptionArgumentsAreIgnored", {"extra", "-p", "9000", "more"}, Kind::kRun, "", 9000},
    {"LastLongFormCounts", {"--port=1", "--port=2"}, Kind::kRun, "", 2},
    {"LastShortFormCounts", {"-p", "1", "-p", "2"}, Kind::kRun, "", 2},
    {"ShortFormBeatsALaterLongForm", {"--port=2", "-p", "1", "--port=3"}, Kind::kRun, "", 1},
    {"ShortHelp", {"-h"}, Kind::kHelp, ""},
    {"LongHelp", {"--help"}, Kind::kHelp, ""},
    {"HelpHidesABadPortValue", {"--help", "--port=abc"}, Kind::kHelp, ""},
    {"HelpAfterTheValue", {"-p", "abc", "--help"}, Kind::kHelp, ""},
    {"GroupedLetters", {"-hp", "9000"}, Kind::kHelp, ""},
    {"UnknownLetter", {"-x"}, Kind::kFault, "Invalid option at position 1: \"x\""},
    {"UnknownLetterAfterHelp", {"--help", "-x"}, Kind::kFault, "Invalid option at position 2: \"x\""},
    {"PositionCountsIgnoredArguments", {"extra", "-x"}, Kind::kFault, "Invalid option at position 2: \"x\""},
    {"LettersAreCaseSensitive", {"-H"}, Kind::kFault, "Invalid option at position 1: \"H\""},
    {"NamesAreCaseSensitive", {"--Port=1"}, Kind::kFault, "Invalid option at position 1: \"Port\""},
    {"UnknownName", {"--verbose"}, Kind::kFault, "Invalid option at position 1: \"verbose\""},
    {"LoneDash", {"-"}, Kind::kFault, "Invalid option at position 1: \"-\""},
    {"LoneDoubleDash", {"--"}, Kind::kFault, "Invalid option at position 1: \"\""},
    {"ShortValueInTheSameArgument", {"-p9000"}, Kind::kFault, "Option at position 1 needs an argument : p"},
    {"LongValueInTheNextArgument", {"--port", "9000"}, Kind::kFault,
     "Option at position 1 needs an argument : port"},
    {"LoneShortPort", {"-p"}, Kind::kFault, "Option at position 1 needs an argument : p"},
    {"ShortValueThatLooksLikeAnOption", {"-p", "-1"}, Kind::kFault,
     "Option at position 1 needs an argument : p"},
    {"ValueLetterNotLastInGroup", {"-ph", "9000"}, Kind::kFault, "Option at position 1 needs an argument : p"},
    {"HelpWithValue", {"--help=1"}, Kind::kFault, "Option at position 1 does not allow an argument: help"},
    {"OnlyTheFirstFault", {"-x", "--help=1"}, Kind::kFault, "Invalid option at position 1: \"x\""},
    {"PortNotAnInteger", {"--port=abc"}, Kind::kFault, InvalidValue("abc")},
    {"PortEmpty", {"--port="}, Kind::kFault, InvalidValue("")},
    {"PortBeyond32Bits", {"--port=2147483648"}, Kind::kFault, InvalidValue("2147483648")},
    {"PortInHexadecimal", {"--port=0x1F90"}, Kind::kFault, InvalidValue("0x1F90")},
    {"PortWithBlank", {"-p", " 9000"}, Kind::kFault, InvalidValue(" 9000")},
    {"ShortPortWithEmptyValue", {"-p", ""}, Kind::kFault, InvalidValue("")},
    {"EmptyShortValueIsTakenNotSkipped", {"-p", "", "-x"}, Kind::kFault, "Invalid option at position 3: \"x\""},
    {"PortValueWithEquals", {"--port=90=1"}, Kind::kFault, InvalidValue("90=1")},
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

// The port is compared only for kRun, since help and fault requests carry no port the cases
// expect.
TEST_P(CommandLine, GivesTheStartRequest) {
  const CommandLineCase& c = GetParam();
  const TBrevane::TStartRequest request = TBrevane::ParseCommandLine(c.arguments);
  EXPECT_EQ(request.kind, c.kind);
  EXPECT_EQ(request.fault, c.fault);
  if (c.kind == Kind::kRun) {
    EXPECT_EQ(request.port, c.port);
  }
}

// The name generator uses each case's name as the test name, so every name must be unique and made
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, testing::ValuesIn(kCommandLineCases),
                         [](const testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

// A colon after a letter or a name marks an option that takes a value. Either form finds the
// option: "--flag" answers HasOption('f', "flag"), and "--name=a b" is found by its long name
// although 'n' is not in the letter list.
TEST(TCommandLine, ReportsOptionsAndValuesOfBothForms) {
  const TCommandLine line({"-v", "x", "--name=a b", "--flag"}, "v:f", "name: flag");
  ASSERT_EQ(line.Error(), "");
  EXPECT_TRUE(line.HasOption('v', "verbose"));
  EXPECT_EQ(line.OptionValue('v', "verbose"), "x");
  EXPECT_TRUE(line.HasOption('f', "flag"));
  // An option that takes no value is present but has no value.
  EXPECT_EQ(line.OptionValue('f', "flag"), std::nullopt);
  EXPECT_EQ(line.OptionValue('n', "name"), "a b");
  EXPECT_FALSE(line.HasOption('q', "quiet"));
}

// Once the line has a fault, options read before it (here --help) are not reported either.
TEST(TCommandLine, AFaultLeavesNoOptions) {
  const TCommandLine line({"--help", "-x"}, "hp:", "help port:");
  EXPECT_FALSE(line.Error().empty());
  EXPECT_FALSE(line.HasOption('h', "help"));
}

TEST(ExceptionReport, NamesAddressAndClassAndEndsTheMessageWithAFullStop) {
  const std::string report = TBrevane::ExceptionReport("Exception", "Invalid option at position 1: \"x\"");
  EXPECT_EQ(MaskedAddresses(report), "Exception at ADDRESS: Exception:\nInvalid option at position 1: \"x\".");
  // The address has two hexadecimal digits per pointer byte, so on a 64-bit build the first ": "
  // sits at 13 + 16 = 29.
  EXPECT_EQ(report.find(": "), std::string("Exception at ").size() + 2 * sizeof(void*)) << report;
  EXPECT_TRUE(TBrevane::ExceptionReport("EFileError", "Done.").ends_with(": EFileError:\nDone."));
  // An empty message still gets its full stop after the line break.
  EXPECT_TRUE(TBrevane::ExceptionReport("Exception", "").ends_with(":\n."));
}

// The cut is applied to the whole report after the full stop is added: 300 'm's overflow, so the
// report ends in 'm' and the stop is lost.
TEST(ExceptionReport, IsCutTo255Characters) {
  const std::string report = TBrevane::ExceptionReport("Exception", std::string(300, 'm'));
  EXPECT_EQ(report.size(), 255U);
  EXPECT_EQ(report.back(), 'm');
}

// The third line is empty, and each indented line starts with a tab.
TEST(Usage, IsFiveLinesWithTabs) {
  EXPECT_EQ(TBrevane::UsageLines("metadata"),
            (std::vector<std::string>{"Usage:", "\tmetadata [--port=n]", "", "Arguments:",
                                      "\tport=n\tBind the server to specified port. (Default=8080)"}));
}

// The configuration file is the executable path with ".xml" added, made absolute against the
// current directory and with "." and ".." removed: "/opt/app/bin/../sbin/./metadata" gives
// "/opt/app/sbin/metadata.xml".
TEST(ConfigurationPath, LiesBesideTheExecutableAbsoluteAndNormalised) {
  EXPECT_EQ(TBrevane::ConfigurationPath("/opt/app/bin/../sbin/./metadata"), "/opt/app/sbin/metadata.xml");
  EXPECT_EQ(TBrevane::ConfigurationPath("/metadata"), "/metadata.xml");
  const std::string relative = TBrevane::ConfigurationPath("build/metadata");
  EXPECT_EQ(relative, (std::filesystem::current_path() / "build/metadata.xml").lexically_normal().string());
}

// A path of 1 + 150 + 1 + 150 characters plus the file name passes 255 and must not be cut the way
// an exception report is.
TEST(ConfigurationPath, KeepsAPathLongerThan255CharactersWhole) {
  const std::string directory = "/" + std::string(150, 'a') + "/" + std::string(150, 'b');
  EXPECT_EQ(TBrevane::ConfigurationPath(directory + "/metadata"), directory + "/metadata.xml");
}

// Comparing with the canonical form shows the name has no relative parts and no symbolic links
// left in it.
TEST(ExeName, IsTheResolvedPathOfTheRunningProgram) {
  const std::string name = TBrevane::ExeName();
  EXPECT_EQ(name.front(), '/');
  EXPECT_EQ(std::filesystem::path(name).filename(), "metadata_tests");
  EXPECT_EQ(std::filesystem::canonical(name).string(), name);
}

// ---- The built program ------------------------------------------------

std::string Banner() { return sSoftwareName + "\n" + std::string(sSoftwareName.size(), '=') + "\n\n"; }

// The usage as the program prints it, with a line break after each of the five lines, including
// the empty one.
std::string UsageText() {
  std::string text;
  for (const std::string& line : TBrevane::UsageLines("metadata")) text += line + "\n";
  return text;
}

// The expected end of the output on a fault, with the address already masked. The message given
// must carry its own full stop.
std::string FaultText(const std::string& message) { return "Exception at ADDRESS: Exception:\n" + message + "\n"; }

struct ProgramCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string expectedTail;
  friend void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }
};

class Program : public testing::TestWithParam<ProgramCase> {};

// Between banner and tail there may be a version notice, when something
// answers at the build's version address.
TEST_P(Program, PrintsBannerThenUsageOrFaultAndExitsWithZero) {
  // Starts the built program with the case's arguments and waits for it to end.
  ServiceProcess service({GetParam().arguments, std::nullopt, {}});
  // The program ends with 0 on help and on a faulty command line alike.
  ASSERT_EQ(service.WaitForExit(), 0);
  const std::string output = MaskedAddresses(service.Output());
  EXPECT_TRUE(output.starts_with(Banner())) << output;
  EXPECT_TRUE(output.ends_with(GetParam().expectedTail)) << output;
  // The first and last "Usage:" coincide, so the usage is printed at most once; fault cases print
  // none.
  EXPECT_EQ(output.find("Usage:"), output.rfind("Usage:"));
  // Help and faults stop before any configuration file is written next to the program.
  EXPECT_FALSE(std::filesystem::exists(service.Directory().File("metadata.xml")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Program,
    testing::ValuesIn(std::vector<ProgramCase>{
        {"LongHelp", {"--help"}, UsageText()},
        {"ShortHelp", {"-h"}, UsageText()},
        {"HelpHidesABadPort", {"--help", "--port=abc"}, UsageText()},
        {"UnknownOption", {"-x"}, FaultText("Invalid option at position 1: \"x\".")},
        {"UnknownOptionAfterHelp", {"--help", "-x"}, FaultText("Invalid option at position 2: \"x\".")},
        {"PortNotAnInteger", {"--port=abc"},
         FaultText("Invalid value for parameter \"port\". Value \"abc\" is not an integer.")},
        {"ShortValueInTheSameArgument", {"-p9000"}, FaultText("Option at position 1 needs an argument : p.")},
        {"LongValueInTheNextArgument", {"--port", "9000"},
         FaultText("Option at position 1 needs an argument : port.")},
        {"LoneShortPort", {"-p"}, FaultText("Option at position 1 needs an argument : p.")},
        {"HelpWithValue", {"--help=1"}, FaultText("Option at position 1 does not allow an argument: help.")},
    }),
    [](const testing::TestParamInfo<ProgramCase>& info) { return info.param.name; });

// A sound command line, with an ignored extra argument, must leave the program still running after
// 1.5 seconds, with no exception text in its output so far.
TEST(ProgramStart, WithASoundCommandLineKeepsRunning) {
  ServiceProcess service({{"extra", "--port=0"}, std::nullopt, {}});
  EXPECT_EQ(service.WaitForExit(std::chrono::milliseconds(1500)), std::nullopt) << service.Output();
  EXPECT_TRUE(service.Output().starts_with(Banner()));
  EXPECT_EQ(service.Output().find("Exception"), std::string::npos) << service.Output();
}

}  // namespace
