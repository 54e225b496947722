// Tests of path cleaning, routing, media types and negotiation, document
// loading and the error renderer.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/runtime/document.h"
#include "pkg/runtime/error_renderer.h"
#include "pkg/runtime/http.h"
#include "pkg/runtime/media.h"
#include "pkg/runtime/path.h"
#include "pkg/runtime/router.h"

namespace tavrix::runtime {
namespace {

using Strings = std::vector<std::string>;

// A request that owns its header storage.
struct TestRequest {
  std::vector<HeaderField> fields;
  Request request;

  TestRequest(std::string_view method,
              std::vector<std::pair<std::string_view, std::string_view>> headers = {}) {
    for (const auto& [name, value] : headers) fields.push_back({name, value});
    request.method = method;
    request.target = "/";
    // Set after the loop, so the request sees the complete list and no later growth of `fields`
    // can move the entries.
    request.headers = fields;
  }
};

// --- Paths. ---

TEST(CleanPathTest, Table) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Only whole "." and ".." segments are special, so ".b", "..c" and "..." survive.
  // "/a/b/../../.." shrinks from "/a/b" to "/a" to "/", and the third ".." changes nothing.
  // Escapes are plain text here: "%2F" does not split, which makes "a%2F.." one ordinary segment
  // that must not climb.
  const Case kCases[] = {
      {"/", "/"},
      {"/ping", "/ping"},
      {"/ping/", "/ping"},
      {"//ping", "/ping"},
      {"/ping//", "/ping"},
      {"/ping/../ping/", "/ping"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../../..", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/.", "/"},
      {"///", "/"},
      {"", "/"},
      {"*", "/*"},
      {"a/b", "/a/b"},
      {"/a/.b/..c/...", "/a/.b/..c/..."},
      {"/matches/%31/../%32", "/matches/%32"},
      {"/a%2F../b", "/a%2F../b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    // Starts with old text so that a rewrite which forgot to clear the buffer would show up in the
    // result.
    std::string scratch = "leftover";
    EXPECT_EQ(CleanPath(c.in, &scratch), c.want);
  }
}

TEST(CleanPathTest, CleanInputIsReturnedWithoutCopy) {
  for (std::string_view clean : {"/", "/ping", "/matches/1/action", "/a/.b"}) {
    SCOPED_TRACE(clean);
    std::string scratch;
    std::string_view got = CleanPath(clean, &scratch);
    // Comparing addresses, not text, proves that the result is the input itself; an equal copy in
    // `scratch` would pass a text comparison.
    EXPECT_EQ(got.data(), clean.data());
    EXPECT_EQ(got.size(), clean.size());
  }
  std::string scratch;
  std::string_view got = CleanPath("/ping/", &scratch);
  // "/ping/" needs a rewrite, so this time the view must point into the scratch string.
  EXPECT_EQ(got.data(), scratch.data());
}

TEST(UnescapePathSegmentTest, Table) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string want;
  };
  // Hex digits work in either case. The "%00x" entry gives its length explicitly, because a plain
  // C string would end at the zero byte. In "%%31" the second "%" is not a hex digit, so the whole
  // segment is refused; it is not read as a literal "%" followed by text.
  const Case kCases[] = {
      {"", true, ""},
      {"1", true, "1"},
      {"%31", true, "1"},
      {"a+b", true, "a+b"},
      {"%2F%2f", true, "//"},
      {"%e2%80%A8", true, "\xe2\x80\xa8"},
      {"%00x", true, std::string("\0x", 2)},
      {"%", false, ""},
      {"%3", false, ""},
      {"ab%", false, ""},
      {"%zz", false, ""},
      {"%%31", false, ""},
      {"%3g", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    std::string out;
    EXPECT_EQ(UnescapePathSegment(c.in, &out), c.ok);
    // On failure the output may hold the part decoded so far, "ab" for "ab%", so its content is
    // compared only after success.
    if (c.ok) {
      EXPECT_EQ(out, c.want);
    }
  }
}

// --- Router. ---

// The routes of the API, with their indexes in a caller's table.
Router ApiRouter() {
  // The indexes are opaque to the router, which hands back the one given with the winning
  // template. The expected numbers in the cases below refer to these four.
  Router r;
  r.Add("GET", "/matches", 0);
  r.Add("GET", "/matches/{id}", 1);
  r.Add("GET", "/ping", 2);
  r.Add("POST", "/matches/{id}/action", 3);
  return r;
}

// One lookup and its expected result. The index and parameters are compared only for a match, the
// allowed list only otherwise, so the fields that do not apply are filled with 0 or left empty.
struct RouteCase {
  std::string_view method;
  std::string_view path;
  Router::Outcome outcome;
  std::size_t index;                                        // when matched
  std::vector<std::pair<std::string, std::string>> params;  // when matched
  Strings allowed;                                          // when not allowed
};

void CheckRoutes(const Router& router, const std::vector<RouteCase>& cases) {
  std::vector<Router::Param> params;
  Strings allowed;
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    // A value that no test route uses, so a match that failed to set the index cannot pass by
    // luck.
    std::size_t index = 12345;
    // Leftovers of an earlier lookup must not survive.
    params.push_back({"stale", "stale"});
    allowed.push_back("STALE");
    Router::Outcome got = router.Lookup(c.method, c.path, &index, &params, &allowed);
    // A fatal failure returns from this helper, so the cases after the first wrong outcome are not
    // run.
    ASSERT_EQ(got, c.outcome);
    if (got == Router::Outcome::kMatched) {
      EXPECT_EQ(index, c.index);
      std::vector<std::pair<std::string, std::string>> got_params;
      // A parameter's name is a view into the router's templates. Copying it into a string gives
      // pairs that compare directly with the expected ones.
      for (const Router::Param& p : params) got_params.emplace_back(p.name, p.value);
      EXPECT_EQ(got_params, c.params);
      EXPECT_TRUE(allowed.empty());
    } else {
      // A failed lookup must also leave no parameters behind, although the stale entry was pushed
      // just before the call.
      EXPECT_TRUE(params.empty());
      // For a path that matches under no method the expected list is empty, which is what
      // separates not found from method not allowed.
      EXPECT_EQ(allowed, c.allowed);
    }
  }
}

TEST(RouterTest, ApiRoutes) {
  using O = Router::Outcome;
  // The temporary router lives until this whole statement ends, which matters because the
  // parameter names point into it. Cleaning comes before matching, so "/matches/1/../2" is looked
  // up as "/matches/2" and yields id "2". Decoding comes after splitting, so "%2F" stays one
  // segment and gives the id "/". Methods ignore case but paths do not: "gEt" matches while
  // "/PING" is not found. HEAD is not answered by a GET route.
  CheckRoutes(ApiRouter(), {
                               {"GET", "/ping", O::kMatched, 2, {}, {}},
                               {"GET", "/ping/", O::kMatched, 2, {}, {}},
                               {"GET", "//ping", O::kMatched, 2, {}, {}},
                               {"GET", "/ping/../ping/", O::kMatched, 2, {}, {}},
                               {"get", "/ping", O::kMatched, 2, {}, {}},
                               {"gEt", "/ping", O::kMatched, 2, {}, {}},
                               {"GET", "/matches", O::kMatched, 0, {}, {}},
                               {"GET", "/matches/", O::kMatched, 0, {}, {}},
                               {"GET", "/matches/1", O::kMatched, 1, {{"id", "1"}}, {}},
                               {"GET", "/matches/%31", O::kMatched, 1, {{"id", "1"}}, {}},
                               {"GET", "/matches//1", O::kMatched, 1, {{"id", "1"}}, {}},
                               {"GET", "/matches/1/../2", O::kMatched, 1, {{"id", "2"}}, {}},
                               {"GET", "/matches/abc", O::kMatched, 1, {{"id", "abc"}}, {}},
                               {"GET", "/matches/a+b", O::kMatched, 1, {{"id", "a+b"}}, {}},
                               {"GET", "/matches/%2F", O::kMatched, 1, {{"id", "/"}}, {}},
                               // A malformed escape is passed on as received.
                               {"GET", "/matches/%zz", O::kMatched, 1, {{"id", "%zz"}}, {}},
                               {"POST", "/matches/7/action", O::kMatched, 3, {{"id", "7"}}, {}},
                               {"post", "/matches/7/action/", O::kMatched, 3, {{"id", "7"}}, {}},
                               {"GET", "/matches/1/action", O::kMethodNotAllowed, 0, {}, {"POST"}},
                               {"DELETE", "/ping", O::kMethodNotAllowed, 0, {}, {"GET"}},
                               {"POST", "/ping", O::kMethodNotAllowed, 0, {}, {"GET"}},
                               {"HEAD", "/ping", O::kMethodNotAllowed, 0, {}, {"GET"}},
                               {"PUT", "/matches/3", O::kMethodNotAllowed, 0, {}, {"GET"}},
                               {"GET", "/nothing", O::kNotFound, 0, {}, {}},
                               {"DELETE", "/nothing", O::kNotFound, 0, {}, {}},
                               {"GET", "/", O::kNotFound, 0, {}, {}},
                               {"GET", "/PING", O::kNotFound, 0, {}, {}},
                               {"GET", "/ping/x", O::kNotFound, 0, {}, {}},
                               {"GET", "/matches/1/action/x", O::kNotFound, 0, {}, {}},
                               {"GET", "/matchesx", O::kNotFound, 0, {}, {}},
                           });
}

TEST(RouterTest, LiteralSegmentsWinOverParametersAndRootRoute) {
  using O = Router::Outcome;
  // "/matches/{id}" is added before "/matches/latest" to show that the literal wins regardless of
  // the order. "/q/lit/x" fits both three-segment templates; they first differ in kind at the
  // second segment, where "lit" beats "{b}", so the literal "x" at the end of the other template
  // does not count. "//./" cleans to the root, whose template has no segments.
  Router r;
  r.Add("GET", "/matches/{id}", 0);
  r.Add("GET", "/matches/latest", 1);
  r.Add("GET", "/{a}/{b}/x", 2);
  r.Add("GET", "/{a}/lit/{c}", 3);
  r.Add("get", "/", 4);
  CheckRoutes(r, {
                     {"GET", "/matches/latest", O::kMatched, 1, {}, {}},
                     {"GET", "/matches/5", O::kMatched, 0, {{"id", "5"}}, {}},
                     {"GET", "/q/lit/x", O::kMatched, 3, {{"a", "q"}, {"c", "x"}}, {}},
                     {"GET", "/q/r/x", O::kMatched, 2, {{"a", "q"}, {"b", "r"}}, {}},
                     {"GET", "/", O::kMatched, 4, {}, {}},
                     {"GET", "//./", O::kMatched, 4, {}, {}},
                 });
}

TEST(RouterTest, AllowedMethodsInOrderAddedWithoutRepeats) {
  using O = Router::Outcome;
  // The GET lookup on "/x/fixed" meets three entries of other methods, but PUT is listed once, at
  // the place of its first entry. The DELETE lookup shows that the literal PUT template does not
  // hide the parameter route of another method, since templates compete within one method only.
  // "/x" lacks the segment that "{id}" needs.
  Router r;
  r.Add("PUT", "/x/{id}", 0);
  r.Add("DELETE", "/x/{id}", 1);
  r.Add("PUT", "/x/fixed", 2);
  r.Add("PATCH", "/y", 3);
  CheckRoutes(r, {
                     {"GET", "/x/fixed", O::kMethodNotAllowed, 0, {}, {"PUT", "DELETE"}},
                     {"delete", "/x/fixed", O::kMatched, 1, {{"id", "fixed"}}, {}},
                     {"GET", "/x", O::kNotFound, 0, {}, {}},
                 });
}

// --- Media types. ---

TEST(ParseMediaTypeTest, Accepted) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view in;
    std::string type;
    Params params;
  };
  // The type and the parameter names come back in lower case, while values keep theirs:
  // "Charset=UTF-8" gives "charset" and "UTF-8". A type without a slash is accepted, as is one
  // trailing semicolon. Inside quotes a semicolon is text and a backslash escapes the quote, so
  // "x;y\"z" is a single value.
  const Case kCases[] = {
      {"application/json", "application/json", {}},
      {"application/json; charset=utf-8", "application/json", {{"charset", "utf-8"}}},
      {"Application/JSON; Charset=UTF-8", "application/json", {{"charset", "UTF-8"}}},
      {"APPLICATION/JSON", "application/json", {}},
      {"json", "json", {}},
      {"json;", "json", {}},
      {"text/plain;", "text/plain", {}},
      {"text/plain ; ", "text/plain", {}},
      {"  text/plain  ", "text/plain", {}},
      {"text/plain;a=1;b=2", "text/plain", {{"a", "1"}, {"b", "2"}}},
      {"text/plain; a = 1 ;", "text/plain", {{"a", "1"}}},
      {R"(text/plain; a="x;y\"z")", "text/plain", {{"a", "x;y\"z"}}},
      {R"(text/plain; a="")", "text/plain", {{"a", ""}}},
      {"vnd.a+json/x.y-z", "vnd.a+json/x.y-z", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    MediaType mt;
    std::optional<std::string> err = ParseMediaType(c.in, &mt);
    // Success is reported as no error text; the fatal check keeps the fields below from being read
    // after a failed parse.
    ASSERT_EQ(err, std::nullopt);
    EXPECT_EQ(mt.type, c.type);
    EXPECT_EQ(mt.params, c.params);
  }
}

TEST(ParseMediaTypeTest, Faults) {
  const std::string kNoType = "no media type";
  const std::string kNoSlash = "expected slash after the type";
  const std::string kNoSubtype = "expected subtype after the slash";
  const std::string kAfterSubtype = "unexpected content after the subtype";
  const std::string kBadParam = "invalid media type parameter";
  struct Case {
    std::string_view in;
    std::string reason;
  };
  // The reason depends on how far parsing got: before the slash, at the subtype, after it, or
  // among the parameters. A bare empty value is a fault although the quoted empty one is accepted.
  // One trailing semicolon passes, but a second one announces a parameter that is not there. Names
  // are lowered before the duplicate check, so "A" and "a" collide and the message shows the
  // lower-case form.
  const Case kCases[] = {
      {"", kNoType},
      {"   ", kNoType},
      {";", kNoType},
      {" ;charset=utf-8", kNoType},
      {"/plain", kNoType},
      {"text /plain", kNoSlash},
      {"text plain", kNoSlash},
      {"text\\plain", kNoSlash},
      {"text{x}/plain", kNoSlash},
      {"text/", kNoSubtype},
      {"text/ plain", kNoSubtype},
      {"text/;a=b", kNoSubtype},
      {"text/plain x", kAfterSubtype},
      {"text/plain/x", kAfterSubtype},
      {"text/pla\"in", kAfterSubtype},
      {"text/plain; charset", kBadParam},
      {"text/plain; =x", kBadParam},
      {"text/plain; charset=", kBadParam},
      {"text/plain;;", kBadParam},
      {"text/plain; ;", kBadParam},
      {"text/plain; a=b c", kBadParam},
      {"text/plain; a=\"open", kBadParam},
      {"text/plain; a=\"x\ny\"", kBadParam},
      {"text/plain; a=b; a=c", "duplicate parameter name \"a\""},
      {"text/plain; A=b; a=b", "duplicate parameter name \"a\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    MediaType mt;
    // Preset so that the check after the call can prove that a failed parse leaves the output
    // alone.
    mt.type = "untouched";
    EXPECT_EQ(ParseMediaType(c.in, &mt), c.reason);
    EXPECT_EQ(mt.type, "untouched");
  }
}

TEST(MediaTypeAllowedTest, Table) {
  struct Case {
    std::string_view media_type;
    Strings allowed;
    bool want;
  };
  const Case kCases[] = {
      {"application/json", {"application/json"}, true},
      {"APPLICATION/JSON", {"application/json"}, true},
      {"application/json", {"text/plain", "Application/Json"}, true},
      {"text/plain", {"application/json"}, false},
      {"application/octet-stream", {"application/json"}, false},
      {"json", {"application/json"}, false},
      {"application/json", {}, false},
      {"text/plain", {"*/*"}, true},
      {"json", {"*/*"}, true},
      {"text/plain", {"text/*"}, true},
      {"text/plain", {"TEXT/*"}, true},
      {"textx/plain", {"text/*"}, false},
      {"text/plain", {"tex/*"}, false},
      {"json", {"json/*"}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.media_type);
    EXPECT_EQ(MediaTypeAllowed(c.media_type, c.allowed), c.want);
  }
}

TEST(NegotiateContentTypeTest, Table) {
  const Strings kJson = {"application/json"};
  const Strings kThree = {"application/json", "text/plain", "text/html"};
  struct Case {
    // Points at one of the two lists above, which stay alive for the whole test.
    const Strings* offers;
    std::vector<std::string_view> accept;  // one entry per Accept line
    std::string_view want;
  };
  const Case kCases[] = {
      {&kJson, {}, "application/json"},
      {&kThree, {}, "application/json"},
      {&kJson, {""}, "application/json"},
      {&kJson, {"text/html"}, ""},
      {&kJson, {"*/*"}, "application/json"},
      {&kJson, {"application/*"}, "application/json"},
      {&kJson, {"app/*"}, ""},
      {&kJson, {"Application/JSON"}, ""},  // exact ranges compare case included
      {&kJson, {"application/json;q=0"}, ""},
      {&kJson, {"application/json;q=0.000"}, ""},
      {&kJson, {"application/json;q=0, */*;q=0.1"}, "application/json"},
      {&kThree, {"text/plain"}, "text/plain"},
      {&kThree, {"text/html", "text/plain"}, "text/plain"},  // first offer first
      {&kThree, {"text/plain;q=0.5, application/json;q=0.9"}, "application/json"},
      {&kThree, {"text/plain;q=0.9, application/json;q=0.5"}, "text/plain"},
      {&kThree, {"text/plain; q=1.000, text/html;Q=0.3"}, "text/plain"},
      // More specific kinds win at equal weight; the first found stays among equals.
      {&kThree, {"*/*, text/plain"}, "text/plain"},
      {&kThree, {"text/*, text/html"}, "text/html"},
      {&kThree, {"text/*"}, "text/plain"},
      {&kThree, {"text/html, text/plain"}, "text/plain"},
      {&kThree, {"text/html, application/json"}, "application/json"},
      {&kThree, {"*/*;q=0.8, text/plain;q=0.5"}, "application/json"},
      // Other parameters are ignored, before or after the weight, quoted or not.
      {&kThree, {"text/plain;level=1;q=0.5, text/html;q=0.4"}, "text/plain"},
      {&kThree, {"text/plain;q=0.5;level=1, text/html;q=0.6"}, "text/html"},
      {&kThree, {R"(text/html;x="a,b;q=0", text/plain;q=0.9)"}, "text/html"},
      {&kThree, {" text/html ;  q=0.4 ,, text/plain ; q=0.3"}, "text/html"},
      // A malformed weight drops its range and the rest of the line.
      {&kThree, {"text/plain;q=x, application/json"}, "application/json"},  // no ranges left
      {&kThree, {"text/plain;q=x, application/json", "text/html"}, "text/html"},
      {&kThree, {"text/html;q=.5, application/json", "text/plain;q=0.1"}, "text/plain"},
      {&kThree, {"text/html;q=0.5x, application/json", "text/plain;q=0.1"}, "text/plain"},
      {&kThree, {"text/html;q=2, application/json", "text/plain;q=0.1"}, "text/plain"},
      {&kThree, {"text/html;q, application/json", "text/plain;q=0.1"}, "text/plain"},
      {&kThree, {"text/plain, text/html;q=", "application/json;q=0.1"}, "text/plain"},
      // Garbage after a range ends its line but keeps the range.
      {&kThree, {"text/html @ application/json"}, "text/html"},
  };
  for (const Case& c : kCases) {
    std::string trace;
    // The Accept lines in brackets name the case in a failure report, since several lines may
    // belong to one request.
    for (std::string_view line : c.accept) trace += "[" + std::string(line) + "]";
    SCOPED_TRACE(trace);
    std::vector<std::pair<std::string_view, std::string_view>> headers;
    // An unrelated header comes first, so negotiation has to skip it to reach the Accept lines.
    headers.emplace_back("Host", "x");
    // Written in lower case here and as "Accept" in the next test, because header names must match
    // in either form.
    for (std::string_view line : c.accept) headers.emplace_back("accept", line);
    TestRequest r("GET", headers);
    EXPECT_EQ(NegotiateContentType(r.request, *c.offers), c.want);
  }
}

TEST(NegotiateContentTypeTest, OffersWithParametersAndNoOffers) {
  const Strings kOffers = {"application/json; charset=utf-8"};
  TestRequest r("GET", {{"Accept", "application/json"}});
  // The range has no parameters but the offer does; the offer still matches and is returned whole,
  // with its charset.
  std::string_view got = NegotiateContentType(r.request, kOffers);
  EXPECT_EQ(got, "application/json; charset=utf-8");
  // The result is a view of the offer itself, so it is valid only as long as the caller's list of
  // offers.
  EXPECT_EQ(got.data(), kOffers[0].data());
  // With nothing to offer the answer is empty, whether or not the request has an Accept header;
  // the default of taking the first offer must not read an empty list.
  EXPECT_EQ(NegotiateContentType(r.request, Strings{}), "");
  TestRequest none("GET");
  EXPECT_EQ(NegotiateContentType(none.request, Strings{}), "");
}

// --- Document. ---

constexpr std::string_view kSmallDoc = R"({
  "consumes": ["application/json"],
  "produces": ["application/json"],
  "swagger": "2.0",
  "info": {"title": "Small", "version": "1"},
  "basePath": "/api",
  "parameters": {"tok": {"name": "Authorization", "in": "header", "type": "string"}},
  "paths": {
    "/zeta/{id}": {
      "parameters": [{"name": "id", "in": "path", "type": "integer", "required": true}],
      "x-note": {"get": "not an operation"},
      "post": {
        "summary": "post it",
        "consumes": ["text/plain"],
        "parameters": [
          {"$ref": "#/parameters/tok"},
          {"name": "request body", "in": "body", "required": true, "schema": {"type": "object"}}
        ],
        "responses": {"201": {"description": "Success"}}
      },
      "get": {
        "produces": ["text/html", "application/json"],
        "parameters": [{"name": "id", "in": "path", "type": "string", "required": true}],
        "responses": {"200": {"description": "Success"}}
      }
    },
    "/alpha": {"delete": {"responses": {"204": {"description": "gone"}}}}
  }
})";

TEST(LoadDocumentTest, ReadsOperationsInDocumentOrder) {
  Document doc;
  // The same text serves as the written and the flattened document, so this test does not tell
  // which of the two a field came from; the next one does.
  std::optional<std::string> err = LoadDocument(kSmallDoc, kSmallDoc, &doc);
  // The streamed part is evaluated only when the assertion fails, and then the error is present,
  // so dereferencing it is sound.
  ASSERT_EQ(err, std::nullopt) << *err;
  // Equal addresses show that the raw text is a view of the caller's buffer, which therefore has
  // to outlive the document.
  EXPECT_EQ(doc.raw.data(), kSmallDoc.data());
  EXPECT_EQ(doc.raw.size(), kSmallDoc.size());
  EXPECT_EQ(doc.title, "Small");
  EXPECT_EQ(doc.base_path, "/api");
  EXPECT_EQ(doc.consumes, Strings{"application/json"});
  EXPECT_EQ(doc.produces, Strings{"application/json"});
  // Three, because "x-note" is skipped even though it holds a "get" key: it is an extension of the
  // path and not a method.
  ASSERT_EQ(doc.operations.size(), 3u);

  // "post" stands before "get" in the text, and "/zeta" before "/alpha", so sorting by method or
  // by path would break these indexes.
  const OperationSpec& post = doc.operations[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/zeta/{id}");
  EXPECT_EQ(post.summary, "post it");
  // The operation's own list replaces the document's list instead of adding to it; "produces" is
  // absent here, so the document's list is inherited.
  EXPECT_EQ(post.consumes, Strings{"text/plain"});
  EXPECT_EQ(post.produces, Strings{"application/json"});
  // The operation's own parameters come first in their written order, followed by those of the
  // path. The first is a reference, resolved to the shared "tok" entry, which is why its name is
  // "Authorization".
  ASSERT_EQ(post.parameters.size(), 3u);
  EXPECT_EQ(post.parameters[0].name, "Authorization");
  EXPECT_EQ(post.parameters[0].in, "header");
  EXPECT_EQ(post.parameters[0].type, "string");
  // The shared entry has no "required" key, and that counts as false.
  EXPECT_FALSE(post.parameters[0].required);
  EXPECT_EQ(post.parameters[1].name, "request body");
  EXPECT_EQ(post.parameters[1].in, "body");
  // A body parameter is described by its schema, so it has no type of its own and the field stays
  // empty.
  EXPECT_EQ(post.parameters[1].type, "");
  EXPECT_TRUE(post.parameters[1].required);
  // The path's own parameter applies.
  EXPECT_EQ(post.parameters[2].name, "id");
  EXPECT_EQ(post.parameters[2].type, "integer");
  EXPECT_TRUE(post.parameters[2].required);

  const OperationSpec& get = doc.operations[1];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.path, "/zeta/{id}");
  EXPECT_EQ(get.summary, "");
  EXPECT_EQ(get.consumes, Strings{"application/json"});
  EXPECT_EQ(get.produces, (Strings{"text/html", "application/json"}));
  // The operation's own "id" replaces the path's.
  ASSERT_EQ(get.parameters.size(), 1u);
  // The path declares "id" as an integer, so "string" shows which of the two declarations was
  // kept.
  EXPECT_EQ(get.parameters[0].type, "string");

  EXPECT_EQ(doc.operations[2].method, "DELETE");
  EXPECT_EQ(doc.operations[2].path, "/alpha");
  // No parameters are declared at either level, and the shared "tok" entry is not applied unless
  // something refers to it.
  EXPECT_TRUE(doc.operations[2].parameters.empty());
}

TEST(LoadDocumentTest, AnalysesTheFlattenedText) {
  constexpr std::string_view kWritten =
      R"({"swagger":"2.0","info":{"title":"Written"},"paths":{}})";
  constexpr std::string_view kFlat =
      R"({"swagger":"2.0","info":{"title":"Flat"},"paths":{"/p":{"get":{}}}})";
  Document doc;
  // The two texts differ in title and paths, so each check below shows which one was used: the raw
  // text is the written one, and everything analysed comes from the flattened one.
  ASSERT_EQ(LoadDocument(kWritten, kFlat, &doc), std::nullopt);
  EXPECT_EQ(doc.raw, kWritten);
  EXPECT_EQ(doc.title, "Flat");
  // A missing base path is not an error and reads as empty.
  EXPECT_EQ(doc.base_path, "");
  ASSERT_EQ(doc.operations.size(), 1u);
  EXPECT_EQ(doc.operations[0].method, "GET");
  // Neither the operation nor the document lists any media types, so there is nothing to inherit
  // and the list is empty.
  EXPECT_TRUE(doc.operations[0].consumes.empty());
}

TEST(LoadDocumentTest, Rejects) {
  // The smallest accepted document: the version string and a "paths" object, which may be empty.
  // Each case pairs it with one faulty text, so the error can have come from the other side only.
  constexpr std::string_view kGood = R"({"swagger":"2.0","paths":{}})";
  struct Case {
    std::string_view written;
    std::string_view flat;
    std::string want;  // the whole error text, or its start when it ends in "..."
  };
  // The prefix tells which text failed. Offsets count bytes from zero: in the second case the
  // closing brace after the comma is byte 17, and in the third the stray "x" is byte 29.
  // Incomplete input reports its length, so "[1," gives 3. The version must be the string "2.0";
  // the number 2.0 is refused. Faults inside "paths" name the full way to the value, with array
  // positions in brackets.
  const Case kCases[] = {
      {"{", kGood, "API document: incomplete JSON at offset 1"},
      {R"({"swagger":"2.0",})", kGood, "API document: syntax error at offset 17"},
      {R"({"swagger":"2.0","paths":{}} x)", kGood, "API document: extra data at offset 29"},
      {"", kGood, "API document: incomplete JSON at offset 0"},
      {kGood, "[1,", "flattened API document: incomplete JSON at offset 3"},
      {"[]", kGood, "API document: the document is not a JSON object"},
      {kGood, "\"x\"", "flattened API document: the document is not a JSON object"},
      {R"({"paths":{}})", kGood,
       "API document: the document does not declare \"swagger\": \"2.0\""},
      {kGood, R"({"swagger":"3.0","paths":{}})",
       "flattened API document: the document does not declare \"swagger\": \"2.0\""},
      {kGood, R"({"swagger":2.0,"paths":{}})",
       "flattened API document: the document does not declare \"swagger\": \"2.0\""},
      {R"({"swagger":"2.0"})", kGood, "API document: the document has no \"paths\" object"},
      {kGood, R"({"swagger":"2.0","paths":[]})",
       "flattened API document: the document has no \"paths\" object"},
      {kGood, R"({"swagger":"2.0","info":{"title":7},"paths":{}})",
       "flattened API document: info.title is not a string"},
      {kGood, R"({"swagger":"2.0","produces":"application/json","paths":{}})",
       "flattened API document: produces is not an array"},
      {kGood, R"({"swagger":"2.0","paths":{"/p":{"get":{"consumes":[1]}}}})",
       "flattened API document: paths./p.get.consumes holds an entry that is not a string"},
      {kGood, R"({"swagger":"2.0","paths":{"/p":{"get":{"parameters":[{"in":"path"}]}}}})",
       "flattened API document: paths./p.get.parameters[0] lacks a name or a location"},
      {kGood,
       R"({"swagger":"2.0","paths":{"/p":{"get":{"parameters":[{"$ref":"#/parameters/x"}]}}}})",
       "flattened API document: paths./p.get.parameters[0].$ref does not point at an object"},
      {kGood,
       R"({"swagger":"2.0","paths":{"/p":{"get":{"parameters":[{"$ref":"other.json#/x"}]}}}})",
       "flattened API document: paths./p.get.parameters[0].$ref is not a reference within the "
       "document"},
      {kGood, R"({"swagger":"2.0","paths":{"/p":{"get":[]}}})",
       "flattened API document: paths./p.get is not an object"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.written) + " | " + std::string(c.flat));
    Document doc;
    // Preset so that the last check can show that a rejected document changes nothing in the
    // output.
    doc.title = "untouched";
    std::optional<std::string> err = LoadDocument(c.written, c.flat, &doc);
    // Fatal, because the next check dereferences the error.
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(*err, c.want);
    EXPECT_EQ(doc.title, "untouched");
  }
}

// --- Error renderer. ---

struct Rendered {
  int status;
  std::vector<ResponseWriter::Field> headers;
  std::string body;
};

// Renders one error into a fresh response and collects what was written. `err` may be null, which
// stands for an answer without a known error.
Rendered Render(std::string_view method, const errors::Error* err) {
  TestRequest r(method);
  ResponseWriter w;
  w.SetHeader("Content-Type", "text/html");  // replaced by the renderer
  ServeError(w, r.request, err);
  // The body is copied into a string because the writer is local and ends with this function.
  Rendered out{w.status(), {}, std::string(w.body())};
  for (const ResponseWriter::Field& f : w.headers()) out.headers.push_back(f);
  return out;
}

TEST(ServeErrorTest, EveryKind) {
  using errors::Error;
  struct Case {
    std::string label;
    // Empty stands for calling the renderer with a null pointer.
    std::optional<Error> err;
    int status;
    std::string body;
    std::string allow;  // empty: no Allow header
  };
  // The body keeps the error's own code while the status may differ. Codes from 600 up are
  // answered with 422, so 599 is sent as it is and 600 is not; a code of 0 becomes status 500. For
  // a list, the first real error found in depth-first order decides, so empty lists are passed
  // over at any depth, and a list without any error counts as unknown. An Allow header survives
  // being wrapped in a list.
  std::vector<Case> cases = {
      {"none", std::nullopt, 500, R"({"code":500,"message":"Unknown error"})", ""},
      {"not found", errors::NotFound("/nothing"), 404,
       R"({"code":404,"message":"path /nothing was not found"})", ""},
      {"method", errors::MethodNotAllowed("DELETE", {"GET"}), 405,
       R"({"code":405,"message":"method DELETE is not allowed, but [GET] are"})", "GET"},
      {"methods", errors::MethodNotAllowed("put", {"GET", "POST"}), 405,
       R"({"code":405,"message":"method put is not allowed, but [GET,POST] are"})", "GET,POST"},
      {"type", errors::InvalidType("id", "path", "int64", "abc"), 422,
       R"({"code":601,"message":"id in path must be of type int64: \"abc\""})", ""},
      {"media type", errors::InvalidContentType("text/plain", {"application/json"}), 415,
       R"({"code":415,"message":"unsupported media type \"text/plain\", only [application/json] are allowed"})",
       ""},
      {"required", errors::Required("requestBody", "body"), 422,
       R"({"code":602,"message":"requestBody in body is required"})", ""},
      {"enum", errors::EnumFail("type", "body", "jump", {"move", "remove", "stay"}), 422,
       R"({"code":606,"message":"type in body should be one of [move remove stay]"})", ""},
      {"parse", errors::NewParseError("Content-Type", "header", ";", "no media type"), 400,
       R"({"code":400,"message":"parsing Content-Type header from \";\" failed, because no media type"})",
       ""},
      {"body parse", errors::NewParseError("requestBody", "body", "", "unexpected end"), 400,
       R"({"code":400,"message":"parsing requestBody body from \"\" failed, because unexpected end"})",
       ""},
      {"plain", errors::PlainError{"database gone"}, 500,
       R"({"code":500,"message":"database gone"})", ""},
      {"status 503", errors::StatusError{503, "later"}, 503, R"({"code":503,"message":"later"})",
       ""},
      {"status 0", errors::StatusError{0, "odd"}, 500, R"({"code":0,"message":"odd"})", ""},
      {"status 599", errors::StatusError{599, "x"}, 599, R"({"code":599,"message":"x"})", ""},
      {"status 600", errors::StatusError{600, "x"}, 422, R"({"code":600,"message":"x"})", ""},
      {"empty list", errors::CompositeValidationError({}), 500,
       R"({"code":500,"message":"Unknown error"})", ""},
      {"empty lists only",
       errors::CompositeValidationError(
           {errors::CompositeValidationError({}),
            errors::CompositeValidationError({errors::CompositeValidationError({})})}),
       500, R"({"code":500,"message":"Unknown error"})", ""},
      {"empty then required",
       errors::CompositeValidationError(
           {errors::CompositeValidationError({}), errors::Required("agentID", "body")}),
       422, R"({"code":602,"message":"agentID in body is required"})", ""},
      {"nested first",
       errors::CompositeValidationError(
           {errors::CompositeValidationError({errors::CompositeValidationError({}),
                                              errors::InvalidType("id", "path", "int64", "1.5")}),
            errors::Required("requestBody", "body")}),
       422, R"({"code":601,"message":"id in path must be of type int64: \"1.5\""})", ""},
      {"list of method error",
       errors::CompositeValidationError({errors::MethodNotAllowed("GET", {"POST"})}), 405,
       R"({"code":405,"message":"method GET is not allowed, but [POST] are"})", "POST"},
      {"html escapes", errors::NotFound("/<a>&b"), 404,
       R"({"code":404,"message":"path /\u003ca\u003e\u0026b was not found"})", ""},
      {"separators", errors::PlainError{"a\u2028b\u2029c"}, 500,
       R"({"code":500,"message":"a\u2028b\u2029c"})", ""},
      {"invalid utf-8",
       errors::PlainError{"a\xff"
                          "b"},
       500, R"({"code":500,"message":"a\ufffdb"})", ""},
      {"quoted utf-8 separator", errors::InvalidType("id", "path", "int64", "\xe2\x80\xa8"), 422,
       R"({"code":601,"message":"id in path must be of type int64: \"\\u2028\""})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Points into the case, which stays alive for both methods below.
    const Error* err = c.err ? &*c.err : nullptr;
    // HEAD must give the same status and headers as GET and differ in the missing body alone.
    for (std::string_view method : {"GET", "HEAD"}) {
      SCOPED_TRACE(method);
      Rendered got = Render(method, err);
      EXPECT_EQ(got.status, c.status);
      EXPECT_EQ(got.body, method == "HEAD" ? "" : c.body);
      std::vector<std::pair<std::string, std::string>> headers;
      for (const auto& f : got.headers) headers.emplace_back(f.name, f.value);
      std::vector<std::pair<std::string, std::string>> want = {
          {"Content-Type", "application/json"}};
      if (!c.allow.empty()) want.emplace_back("Allow", c.allow);
      // Compares the whole list in order, so a Content-Type that was added beside the preset
      // "text/html" instead of replacing it would fail, and so would an Allow header on any case
      // that expects none.
      EXPECT_EQ(headers, want);
    }
  }
}

}  // namespace
}  // namespace tavrix::runtime
