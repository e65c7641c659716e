// Writes one embedded web file into a response (see web_asset_output.h).
#include "web_ui/web_asset_output.h"

void AssignOutput(const webresource& resource, std::string& output, std::vector<std::string>& headers) {
  headers.push_back("Content-type: " + std::string(resource.MimeType));
  headers.push_back("ETag: " + std::string(resource.Hash));
  output.append(resource.Data);
}
