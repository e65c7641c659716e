// metadata: plays the part of an Icecast server for a DJ's mixing software and
// publishes the now-playing artist and title. The entry prints the banner,
// runs the version check and hands over to the application object.
#include <curl/curl.h>

#include <string>
#include <vector>

#include "brevane.h"
#include "metadata_commons.h"

int main(int argc, char** argv) {
  // libcurl's global set-up is not thread-safe: it runs before any thread.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  BuildVersionStrings();
  ServerAction(sSoftwareName, false);
  ServerAction(std::string(sSoftwareName.size(), '='), false);
  ServerAction("", false);

  TBrevane application;
  application.CheckLatestVersion();
  application.Run(std::vector<std::string>(argv + 1, argv + argc));
  curl_global_cleanup();
  return 0;
}
