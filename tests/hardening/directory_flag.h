// Test helper: sets or clears a flag of a directory's inode (FS_IMMUTABLE_FL:
// no entry may be made, renamed or removed; FS_APPEND_FL: entries may only be
// made), which binds root too.
#pragma once

#include <string>

// False where the file system or the process cannot change it.
bool SetDirectoryFlag(const std::string& path, int flag, bool set);
