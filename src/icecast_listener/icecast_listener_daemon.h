// The listening thread: binds the port on all IPv4 interfaces, reports where it
// listens, opens the web interface in the browser and hands every accepted
// connection to a connection thread. Its Log is the log sink of the listener.
#pragma once

#include <cstdint>
#include <string>

#include "tamsel.h"

class TIceCastDaemon {
 public:
  // Starts the listener thread (4 MiB stack, detached; it frees itself).
  static void Start(std::int32_t port, const TTamselConfig& config);

  // Appends one time-stamped line to "metadata.log". Throws EFileError.
  static void Log(const std::string& message);
};
