// Answers the web requests whose path begins with "/api": the client script, the
// now-playing document built from the fragment files, and a one-line notice for
// every other such path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TDynamicWebAssetHandler {
 public:
  // Keeps at most the first 255 characters of the path. fragmentDirectory:
  // where the connection threads write the fragment files ("" for the
  // current directory, or one ending in "/").
  explicit TDynamicWebAssetHandler(std::string path, std::string fragmentDirectory = "");

  // Writes the body into output, appends extra header lines ("Name: value")
  // and returns the HTTP status.
  std::int32_t Process(std::string& output, std::vector<std::string>& headers);

  static constexpr std::size_t iShortStringLength = 255;

 private:
  // The lines of one member of the now-playing document, from the fragment file.
  void IncludeFile(const std::string& fileName, std::vector<std::string>& lines, const std::string& key) const;

  std::string FPath;
  std::string FFragmentDirectory;
};
