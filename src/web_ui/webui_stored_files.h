// The web files as the build stores them in the program: the bytes of each file
// of resources/ and the file's MD5, both made at build time by
// cmake/webui_embed.cmake. Read-only constants that live as long as the program.
#pragma once

#include <string_view>

struct TStoredWebFile {
  std::string_view FileName;
  // The MD5 of the file alone, as 32 lower-case hexadecimal digits.
  std::string_view Hash;
  // The file's bytes; an image is followed by one 0 byte, which counts here.
  std::string_view Data;
};

extern const TStoredWebFile StoredFile_Favicon_Ico;
extern const TStoredWebFile StoredFile_Script_Js;
extern const TStoredWebFile StoredFile_Index_Html;
extern const TStoredWebFile StoredFile_Style_Css;
extern const TStoredWebFile StoredFile_App_Logo_Png;
extern const TStoredWebFile StoredFile_App_Name_Png;
extern const TStoredWebFile StoredFile_Logo_512_Png;
extern const TStoredWebFile StoredFile_Api_Js;
