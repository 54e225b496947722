// The API as a client meets it: raw HTTP/1.1 requests to the real binary,
// whole answers compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace tavrix::testing {
namespace {

// The value comes from a macro that has to expand to a string literal. It must equal the token the
// server accepts with no environment setting, since every 200 case in the fixture tests sends it
// and TokenFromTheEnvironment expects it when TAVRIX30_TOKEN is unset or empty.
constexpr const char* kToken = TAVRIX_EXAMPLE_TOKEN;

// Returns a whole header line including its CRLF, so callers can join it with other lines in
// either order. The cases with two tokens depend on that order, because the last Authorization
// line decides.
std::string AuthLine() { return std::string("Authorization: ") + kToken + "\r\n"; }

// A request with the given extra header lines (each ending in CRLF) and
// body; Content-Length is added when `body` is not empty and no
// Transfer-Encoding header is given.
std::string Request(std::string_view method, std::string_view target, std::string headers = "",
                    std::string_view body = "") {
  // Method and target go in unchanged, neither escaped nor case-folded, which lets cases send
  // "get", "//ping" or "%31" exactly as written. The Host line is there because HTTP/1.1 requires
  // one.
  std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n";
  r += headers;
  // The search is case-sensitive and covers all of `headers`, so a coding passed through Json() is
  // found too, but it must be spelled exactly "Transfer-Encoding". An empty body gets no length
  // line at all; a case that wants "Content-Length: 0" passes it itself. A chunked body has to
  // arrive already encoded, such as "0\r\n\r\n" for an empty one.
  if (!body.empty() && headers.find("Transfer-Encoding") == std::string::npos) {
    // The length counts bytes, not characters: the body "{}" gives "Content-Length: 2", and the
    // three blanks of the "blank body" case give 3.
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  // The empty line ends the header section and is needed even without a body; otherwise the server
  // would keep waiting for more header lines.
  r += "\r\n";
  r += body;
  return r;
}

// Headers for a request that should pass both the media type and the token check. `extra` goes
// last and must end in CRLF, because Request() appends its own lines directly after it.
std::string Json(std::string_view extra = "") {
  return "Content-Type: application/json\r\n" + AuthLine() + std::string(extra);
}

// A body that is valid in every field, so when matches 2, 6 and 9 refuse it the cause is the match
// and not the input. The accepting matches echo both entries in the same order with a "turn" added
// at the end of each.
constexpr const char* kTwoActions =
    R"({"actions":[{"agentID":2,"dx":1,"dy":-1,"type":"move"},{"agentID":3,"dx":0,"dy":0,"type":"stay"}]})";

constexpr const char* kMatchesList =
    "[{\"id\":1,\"intervalMillis\":5000,\"matchTo\":\"A\xE9\xAB\x98\xE5\xB0\x82\",\"teamID\":10,"
    "\"turnMillis\":10000,\"turns\":45},"
    "{\"id\":3,\"intervalMillis\":5000,\"matchTo\":\"B\xE9\xAB\x98\xE5\xB0\x82\",\"teamID\":12,"
    "\"turnMillis\":20000,\"turns\":30},"
    "{\"id\":6,\"intervalMillis\":5000,\"matchTo\":\"C\xE9\xAB\x98\xE5\xB0\x82\",\"teamID\":20,"
    "\"turnMillis\":30000,\"turns\":60}]\n";

// One row of the table: a raw request and what must come back. Rows are filled by position, so a
// row that sets `allow` has to spell out `body_prefix` as false first.
struct Case {
  const char* name;
  std::string request;
  int status;
  std::string body;        // exact body
  // Meant for answers whose tail is long or not worth pinning, such as the parser's own reason
  // after "failed, because ". An empty `body` with this flag would match any answer.
  bool body_prefix = false;  // `body` is only the start of the answer
  // Empty does not mean unchecked: the header must then be absent.
  std::string allow = "";    // expected Allow header, if any
};

// The tests of this suite share one server process, started before the first and removed after the
// last. That works only as long as requests leave no state behind, which
// AnswersDoNotChangeBetweenCalls checks.
class ApiWireTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerUnderTest(ServerUnderTest::Start()); }
  static void TearDownTestSuite() {
    // The pointer is owned here and nothing else frees it. It is reset afterwards so that no stale
    // address remains if the suite is set up again, as with --gtest_repeat.
    delete server_;
    server_ = nullptr;
  }
  // Usable only between SetUpTestSuite and TearDownTestSuite, because it dereferences `server_`
  // without a check.
  static ParsedResponse Send(const std::string& request) {
    return Exchange(server_->host, server_->port, request);
  }
  // Static because googletest builds a new fixture object for each test, and the server has to
  // outlive them.
  static ServerUnderTest* server_;
};

ServerUnderTest* ApiWireTest::server_ = nullptr;

// Sends every row of the table, then checks status, body and the headers that depend on the kind
// of request. The header rules sit in the loop, so a new row gets them without naming them.
TEST_F(ApiWireTest, AnswersByteForByte) {
  // Bodies with a "status" key end in a newline, while the "code"/"message" errors have none. The
  // comparison is exact, so new rows must keep that difference.
  const std::string invalid_token = "{\"status\":\"InvalidToken\"}\n";
  const std::string invalid_matches = "{\"status\":\"InvalidMatches\"}\n";
  // Many rows pin which check answers first. Unknown paths and wrong methods are refused without a
  // token; a bad id wins over a bad body and over a missing token; body validation also precedes
  // the token, so "{}" with no Authorization gives 422 and not 401; the token precedes the match,
  // so unknown match 77 with a wrong token gives 401. The number 9223372036854775808 is one above
  // the int64 maximum, the smallest positive value that must fail. Match 3 already holds an action
  // of turn 1, and newly accepted ones come back with turn 2.
  const Case kCases[] = {
      // Ping and the token rule.
      {"ping", Request("GET", "/ping", AuthLine()), 200, "{\"status\":\"OK\"}\n"},
      {"ping without token", Request("GET", "/ping"), 401, invalid_token},
      {"ping with empty token", Request("GET", "/ping", "Authorization:\r\n"), 401, invalid_token},
      {"ping with scheme word", Request("GET", "/ping", std::string("Authorization: Bearer ") + kToken + "\r\n"),
       401, invalid_token},
      {"ping with token in capitals", Request("GET", "/ping", "Authorization: KITE47_DEMO_PASSCODE_X\r\n"), 401,
       invalid_token},
      {"last of two tokens wins (right)", Request("GET", "/ping", "Authorization: wrong\r\n" + AuthLine()), 200,
       "{\"status\":\"OK\"}\n"},
      {"last of two tokens wins (wrong)", Request("GET", "/ping", AuthLine() + "Authorization: wrong\r\n"), 401,
       invalid_token},
      {"lower-case header name", Request("GET", "/ping", std::string("authorization: ") + kToken + "\r\n"), 200,
       "{\"status\":\"OK\"}\n"},
      {"method in lower case", Request("get", "/ping", AuthLine()), 200, "{\"status\":\"OK\"}\n"},
      {"trailing slash", Request("GET", "/ping/", AuthLine()), 200, "{\"status\":\"OK\"}\n"},
      {"double slash", Request("GET", "//ping", AuthLine()), 200, "{\"status\":\"OK\"}\n"},
      {"dot segments", Request("GET", "/matches/../ping", AuthLine()), 200, "{\"status\":\"OK\"}\n"},
      {"accept text/html only", Request("GET", "/ping", AuthLine() + "Accept: text/html\r\n"), 200,
       "{\"status\":\"OK\"}\n"},
      {"GET with a JSON body", Request("GET", "/ping", Json(), "{}"), 200, "{\"status\":\"OK\"}\n"},
      {"GET with text/plain and no body", Request("GET", "/ping", AuthLine() + "Content-Type: text/plain\r\n"),
       200, "{\"status\":\"OK\"}\n"},
      {"GET with a text/plain body", Request("GET", "/ping", AuthLine() + "Content-Type: text/plain\r\n", "x"),
       415, R"({"code":415,"message":"unsupported media type \"text/plain\", only [application/json] are allowed"})"},

      // Routing errors.
      {"unknown path", Request("GET", "/nothing"), 404, R"({"code":404,"message":"path /nothing was not found"})"},
      {"unknown path with query", Request("GET", "/nothing?x=%2F"), 404,
       R"({"code":404,"message":"path /nothing was not found"})"},
      {"unknown path keeps its escapes", Request("GET", "/no%20thing//"), 404,
       R"({"code":404,"message":"path /no%20thing// was not found"})"},
      {"delete ping", Request("DELETE", "/ping"), 405,
       R"({"code":405,"message":"method DELETE is not allowed, but [GET] are"})", false, "GET"},
      {"post ping", Request("POST", "/ping", Json(), "{}"), 405,
       R"({"code":405,"message":"method POST is not allowed, but [GET] are"})", false, "GET"},
      {"get action", Request("GET", "/matches/1/action", AuthLine()), 405,
       R"({"code":405,"message":"method GET is not allowed, but [POST] are"})", false, "POST"},
      {"lower-case options is no preflight", Request("options", "/ping"), 405,
       R"({"code":405,"message":"method options is not allowed, but [GET] are"})", false, "GET"},
      {"head ping", Request("HEAD", "/ping"), 405, "", false, "GET"},
      {"head unknown path", Request("HEAD", "/nothing"), 404, ""},

      // Matches list.
      {"matches", Request("GET", "/matches", AuthLine()), 200, kMatchesList},
      {"matches without token", Request("GET", "/matches"), 401, invalid_token},

      // Match state: id conversion and fixtures.
      {"id not a number", Request("GET", "/matches/abc", AuthLine()), 422,
       R"({"code":601,"message":"id in path must be of type int64: \"abc\""})"},
      {"id out of range", Request("GET", "/matches/9223372036854775808", AuthLine()), 422,
       R"({"code":601,"message":"id in path must be of type int64: \"9223372036854775808\""})"},
      {"id with fraction", Request("GET", "/matches/1.0", AuthLine()), 422,
       R"({"code":601,"message":"id in path must be of type int64: \"1.0\""})"},
      {"id hexadecimal", Request("GET", "/matches/0x10", AuthLine()), 422,
       R"({"code":601,"message":"id in path must be of type int64: \"0x10\""})"},
      {"id escaped", Request("GET", "/matches/%31", AuthLine()), 200, "{\"actions\":[],\"height\":10,", true},
      {"id with plus", Request("GET", "/matches/+1", AuthLine()), 200, "{\"actions\":[],\"height\":10,", true},
      {"id with zeros", Request("GET", "/matches/0001", AuthLine()), 200, "{\"actions\":[],\"height\":10,", true},
      {"match 3", Request("GET", "/matches/3", AuthLine()), 200,
       R"({"actions":[{"agentID":2,"dx":1,"dy":-1,"type":"move","apply":1,"turn":1},)", true},
      {"match 6 too early", Request("GET", "/matches/6", AuthLine()), 400,
       "{\"startAtUnixTime\":1571800000,\"status\":\"TooEarly\"}\n"},
      {"match 9", Request("GET", "/matches/9", AuthLine()), 400, invalid_matches},
      {"match 2", Request("GET", "/matches/2", AuthLine()), 400, invalid_matches},
      {"match 0", Request("GET", "/matches/0", AuthLine()), 400, invalid_matches},
      {"match -1", Request("GET", "/matches/-1", AuthLine()), 400, invalid_matches},
      {"match 1 wrong token", Request("GET", "/matches/1", "Authorization: x\r\n"), 401, invalid_token},
      {"unknown match wrong token", Request("GET", "/matches/77", "Authorization: x\r\n"), 401, invalid_token},
      {"bad id wins over token", Request("GET", "/matches/abc"), 422,
       R"({"code":601,"message":"id in path must be of type int64: \"abc\""})"},

      // Action submission: media types and binding.
      {"text/plain body", Request("POST", "/matches/1/action", AuthLine() + "Content-Type: text/plain\r\n", "{}"),
       415, R"({"code":415,"message":"unsupported media type \"text/plain\", only [application/json] are allowed"})"},
      {"body without content type", Request("POST", "/matches/1/action", AuthLine(), kTwoActions), 415,
       R"({"code":415,"message":"unsupported media type \"application/octet-stream\", only [application/json] are allowed"})"},
      {"content type only a semicolon", Request("POST", "/matches/1/action", AuthLine() + "Content-Type: ;\r\n", "{}"),
       400, R"({"code":400,"message":"parsing Content-Type header from \";\" failed, because )", true},
      {"charset parameter", Request("POST", "/matches/1/action", AuthLine() + "Content-Type: application/json; charset=utf-8\r\n",
       R"({"actions":[]})"), 201, "{\"actions\":[]}\n"},
      {"content type in capitals", Request("POST", "/matches/1/action", AuthLine() + "Content-Type: APPLICATION/JSON\r\n",
       R"({"actions":[]})"), 201, "{\"actions\":[]}\n"},
      {"no body", Request("POST", "/matches/1/action", Json("Content-Length: 0\r\n")), 422,
       R"({"code":602,"message":"requestBody in body is required"})"},
      {"blank body", Request("POST", "/matches/1/action", Json(), "   "), 422,
       R"({"code":602,"message":"requestBody in body is required"})"},
      {"empty chunked body", Request("POST", "/matches/1/action", Json("Transfer-Encoding: chunked\r\n"), "0\r\n\r\n"),
       422, R"({"code":602,"message":"requestBody in body is required"})"},
      {"bad id and no body", Request("POST", "/matches/abc/action", Json("Content-Length: 0\r\n")), 422,
       R"({"code":601,"message":"id in path must be of type int64: \"abc\""})"},
      {"bad id and bad body", Request("POST", "/matches/abc/action", Json(), R"({"actions":[{}]})"), 422,
       R"({"code":601,"message":"id in path must be of type int64: \"abc\""})"},
      {"incomplete JSON", Request("POST", "/matches/1/action", Json(), R"({"actions":[)"), 400,
       R"({"code":400,"message":"parsing requestBody body from \"\" failed, because )", true},
      {"top-level array", Request("POST", "/matches/1/action", Json(), "[]"), 400,
       R"({"code":400,"message":"parsing requestBody body from \"\" failed, because )", true},
      {"dx as a string", Request("POST", "/matches/1/action", Json(), R"({"actions":[{"agentID":1,"dx":"1","dy":0,"type":"move"}]})"),
       400, R"({"code":400,"message":"parsing requestBody body from \"\" failed, because )", true},
      {"dx with a fraction", Request("POST", "/matches/1/action", Json(), R"({"actions":[{"agentID":1,"dx":1.5,"dy":0,"type":"move"}]})"),
       400, R"({"code":400,"message":"parsing requestBody body from \"\" failed, because )", true},
      {"dx beyond int64", Request("POST", "/matches/1/action", Json(), R"({"actions":[{"agentID":1,"dx":9223372036854775808,"dy":0,"type":"move"}]})"),
       400, R"({"code":400,"message":"parsing requestBody body from \"\" failed, because )", true},
      {"null body", Request("POST", "/matches/1/action", Json(), "null"), 422,
       R"({"code":602,"message":"request body.actions in body is required"})"},
      {"empty object", Request("POST", "/matches/1/action", Json(), "{}"), 422,
       R"({"code":602,"message":"request body.actions in body is required"})"},
      {"missing agentID", Request("POST", "/matches/1/action", Json(), R"({"actions":[{"type":"move"}]})"), 422,
       R"({"code":602,"message":"agentID in body is required"})"},
      {"missing type", Request("POST", "/matches/1/action", Json(), R"({"actions":[{"agentID":1,"dx":0,"dy":0}]})"),
       422, R"({"code":606,"message":"type in body should be one of [move remove stay]"})"},
      {"bad type", Request("POST", "/matches/1/action", Json(), R"({"actions":[{"agentID":1,"dx":0,"dy":0,"type":"Move"}]})"),
       422, R"({"code":606,"message":"type in body should be one of [move remove stay]"})"},
      {"first bad entry reported", Request("POST", "/matches/1/action", Json(),
       R"({"actions":[{"agentID":1,"dy":0,"type":"stay"},{"agentID":1,"dx":0,"dy":0,"type":"stay"},{"type":"x"}]})"),
       422, R"({"code":602,"message":"dx in body is required"})"},
      {"validation before token", Request("POST", "/matches/1/action", "Content-Type: application/json\r\n", "{}"), 422,
       R"({"code":602,"message":"request body.actions in body is required"})"},

      // Action submission: acceptance and refusals.
      {"match 1 accepts", Request("POST", "/matches/1/action", Json(), kTwoActions), 201,
       R"({"actions":[{"agentID":2,"dx":1,"dy":-1,"type":"move","turn":1},{"agentID":3,"dx":0,"dy":0,"type":"stay","turn":1}]})" "\n"},
      {"match 3 accepts", Request("POST", "/matches/3/action", Json(), kTwoActions), 201,
       R"({"actions":[{"agentID":2,"dx":1,"dy":-1,"type":"move","turn":2},{"agentID":3,"dx":0,"dy":0,"type":"stay","turn":2}]})" "\n"},
      {"trailing text ignored", Request("POST", "/matches/1/action", Json(),
       R"({"actions":[{"agentID":1,"dx":0,"dy":0,"type":"stay"}]} trailing text)"), 201,
       R"({"actions":[{"agentID":1,"dx":0,"dy":0,"type":"stay","turn":1}]})" "\n"},
      {"keys in other case", Request("POST", "/matches/1/action", Json(),
       R"({"Actions":[{"AgentID":1,"DX":1,"dy":0,"TYPE":"move","turn":9}]})"), 201,
       R"({"actions":[{"agentID":1,"dx":1,"dy":0,"type":"move","turn":1}]})" "\n"},
      {"unknown agent and far move echoed", Request("POST", "/matches/3/action", Json(),
       R"({"actions":[{"agentID":99,"dx":5,"dy":0,"type":"remove"}]})"), 201,
       R"({"actions":[{"agentID":99,"dx":5,"dy":0,"type":"remove","turn":2}]})" "\n"},
      {"match 6 too early", Request("POST", "/matches/6/action", Json(), kTwoActions), 400,
       "{\"status\":\"TooEarly\"}\n"},
      {"match 9 unacceptable time", Request("POST", "/matches/9/action", Json(), kTwoActions), 400,
       "{\"status\":\"UnacceptableTime\"}\n"},
      {"match 2 invalid", Request("POST", "/matches/2/action", Json(), kTwoActions), 400, invalid_matches},
      {"match 6 wrong token", Request("POST", "/matches/6/action", "Content-Type: application/json\r\nAuthorization: x\r\n",
       kTwoActions), 401, invalid_token},

      // Cross-origin preflight on any path.
      {"preflight known path", Request("OPTIONS", "/ping"), 200, ""},
      {"preflight unknown path", Request("OPTIONS", "/no/such/path", AuthLine()), 200, ""},
  };
  for (const Case& c : kCases) {
    // Adds the row's name to any failure below, since all rows share the same source lines.
    SCOPED_TRACE(c.name);
    ParsedResponse r = Send(c.request);
    // A wrong status ends the whole test, so later rows do not run; the checks after it only
    // record a failure and go on. The body is printed because it usually tells why the status
    // differs.
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.body_prefix) {
      EXPECT_TRUE(r.body.starts_with(c.body)) << r.body;
    } else {
      EXPECT_EQ(r.body, c.body);
    }
    // Expected on errors as well as on successes: without it a browser would hide even a 401 or
    // 404 from a script of another origin.
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    // Counted separately because browsers reject an answer that carries this header twice.
    EXPECT_EQ(r.HeaderCount("Access-Control-Allow-Origin"), 1);
    // In the table only the 405 rows name allowed methods, so every other answer must come without
    // the header.
    if (c.allow.empty()) {
      EXPECT_FALSE(r.Header("Allow").has_value());
    } else {
      EXPECT_EQ(r.Header("Allow"), c.allow);
    }
    // Decided from the raw request text, in upper case and with the space after it. The "options"
    // row therefore counts as an ordinary request and expects 405 with a JSON content type.
    bool preflight = c.request.starts_with("OPTIONS ");
    if (preflight) {
      // The preflight rows send no Origin or Access-Control-Request-* headers, so the lists must
      // be fixed and not echoed from the request.
      EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
      EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
      // With an explicit zero, a client on an open connection knows that the answer is complete.
      EXPECT_EQ(r.Header("Content-Length"), "0");
    } else {
      // These two belong to preflight answers only and must not leak into ordinary ones.
      EXPECT_FALSE(r.Header("Access-Control-Allow-Headers").has_value());
      EXPECT_FALSE(r.Header("Access-Control-Allow-Methods").has_value());
      // Exact, with no charset parameter. It holds for errors, for HEAD and for the row that
      // accepts only text/html.
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
    }
  }
}

// HEAD gets the status and length of the answer, never its bytes.
TEST_F(ApiWireTest, HeadRequestsGetNoBody) {
  // Uses a raw connection instead of Send() because both requests have to travel over the same
  // one.
  std::unique_ptr<RawConnection> c = RawConnection::Tcp(server_->host, server_->port);
  // Must stop the test here, as the next line dereferences the pointer.
  ASSERT_TRUE(c);
  // Both requests go out in one write, before any answer is read. The HEAD request carries no
  // token, so /swagger.json has to be served without one.
  ASSERT_TRUE(c->Send(Request("HEAD", "/swagger.json") + Request("GET", "/ping", AuthLine())));
  // The reader has to be told that this answers a HEAD: its Content-Length counts bytes that are
  // not sent, so the length alone would point past the end of the answer.
  ParsedResponse head = ParseResponse(c->ReadResponse(milliseconds(5000), /*head=*/true));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // Asserted first because the next line dereferences the optional.
  ASSERT_TRUE(head.Header("Content-Length").has_value());
  // Only a lower bound, so the served document can change without breaking the test, while a
  // length of 0 for the missing body still fails.
  EXPECT_GT(std::stoi(*head.Header("Content-Length")), 1000);
  // The next answer on the connection starts right after the header.
  ParsedResponse next = ParseResponse(c->ReadResponse());
  // Any body bytes sent after the HEAD header would be read as the start of this answer, so a
  // clean 200 shows there were none.
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "{\"status\":\"OK\"}\n");
}

// Repeated calls give identical answers: nothing is kept between requests.
TEST_F(ApiWireTest, AnswersDoNotChangeBetweenCalls) {
  std::string first = Send(Request("GET", "/matches/3", AuthLine())).body;
  // Two empty bodies would compare equal and prove nothing.
  ASSERT_FALSE(first.empty());
  // The POST must really be accepted; a refused one could not show that submitted actions are not
  // stored.
  ASSERT_EQ(Send(Request("POST", "/matches/3/action", Json(), kTwoActions)).status, 201);
  EXPECT_EQ(Send(Request("GET", "/matches/3", AuthLine())).body, first);
  // Compared with the constant and not with an earlier answer, so it also holds whichever test ran
  // before.
  EXPECT_EQ(Send(Request("GET", "/matches", AuthLine())).body, kMatchesList);
}

// The token comes from TAVRIX30_TOKEN when it is set and not empty.
TEST(ApiTokenTest, TokenFromTheEnvironment) {
  // Hides the Case of the enclosing namespace inside this test.
  struct Case {
    std::vector<std::string> env;
    std::string accepted;
    // Empty means there is no refusal to check for this row.
    std::string refused;
  };
  // Covers the variable set, set but empty, and absent. In the first row the default token must be
  // refused, so the variable replaces it and does not add a second valid token.
  const Case kCases[] = {
      {{"TAVRIX30_TOKEN=s3cret"}, "s3cret", kToken},
      {{"TAVRIX30_TOKEN="}, kToken, "s3cret"},
      {{}, kToken, ""},
  };
  for (const Case& c : kCases) {
    // An empty `env` has no first element to read, hence the separate label.
    SCOPED_TRACE(c.env.empty() ? "unset" : c.env[0]);
    // Each row needs its own process because the environment is fixed at start. Port 0 lets the
    // system pick a free port, and the requests below use the one reported in `s.port`.
    ServerUnderTest s = ServerUnderTest::Start({"--port=0"}, CleanEnvironment(c.env));
    for (const char* path : {"/ping", "/matches", "/matches/1"}) {
      EXPECT_EQ(Exchange(s.host, s.port, Request("GET", path, "Authorization: " + c.accepted + "\r\n")).status, 200)
          << path;
      if (!c.refused.empty()) {
        EXPECT_EQ(Exchange(s.host, s.port, Request("GET", path, "Authorization: " + c.refused + "\r\n")).status, 401)
            << path;
      }
    }
    // The body has to be valid, because validation comes before the token check: a bad one would
    // give 422 and say nothing about the token.
    EXPECT_EQ(Exchange(s.host, s.port,
                       Request("POST", "/matches/1/action",
                               "Content-Type: application/json\r\nAuthorization: " + c.accepted + "\r\n",
                               kTwoActions))
                  .status,
              201);
    // The secret never shows up in what the server logs.
    if (!c.env.empty() && c.env[0] == "TAVRIX30_TOKEN=s3cret") {
      // Runs after the requests, so that logging done while handling them is covered too. The row
      // is picked by its exact text: if its value changes, the condition and the searched string
      // must change with it, or the check no longer runs.
      EXPECT_EQ(s.process->Stderr().find("s3cret"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tavrix::testing
