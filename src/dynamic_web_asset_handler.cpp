// The "/api" routes. The now-playing document is made afresh on every request
// from "debug_stream.json" and "debug_tracks.json"; their writer replaces them
// whole by a rename, so a read here never meets a partly written file.
#include "dynamic_web_asset_handler.h"

#include <utility>

#include "metadata_commons.h"
#include "web_ui/web_asset_output.h"
#include "web_ui/webui_resources.h"

namespace {

constexpr std::string_view sClientScriptPath = "/api";
constexpr std::string_view sNowPlayingPath = "/api/00000000-0000-0000-0000-000000000000/current";

std::string ShortString(std::string text) {
  if (text.size() > TDynamicWebAssetHandler::iShortStringLength) {
    text.resize(TDynamicWebAssetHandler::iShortStringLength);
  }
  return text;
}

}  // namespace

TDynamicWebAssetHandler::TDynamicWebAssetHandler(std::string path, std::string fragmentDirectory)
    : FPath(ShortString(std::move(path))), FFragmentDirectory(std::move(fragmentDirectory)) {}

std::int32_t TDynamicWebAssetHandler::Process(std::string& output, std::vector<std::string>& headers) {
  if (FPath == sClientScriptPath) {
    AssignOutput(Resource_File_Api_Js(), output, headers);
    return 200;
  }

  if (FPath == sNowPlayingPath) {
    headers.emplace_back("Content-type: text/json");
    std::vector<std::string> lines{"{"};
    IncludeFile("debug_stream.json", lines, "stream");
    IncludeFile("debug_tracks.json", lines, "track");
    lines.emplace_back("  \"note\": [");
    lines.emplace_back("    \"User '00000000-0000-0000-0000-000000000000' will never exist in a production build.\",");
    lines.emplace_back("    \"This REST-endpoint from the Tamsel Web API will not exist in a production build.\",");
    lines.emplace_back("    \"This version of Tamsel is experimental; not meant to be used in Live situations!\",");
    lines.emplace_back(
        "    \"In case You're reading this to figure out how things work... You're doing it right!\"");
    lines.emplace_back("  ]");
    lines.emplace_back("}");
    output.append(JoinLines(lines));
    return 200;
  }

  headers.emplace_back("Content-type: text/plain");
  output.append(ShortString("Your request for \"" + FPath + "\" was noticed."));
  output.push_back('\n');
  return 200;
}

void TDynamicWebAssetHandler::IncludeFile(const std::string& fileName, std::vector<std::string>& lines,
                                          const std::string& key) const {
  const std::string path = FFragmentDirectory + fileName;
  const std::string emptyMember = ShortString("  \"" + key + "\": {},");
  // A named pipe or socket under the name holds no fragment: it stands for a
  // missing file, and reading it would wait for another program.
  if (!FileExists(path) || IsNamedPipeOrSocket(path)) {
    lines.push_back(ShortString("  \"" + fileName + "\": \"FILE DOES NOT EXIST!\","));
    lines.push_back(emptyMember);
    return;
  }

  bool added = false;
  for (const std::string& line : SplitLines(ReadWholeFile(path))) {
    if (!Trim(line).empty()) {
      lines.push_back("  " + line);
      added = true;
    }
  }
  if (added) {
    lines.back().push_back(',');
  } else {
    // A file of blank lines would leave the document without the member and the
    // comma on the wrong line; the empty member keeps it valid JSON.
    lines.push_back(emptyMember);
  }
}
