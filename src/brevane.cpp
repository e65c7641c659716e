// The application object: command line, usage, exception reports, the version
// check and the start-up of the configuration and the listener.
#include "brevane.h"

#include <limits.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "command_line.h"
#include "icecast_listener/icecast_listener_daemon.h"
#include "metadata_commons.h"

namespace {

// Upper bound on the whole exception report's length, applied in ExceptionReport.
constexpr std::size_t kShortStringLength = 255;

// Blanks that centre a line on column 40: 40 minus half its length, rounded
// half to even, and none when that is zero or less.
std::string Centred(const std::string& line) {
  // For example, a 27-character line gives twice = 53 and 26 blanks. A 25-character line gives 55,
  // so 27 is raised to 28.
  if (line.size() >= 80) return line;
  const std::size_t twice = 80 - line.size();
  std::size_t blanks = twice / 2;
  if (twice % 2 != 0 && blanks % 2 != 0) ++blanks;
  return std::string(blanks, ' ') + line;
}

// Sent as the user agent of the version-check request.
std::string UserAgent() { return "Mozilla/4.0 (compatible; Synapse; " + sSoftwareName + ")"; }

// The code address that exception reports show: where reports are made.
std::string ReportAddress() {
  // Room for two hex digits per pointer byte plus the terminator. On 8-byte pointers this prints
  // 16 zero-padded uppercase digits.
  char text[2 * sizeof(std::uintptr_t) + 1];
  std::snprintf(text, sizeof text, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(std::uintptr_t)),
                reinterpret_cast<std::uintptr_t>(&ReportAddress));
  return text;
}

}  // namespace

TBrevane::TBrevane() { FillSearchForMatch(); }

// Prints nothing when the fetch fails or the document calls for no notice.
void TBrevane::CheckLatestVersion() const {
  for (const std::string& line : LatestVersionNotice(sVersionCheckURL)) ServerAction(line, false);
}

// No exception leaves Run. A std::exception is reported under its class name, and anything else as
// "Exception" with "Unknown exception".
void TBrevane::Run(const std::vector<std::string>& arguments) {
  try {
    DoRun(arguments);
  } catch (const std::exception& failure) {
    ShowException(ExceptionClassName(failure), failure.what());
  } catch (...) {
    ShowException("Exception", "Unknown exception");
  }
}

void TBrevane::ShowHelp() const {
  // Only the file name of the executable's path appears in the usage, e.g. "/opt/svc/bin/tool"
  // gives "tool".
  for (const std::string& line : UsageLines(std::filesystem::path(ExeName()).filename().string())) {
    ServerAction(line, false);
  }
}

// A command-line fault and a help request both return before any configuration is loaded, so
// neither needs metadata.xml.
void TBrevane::DoRun(const std::vector<std::string>& arguments) {
  const TStartRequest request = ParseCommandLine(arguments);
  if (request.kind == TStartRequest::Kind::kFault) {
    ShowException("Exception", request.fault);
    return;
  }
  if (request.kind == TStartRequest::Kind::kHelp) {
    ShowHelp();
    return;
  }
  FPort = request.port;
  // The command-line port is handed to the configuration, and the listener then starts on the port
  // the configuration reports. ExeName may throw here, and Run reports that.
  FConfig = std::make_unique<TTamselConfig>(ConfigurationPath(ExeName()), FPort);
  FPort = FConfig->Port();
  TIceCastDaemon::Start(FPort, *FConfig);
  // No orderly stop: the process ends from outside.
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

void TBrevane::ShowException(std::string_view className, std::string_view message) {
  ServerAction(ExceptionReport(className, message), false);
}

// "hp:" declares -h as a switch and -p as taking a value. "help port:" declares the same for
// --help and --port.
TBrevane::TStartRequest TBrevane::ParseCommandLine(const std::vector<std::string>& arguments) {
  const TCommandLine commandLine(arguments, "hp:", "help port:");
  // Fault and help requests carry port 0, which the caller never uses.
  if (!commandLine.Error().empty()) return {TStartRequest::Kind::kFault, commandLine.Error(), 0};
  if (commandLine.HasOption('h', "help")) return {TStartRequest::Kind::kHelp, {}, 0};
  TStartRequest request;
  if (commandLine.HasOption('p', "port")) {
    // The value is present whenever the parse succeeded, since the port option is declared as
    // needing one. Without -p or --port, the request keeps its default 8080.
    const std::string value = commandLine.OptionValue('p', "port").value_or("");
    const std::optional<std::int32_t> port = StrToInt32(value);
    if (!port) {
      return {TStartRequest::Kind::kFault,
              "Invalid value for parameter \"port\". Value \"" + value + "\" is not an integer.", 0};
    }
    request.port = *port;
  }
  return request;
}

std::vector<std::string> TBrevane::UsageLines(std::string_view executableFileName) {
  // Appended, not "\t" + a temporary, which makes g++ 12 at -O3 report a false
  // -Wrestrict.
  return {"Usage:", std::string("\t").append(executableFileName).append(" [--port=n]"), "", "Arguments:",
          "\tport=n\tBind the server to specified port. (Default=8080)"};
}

// An empty message becomes just ".". Because the cut applies to the whole report, a long message
// can lose its added full stop.
std::string TBrevane::ExceptionReport(std::string_view className, std::string_view message) {
  std::string report = "Exception at " + ReportAddress() + ": " + std::string(className) + ":\n";
  report += message;
  if (message.empty() || message.back() != '.') report += '.';
  if (report.size() > kShortStringLength) report.resize(kShortStringLength);
  return report;
}

// A notice needs the form "VERSION|major|minor|text|". Fields are taken only up to each bar, so
// text after the last bar is dropped. "VERSION|2|5|Get it now|" yields four fields.
std::vector<std::string> TBrevane::VersionNotice(std::string_view body) {
  // Line breaks of any kind become line feeds, so a field may span lines.
  const std::string text = Trim(JoinLines(SplitLines(body)));
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', start)) {
    fields.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  if (fields.size() != 4 || fields[0] != "VERSION") return {};

  // A non-numeric major or minor becomes -1 and is then compared like any other number.
  const std::int32_t major = StrToInt32(fields[1]).value_or(-1);
  const std::int32_t minor = StrToInt32(fields[2]).value_or(-1);
  std::vector<std::string> notice;
  // A newer version gives two lines, the announcement and the document's own text. An older one
  // gives the pre-release line. An equal one gives no lines at all.
  if (major > iVersionMajor || (major == iVersionMajor && minor > iVersionMinor)) {
    notice = {"Please note: version " + std::to_string(major) + "." + std::to_string(minor) +
                  " is currently available.",
              fields[3]};
  } else if (major < iVersionMajor || (major == iVersionMajor && minor < iVersionMinor)) {
    notice = {"Please note: you are using an experimental pre-release version."};
  } else {
    return {};
  }

  // The centred notice is framed by one empty line before and one after.
  std::vector<std::string> lines{""};
  for (const std::string& line : notice) lines.push_back(Centred(line));
  lines.emplace_back();
  return lines;
}

// A failed fetch, signalled by a missing body, gives no lines.
std::vector<std::string> TBrevane::LatestVersionNotice(const std::string& url, const THttpTimeouts& timeouts) {
  const std::optional<std::string> body = HttpGetDocument(url, UserAgent(), timeouts);
  return body ? VersionNotice(*body) : std::vector<std::string>{};
}

std::string TBrevane::ExeName() {
#ifdef __APPLE__
  // The first call with a null buffer only reports the size needed; the second fills the buffer.
  // realpath then resolves links, and the unique_ptr frees its result.
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) == 0) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (resolved) return resolved.get();
  }
#else
  // On Linux, the /proc/self/exe link names the running executable.
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return resolved.string();
#endif
  // Reached only when the platform lookup failed.
  throw std::runtime_error("Unable to determine the path of the running executable.");
}

std::string TBrevane::ConfigurationPath(const std::string& exeName) {
  // Longer paths than a short string holds are kept whole: cutting one would
  // name another file.
  const std::filesystem::path directory = std::filesystem::path(exeName).parent_path();
  // A relative exeName is made absolute against the current directory. "/srv/app/bin/../tool"
  // gives "/srv/app/metadata.xml".
  return std::filesystem::absolute(directory / "metadata.xml").lexically_normal().string();
}
