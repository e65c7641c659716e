// Writes one embedded web file into a response: its content type and stored
// hash as header lines and its bytes as the body. Shared by both asset handlers.
#pragma once

#include <string>
#include <vector>

#include "web_ui/webui_resources.h"

// Appends "Content-type: " with the MIME type and "ETag: " with the bare hash, in
// that order, then all of the record's bytes to the body.
void AssignOutput(const webresource& resource, std::string& output, std::vector<std::string>& headers);
