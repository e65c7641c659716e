// Test helper: the special files that another program may leave where the
// service expects one of its files: a named pipe (FIFO) and a Unix socket.
#pragma once

#include <string>

enum class TSpecialFile { NamedPipe, Socket };

// "NamedPipe" or "Socket", for test names and messages.
const char* SpecialFileName(TSpecialFile kind);
// Makes one at the path (the socket is bound and closed, so only its node
// stays); throws std::runtime_error when it cannot.
void MakeSpecialFile(TSpecialFile kind, const std::string& path);
// Whether the path still names such a file (looked at without opening it).
bool IsSpecialFile(TSpecialFile kind, const std::string& path);
