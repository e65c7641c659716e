/*
 * Starts the service binary with posix_spawn from a private copy in a TempDir, with PATH pointed
 * at an empty directory, standard error always in the file ".stderr" and standard output in
 * ".stdout", a non-blocking pipe or closed. Afterwards the methods poll rather than block:
 * Output() drains the pipe into a cached string, WaitForOutput and WaitForExit reap the child with
 * WNOHANG and keep its status in FReaped and FExitStatus, and Port() caches the port from the
 * start line or from /proc. Once the child is reaped, Kill() sends nothing and the destructor
 * neither kills nor waits; the destructor then drains the console and turns a sanitizer report on
 * standard error into a test failure.
 */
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
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// Copies the test program's environment without any PATH= entry, adds PATH pointing at the given
// empty directory and appends the extra entries as they stand, so a search of that PATH finds no
// program.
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

ServiceProcess::ServiceProcess(Options options) : FConsole(options.console) {
  const std::string binary = FDirectory.File("metadata");
  std::filesystem::copy_file(METADATA_BINARY, binary);
  std::filesystem::permissions(binary, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  if (options.configXml) FDirectory.Write("metadata.xml", *options.configXml);
  std::filesystem::create_directory(FDirectory.File(".no-programs"));

  std::vector<std::string> argumentTexts{binary};
  argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
  std::string program = binary;
  if (options.unprivileged && ::geteuid() == 0) {
    // setpriv changes the user and then becomes the service, so FPid stays its pid.
    program = "/usr/bin/setpriv";
    argumentTexts.insert(argumentTexts.begin(),
                         {program, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    std::filesystem::permissions(FDirectory.Path(), std::filesystem::perms::all);
  }
  // The wrapper's words go before everything, setpriv included: with wrapper {"/usr/bin/prlimit",
  // "--nproc=1"} and unprivileged as root, argv is prlimit --nproc=1 /usr/bin/setpriv
  // --reuid=nobody ... -- <binary> <arguments>.
  if (!options.wrapper.empty()) {
    program = options.wrapper.front();
    argumentTexts.insert(argumentTexts.begin(), options.wrapper.begin(), options.wrapper.end());
  }
  if (options.prepare) options.prepare(FDirectory.Path());
  std::vector<std::string> environmentTexts =
      ChildEnvironment(FDirectory.File(".no-programs"), options.environment);
  // Builds the NULL-terminated char* arrays that posix_spawn wants; they point into argumentTexts
  // and environmentTexts, which must stay unchanged until the spawn.
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  };
  std::vector<char*> argv = pointers(argumentTexts);
  std::vector<char*> envp = pointers(environmentTexts);

  int consoleWriter = -1;
  if (FConsole == Options::Console::Pipe) {
    int ends[2];
    // O_CLOEXEC keeps both ends out of the child except as descriptor 1 through the dup2 action;
    // the reader is non-blocking so Output() returns what is buffered instead of waiting for the
    // writer.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    FConsoleReader = ends[0];
    consoleWriter = ends[1];
    ::fcntl(FConsoleReader, F_SETFL, O_NONBLOCK);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.closedInput) {
    posix_spawn_file_actions_addclose(&actions, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  switch (FConsole) {
    case Options::Console::File:
      posix_spawn_file_actions_addopen(&actions, 1, FDirectory.File(".stdout").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case Options::Console::Pipe: posix_spawn_file_actions_adddup2(&actions, consoleWriter, 1); break;
    case Options::Console::Closed: posix_spawn_file_actions_addclose(&actions, 1); break;
  }
  posix_spawn_file_actions_addopen(&actions, 2, FDirectory.File(".stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, FDirectory.Path().c_str());
  // The test program may ignore SIGPIPE or SIGXFSZ, and a child would inherit that.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const int error = posix_spawn(&FPid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent keeps no writing end, so a read sees end of file once every holder of descriptor 1
  // in the child has closed it.
  if (consoleWriter >= 0) ::close(consoleWriter);
  if (error != 0) {
    CloseConsole();
    throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(error));
  }
}

ServiceProcess::~ServiceProcess() {
  // A child still running is killed and waited for, so no zombie is left; a reaped pid is not
  // signalled, since it may belong to another process by then.
  if (!FReaped) {
    ::kill(FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
  CloseConsole();
  // Read after the child has ended, so it holds everything the service wrote to standard error.
  const std::string errors = ErrorOutput();
  if (errors.find("Sanitizer") != std::string::npos || errors.find("runtime error:") != std::string::npos) {
    ADD_FAILURE() << "the service reported on standard error:\n" << errors;
  }
}

std::string ServiceProcess::Output() const {
  if (FConsole != Options::Console::Pipe) return FDirectory.Read(".stdout");
  char chunk[4096];
  ssize_t got = 0;
  // Appends whatever the pipe holds to the cached text and returns all of it; the loop ends at end
  // of file or at -1, which includes EAGAIN when nothing is buffered.
  while (FConsoleReader >= 0 && (got = ::read(FConsoleReader, chunk, sizeof chunk)) > 0) {
    FConsoleOutput.append(chunk, static_cast<std::size_t>(got));
  }
  return FConsoleOutput;
}

void ServiceProcess::CloseConsole() {
  // Drains the pipe before closing so bytes already written stay in Output(); a later write by the
  // service to descriptor 1 then meets a pipe without reader, which with SIGPIPE at its default
  // ends it unless it handles or ignores the signal.
  if (FConsoleReader < 0) return;
  (void)Output();
  ::close(FConsoleReader);
  FConsoleReader = -1;
}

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
    // A reaped child's status is kept in FExitStatus for WaitForExit().
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FReaped = true;
      FExitStatus = status;
      continue;  // one more look at the complete output
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ServiceProcess::WaitForFileText(const std::string& name, std::string_view text,
                                     std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (FDirectory.Read(name).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int ServiceProcess::Port() {
  // With standard output closed there is no start line, so the port is polled from /proc for up to
  // 20 seconds.
  if (!FPort && FConsole == Options::Console::Closed) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int listening = 0;
    while ((listening = ListeningPort()) == 0) {
      // A zero time-out checks once with WNOHANG and returns nullopt if the process still runs.
      if (const auto status = WaitForExit(std::chrono::milliseconds(0))) {
        throw std::runtime_error("the service ended with status " + std::to_string(*status) +
                                 " before it listened; standard error:\n" + ErrorOutput());
      }
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("the service did not listen; standard error:\n" + ErrorOutput());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FPort = listening;
  }
  if (!FPort) {
    const std::string marker = "Listening server started on port 127.0.0.1:";
    const std::string line = WaitForOutput(marker);
    // stoi reads the leading digits, so "...127.0.0.1:8000 rest" gives 8000; the result is cached
    // in FPort for later calls.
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
  // A death by signal maps to 128 plus its number, as shells do: SIGKILL (9) gives 137.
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

int ServiceProcess::ListeningPort() const {
  // The inodes of the process's sockets, then the one of them that listens.
  const std::string process = "/proc/" + std::to_string(FPid);
  std::set<std::string> sockets;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(process + "/fd", error)) {
    const std::string link = std::filesystem::read_symlink(entry.path(), error).string();
    // A descriptor link "socket:[12345]" yields the inode "12345": substr drops the 8-character
    // prefix and the closing bracket.
    if (link.rfind("socket:[", 0) == 0) sockets.insert(link.substr(8, link.size() - 9));
  }
  std::ifstream table(process + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // State 0A is TCP_LISTEN; the local address is hex IP:port, so "0100007F:1F40" gives port
    // 0x1F40 = 8000.
    constexpr const char* kListen = "0A";
    if (state == kListen && sockets.count(inode) != 0) {
      return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    }
  }
  return 0;
}
