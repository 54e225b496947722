// The binders of the four operations, run on requests and route matches
// built by hand, and the helper facade.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local/restapi/operations/get_matches_id_parameters.h"
#include "local/restapi/operations/get_matches_parameters.h"
#include "local/restapi/operations/get_ping_parameters.h"
#include "local/restapi/operations/helpers_gen.h"
#include "local/restapi/operations/post_matches_id_action_parameters.h"
#include "pkg/runtime/body_codec.h"
#include "pkg/runtime/route.h"

namespace tavrix::operations {
namespace {

using Headers = std::vector<runtime::HeaderField>;

// A request over headers and a body that the test owns.
struct OwnedRequest {
  // The request refers to the headers and body held in this object, so a copied request would
  // still refer to the source's storage. Deleting the copy constructor also keeps an implicit move
  // from being generated.
  OwnedRequest(const OwnedRequest&) = delete;
  // Without has_body the flag follows the body: "" gives false and "  " gives true. Passing true
  // with an empty body stands for a request that announces a body but sends no bytes.
  explicit OwnedRequest(std::vector<runtime::HeaderField> h, std::string b = "",
                        std::optional<bool> has_body = std::nullopt)
      : fields(std::move(h)), body(std::move(b)) {
    request.method = "GET";
    request.target = "/";
    // Taken from the members and not from h and b, which have already been moved from.
    request.headers = fields;
    request.body = body;
    request.has_body = has_body.value_or(!body.empty());
  }
  std::vector<runtime::HeaderField> fields;
  std::string body;
  runtime::Request request;
};

// No id gives a match without any "id" entry, while an empty string gives an entry whose value is
// empty. The consumer is kept as a bare pointer, so the caller must keep it alive while the match
// is in use.
runtime::RouteMatch MatchWithID(std::optional<std::string> id,
                                const runtime::Consumer* consumer = nullptr) {
  runtime::RouteMatch m;
  if (id) m.params.push_back({"id", *id});
  m.consumer = consumer;
  return m;
}

// Runs the three GET binders on the same requests, because they must treat the Authorization
// header alike. The last value decides even when it is empty: "first" followed by "" gives an
// absent token and does not fall back to "first". The name matches in either case, and the value
// is kept as sent, scheme word included.
TEST(BindAuthorizationTest, LastNonEmptyValue) {
  struct Case {
    const char* name;
    std::vector<runtime::HeaderField> headers;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {"none", {}, std::nullopt},
      {"empty", {{"Authorization", ""}}, std::nullopt},
      {"one", {{"Authorization", "abc"}}, "abc"},
      {"scheme word kept", {{"Authorization", "Bearer abc"}}, "Bearer abc"},
      {"last of two", {{"Authorization", "first"}, {"Authorization", "second"}}, "second"},
      {"last is empty", {{"Authorization", "first"}, {"Authorization", ""}}, std::nullopt},
      {"lower-case name", {{"authorization", "abc"}}, "abc"},
      {"other headers ignored", {{"Authorization", "abc"}, {"X-Authorization", "zzz"}}, "abc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OwnedRequest r(c.headers);
    // The id has to be a valid number, or GetMatchesIDParams would report an error that has
    // nothing to do with the header.
    const runtime::RouteMatch m = MatchWithID("1");
    GetPingParams ping;
    EXPECT_FALSE(ping.BindRequest(r.request, m).has_value());
    EXPECT_EQ(ping.Token(), c.want);
    // Compares addresses: the record must point at the request it was given, not at a copy.
    EXPECT_EQ(ping.HTTPRequest, &r.request);
    GetMatchesParams matches;
    EXPECT_FALSE(matches.BindRequest(r.request, m).has_value());
    EXPECT_EQ(matches.Token(), c.want);
    GetMatchesIDParams state;
    EXPECT_FALSE(state.BindRequest(r.request, m).has_value());
    EXPECT_EQ(state.Token(), c.want);
  }
}

// Checks the text accepted as an id: an optional single sign followed by ASCII decimal digits,
// with no spaces, separators, fraction or exponent. Both operations that take an id are run on the
// same table.
TEST(BindIDTest, Base10Int64) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  // The range cases sit on both sides of each limit: 9223372036854775807 is accepted, and one more
  // is refused instead of wrapping round. Leading zeros do not count towards the size, so
  // "+0009223372036854775807" still fits.
  const Case kCases[] = {
      {"1", 1},
      {"+1", 1},
      {"0001", 1},
      {"-3", -3},
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"+0009223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1_000", std::nullopt},
      {"\xef\xbc\x91", std::nullopt},  // a full-width digit one
      {"abc", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Both records are new in each round, so an ID left by an earlier case cannot hide a failure.
    for (bool post : {false, true}) {
      GetMatchesIDParams get_params;
      PostMatchesIDActionParams post_params;
      OwnedRequest r(Headers{});
      // The match only supplies the format registry here. The id text goes straight to bindID, so
      // a failure comes back as a bare FieldError and not inside the ErrorList that BindRequest
      // builds.
      const runtime::RouteMatch m = MatchWithID(c.text);
      errors::MaybeError err =
          post ? post_params.bindID(c.text, m.Formats()) : get_params.bindID(c.text, m.Formats());
      const int64_t bound = post ? post_params.ID : get_params.ID;
      if (c.want) {
        EXPECT_FALSE(err.has_value()) << err->message();
        EXPECT_EQ(bound, *c.want);
        continue;
      }
      // Must stop the test when it fails, since the error is dereferenced next. The null check on
      // fe below has the same purpose.
      ASSERT_TRUE(err.has_value());
      const errors::FieldError* fe = err->As<errors::FieldError>();
      ASSERT_NE(fe, nullptr);
      EXPECT_EQ(fe->code, 601);
      EXPECT_EQ(fe->name, "id");
      EXPECT_EQ(fe->in, "path");
      EXPECT_EQ(fe->message, "id in path must be of type int64: " + errors::Quote(c.text));
      // A refused id leaves the field at its initial 0; an overflowing value is not stored as the
      // nearest limit.
      EXPECT_EQ(bound, 0);
    }
  }
}

// Checks that even a single id failure comes wrapped in an ErrorList, and how a missing or
// repeated id parameter is treated.
TEST(GetMatchesIDParamsTest, BindRequestWrapsTheIDFailure) {
  OwnedRequest r(Headers{{"Authorization", "t"}});
  GetMatchesIDParams params;
  errors::MaybeError err = params.BindRequest(r.request, MatchWithID("x"));
  ASSERT_TRUE(err.has_value());
  const errors::ErrorList* list = err->As<errors::ErrorList>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->errors.size(), 1u);
  EXPECT_EQ(list->errors[0].code(), 601);
  EXPECT_EQ(params.Token(), "t");  // the header is bound whatever the id

  // Without any id parameter the empty text is converted, and fails.
  GetMatchesIDParams none;
  err = none.BindRequest(r.request, MatchWithID(std::nullopt));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->As<errors::ErrorList>()->errors[0].message(),
            "id in path must be of type int64: \"\"");

  // The last value of the parameter counts.
  runtime::RouteMatch twice = MatchWithID("x");
  // The first value, "x", would fail to convert. Success with 42 therefore shows that the earlier
  // value is neither bound nor reported.
  twice.params.push_back({"id", "42"});
  GetMatchesIDParams last;
  EXPECT_FALSE(last.BindRequest(r.request, twice).has_value());
  EXPECT_EQ(last.ID, 42);
}

// Covers how id and body failures combine. The id error comes first, and a bad id does not stop
// the body from being checked, so one request can report both.
TEST(PostMatchesIDActionParamsTest, CollectsInOrder) {
  // Owned here for the whole test, because each match gets only the raw pointer.
  const runtime::ConsumerPtr json = runtime::NewJSONConsumer();
  struct Case {
    const char* name;
    std::string id;
    std::string body;
    // Left empty, it lets OwnedRequest derive the flag from the body text.
    std::optional<bool> has_body;
    // An empty list means that binding must succeed.
    std::vector<std::string> messages;  // of the collected errors, in order
  };
  // Three routes lead to "requestBody in body is required": no body at all, a body of blanks, and
  // a body announced but empty. The last two do reach the consumer. The action {"type":"move"}
  // parses but lacks agentID, dx and dy, and its validation errors appear as one nested entry,
  // "validation failure list".
  const Case kCases[] = {
      {"valid", "1", R"({"actions":[{"agentID":1,"dx":0,"dy":0,"type":"stay"}]})", {}, {}},
      {"bad id, no body",
       "x",
       "",
       {},
       {"id in path must be of type int64: \"x\"", "requestBody in body is required"}},
      {"bad id, blank body",
       "x",
       "  ",
       {},
       {"id in path must be of type int64: \"x\"", "requestBody in body is required"}},
      {"empty chunked body", "1", "", true, {"requestBody in body is required"}},
      {"bad id, invalid body",
       "x",
       R"({"actions":[{"type":"move"}]})",
       {},
       {"id in path must be of type int64: \"x\"", "validation failure list"}},
      {"bad id, valid body",
       "x",
       R"({"actions":[]})",
       {},
       {"id in path must be of type int64: \"x\""}},
      {"missing actions", "1", "{}", {}, {"validation failure list"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OwnedRequest r(Headers{{"Authorization", "t"}}, c.body, c.has_body);
    PostMatchesIDActionParams params;
    errors::MaybeError err = params.BindRequest(r.request, MatchWithID(c.id, json.get()));
    // Holds for the failing cases too, since the header is bound before the id and the body are
    // looked at.
    EXPECT_EQ(params.Token(), "t");
    EXPECT_EQ(params.HTTPRequest, &r.request);
    if (c.messages.empty()) {
      EXPECT_FALSE(err.has_value()) << err->message();
      // Both assertions protect the access to element 0 below.
      ASSERT_TRUE(params.RequestBody.Actions.has_value());
      ASSERT_EQ(params.RequestBody.Actions->size(), 1u);
      EXPECT_EQ((*params.RequestBody.Actions)[0]->Type.str(), "stay");
      continue;
    }
    ASSERT_TRUE(err.has_value());
    const errors::ErrorList* list = err->As<errors::ErrorList>();
    ASSERT_NE(list, nullptr);
    std::vector<std::string> got;
    for (const errors::Error& e : list->errors) got.push_back(e.message());
    // Comparing whole vectors checks the number and the order of the errors as well as their
    // texts.
    EXPECT_EQ(got, c.messages);
    // Nothing is stored unless binding succeeded as a whole.
    EXPECT_FALSE(params.RequestBody.Actions.has_value());
  }
}

// A body cut off in the middle of the JSON must give a ParseFailure with code 400, not the
// "required" error of an empty body.
TEST(PostMatchesIDActionParamsTest, ParseFailureOfTheBody) {
  const runtime::ConsumerPtr json = runtime::NewJSONConsumer();
  OwnedRequest r(Headers{}, "{\"actions\":");
  PostMatchesIDActionParams params;
  errors::MaybeError err = params.BindRequest(r.request, MatchWithID("1", json.get()));
  ASSERT_TRUE(err.has_value());
  const errors::ErrorList* list = err->As<errors::ErrorList>();
  ASSERT_NE(list, nullptr);
  // The id "1" is valid, so the parse failure must be the only entry.
  ASSERT_EQ(list->errors.size(), 1u);
  const errors::ParseFailure* pf = list->errors[0].As<errors::ParseFailure>();
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(pf->code, 400);
  EXPECT_EQ(pf->name, "requestBody");
  EXPECT_EQ(pf->in, "body");
  // The binder passes an empty value on purpose of the message format, so the body text is not
  // echoed back.
  EXPECT_EQ(pf->value, "");
  // The wording of the reason belongs to the JSON reader and is not fixed here; the test asks only
  // that there is one and that the message ends with it.
  EXPECT_FALSE(pf->reason.empty());
  EXPECT_EQ(pf->message, "parsing requestBody body from \"\" failed, because " + pf->reason);
}

// Renders a responder through the JSON producer.
std::pair<int, std::string> Write(const runtime::Responder& responder) {
  runtime::ResponseWriter w;
  responder.WriteResponse(w, *runtime::NewJSONProducer());
  // The body is copied into a string because the writer is destroyed on return.
  return {w.status(), std::string(w.body())};
}

// Checks code and exact bytes of each canned answer. The records are never bound, which shows that
// the helpers need no request. The newline at the end of each expected text is part of the written
// output.
TEST(HelpersTest, CannedAnswers) {
  using Want = std::pair<int, std::string>;
  const GetPingParams ping;
  const GetMatchesParams matches;
  const GetMatchesIDParams state;
  const PostMatchesIDActionParams action;
  EXPECT_EQ(Write(ping.Helper().OK()), Want(200, "{\"status\":\"OK\"}\n"));
  EXPECT_EQ(Write(ping.Helper().InvalidToken()), Want(401, "{\"status\":\"InvalidToken\"}\n"));
  EXPECT_EQ(Write(matches.Helper().InvalidToken()), Want(401, "{\"status\":\"InvalidToken\"}\n"));
  EXPECT_EQ(Write(state.Helper().InvalidMatches()), Want(400, "{\"status\":\"InvalidMatches\"}\n"));
  // The expected text has no start time, so a body with only its status set must not write that
  // field.
  EXPECT_EQ(Write(state.Helper().TooEarly()), Want(400, "{\"status\":\"TooEarly\"}\n"));
  EXPECT_EQ(Write(state.Helper().InvalidToken()), Want(401, "{\"status\":\"InvalidToken\"}\n"));
  EXPECT_EQ(Write(action.Helper().InvalidMatches()),
            Want(400, "{\"status\":\"InvalidMatches\"}\n"));
  EXPECT_EQ(Write(action.Helper().TooEarly()), Want(400, "{\"status\":\"TooEarly\"}\n"));
  EXPECT_EQ(Write(action.Helper().UnacceptableTime()),
            Want(400, "{\"status\":\"UnacceptableTime\"}\n"));
  EXPECT_EQ(Write(action.Helper().InvalidToken()), Want(401, "{\"status\":\"InvalidToken\"}\n"));
}

}  // namespace
}  // namespace tavrix::operations
