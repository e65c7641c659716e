// Web asset handler.
#include "dynamic_web_asset_handler.h"

#include <utility>

TDynamicWebAssetHandler::TDynamicWebAssetHandler(std::string path) : FPath(std::move(path)) {}

std::int32_t TDynamicWebAssetHandler::Process(std::string& /*output*/, std::vector<std::string>& /*headers*/) {
  return 404;
}
