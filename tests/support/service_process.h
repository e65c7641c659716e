// Test helper: runs the built service as a process of its own, from a copy of
// the binary in a temporary directory (so "metadata.xml" lies beside it and
// "metadata.log" is written there), and reads what it prints.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

class ServiceProcess {
 public:
  struct Options {
    std::vector<std::string> arguments;
    // Written as "metadata.xml" beside the binary before the start; none: no file.
    std::optional<std::string> configXml;
    // Extra environment entries ("NAME=value").
    std::vector<std::string> environment;
    // Runs with the directory's path after "metadata.xml" is written and before
    // the start: links, directories or files the service is to meet.
    std::function<void(const std::string& directory)> prepare = nullptr;
    // When the tests run as root: run as the unprivileged user nobody (65534,
    // group nogroup), for whom limits such as RLIMIT_NPROC and the rights of
    // files bind as they bind any user's. The directory is then open to all
    // (mode 777) before prepare runs, which may change that.
    bool unprivileged = false;
    // Where standard output goes: the file that Output() reads; a pipe that
    // Output() reads until CloseConsole(); or nowhere, descriptor 1 closed.
    enum class Console { File, Pipe, Closed };
    Console console = Console::File;
    // Standard input closed instead of /dev/null.
    bool closedInput = false;
    // A command that starts the service in its place (prlimit, unshare, a
    // shell that mounts something first): its words come first, then the
    // service's command line, which it runs. Programs by their full path, as
    // PATH holds none. Pid() is the wrapper's where it forks (unshare --fork).
    std::vector<std::string> wrapper = {};
  };

  // Starts the service, with SIGPIPE and SIGXFSZ at their default actions as
  // a shell starts a program. Its PATH holds no browser launcher, so no browser opens.
  explicit ServiceProcess(Options options);
  ServiceProcess() : ServiceProcess(Options{}) {}
  // Kills the process if it still runs; adds a test failure when its standard
  // error holds a sanitizer report.
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // The directory of the binary, "metadata.xml" and the current directory.
  const TempDir& Directory() const { return FDirectory; }
  pid_t Pid() const { return FPid; }

  // Standard output and standard error so far.
  std::string Output() const;
  std::string ErrorOutput() const;

  // Waits until a line of standard output contains the text and returns that
  // line; throws std::runtime_error on time-out or when the process ended.
  std::string WaitForOutput(std::string_view text,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until the file of that name in the directory holds the text; false
  // on time-out.
  bool WaitForFileText(const std::string& name, std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The port from the listener's start line (waits for it); with the console
  // closed, the port that the process listens on.
  int Port();
  // Console::Pipe: closes the reading end, as a journal or a pipe's reader
  // that goes away; Output() keeps what it had read.
  void CloseConsole();

  // Waits for the process to end by itself; its exit code, or nullopt on time-out.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Kill(int signal);
  // The number of the process's threads, from /proc/<pid>/status; -1 once it is gone.
  int ThreadCount() const;

 private:
  // The service's listening port, from /proc; 0 while it has none.
  int ListeningPort() const;

  TempDir FDirectory;
  Options::Console FConsole;
  // Console::Pipe: the reading end (-1 once closed) and what came through it.
  int FConsoleReader = -1;
  mutable std::string FConsoleOutput;
  pid_t FPid = -1;
  bool FReaped = false;
  int FExitStatus = 0;
  std::optional<int> FPort;
};
