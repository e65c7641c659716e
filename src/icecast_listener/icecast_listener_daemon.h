// The listening thread: binds the port on all IPv4 interfaces, reports where it
// listens, opens the web interface in the browser and hands every accepted
// connection to a connection thread. Its Log is the log sink of the listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "metadata_commons.h"
#include "tamsel.h"

class TIceCastDaemon {
 public:
  // What the service fixes and tests choose.
  struct TOptions {
    // Every connection's log sink; empty: Log, so "metadata.log".
    TLogMethod logSink;
    // Where the now-playing fragment files lie; "" for the current directory.
    std::string fragmentDirectory;
    bool openBrowser = true;
    // Called in the listener thread with the bound port, or with -1 when the
    // port could not be bound.
    std::function<void(int)> onBound;
    // The accept loop ends soon after this turns true.
    std::shared_ptr<std::atomic<bool>> stopRequested;
  };

  // Starts the listener thread (4 MiB stack, detached; it frees itself).
  static void Start(std::int32_t port, const TTamselConfig& config);
  static void Start(std::int32_t port, const TTamselConfig& config, TOptions options);

  // Appends one time-stamped line to "metadata.log". Throws EFileError.
  static void Log(const std::string& message);
  // The same for a log file at the given path.
  static void LogTo(const std::string& path, const std::string& message);

  TIceCastDaemon(std::int32_t port, const TTamselConfig& config, TOptions options);
  // The thread body: bind, the start lines, the browser, the accept loop.
  void Execute();

 private:
  void AcceptLoop();
  void Accept();

  const TTamselConfig& FConfig;
  std::int32_t FPort;
  TOptions FOptions;
};
