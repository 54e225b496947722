// The document endpoints of the real server: the raw API document at
// "/swagger.json" and the documentation page at /docs, as a client sees them
// on the wire.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "local/restapi/embedded_spec.h"
#include "pkg/docs/docs_page.h"
#include "tests/support/process.h"

namespace tavrix {
namespace {

using testing::Exchange;
using testing::ParsedResponse;
using testing::ServerUnderTest;

// Runs one real server for the whole suite, sends it hand-written HTTP requests and checks the
// status, headers and body of each parsed response. The tests share server_, which is set only
// between SetUpTestSuite and TearDownTestSuite, so requests must stay inside test bodies. Expected
// bodies come from restapi::SwaggerJSON and docs::RenderDocsPage, so these tests are about
// delivery over the wire.
class DocsEndpointsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Port 0 conventionally asks the system for a free port, so requests take the real one from
    // server_->port.
    server_ = new ServerUnderTest(ServerUnderTest::Start({"--port=0", "--host=127.0.0.1"}));
  }
  static void TearDownTestSuite() {
    delete server_;
    // Leaves no dangling pointer behind if the suite is set up again, as with --gtest_repeat.
    server_ = nullptr;
  }

  // Each line in `extra` must end with its own CRLF, because the blank line that closes the header
  // block is appended directly after it.
  static ParsedResponse Send(const std::string& request_line, const std::string& extra = "") {
    return Exchange(server_->host, server_->port,
                    request_line + "\r\nHost: localhost\r\n" + extra + "\r\n");
  }

  static ServerUnderTest* server_;
};

ServerUnderTest* DocsEndpointsTest::server_ = nullptr;

// Any method and any query get the document; no token is needed.
TEST_F(DocsEndpointsTest, ServesTheDocumentUnchanged) {
  struct Case {
    std::string request_line;
    std::string headers;
    // Sent as it stands, so a case with a body needs a matching Content-Length in `headers`: "{}"
    // goes with 2.
    std::string body;
  };
  const Case kCases[] = {
      {"GET /swagger.json HTTP/1.1", "", ""},
      {"GET /swagger.json?x=1&y HTTP/1.1", "", ""},
      {"GET /swagger.json? HTTP/1.1", "Authorization: wrong\r\n", ""},
      {"POST /swagger.json HTTP/1.1", "Content-Type: text/plain\r\nContent-Length: 2\r\n", "{}"},
      {"POST /swagger.json?format=yaml HTTP/1.1", "", ""},
      {"DELETE /swagger.json HTTP/1.1", "", ""},
      {"GET /swagger.json HTTP/1.0", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request_line);
    // Calls Exchange directly because the body has to follow the blank line, which Send puts last.
    ParsedResponse r =
        Exchange(server_->host, server_->port,
                 c.request_line + "\r\nHost: localhost\r\n" + c.headers + "\r\n" + c.body);
    ASSERT_EQ(r.status, 200) << r.status_line;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    // Catches a second Content-Type added by another layer of the server.
    EXPECT_EQ(r.HeaderCount("Content-Type"), 1);
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.body, restapi::SwaggerJSON);
  }
}

TEST_F(DocsEndpointsTest, ServesThePage) {
  // Rendered once, outside the loop: neither the query nor the method may change the page.
  const std::string page = docs::RenderDocsPage("TavrixAPI", "/swagger.json");
  for (const std::string request_line :
       {"GET /docs HTTP/1.1", "GET /docs?lang=ja HTTP/1.1", "POST /docs HTTP/1.1"}) {
    SCOPED_TRACE(request_line);
    ParsedResponse r = Send(request_line);
    ASSERT_EQ(r.status, 200) << r.status_line;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.body, page);
    EXPECT_NE(r.body.find("<title>TavrixAPI</title>"), std::string::npos);
    EXPECT_NE(r.body.find("<redoc spec-url=\"/swagger.json\">"), std::string::npos);
  }
}

// Only the exact paths match; everything else is the router's, and the
// document has no such path.
TEST_F(DocsEndpointsTest, OtherPathsAreNotFound) {
  for (const std::string path : {"/swagger.json/", "/SWAGGER.JSON", "/swagger.json/x",
                                 "/swagger.jsonx", "/docs/", "/Docs", "/docs/index.html"}) {
    SCOPED_TRACE(path);
    ParsedResponse r = Send("GET " + path + " HTTP/1.1");
    ASSERT_EQ(r.status, 404) << r.status_line;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    // For "/Docs" this gives {"code":404,"message":"path /Docs was not found"}, with the path's
    // case kept.
    EXPECT_EQ(r.body, R"({"code":404,"message":"path )" + path + R"( was not found"})");
  }
}

// A preflight is answered before the document endpoints see it.
TEST_F(DocsEndpointsTest, PreflightIsAnsweredByTheCrossOriginLayer) {
  for (const std::string path : {"/swagger.json", "/docs"}) {
    SCOPED_TRACE(path);
    ParsedResponse r = Send("OPTIONS " + path + " HTTP/1.1",
                            "Origin: http://example.test\r\n"
                            "Access-Control-Request-Method: GET\r\n");
    ASSERT_EQ(r.status, 200) << r.status_line;
    // The empty body tells this answer from the document and the page, which also come with status
    // 200.
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
    EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  }
}

}  // namespace
}  // namespace tavrix
