// The web request dispatch: which handler gets which path, the query cut off,
// the request's header lines replaced by the handler's, GET and POST alike.
#include <gtest/gtest.h>

#include "dynamic_web_asset_handler.h"
#include "icecast_listener/icecast_listener_thread.h"
#include "listener_test_helpers.h"
#include "static_web_asset_handler.h"

namespace {

using namespace listener_test;

// The handler's status, the thread's output, and the header lines left after processing.
struct Reply {
  std::int32_t status;
  std::string body;
  std::vector<std::string> headers;
};

class WebDispatch : public ::testing::Test {
 protected:
  Reply Request(const std::string& method, const std::string& uri) {
    // A new thread for each request, with an unconnected socket and an empty log sink.
    TIceCastThread thread(TTcpSocket(), {}, *config);
    // Request headers are set beforehand, so the tests can show that the handler's header lines
    // replace them.
    thread.Headers() = {"Host: 127.0.0.1", "If-None-Match: abc", "Content-Length: 0"};
    const std::int32_t status = thread.ProcessHTTP(method, uri);
    return {status, thread.OutputStream(), thread.Headers()};
  }
  // Calls the dynamic handler directly, for comparison with the dispatched reply.
  static Reply Dynamic(const std::string& path) {
    Reply reply{0, "", {}};
    TDynamicWebAssetHandler handler(path);
    reply.status = handler.Process(reply.body, reply.headers);
    return reply;
  }
  // The body expected from the dynamic handler for the /api paths in the first test's loop.
  static std::string Notice(const std::string& path) { return "Your request for \"" + path + "\" was noticed.\n"; }

  TempDir dir;
  std::unique_ptr<TTamselConfig> config = LoadConfig(dir, ConfigXml({}));
};

TEST_F(WebDispatch, PathsBeginningWithApiGoToTheDynamicHandlerWithoutTheQuery) {
  // "/apix" counts too. The path is cut at the first '?', so "/api/x?y=1?z" becomes "/api/x", and
  // "%20" is passed on undecoded.
  for (const std::string uri : {"/apix", "/api/", "/api/anything", "/api/x?y=1?z", "/api/%20"}) {
    const std::string path = uri.substr(0, uri.find('?'));
    const Reply reply = Request("GET", uri);
    EXPECT_EQ(reply.status, 200) << uri;
    EXPECT_EQ(reply.body, Notice(path)) << uri;
    EXPECT_EQ(reply.headers, std::vector<std::string>{"Content-type: text/plain"}) << uri;
  }
  // Exactly "/api" also goes to the dynamic handler, but its body is not the notice.
  const Reply script = Request("GET", "/api?v=1");
  EXPECT_EQ(script.body, Dynamic("/api").body);
  EXPECT_EQ(script.headers, Dynamic("/api").headers);
  EXPECT_EQ(script.body.find("was noticed"), std::string::npos);
}

TEST_F(WebDispatch, OtherPathsGoToTheStaticHandlerWhole) {
  struct Case {
    std::string uri;
    std::string path;
  };
  // The match is case-sensitive and needs a leading slash. "?abc" leaves an empty path, and "%61"
  // is not decoded.
  const std::vector<Case> cases = {{"/API", "/API"}, {"/Api/x", "/Api/x"}, {"api", "api"},  {"?abc", ""},
                                   {"/%61pi", "/%61pi"}, {"/ap", "/ap"},  {"/?x=1", "/"}, {"/robots.txt", "/robots.txt"}};
  for (const Case& c : cases) {
    const Reply reply = Request("GET", c.uri);
    Reply direct{0, "", {}};
    TStaticWebAssetHandler handler(c.path);
    direct.status = handler.Process(direct.body, direct.headers);
    EXPECT_EQ(reply.status, direct.status) << c.uri;
    EXPECT_EQ(reply.headers, direct.headers) << c.uri;
    EXPECT_EQ(reply.body.find("was noticed"), std::string::npos) << c.uri;
  }
  // The query makes no difference to the static reply, and POST gets the same body as GET.
  EXPECT_EQ(Request("GET", "/?x=1").body, Request("GET", "/").body);
  EXPECT_EQ(Request("POST", "/robots.txt").body, Request("GET", "/robots.txt").body);
}

TEST_F(WebDispatch, PostIsServedLikeGet) {
  // A dynamic path, so the POST-like-GET rule is checked on the dynamic handler as well.
  const std::string current = "/api/00000000-0000-0000-0000-000000000000/current";
  const Reply get = Request("GET", current);
  const Reply post = Request("POST", current);
  EXPECT_EQ(post.status, get.status);
  EXPECT_EQ(post.body, get.body);
  EXPECT_EQ(post.headers, get.headers);
}

}  // namespace
