// Listener thread and log file.
#include "icecast_listener/icecast_listener_daemon.h"

void TIceCastDaemon::Start(std::int32_t /*port*/, const TTamselConfig& /*config*/) {}

void TIceCastDaemon::Log(const std::string& /*message*/) {}
