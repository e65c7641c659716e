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
    // When the tests run as root: run as the unprivileged user 65534, for whom
    // limits such as RLIMIT_NPROC bind as they bind any user's.
    bool unprivileged = false;
  };

  // Starts the service. Its PATH holds no browser launcher, so no browser opens.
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
  // The port from the listener's start line (waits for it).
  int Port();

  // Waits for the process to end by itself; its exit code, or nullopt on time-out.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Kill(int signal);
  // The number of the process's threads, from /proc/<pid>/status; -1 once it is gone.
  int ThreadCount() const;

 private:
  TempDir FDirectory;
  pid_t FPid = -1;
  bool FReaped = false;
  int FExitStatus = 0;
  std::optional<int> FPort;
};
