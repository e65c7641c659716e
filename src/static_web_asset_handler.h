// Answers the web requests whose path does not begin with "/api": the page and
// its files, "robots.txt", decoy pages for probes of script libraries and
// folders, and a speaking error page for everything else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TStaticWebAssetHandler {
 public:
  explicit TStaticWebAssetHandler(std::string path);

  // Writes the body into output, appends extra header lines ("Name: value")
  // and returns the HTTP status.
  std::int32_t Process(std::string& output, std::vector<std::string>& headers);

  // The page line that has the browser speak the text; nothing in it is escaped.
  static std::string Speaker(std::string_view text);
  // The page line that speaks one talk line drawn at random.
  static std::string RandomTalk();

  // The talk lines that the error page chooses from.
  static const std::vector<std::string_view>& TalkTable();

 private:
  std::string FPath;
};
