// Test helper: the special files that another program may leave where the
// service expects one of its files: a named pipe (FIFO), a Unix socket, and
// chains of symbolic links that never end.
#pragma once

#include <string>

enum class TSpecialFile { NamedPipe, Socket, LinkToItself, LoopOfThreeLinks };

// "NamedPipe", "Socket", "LinkToItself" or "LoopOfThreeLinks", for test names
// and messages.
const char* SpecialFileName(TSpecialFile kind);
// The two chains of links that never end.
bool IsLinkLoop(TSpecialFile kind);
// Makes one at the path (the socket is bound and closed, so only its node
// stays). The loop of three goes from the path to "<name>.a" beside it, to
// "elsewhere/<name>.b" in a directory below, and back to the path. Throws
// std::runtime_error when it cannot.
void MakeSpecialFile(TSpecialFile kind, const std::string& path);
// Whether the path still names such a file, and every link of a loop still
// points where it did (looked at without opening anything).
bool IsSpecialFile(TSpecialFile kind, const std::string& path);
