// TBrevane, the application object: reads the command line, prints the usage,
// asks the maker's server for the current version, loads "metadata.xml" from
// beside the executable, starts the listener and keeps the main thread asleep.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http_client.h"
#include "tamsel.h"

class TBrevane {
 public:
  // What the command line asks the service to do.
  struct TStartRequest {
    enum class Kind { kFault, kHelp, kRun };
    Kind kind = Kind::kRun;
    std::string fault;        // kFault: the message to report
    std::int32_t port = 8080;  // kRun: the port asked for
  };

  // Fills aSearchForMatch; construct on the main thread before any other thread.
  TBrevane();

  // Shows the version notice, if any, of the maker's version document. Silent
  // on every failure; blocks for at most the request's time-outs.
  void CheckLatestVersion() const;

  // Handles the command line (without the program name), builds the
  // configuration, starts the listener and sleeps for ever. Returns only when
  // the process is to end: after the usage, after a command-line fault, or
  // after an exception during start-up, each reported on the console.
  void Run(const std::vector<std::string>& arguments);

  // Writes the five usage lines.
  void ShowHelp() const;

  // ---- The decisions, apart from the console and the network ----

  static TStartRequest ParseCommandLine(const std::vector<std::string>& arguments);
  static std::vector<std::string> UsageLines(std::string_view executableFileName);
  // "Exception at <address>: <class>:" and the message with a full stop,
  // cut to 255 characters as a whole.
  static std::string ExceptionReport(std::string_view className, std::string_view message);
  // The console lines (empty lines around the centred notice) that a version
  // document's body calls for; none when it calls for nothing.
  static std::vector<std::string> VersionNotice(std::string_view body);
  // Fetches the version document from url and returns VersionNotice of it.
  static std::vector<std::string> LatestVersionNotice(const std::string& url,
                                                      const THttpTimeouts& timeouts = {});
  // The full path of the running executable, links resolved. Throws
  // std::runtime_error when the system does not tell it.
  static std::string ExeName();
  // "metadata.xml" in the executable's directory, absolute and normalised.
  static std::string ConfigurationPath(const std::string& exeName);

 private:
  void DoRun(const std::vector<std::string>& arguments);
  static void ShowException(std::string_view className, std::string_view message);

  std::unique_ptr<TTamselConfig> FConfig;
  std::int32_t FPort = 8080;
};
