#include "support/service_process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

std::vector<std::string> ChildEnvironment(const std::string& emptyPath,
                                          const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0) entries.emplace_back(*entry);
  }
  entries.push_back("PATH=" + emptyPath);
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

}  // namespace

ServiceProcess::ServiceProcess(Options options) {
  const std::string binary = FDirectory.File("metadata");
  std::filesystem::copy_file(METADATA_BINARY, binary);
  std::filesystem::permissions(binary, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  if (options.configXml) FDirectory.Write("metadata.xml", *options.configXml);
  std::filesystem::create_directory(FDirectory.File(".no-programs"));
  if (options.prepare) options.prepare(FDirectory.Path());

  std::vector<std::string> argumentTexts{binary};
  argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
  std::string program = binary;
  if (options.unprivileged && ::geteuid() == 0) {
    // setpriv changes the user and then becomes the service, so FPid stays its pid.
    program = "/usr/bin/setpriv";
    argumentTexts.insert(argumentTexts.begin(),
                         {program, "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    std::filesystem::permissions(FDirectory.Path(), std::filesystem::perms::all);
  }
  std::vector<std::string> environmentTexts =
      ChildEnvironment(FDirectory.File(".no-programs"), options.environment);
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  };
  std::vector<char*> argv = pointers(argumentTexts);
  std::vector<char*> envp = pointers(environmentTexts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, FDirectory.File(".stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, FDirectory.File(".stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, FDirectory.Path().c_str());
  const int error = posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(error));
}

ServiceProcess::~ServiceProcess() {
  if (!FReaped) {
    ::kill(FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
  const std::string errors = ErrorOutput();
  if (errors.find("Sanitizer") != std::string::npos || errors.find("runtime error:") != std::string::npos) {
    ADD_FAILURE() << "the service reported on standard error:\n" << errors;
  }
}

std::string ServiceProcess::Output() const { return FDirectory.Read(".stdout"); }

std::string ServiceProcess::ErrorOutput() const { return FDirectory.Read(".stderr"); }

std::string ServiceProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::istringstream lines(Output());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) != std::string::npos) return line;
    }
    if (FReaped || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the service did not print \"" + std::string(text) + "\"; it printed:\n" +
                               Output() + ErrorOutput());
    }
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FReaped = true;
      FExitStatus = status;
      continue;  // one more look at the complete output
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int ServiceProcess::Port() {
  if (!FPort) {
    const std::string marker = "Listening server started on port 127.0.0.1:";
    const std::string line = WaitForOutput(marker);
    FPort = std::stoi(line.substr(line.find(marker) + marker.size()));
  }
  return *FPort;
}

std::optional<int> ServiceProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!FReaped) {
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FReaped = true;
      FExitStatus = status;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(FExitStatus) ? WEXITSTATUS(FExitStatus) : 128 + WTERMSIG(FExitStatus);
}

void ServiceProcess::Kill(int signal) {
  if (!FReaped) ::kill(FPid, signal);
}

int ServiceProcess::ThreadCount() const {
  std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}
