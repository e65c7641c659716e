// The accessors of the embedded web files: each record takes its name, hash and
// bytes from the constants that the build generates from resources/, and its
// MIME type from here.
#include "web_ui/webui_resources.h"

#include <mutex>
#include <set>
#include <string>

#include "web_ui/webui_stored_files.h"

namespace {

webresource RecordOf(const TStoredWebFile& stored, std::string_view fileName, std::string_view mimeType) {
  return webresource{fileName, stored.Hash, mimeType, BuildFromArray({stored.Data})};
}

}  // namespace

std::string_view BuildFromArray(std::initializer_list<std::string_view> parts) {
  if (parts.size() == 1) {
    return *parts.begin();
  }
  std::string joined;
  for (const std::string_view part : parts) {
    joined.append(part);
  }
  // Records are views, so a joined string must outlive every record made from it.
  // Equal joins share one copy, which keeps the store as small as the set of
  // distinct joins.
  static std::mutex csJoinedPartsCriticalSection;
  static std::set<std::string, std::less<>> joinedParts;
  const std::lock_guard<std::mutex> guard(csJoinedPartsCriticalSection);
  return *joinedParts.insert(std::move(joined)).first;
}

// Nothing reads the icon's file name; the record leaves it empty.
webresource Resource_File_Favicon_Ico() { return RecordOf(StoredFile_Favicon_Ico, "", "image/x-icon"); }

webresource Resource_File_Script_Js() {
  return RecordOf(StoredFile_Script_Js, StoredFile_Script_Js.FileName, "text/javascript");
}

webresource Resource_File_Index_Html() {
  return RecordOf(StoredFile_Index_Html, StoredFile_Index_Html.FileName, "text/html");
}

webresource Resource_File_Style_Css() {
  return RecordOf(StoredFile_Style_Css, StoredFile_Style_Css.FileName, "text/css");
}

webresource Resource_File_App_Logo_Png() {
  return RecordOf(StoredFile_App_Logo_Png, StoredFile_App_Logo_Png.FileName, "image/png");
}

webresource Resource_File_App_Name_Png() {
  return RecordOf(StoredFile_App_Name_Png, StoredFile_App_Name_Png.FileName, "image/png");
}

webresource Resource_File_Logo_512_Png() {
  return RecordOf(StoredFile_Logo_512_Png, StoredFile_Logo_512_Png.FileName, "image/png");
}

webresource Resource_File_Api_Js() {
  return RecordOf(StoredFile_Api_Js, StoredFile_Api_Js.FileName, "text/javascript");
}
