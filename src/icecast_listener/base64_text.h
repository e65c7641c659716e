// Base64 decoding of the Basic credentials that a source sends.
#pragma once

#include <string>
#include <string_view>

// Standard Base64 ("A"-"Z", "a"-"z", "0"-"9", "+", "/") to bytes, one
// character per byte. Characters outside the alphabet are skipped, the first
// "=" ends the data, and a last group of two or three characters gives one
// or two bytes; so any text decodes to some bytes and nothing fails.
std::string DecodeBase64Text(std::string_view text);
