// Web asset handler.
#include "static_web_asset_handler.h"

#include <utility>

TStaticWebAssetHandler::TStaticWebAssetHandler(std::string path) : FPath(std::move(path)) {}

std::int32_t TStaticWebAssetHandler::Process(std::string& /*output*/, std::vector<std::string>& /*headers*/) {
  return 404;
}
