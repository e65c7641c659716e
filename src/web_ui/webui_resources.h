// The web files built into the program, each offered as a webresource record:
// name, MD5, MIME type and bytes. The records refer to the stored constants and
// copy nothing, so any thread may make and drop them freely.
#pragma once

#include <initializer_list>
#include <string_view>

struct webresource {
  std::string_view FileName;
  // The MD5 of the file as 32 lower-case hexadecimal digits; sent as the ETag.
  std::string_view Hash;
  std::string_view MimeType;
  // The response body; may hold 0 bytes, so its length is always explicit.
  std::string_view Data;
};

// Joins the parts in order. A single part comes back as it is, still referring
// to its own bytes; a join of several is kept for the life of the process.
std::string_view BuildFromArray(std::initializer_list<std::string_view> parts);

webresource Resource_File_Favicon_Ico();
webresource Resource_File_Script_Js();
webresource Resource_File_Index_Html();
webresource Resource_File_Style_Css();
webresource Resource_File_App_Logo_Png();
webresource Resource_File_App_Name_Png();
webresource Resource_File_Logo_512_Png();
webresource Resource_File_Api_Js();
