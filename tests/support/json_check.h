// Test helper: tells whether a text is one well-formed JSON value (RFC 8259),
// with nothing but white space around it. Checks form only, builds no tree.
#pragma once

#include <string_view>

bool IsValidJson(std::string_view text);
