// The whole API chain in process: the embedded document, NewTavrixAPI,
// configureAPI, then requests compared byte for byte with what a client
// must receive.
#include "local/restapi/configure_tavrix.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/json.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "local/restapi/embedded_spec.h"
#include "local/restapi/operations/tavrix_api.h"
#include "pkg/runtime/document.h"
#include "pkg/runtime/testing.h"

namespace tavrix::restapi {
namespace {

using runtime::testing::Serve;
using runtime::testing::TestRequest;
using runtime::testing::TestResponse;

// Because this initialises a char array, TAVRIX_EXAMPLE_TOKEN has to be a string literal. A
// service accepts this value when the environment names no token of its own.
constexpr const char kToken[] = TAVRIX_EXAMPLE_TOKEN;

// Loads the embedded document on the first call and hands out the same object afterwards. It is
// deliberately not deleted, so a TavrixAPI built from the reference can use it until the process
// ends.
const runtime::Document& EmbeddedDocument() {
  static const runtime::Document* doc = [] {
    auto* d = new runtime::Document();
    // The streamed *err is evaluated only when the expectation fails, which is exactly when err
    // holds a value, so the dereference is valid.
    std::optional<std::string> err = runtime::LoadDocument(SwaggerJSON, FlatSwaggerJSON, d);
    EXPECT_FALSE(err.has_value()) << *err;
    return d;
  }();
  return *doc;
}

// The configured API with the token environment as given (nullopt: unset).
struct Service {
  // The order matters: configureAPI reads the token from the environment, so the variable must be
  // set or cleared before that call. Clearing it afterwards keeps one test's token from reaching
  // the next Service. The environment belongs to the whole process, so two Services with different
  // tokens must not be constructed at the same time.
  explicit Service(std::optional<std::string> env_token = std::nullopt) {
    if (env_token) {
      setenv("TAVRIX30_TOKEN", env_token->c_str(), 1);
    } else {
      unsetenv("TAVRIX30_TOKEN");
    }
    api = operations::NewTavrixAPI(EmbeddedDocument());
    handler = configureAPI(*api);
    unsetenv("TAVRIX30_TOKEN");
  }
  // Const, so one Service can be shared by all requests of a test, including those sent from
  // several threads in ServiceConcurrentTest.
  TestResponse Do(const TestRequest& r) const { return Serve(*handler, r); }

  // Declared before handler, so it is destroyed after it: members go in reverse order, and the
  // handler configured from this object is released first.
  std::unique_ptr<operations::TavrixAPI> api;
  runtime::HandlerPtr handler;
};

// The value goes into the header as it is, without a scheme word. TokenRule shows that "Bearer "
// in front of the right token is refused.
std::pair<std::string, std::string> Auth(std::string value) {
  return {"Authorization", std::move(value)};
}
std::pair<std::string, std::string> JSONType() { return {"Content-Type", "application/json"}; }

// Without a second argument the request carries the accepted token. Passing {} gives an empty
// header list, not the default, which is how the cases without a token are written.
TestRequest Get(std::string target,
                std::vector<std::pair<std::string, std::string>> headers = {Auth(kToken)}) {
  return {.method = "GET", .target = std::move(target), .headers = std::move(headers)};
}

// A header list given by the caller replaces both defaults. A case that changes only the token
// must therefore repeat JSONType(), or the POST is answered 415 before the token is looked at.
TestRequest Post(std::string target, std::string body,
                 std::vector<std::pair<std::string, std::string>> headers = {Auth(kToken),
                                                                             JSONType()}) {
  return {.method = "POST",
          .target = std::move(target),
          .headers = std::move(headers),
          .body = std::move(body)};
}

// Works on its own copy and changes nothing but the method, so target, headers and body stay as
// Get or Post built them.
TestRequest With(TestRequest r, std::string method) {
  r.method = std::move(method);
  return r;
}

// The answers of the operations end with a newline, while the rendered errors further down, such
// as kIdAbc, do not. The comparisons are exact, so the difference matters when adding a constant.
constexpr const char kPingOK[] = "{\"status\":\"OK\"}\n";
constexpr const char kInvalidToken[] = "{\"status\":\"InvalidToken\"}\n";
constexpr const char kInvalidMatches[] = "{\"status\":\"InvalidMatches\"}\n";
constexpr const char kIdAbc[] =
    R"({"code":601,"message":"id in path must be of type int64: \"abc\""})";
// Expected when there is no body or only whitespace. A body that parses but brings no action list
// gets kActionsRequired instead; the JSON text null belongs to that second group.
constexpr const char kBodyRequired[] =
    R"({"code":602,"message":"requestBody in body is required"})";
constexpr const char kActionsRequired[] =
    R"({"code":602,"message":"request body.actions in body is required"})";
// Only the fixed beginning of the message. The parser's own reason follows it and varies with the
// input, so this constant is used with body_is_prefix set.
constexpr const char kParsePrefix[] =
    R"({"code":400,"message":"parsing requestBody body from \"\" failed, because )";
// The entries carry no turn, so a turn in the echo must come from the service. Several tests post
// this text to different matches and compare the turn that was added.
constexpr const char kTwoActions[] =
    R"({"actions":[{"agentID":2,"dx":1,"dy":-1,"type":"move"},{"agentID":3,"dx":0,"dy":0,"type":"stay"}]})";

// One request with its expected answer. The defaults describe the usual one: an exact body, no
// Allow header and JSON content, so a row names the later fields only where it differs.
struct Case {
  const char* name;
  TestRequest request;
  int status;
  std::string body;
  // When true, body is only the start of the answer and something must follow it.
  bool body_is_prefix = false;
  // nullopt does not mean "unchecked": it demands that the answer has no Allow header. The 405
  // rows set it to the permitted method.
  std::optional<std::string> allow = std::nullopt;
  std::string content_type = "application/json";
};

// Compares status, body and headers with the expectation. It also pins what holds for every case
// passed to it: the allowed origin is "*", and Access-Control-Allow-Headers is absent because that
// header belongs to the preflight answer.
void Check(const Service& service, const Case& c) {
  SCOPED_TRACE(c.name);
  TestResponse res = service.Do(c.request);
  EXPECT_EQ(res.status, c.status);
  if (c.body_is_prefix) {
    // substr stops at the end of a shorter body instead of throwing, so a truncated answer shows
    // up as an ordinary mismatch.
    EXPECT_EQ(res.body.substr(0, c.body.size()), c.body) << res.body;
    EXPECT_GT(res.body.size(), c.body.size()) << "the reason is missing";
  } else {
    EXPECT_EQ(res.body, c.body);
  }
  EXPECT_EQ(res.Header("Content-Type"), c.content_type);
  EXPECT_EQ(res.Header("Allow"), c.allow);
  EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res.Header("Access-Control-Allow-Headers"), std::nullopt);
  EXPECT_FALSE(res.abandoned);
}

// The header value is compared whole and with letter case, while the header's name may be in any
// case. When Authorization is repeated the last one decides: wrong then right gives 200, right
// then wrong or right then empty gives 401.
TEST(ServiceTest, TokenRule) {
  const Service service;
  const std::string token = kToken;
  std::string upper = token;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. The case built from this string needs a token with at least one lower-case letter;
  // otherwise upper would equal the token and be accepted.
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  // The unknown match 12345 is answered 401, so the token is checked before the match is looked
  // up. The last row shows the step before that: an id that cannot be parsed gives 422 even
  // without a token.
  const Case kCases[] = {
      {"no header", Get("/ping", {}), 401, kInvalidToken},
      {"token", Get("/ping"), 200, kPingOK},
      {"empty value", Get("/ping", {Auth("")}), 401, kInvalidToken},
      {"scheme word in front", Get("/ping", {Auth("Bearer " + token)}), 401, kInvalidToken},
      {"other letter case", Get("/ping", {Auth(upper)}), 401, kInvalidToken},
      {"one byte short", Get("/ping", {Auth(token.substr(1))}), 401, kInvalidToken},
      {"same length, last byte differs",
       Get("/ping", {Auth(token.substr(0, token.size() - 1) + "?")}), 401, kInvalidToken},
      {"wrong then right", Get("/ping", {Auth("nope"), Auth(token)}), 200, kPingOK},
      {"right then wrong", Get("/ping", {Auth(token), Auth("nope")}), 401, kInvalidToken},
      {"right then empty", Get("/ping", {Auth(token), Auth("")}), 401, kInvalidToken},
      {"lower-case header name", Get("/ping", {{"authorization", token}}), 200, kPingOK},
      {"matches without token", Get("/matches", {}), 401, kInvalidToken},
      {"state without token", Get("/matches/1", {}), 401, kInvalidToken},
      {"unknown match without token", Get("/matches/12345", {Auth("x")}), 401, kInvalidToken},
      {"action with wrong token", Post("/matches/6/action", kTwoActions, {Auth("x"), JSONType()}),
       401, kInvalidToken},
      // Validation comes before the token check.
      {"bad id without token", Get("/matches/abc", {}), 422, kIdAbc},
  };
  for (const Case& c : kCases) Check(service, c);
}

// Goes through all four operations for each environment, since a token replaced in only some of
// them would otherwise go unnoticed.
TEST(ServiceTest, TokenFromEnvironment) {
  struct EnvCase {
    const char* name;
    std::optional<std::string> env;
    std::string accepted;
    // Set only where the environment supplies a different token; the example token must then stop
    // working rather than be accepted beside the new one.
    std::optional<std::string> refused;
  };
  // nullopt removes the variable, whereas an empty string sets it to nothing. The two reach
  // configureAPI differently but must both lead to the example token.
  const EnvCase kCases[] = {
      {"unset", std::nullopt, kToken, std::nullopt},
      {"empty", std::string(), kToken, std::nullopt},
      {"set", std::string("env-token-1"), "env-token-1", std::string(kToken)},
  };
  for (const EnvCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Service service(c.env);
    // Match 1 is used because it has a state to show and accepts actions. With a match such as 6
    // the right token would still end in 400.
    const std::vector<TestRequest> requests = {
        Get("/ping", {Auth(c.accepted)}), Get("/matches", {Auth(c.accepted)}),
        Get("/matches/1", {Auth(c.accepted)}),
        Post("/matches/1/action", kTwoActions, {Auth(c.accepted), JSONType()})};
    for (const TestRequest& r : requests) {
      SCOPED_TRACE(r.target);
      TestResponse ok = service.Do(r);
      // The reads answer 200 and the posted action answers 201.
      EXPECT_TRUE(ok.status == 200 || ok.status == 201) << ok.status;
      if (c.refused) {
        TestRequest refused = r;
        // Every request above puts Authorization first, so index 0 replaces the token alone. The
        // POST keeps its Content-Type and therefore fails on the token, not on the media type.
        refused.headers[0] = Auth(*c.refused);
        EXPECT_EQ(service.Do(refused).status, 401);
      }
    }
  }
}

// The path is cleaned before it is matched, but a 404 message quotes the path as it was sent,
// without the query. A known path with the wrong method gives 405 and an Allow header, an unknown
// path gives 404 without one.
TEST(ServiceTest, Routing) {
  const Service service;
  // The empty action list identifies match 1, since match 3 starts with a filled one.
  const std::string match1_prefix = R"({"actions":[],"height":10,)";
  // "/matches/../ping/./" reduces to "/ping". "/matches//action" collapses to "/matches/action",
  // where "action" takes the place of the id, hence 422 instead of 404. Methods match in any
  // letter case, so "get" works, but only capital OPTIONS is a preflight. HEAD gets the status and
  // headers of the error with an empty body.
  const Case kCases[] = {
      {"trailing slash", Get("/ping/"), 200, kPingOK},
      {"double slash", Get("//ping"), 200, kPingOK},
      {"dot segments", Get("/matches/../ping/./"), 200, kPingOK},
      {"query ignored", Get("/ping?x=%2F"), 200, kPingOK},
      {"absolute form", Get("http://localhost:3000/ping?q"), 200, kPingOK},
      {"lower-case method", With(Get("/ping"), "get"), 200, kPingOK},
      {"percent-encoded id", Get("/matches/%31"), 200, match1_prefix, true},
      {"Accept text/html", Get("/ping", {Auth(kToken), {"Accept", "text/html"}}), 200, kPingOK},
      {"Accept with weights",
       Get("/ping", {Auth(kToken), {"Accept", "text/html;q=0.9, */*;q=0.1"}}), 200, kPingOK},
      {"not found", Get("/nothing"), 404,
       R"({"code":404,"message":"path /nothing was not found"})"},
      {"not found, query left out", Get("/nothing?a=b"), 404,
       R"({"code":404,"message":"path /nothing was not found"})"},
      {"not found, raw path before cleaning", Get("//no%20thing/"), 404,
       R"({"code":404,"message":"path //no%20thing/ was not found"})"},
      {"letter case of literals matters", Get("/PING"), 404,
       R"({"code":404,"message":"path /PING was not found"})"},
      {"repeated slash collapses before matching", Get("/matches//action"), 422,
       R"({"code":601,"message":"id in path must be of type int64: \"action\""})"},
      {"DELETE ping", With(Get("/ping"), "DELETE"), 405,
       R"({"code":405,"message":"method DELETE is not allowed, but [GET] are"})", false,
       std::string("GET")},
      {"POST ping", Post("/ping", ""), 405,
       R"({"code":405,"message":"method POST is not allowed, but [GET] are"})", false,
       std::string("GET")},
      {"GET action", Get("/matches/1/action"), 405,
       R"({"code":405,"message":"method GET is not allowed, but [POST] are"})", false,
       std::string("POST")},
      {"lower-case options is no preflight", With(Get("/ping"), "options"), 405,
       R"({"code":405,"message":"method options is not allowed, but [GET] are"})", false,
       std::string("GET")},
      {"HEAD ping", With(Get("/ping"), "HEAD"), 405, "", false, std::string("GET")},
      {"HEAD unknown path", With(Get("/nothing"), "HEAD"), 404, ""},
  };
  for (const Case& c : kCases) Check(service, c);
}

// The Content-Type of a request matters once it has a body, whatever the method: a GET with
// text/plain passes without one and is refused with one. A chunked body counts as present even
// when it is empty.
TEST(ServiceTest, MediaTypes) {
  const Service service;
  // has_body separates two requests whose body text is equally empty: nullopt stands for no body
  // at all, true for a body of zero bytes. The first gives 200 and the second 415.
  auto ping_with = [](std::vector<std::pair<std::string, std::string>> headers, std::string body,
                      std::optional<bool> has_body = std::nullopt) {
    headers.insert(headers.begin(), Auth(kToken));
    return TestRequest{.method = "GET",
                       .target = "/ping",
                       .headers = std::move(headers),
                       .body = std::move(body),
                       .has_body = has_body};
  };
  // Gives Post an explicit header list, so the default JSON type is gone and each row alone
  // decides which Content-Type headers are sent, including none.
  auto post_with = [](std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    headers.insert(headers.begin(), Auth(kToken));
    return Post("/matches/1/action", std::move(body), std::move(headers));
  };
  const std::string text_plain_refused =
      R"({"code":415,"message":"unsupported media type \"text/plain\", only [application/json] are allowed"})";
  // The posted entry of `one` with turn 1 added, the turn that match 1 accepts.
  const std::string echo_one = R"({"actions":[{"agentID":1,"dx":0,"dy":0,"type":"stay","turn":1}]})"
                               "\n";
  const std::string one = R"({"actions":[{"agentID":1,"dx":0,"dy":0,"type":"stay"}]})";
  // A missing or empty Content-Type is treated as application/octet-stream and refused. Parameters
  // and letter case do not matter. With two such headers the first decides, unlike Authorization,
  // where the last does. A lone ";" cannot be parsed as a media type, so it gives 400 rather than
  // 415.
  const Case kCases[] = {
      {"GET with a JSON body", ping_with({JSONType()}, "{\"a\":1}"), 200, kPingOK},
      {"GET with a text body", ping_with({{"Content-Type", "text/plain"}}, "hello"), 415,
       text_plain_refused},
      {"GET, text/plain, no body", ping_with({{"Content-Type", "text/plain"}}, ""), 200, kPingOK},
      {"GET, text/plain, empty chunked body", ping_with({{"Content-Type", "text/plain"}}, "", true),
       415, text_plain_refused},
      {"POST text/plain", post_with({{"Content-Type", "text/plain"}}, one), 415,
       text_plain_refused},
      {"POST without Content-Type", post_with({}, one), 415,
       R"({"code":415,"message":"unsupported media type \"application/octet-stream\", only [application/json] are allowed"})"},
      {"POST empty Content-Type", post_with({{"Content-Type", ""}}, one), 415,
       R"({"code":415,"message":"unsupported media type \"application/octet-stream\", only [application/json] are allowed"})"},
      {"POST json alone", post_with({{"Content-Type", "json"}}, one), 415,
       R"({"code":415,"message":"unsupported media type \"json\", only [application/json] are allowed"})"},
      {"POST charset parameter",
       post_with({{"Content-Type", "application/json; charset=utf-8"}}, one), 201, echo_one},
      {"POST capitals", post_with({{"Content-Type", "APPLICATION/JSON"}}, one), 201, echo_one},
      {"POST first Content-Type counts",
       post_with({{"Content-Type", "application/json"}, {"Content-Type", "text/plain"}}, one), 201,
       echo_one},
      {"POST semicolon only", post_with({{"Content-Type", ";"}}, one), 400,
       R"({"code":400,"message":"parsing Content-Type header from \";\" failed, because )", true},
      // The media type is checked before the binder sees the id.
      {"POST bad id and text/plain",
       Post("/matches/abc/action", one, {Auth(kToken), {"Content-Type", "text/plain"}}), 415,
       text_plain_refused},
  };
  for (const Case& c : kCases) Check(service, c);
}

// The checks run in a fixed order, and the first failure is the answer: the id, then whether there
// is a body, then parsing, then the required fields. Text that does not fit the types gives 400;
// well-formed input with missing or disallowed values gives 422.
TEST(ServiceTest, ActionBinding) {
  const Service service;
  auto post = [](std::string target, std::string body, std::optional<bool> has_body = {}) {
    TestRequest r = Post(std::move(target), std::move(body));
    // Overrides the presence of a body separately from its text, so an empty chunked body can be
    // told from no body. Here both end in the same 422.
    r.has_body = has_body;
    return r;
  };
  // The dx of 9223372036854775808 is one more than an int64 holds and fails while parsing, like
  // "1" and 1.5. The entry with only a type lacks dx and dy too, yet agentID alone is reported. In
  // the last row the first entry lacks dy, so the faults of the third entry are not mentioned.
  const Case kCases[] = {
      {"no body", post("/matches/1/action", ""), 422, kBodyRequired},
      {"empty chunked body", post("/matches/1/action", "", true), 422, kBodyRequired},
      {"blanks only", post("/matches/1/action", "   "), 422, kBodyRequired},
      {"whitespace of every kind", post("/matches/1/action", " \t\r\n"), 422, kBodyRequired},
      {"bad id, no body", post("/matches/abc/action", ""), 422, kIdAbc},
      {"bad id, bad body", post("/matches/abc/action", "{"), 422, kIdAbc},
      {"bad id, valid body", post("/matches/abc/action", kTwoActions), 422, kIdAbc},
      {"incomplete JSON", post("/matches/1/action", "{\"actions\":["), 400, kParsePrefix, true},
      {"top-level array", post("/matches/1/action", "[]"), 400, kParsePrefix, true},
      {"top-level string", post("/matches/1/action", "\"x\""), 400, kParsePrefix, true},
      {"dx as string",
       post("/matches/1/action", R"({"actions":[{"agentID":1,"dx":"1","dy":0,"type":"move"}]})"),
       400, kParsePrefix, true},
      {"dx with fraction",
       post("/matches/1/action", R"({"actions":[{"agentID":1,"dx":1.5,"dy":0,"type":"move"}]})"),
       400, kParsePrefix, true},
      {"dx out of range",
       post("/matches/1/action",
            R"({"actions":[{"agentID":1,"dx":9223372036854775808,"dy":0,"type":"move"}]})"),
       400, kParsePrefix, true},
      {"null body", post("/matches/1/action", "null"), 422, kActionsRequired},
      {"empty object", post("/matches/1/action", "{}"), 422, kActionsRequired},
      {"actions null", post("/matches/1/action", R"({"actions":null})"), 422, kActionsRequired},
      {"missing agentID", post("/matches/1/action", R"({"actions":[{"type":"move"}]})"), 422,
       R"({"code":602,"message":"agentID in body is required"})"},
      {"missing dx",
       post("/matches/1/action", R"({"actions":[{"agentID":1,"dy":0,"type":"move"}]})"), 422,
       R"({"code":602,"message":"dx in body is required"})"},
      {"missing type", post("/matches/1/action", R"({"actions":[{"agentID":1,"dx":0,"dy":0}]})"),
       422, R"({"code":606,"message":"type in body should be one of [move remove stay]"})"},
      {"type in capitals",
       post("/matches/1/action", R"({"actions":[{"agentID":1,"dx":0,"dy":0,"type":"Move"}]})"), 422,
       R"({"code":606,"message":"type in body should be one of [move remove stay]"})"},
      {"first bad entry wins",
       post(
           "/matches/1/action",
           R"({"actions":[{"agentID":1,"dx":0,"type":"move"},{"agentID":1,"dx":0,"dy":0,"type":"stay"},{"dx":0,"dy":0,"type":"x"}]})"),
       422, R"({"code":602,"message":"dy in body is required"})"},
  };
  for (const Case& c : kCases) Check(service, c);
}

// An accepted action is echoed with the turn of its match, and nothing is checked against the
// board: agent 99, a move of 5 and -7 and an exact duplicate all come back with 201.
TEST(ServiceTest, ActionAcceptance) {
  const Service service;
  // Match 1 is in turn 1 and match 3 in turn 2, so these two echoes of the same post differ in the
  // turn alone.
  const std::string two_turn1 =
      R"({"actions":[{"agentID":2,"dx":1,"dy":-1,"type":"move","turn":1},{"agentID":3,"dx":0,"dy":0,"type":"stay","turn":1}]})"
      "\n";
  const std::string two_turn2 =
      R"({"actions":[{"agentID":2,"dx":1,"dy":-1,"type":"move","turn":2},{"agentID":3,"dx":0,"dy":0,"type":"stay","turn":2}]})"
      "\n";
  // A posted turn of 9 comes back as 2 for match 3, because the service sets the turn itself.
  // Reading stops after the first JSON value, so trailing text does no harm. Match 9 has a status
  // of its own here, although reading its state answers InvalidMatches, and the TooEarly answer
  // for match 6 carries no start time, unlike the one for its state.
  const Case kCases[] = {
      {"match 1", Post("/matches/1/action", kTwoActions), 201, two_turn1},
      {"match 3", Post("/matches/3/action", kTwoActions), 201, two_turn2},
      {"match 0003", Post("/matches/0003/action", kTwoActions), 201, two_turn2},
      {"empty list", Post("/matches/1/action", R"({"actions":[]})"), 201, "{\"actions\":[]}\n"},
      {"trailing text ignored",
       Post("/matches/1/action",
            R"({"actions":[{"agentID":1,"dx":0,"dy":0,"type":"stay"}]} trailing text)"),
       201, "{\"actions\":[{\"agentID\":1,\"dx\":0,\"dy\":0,\"type\":\"stay\",\"turn\":1}]}\n"},
      {"keys in other letter case",
       Post("/matches/1/action", R"({"Actions":[{"AgentID":1,"DX":1,"dy":0,"TYPE":"move"}]})"), 201,
       "{\"actions\":[{\"agentID\":1,\"dx\":1,\"dy\":0,\"type\":\"move\",\"turn\":1}]}\n"},
      {"posted turn ignored",
       Post("/matches/3/action",
            R"({"actions":[{"agentID":1,"dx":1,"dy":0,"type":"move","turn":9}]})"),
       201, "{\"actions\":[{\"agentID\":1,\"dx\":1,\"dy\":0,\"type\":\"move\",\"turn\":2}]}\n"},
      {"unknown agent, far move, remove, duplicates",
       Post(
           "/matches/1/action",
           R"({"actions":[{"agentID":99,"dx":5,"dy":-7,"type":"remove"},{"agentID":99,"dx":5,"dy":-7,"type":"remove"}]})"),
       201,
       "{\"actions\":[{\"agentID\":99,\"dx\":5,\"dy\":-7,\"type\":\"remove\",\"turn\":1},"
       "{\"agentID\":99,\"dx\":5,\"dy\":-7,\"type\":\"remove\",\"turn\":1}]}\n"},
      // A null entry names no action, so it is left out of the echo.
      {"null entries left out",
       Post("/matches/3/action",
            R"({"actions":[null,{"agentID":2,"dx":1,"dy":-1,"type":"move"},null]})"),
       201, "{\"actions\":[{\"agentID\":2,\"dx\":1,\"dy\":-1,\"type\":\"move\",\"turn\":2}]}\n"},
      {"only null entries", Post("/matches/1/action", R"({"actions":[null]})"), 201,
       "{\"actions\":[]}\n"},
      {"html characters not escaped",
       Post("/matches/1/action",
            R"({"actions":[{"agentID":1,"dx":0,"dy":0,"type":"stay","x":"<&>"}]})"),
       201, "{\"actions\":[{\"agentID\":1,\"dx\":0,\"dy\":0,\"type\":\"stay\",\"turn\":1}]}\n"},
      {"match 6 too early", Post("/matches/6/action", kTwoActions), 400,
       "{\"status\":\"TooEarly\"}\n"},
      {"match 9", Post("/matches/9/action", kTwoActions), 400,
       "{\"status\":\"UnacceptableTime\"}\n"},
      {"match 2", Post("/matches/2/action", kTwoActions), 400, kInvalidMatches},
      {"match 0", Post("/matches/0/action", kTwoActions), 400, kInvalidMatches},
      {"match -1", Post("/matches/-1/action", kTwoActions), 400, kInvalidMatches},
  };
  for (const Case& c : kCases) Check(service, c);
}

// Separates ids that are not an int64, which give 422, from valid numbers without a readable
// state, which give 400.
TEST(ServiceTest, MatchStateAnswers) {
  const Service service;
  const std::string match1_prefix = R"({"actions":[],"height":10,)";
  const std::string match3_prefix = R"({"actions":[{"agentID":2,)";
  // Inserts the text without JSON escaping, so it suits only ids free of quotes and backslashes.
  // The row for a decoded quote writes its body out for that reason.
  const auto id_error = [](const std::string& text) {
    return R"({"code":601,"message":"id in path must be of type int64: \")" + text + R"(\""})";
  };
  // One sign and leading zeros are accepted, so +1 and 0001 both mean match 1. Both ends of the
  // int64 range still parse and give 400, while one above the maximum gives 422. For %22 the id is
  // a single quote mark: it is escaped once inside the quoted message and again by the JSON, which
  // yields \\\" in the body.
  const Case kCases[] = {
      {"1", Get("/matches/1"), 200, match1_prefix, true},
      {"+1", Get("/matches/+1"), 200, match1_prefix, true},
      {"0001", Get("/matches/0001"), 200, match1_prefix, true},
      {"3", Get("/matches/3"), 200, match3_prefix, true},
      {"6", Get("/matches/6"), 400, "{\"startAtUnixTime\":1571800000,\"status\":\"TooEarly\"}\n"},
      {"9", Get("/matches/9"), 400, kInvalidMatches},
      {"2", Get("/matches/2"), 400, kInvalidMatches},
      {"0", Get("/matches/0"), 400, kInvalidMatches},
      {"-1", Get("/matches/-1"), 400, kInvalidMatches},
      {"-3", Get("/matches/-3"), 400, kInvalidMatches},
      {"max int64", Get("/matches/9223372036854775807"), 400, kInvalidMatches},
      {"min int64", Get("/matches/-9223372036854775808"), 400, kInvalidMatches},
      {"abc", Get("/matches/abc"), 422, kIdAbc},
      {"beyond int64", Get("/matches/9223372036854775808"), 422, id_error("9223372036854775808")},
      {"fraction", Get("/matches/1.0"), 422, id_error("1.0")},
      {"exponent", Get("/matches/1e3"), 422, id_error("1e3")},
      {"hex", Get("/matches/0x10"), 422, id_error("0x10")},
      {"two signs", Get("/matches/+-1"), 422, id_error("+-1")},
      {"decoded blank", Get("/matches/%201"), 422, id_error(" 1")},
      {"decoded quote", Get("/matches/%22"), 422,
       R"({"code":601,"message":"id in path must be of type int64: \"\\\"\""})"},
  };
  for (const Case& c : kCases) Check(service, c);
}

// OPTIONS is answered before anything else looks at the request, so it needs no token, no known
// path and no valid body.
TEST(ServiceTest, Preflight) {
  const Service service;
  // Each of these would fail or be answered differently with another method: no token, an unknown
  // path, the document's path, and a post with a bad id, body and Content-Type together.
  const std::vector<TestRequest> requests = {
      With(Get("/ping", {}), "OPTIONS"),
      With(Get("/nothing/at/all"), "OPTIONS"),
      With(Get("/swagger.json"), "OPTIONS"),
      With(Post("/matches/abc/action", "{", {{"Content-Type", ";"}}), "OPTIONS"),
  };
  for (const TestRequest& r : requests) {
    SCOPED_TRACE(r.target);
    TestResponse res = service.Do(r);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "");
    // Exactly the three cross-origin headers checked below, so a Content-Type on this empty answer
    // would be noticed.
    EXPECT_EQ(res.headers.size(), 3u);
    EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res.Header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
    EXPECT_EQ(res.Header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  }
}

// The document and the page are served without a token and for other methods than GET as well.
// Their paths must match exactly: a trailing slash or other letter case falls through to the
// router and its 404.
TEST(ServiceTest, DocumentEndpoints) {
  const Service service;
  // The served document must equal the embedded text byte for byte, so parsing it and writing it
  // out again would not do.
  const std::string doc(SwaggerJSON);
  const Case kCases[] = {
      {"GET without token", Get("/swagger.json", {}), 200, doc},
      {"POST", Post("/swagger.json", "x", {}), 200, doc},
      {"DELETE with query", With(Get("/swagger.json?x=1"), "DELETE"), 200, doc},
      {"trailing slash goes to the router", Get("/swagger.json/"), 404,
       R"({"code":404,"message":"path /swagger.json/ was not found"})"},
      {"other letter case", Get("/Swagger.json"), 404,
       R"({"code":404,"message":"path /Swagger.json was not found"})"},
      {"docs with trailing slash", Get("/docs/"), 404,
       R"({"code":404,"message":"path /docs/ was not found"})"},
  };
  for (const Case& c : kCases) Check(service, c);

  // Checked outside the table because Check compares a whole body; for the page, only the title
  // and the address of the document are pinned.
  TestResponse page = service.Do(Get("/docs", {}));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(page.body.find("<title>TavrixAPI</title>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("spec-url=\"/swagger.json\""), std::string::npos) << page.body;
  EXPECT_EQ(service.Do(With(Get("/docs"), "POST")).body, page.body);
}

TEST(ServiceTest, MatchList) {
  const Service service;
  // The table of matches, in order.
  const std::string expected =
      R"([{"id":1,"intervalMillis":5000,"matchTo":"A高専","teamID":10,"turnMillis":10000,"turns":45},)"
      R"({"id":3,"intervalMillis":5000,"matchTo":"B高専","teamID":12,"turnMillis":20000,"turns":30},)"
      R"({"id":6,"intervalMillis":5000,"matchTo":"C高専","teamID":20,"turnMillis":30000,"turns":60}])"
      "\n";
  // Asked twice, since the list has to come out the same after it has been served once.
  Check(service, {"list", Get("/matches"), 200, expected});
  Check(service, {"repeated", Get("/matches"), 200, expected});
  // One byte for the letter and three for each of the two other characters makes 7. This confirms
  // that the compiler stores the literals as UTF-8, on which the byte comparison above depends.
  EXPECT_EQ(std::string("A高専").size(), 7u);
}

// The full answer for match 3, written out from the fixture tables.
TEST(ServiceTest, Match3Golden) {
  const Service service;
  // The numbers can be checked by hand. Only the first and last columns of points are worth 1.
  // Team 12 holds (10,1), (9,2), (2,9) and (1,10), worth 1+0+0+1 = 2; team 16 holds (1,1), (2,2)
  // and (9,9), worth 1+0+0 = 1. These are the two tilePoint values.
  const std::string expected =
      "{\"actions\":["
      "{\"agentID\":2,\"dx\":1,\"dy\":-1,\"type\":\"move\",\"apply\":1,\"turn\":1},"
      "{\"agentID\":3,\"dx\":-1,\"dy\":1,\"type\":\"move\",\"apply\":1,\"turn\":1},"
      "{\"agentID\":5,\"dx\":-1,\"dy\":-1,\"type\":\"move\",\"apply\":1,\"turn\":1},"
      "{\"agentID\":7,\"dx\":0,\"dy\":0,\"type\":\"stay\",\"apply\":1,\"turn\":1}],"
      "\"height\":10,"
      "\"points\":["
      "[1,0,0,0,0,0,0,0,0,1],[1,0,0,0,0,0,0,0,0,1],[1,0,0,0,0,0,0,0,0,1],[1,0,0,0,0,0,0,0,0,1],"
      "[1,0,0,0,0,0,0,0,0,1],[1,0,0,0,0,0,0,0,0,1],[1,0,0,0,0,0,0,0,0,1],[1,0,0,0,0,0,0,0,0,1],"
      "[1,0,0,0,0,0,0,0,0,1],[1,0,0,0,0,0,0,0,0,1]],"
      "\"startedAtUnixTime\":1561800000,"
      "\"teams\":["
      "{\"agents\":[{\"agentID\":2,\"x\":10,\"y\":1},{\"agentID\":3,\"x\":1,\"y\":10}],"
      "\"areaPoint\":0,\"teamID\":12,\"tilePoint\":2},"
      "{\"agents\":[{\"agentID\":5,\"x\":1,\"y\":1},{\"agentID\":7,\"x\":9,\"y\":9}],"
      "\"areaPoint\":0,\"teamID\":16,\"tilePoint\":1}],"
      "\"tiled\":["
      "[16,0,0,0,0,0,0,0,0,12],"
      "[0,16,0,0,0,0,0,0,12,0],"
      "[0,0,0,0,0,0,0,0,0,0],"
      "[0,0,0,0,0,0,0,0,0,0],"
      "[0,0,0,0,0,0,0,0,0,0],"
      "[0,0,0,0,0,0,0,0,0,0],"
      "[0,0,0,0,0,0,0,0,0,0],"
      "[0,0,0,0,0,0,0,0,0,0],"
      "[0,12,0,0,0,0,0,0,16,0],"
      "[12,0,0,0,0,0,0,0,0,0]],"
      "\"turn\":2,\"width\":10}\n";
  Check(service, {"match 3", Get("/matches/3"), 200, expected});
}

// --- Consistency of the served match states, read back from the JSON. ---

boost::json::value ParseBody(const TestResponse& res) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(res.body, ec);
  EXPECT_FALSE(ec) << ec.message() << " in " << res.body;
  return v;
}

// Coordinates start at 1, x is the column and y the row, and rows are the outer array. Cell(tiled,
// 10, 1) reads row 0, column 9, which is 12 in match 3. A coordinate outside the grid throws from
// at(), including 0, whose cast wraps to a huge index. to_number accepts integers and fractions
// alike.
double Cell(const boost::json::value& grid, int64_t x, int64_t y) {
  return grid.as_array()
      .at(static_cast<std::size_t>(y - 1))
      .as_array()
      .at(static_cast<std::size_t>(x - 1))
      .to_number<double>();
}

// Checks the fixtures against each other rather than against literals, so a changed board, team or
// history must still fit together.
TEST(ServiceTest, MatchStatesAreConsistent) {
  const Service service;
  const boost::json::value list = ParseBody(service.Do(Get("/matches")));
  std::map<int64_t, int64_t> own_team;  // match id to the caller's team
  for (const auto& entry : list.as_array()) {
    own_team[entry.at("id").as_int64()] = entry.at("teamID").as_int64();
  }
  ASSERT_EQ(own_team.size(), 3u);
  // Match 9 has its own answer to a posted action but must not appear in the list.
  EXPECT_FALSE(own_team.count(9));

  // Match 6 is listed too, but its state is answered with 400 TooEarly, so there is nothing to
  // check for it.
  for (int64_t id : {int64_t{1}, int64_t{3}}) {
    SCOPED_TRACE(id);
    const TestResponse res = service.Do(Get("/matches/" + std::to_string(id)));
    ASSERT_EQ(res.status, 200);
    const boost::json::value state = ParseBody(res);
    const int64_t width = state.at("width").as_int64();
    const int64_t height = state.at("height").as_int64();
    EXPECT_EQ(width, 10);
    EXPECT_EQ(height, 10);
    for (const char* grid : {"points", "tiled"}) {
      // An assertion, because the Cell calls below index by the height and width and would throw
      // on a grid with missing rows.
      ASSERT_EQ(state.at(grid).as_array().size(), static_cast<std::size_t>(height)) << grid;
      for (const auto& row : state.at(grid).as_array()) {
        EXPECT_EQ(row.as_array().size(), static_cast<std::size_t>(width)) << grid;
      }
    }
    const auto& points = state.at("points");
    const auto& tiled = state.at("tiled");
    const auto& teams = state.at("teams").as_array();
    ASSERT_EQ(teams.size(), 2u);
    // The caller's team comes first.
    EXPECT_EQ(teams[0].at("teamID").as_int64(), own_team.at(id));

    std::map<int64_t, std::pair<int64_t, int64_t>> position;  // agent to (x, y)
    std::map<int64_t, int64_t> team_of;                       // agent to team
    std::set<double> tile_owners;
    for (const auto& row : tiled.as_array()) {
      for (const auto& cell : row.as_array()) {
        // 0 marks a tile that belongs to no team, so it is not collected as an owner.
        if (cell.to_number<double>() != 0) tile_owners.insert(cell.to_number<double>());
      }
    }
    for (const auto& team : teams) {
      const int64_t team_id = team.at("teamID").as_int64();
      EXPECT_TRUE(tile_owners.count(static_cast<double>(team_id))) << team_id;
      EXPECT_EQ(team.at("areaPoint").as_int64(), 0);
      double tile_points = 0;
      for (int64_t y = 1; y <= height; ++y) {
        for (int64_t x = 1; x <= width; ++x) {
          // Recomputes the score from the two grids: the points of every tile the team owns are
          // added up and must equal the tilePoint that is served.
          if (Cell(tiled, x, y) == static_cast<double>(team_id)) tile_points += Cell(points, x, y);
        }
      }
      EXPECT_EQ(static_cast<double>(team.at("tilePoint").as_int64()), tile_points) << team_id;
      for (const auto& agent : team.at("agents").as_array()) {
        const int64_t agent_id = agent.at("agentID").as_int64();
        const int64_t x = agent.at("x").as_int64();
        const int64_t y = agent.at("y").as_int64();
        // Every agent stands on a tile of its own team.
        EXPECT_EQ(Cell(tiled, x, y), static_cast<double>(team_id)) << "agent " << agent_id;
        // Kept for the history check further down, which needs the place and team of each agent
        // after both teams have been read.
        position[agent_id] = {x, y};
        team_of[agent_id] = team_id;
      }
    }
    // Together with the check that each of the two teams owns a tile, this rules out a tile with
    // the number of some other team.
    EXPECT_EQ(tile_owners.size(), 2u);

    // The state's turn is the turn that the action operation accepts.
    const int64_t turn = state.at("turn").as_int64();
    // The posted agents need not play in this match, because the operation does not check them;
    // only the turn in the echo is of interest.
    const boost::json::value echo =
        ParseBody(service.Do(Post("/matches/" + std::to_string(id) + "/action", kTwoActions)));
    for (const auto& action : echo.at("actions").as_array()) {
      EXPECT_EQ(action.at("turn").as_int64(), turn);
    }

    // The history leads to the state: where a moving agent came from is a
    // tile of its team, and an agent that stayed is where it was.
    const auto& history = state.at("actions").as_array();
    if (id == 1) {
      EXPECT_TRUE(history.empty());
      EXPECT_EQ(turn, 1);
    } else {
      // One past action for each of the four agents in the match.
      EXPECT_EQ(history.size(), 4u);
      EXPECT_EQ(turn, 2);
    }
    for (const auto& action : history) {
      const int64_t agent_id = action.at("agentID").as_int64();
      // Stops here for an unknown agent, because operator[] on the next line would otherwise
      // insert it at (0, 0) and Cell would throw.
      ASSERT_TRUE(position.count(agent_id)) << agent_id;
      const auto [x, y] = position[agent_id];
      // Undoes the move to find the starting tile. In match 3 agent 2 stands at (10,1) after dx 1,
      // dy -1, so it came from (9,2), which holds 12, its own team. A negative dy leads to a
      // smaller row number, that is, upwards.
      const int64_t from_x = x - action.at("dx").as_int64();
      const int64_t from_y = y - action.at("dy").as_int64();
      EXPECT_EQ(Cell(tiled, from_x, from_y), static_cast<double>(team_of[agent_id]))
          << "agent " << agent_id;
      EXPECT_EQ(action.at("apply").to_number<double>(), 1);
      // The history covers the turn just finished, one before the turn now open.
      EXPECT_EQ(action.at("turn").as_int64(), turn - 1);
      if (action.at("type").as_string() == "stay") {
        EXPECT_EQ(from_x, x);
        EXPECT_EQ(from_y, y);
      }
    }
  }
}

// A posted action is answered but not stored: the state of match 1 reads the same before and after
// it, and also after another match has been read in between.
TEST(ServiceTest, StatesAreBuiltPerCall) {
  const Service service;
  const std::string first = service.Do(Get("/matches/1")).body;
  // The answer is dropped on purpose; the call is here for any trace it might leave in the state.
  service.Do(Post("/matches/1/action", kTwoActions));
  EXPECT_EQ(service.Do(Get("/matches/1")).body, first);
  EXPECT_EQ(service.Do(Get("/matches/3")).status, 200);
  EXPECT_EQ(service.Do(Get("/matches/1")).body, first);
}

TEST(ServiceTest, MiddlewareStages) {
  const Service service;
  // setupMiddlewares passes its handler through; setupGlobalMiddleware adds
  // the header around whatever it wraps, also a handler that writes nothing.
  EXPECT_EQ(setupMiddlewares(service.handler), service.handler);
  class Silent final : public runtime::Handler {
   public:
    void ServeHTTP(runtime::ResponseWriter&, runtime::Request&) const override {}
  };
  runtime::HandlerPtr wrapped = setupGlobalMiddleware(std::make_shared<Silent>());
  TestResponse res = Serve(*wrapped, Get("/x"));
  // A handler that writes nothing still ends in 200, with the origin header added by the wrapper.
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), "*");
  // A GET through the wrapper gets the origin only; the list of methods is part of the preflight
  // answer.
  EXPECT_EQ(res.Header("Access-Control-Allow-Methods"), std::nullopt);
}

// Several threads share one configured handler and mix posts, reads and errors. Any state kept
// between requests would show up as one request's data in another's answer.
TEST(ServiceConcurrentTest, ParallelRequestsGetTheirOwnAnswers) {
  const Service service;
  // Both reference answers are taken before the threads start, so they come from undisturbed
  // requests.
  const std::string match3 = service.Do(Get("/matches/3")).body;
  const std::string match1 = service.Do(Get("/matches/1")).body;
  ASSERT_FALSE(match3.empty());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it, and then ends, while the thread
    // is still running. Everything else is shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Gives each post its own agent: i stays below 300, so thread 0 uses 0 to 299, thread 1
        // uses 1000 to 1299 and so on without overlap. An echo that reached the wrong caller is
        // thus recognised.
        const int64_t agent = t * 1000 + i;
        const std::string posted = R"({"actions":[{"agentID":)" + std::to_string(agent) +
                                   R"(,"dx":1,"dy":0,"type":"move"}]})";
        const std::string want = R"({"actions":[{"agentID":)" + std::to_string(agent) +
                                 R"(,"dx":1,"dy":0,"type":"move","turn":2}]})"
                                 "\n";
        if (service.Do(Post("/matches/3/action", posted)).body != want) ++wrong;
        // Odd rounds read match 3 and even rounds match 1 through the encoded %31, so different
        // states and path decoding run side by side.
        if (service.Do(Get((i % 2) ? "/matches/3" : "/matches/%31")).body !=
            ((i % 2) ? match3 : match1)) {
          ++wrong;
        }
        // Puts the error path between the successful ones; its message is built from the request's
        // own id.
        if (service.Do(Get("/matches/x")).status != 422) ++wrong;
      }
    });
  }
  // All threads must be joined before the count is final, and before the service and the reference
  // strings they refer to go out of scope.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tavrix::restapi
