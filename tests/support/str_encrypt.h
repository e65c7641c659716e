// Test helper: makes encrypted setting values the way the maker's tools do
// (Triple-DES in CFB-8 mode, Base64), computed independently of StrDecrypt.
#pragma once

#include <string>

// The stored form of the plain text under the build's passphrase.
std::string StrEncryptForTest(const std::string& plain);
// The same under another passphrase.
std::string StrEncryptForTest(const std::string& plain, const std::string& passphrase);
