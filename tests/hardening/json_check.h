// Test helper: whether a text is one well-formed JSON value, for the files and
// documents that the fault and load tests find after a crash or under load.
#pragma once

#include <string_view>

// Strict JSON (RFC 8259) with surrounding white space; bytes of 0x80 and above
// pass inside strings unchecked.
bool IsWellFormedJson(std::string_view text);
