// The API object before and without the service configuration: defaults,
// Validate, the route table built from the document, HandlerFor, the
// consumer and producer queries, and Serve.
#include "local/restapi/operations/tavrix_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "local/restapi/embedded_spec.h"
#include "local/restapi/operations/get_ping_parameters.h"
#include "local/restapi/operations/get_ping_responses.h"
#include "pkg/json/json.h"
#include "pkg/runtime/document.h"
#include "pkg/runtime/operation.h"
#include "pkg/runtime/testing.h"

namespace tavrix::operations {
namespace {

using runtime::testing::Serve;
using runtime::testing::TestRequest;
using runtime::testing::TestResponse;

// The document is parsed on the first call and kept for the rest of the process. TavrixAPI stores
// only a pointer to it, so it has to outlive the API object of each test that uses it.
const runtime::Document& EmbeddedDocument() {
  static const runtime::Document* doc = [] {
    auto* d = new runtime::Document();
    std::optional<std::string> err =
        runtime::LoadDocument(restapi::SwaggerJSON, restapi::FlatSwaggerJSON, d);
    // The streamed `*err` is evaluated only when the check fails, which is exactly when `err`
    // holds a value.
    EXPECT_FALSE(err.has_value()) << *err;
    return d;
  }();
  return *doc;
}

// Sends requests through the complete handler with no service handlers assigned, so routing,
// binding, the default handlers and the JSON producer all take part in each 501 answer.
TEST(TavrixAPITest, NotImplementedDefaults) {
  auto api = NewTavrixAPI(EmbeddedDocument());
  runtime::HandlerPtr handler = api->Serve(nullptr);
  struct Case {
    TestRequest request;
    std::string body;
  };
  // Each body is a JSON string, hence the escaped quotes, and ends with the newline that the JSON
  // producer adds. The POST case needs a body that binds, because a binding error would be
  // answered before the default handler runs.
  const Case kCases[] = {
      {{.method = "GET", .target = "/ping"},
       "\"operation GetPing has not yet been implemented\"\n"},
      {{.method = "GET", .target = "/matches"},
       "\"operation GetMatches has not yet been implemented\"\n"},
      {{.method = "GET", .target = "/matches/7"},
       "\"operation GetMatchesID has not yet been implemented\"\n"},
      {{.method = "POST",
        .target = "/matches/7/action",
        .headers = {{"Content-Type", "application/json"}},
        .body = R"({"actions":[]})"},
       "\"operation PostMatchesIDAction has not yet been implemented\"\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request.target);
    TestResponse res = Serve(*handler, c.request);
    EXPECT_EQ(res.status, 501);
    EXPECT_EQ(res.Header("Content-Type"), "application/json");
    EXPECT_EQ(res.body, c.body);
  }
  // Binding still runs first.
  TestResponse bad = Serve(*handler, {.method = "GET", .target = "/matches/x"});
  // "x" does not bind as the id, so the answer is 422 and the 501 handler is not reached.
  EXPECT_EQ(bad.status, 422);
}

TEST(TavrixAPITest, Validate) {
  auto api = NewTavrixAPI(EmbeddedDocument());
  EXPECT_FALSE(api->Validate().has_value());

  // Clearing one codec and one handler shows that the message joins both kinds in one list, with
  // codecs ahead of handlers.
  api->JSONProducer = nullptr;
  api->GetPingHandler = nullptr;
  errors::MaybeError err = api->Validate();
  // ASSERT rather than EXPECT, because the next checks dereference `err` and must not run when it
  // is empty.
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "missing registration: JSONProducer, GetPingHandler");
  EXPECT_FALSE(err->code().has_value());

  // These add to the two fields cleared above, so now both codecs and all four handlers are
  // missing. The expected text also pins the order of the names.
  api->JSONConsumer = nullptr;
  api->GetMatchesHandler = nullptr;
  api->GetMatchesIDHandler = nullptr;
  api->PostMatchesIDActionHandler = nullptr;
  EXPECT_EQ(api->Validate()->message(),
            "missing registration: JSONConsumer, JSONProducer, GetMatchesHandler, "
            "GetMatchesIDHandler, GetPingHandler, PostMatchesIDActionHandler");
}

TEST(TavrixAPITest, HandlerFor) {
  auto api = NewTavrixAPI(EmbeddedDocument());
  // No route table before Init.
  EXPECT_FALSE(api->HandlerFor("GET", "/ping").second);
  api->Init();
  // The lower-case "get" has to be folded before the lookup, because the table's method keys are
  // upper case.
  auto [ping, found] = api->HandlerFor("get", "/ping");
  ASSERT_TRUE(found);
  ASSERT_NE(ping, nullptr);
  EXPECT_NE(dynamic_cast<const GetPing*>(ping.get()), nullptr);
  // A repeated lookup returns the same object: wrappers are made when the table is built, not once
  // per query.
  EXPECT_EQ(api->HandlerFor("GET", "/ping").first, ping);

  struct Case {
    const char* method;
    const char* path;
    bool found;
  };
  // Lookup is by path template, not by request path: "/matches/{id}" is found while "/matches/1"
  // is not. A known path with the wrong method, such as PUT "/ping", is not found either.
  const Case kCases[] = {
      {"GET", "/", false},
      {"PUT", "/ping", false},
      {"GET", "/matches", true},
      {"GET", "/matches/{id}", true},
      {"POST", "/matches/{id}/action", true},
      {"post", "/matches/{id}/action", true},
      {"GET", "/matches/{id}/action", false},
      {"GET", "/matches/1", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(api->HandlerFor(c.method, c.path).second, c.found);
  }
  // Each wrapper runs the handler its field held when the table was built.
  auto [action, action_found] = api->HandlerFor("POST", "/matches/{id}/action");
  ASSERT_TRUE(action_found);
  const auto* wrapper = dynamic_cast<const PostMatchesIDAction*>(action.get());
  ASSERT_NE(wrapper, nullptr);
  // Compares pointers, so the wrapper must share the very object in the field, and the next check
  // requires the API's single routing context rather than a second one.
  EXPECT_EQ(wrapper->Handler, api->PostMatchesIDActionHandler);
  EXPECT_EQ(wrapper->Context, &api->Context());
}

// Fails on whatever input it gets, with a recognisable text, so a test can tell from the response
// that this consumer ran and not the JSON one.
class FixedConsumer final : public runtime::Consumer {
 public:
  json::ReadResult Consume(std::string_view, json::TargetRef) const override {
    return {json::ReadResult::Status::kError, "fixed"};
  }
};

// Ignores the value and writes a fixed text, so the response body shows which producer was chosen.
class TextProducer final : public runtime::Producer {
 public:
  errors::MaybeError Produce(runtime::ResponseWriter& w, json::ValueRef) const override {
    w.Write("text\n");
    return std::nullopt;
  }
};

TEST(TavrixAPITest, ConsumersAndProducersFor) {
  auto api = NewTavrixAPI(EmbeddedDocument());
  const std::vector<std::string> types = {"application/json", "text/plain"};
  runtime::ConsumerMap consumers = api->ConsumersFor(types);
  // "text/plain" has no built-in reader, so it is left out of the map instead of being mapped to
  // null.
  ASSERT_EQ(consumers.size(), 1u);
  EXPECT_EQ(consumers.at("application/json"), api->JSONConsumer);
  runtime::ProducerMap producers = api->ProducersFor(types);
  ASSERT_EQ(producers.size(), 1u);
  EXPECT_EQ(producers.at("application/json"), api->JSONProducer);

  auto custom = std::make_shared<FixedConsumer>();
  // Registering for "application/json" takes precedence over the JSONConsumer field, which itself
  // stays unchanged.
  api->RegisterConsumer("application/json", custom);
  api->RegisterConsumer("text/plain", custom);
  consumers = api->ConsumersFor(types);
  ASSERT_EQ(consumers.size(), 2u);
  EXPECT_EQ(consumers.at("application/json"), custom);
  EXPECT_EQ(consumers.at("text/plain"), custom);
  // A later registration replaces the earlier one.
  auto second = std::make_shared<FixedConsumer>();
  api->RegisterConsumer("text/plain", second);
  EXPECT_EQ(api->ConsumersFor(types).at("text/plain"), second);

  auto text = std::make_shared<TextProducer>();
  api->RegisterProducer("text/plain", text);
  producers = api->ProducersFor(types);
  EXPECT_EQ(producers.at("text/plain"), text);
  // A producer registered for one media type leaves the built-in one for "application/json" in
  // place.
  EXPECT_EQ(producers.at("application/json"), api->JSONProducer);
  EXPECT_TRUE(api->ProducersFor(std::vector<std::string>{"text/html"}).empty());
}

TEST(TavrixAPITest, RoutesUseTheRegisteredConsumer) {
  auto api = NewTavrixAPI(EmbeddedDocument());
  // The registration has to come before Serve, which reads the configuration when it builds the
  // routes.
  api->RegisterConsumer("application/json", std::make_shared<FixedConsumer>());
  runtime::HandlerPtr handler = api->Serve(nullptr);
  TestResponse res = Serve(*handler, {.method = "POST",
                                      .target = "/matches/1/action",
                                      .headers = {{"Content-Type", "application/json"}},
                                      .body = R"({"actions":[]})"});
  // The same request body binds in NotImplementedDefaults, so this 400 can only come from the
  // registered consumer; its text "fixed" appears at the end of the message.
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body,
            R"({"code":400,"message":"parsing requestBody body from \"\" failed, because fixed"})");
}

TEST(TavrixAPITest, ServeErrorForAnyOperation) {
  auto api = NewTavrixAPI(EmbeddedDocument());
  // The renderer ignores the error and sets a status that is expected nowhere else in these tests,
  // so seeing 499 proves that it ran. It also makes the null error passed below harmless.
  api->ServeError = [](runtime::ResponseWriter& w, const runtime::Request&, const errors::Error*) {
    w.WriteHeader(499);
  };
  for (const char* id : {"", "GetPing", "unknown"}) {
    runtime::ResponseWriter w;
    runtime::Request r;
    api->ServeErrorFor(id)(w, r, nullptr);
    EXPECT_EQ(w.status(), 499) << id;
  }
  // Routing errors reach it too.
  runtime::HandlerPtr handler = api->Serve(nullptr);
  // Without the replaced renderer an unknown path gives 404, as WrapperAndMiddleware checks.
  EXPECT_EQ(Serve(*handler, {.method = "GET", .target = "/nothing"}).status, 499);
}

TEST(TavrixAPITest, HandlersAreTakenWhenServeBuildsTheTable) {
  auto api = NewTavrixAPI(EmbeddedDocument());
  runtime::HandlerPtr handler = api->Serve(nullptr);
  // Assigned after Serve, so the table already holds a wrapper around the default handler and the
  // new one is not picked up: /ping still answers 501.
  api->GetPingHandler = std::make_shared<const GetPingHandlerFunc>(
      [](GetPingParams) -> runtime::Responder { return NewGetPingOK(); });
  EXPECT_EQ(Serve(*handler, {.method = "GET", .target = "/ping"}).status, 501);
  // A second Serve reuses the table.
  runtime::HandlerPtr again = api->Serve(nullptr);
  // Init leaves a table with entries alone, so calling Serve again is no way to bring in a changed
  // handler.
  EXPECT_EQ(Serve(*again, {.method = "GET", .target = "/ping"}).status, 501);
}

TEST(TavrixAPITest, WrapperAndMiddleware) {
  auto api = NewTavrixAPI(EmbeddedDocument());
  api->GetPingHandler =
      std::make_shared<const GetPingHandlerFunc>([](GetPingParams) -> runtime::Responder {
        return NewGetPingOK().WithPayload({.Status = "OK"});
      });
  // Shared between the test and each Recorder, so the recorded ids can be read here after the
  // requests have gone through the handler.
  auto seen = std::make_shared<std::vector<std::string>>();
  // Notes the operation id of each request that reaches it, then passes the request on unchanged.
  class Recorder final : public runtime::Handler {
   public:
    Recorder(runtime::HandlerPtr next, std::shared_ptr<std::vector<std::string>> seen)
        : next_(std::move(next)), seen_(std::move(seen)) {}
    void ServeHTTP(runtime::ResponseWriter& w, runtime::Request& r) const override {
      // The stage runs after routing: the route is attached.
      seen_->push_back(r.route != nullptr ? r.route->route->operation_id : "<no route>");
      next_->ServeHTTP(w, r);
    }

   private:
    runtime::HandlerPtr next_;
    std::shared_ptr<std::vector<std::string>> seen_;
  };
  runtime::HandlerPtr handler = api->Serve([seen](runtime::HandlerPtr next) -> runtime::HandlerPtr {
    return std::make_shared<Recorder>(std::move(next), seen);
  });
  EXPECT_EQ(Serve(*handler, {.method = "GET", .target = "/ping"}).body, "{\"status\":\"OK\"}\n");
  // This request and the one for /swagger.json are answered outside the operation stage, so
  // neither reaches the Recorder. That is why `seen` ends with the single entry "GetPing" after
  // three requests.
  EXPECT_EQ(Serve(*handler, {.method = "GET", .target = "/nothing"}).status, 404);
  EXPECT_EQ(Serve(*handler, {.method = "GET", .target = "/swagger.json"}).status, 200);
  EXPECT_EQ(*seen, std::vector<std::string>{"GetPing"});

  // A Middleware makes the whole handler instead.
  auto other = NewTavrixAPI(EmbeddedDocument());
  // Built only to have a distinct handler whose pointer can be compared; no request is sent to it.
  runtime::HandlerPtr made = std::make_shared<Recorder>(handler, seen);
  bool got_wrapper = false;
  // Serve must hand its wrapper on to the Middleware and return the result as it is. The check
  // below therefore compares pointers, and `got_wrapper` shows that the wrapper did not arrive
  // empty.
  other->Middleware = [&](runtime::HandlerWrapper wrapper) {
    got_wrapper = static_cast<bool>(wrapper);
    return made;
  };
  EXPECT_EQ(other->Serve([](runtime::HandlerPtr h) { return h; }), made);
  EXPECT_TRUE(got_wrapper);
}

// The route table follows the document: an operation the document does not
// have gets no route, and one the API object does not know is left out.
TEST(TavrixAPITest, RouteTableFollowsTheDocument) {
  // Declared before the API object, which keeps a pointer to it, so that it is destroyed after
  // that object.
  runtime::Document doc;
  doc.raw = "{}";
  doc.title = "Small";
  doc.consumes = {"application/json"};
  doc.produces = {"application/json"};
  // One operation the API object knows and one it does not. The operations under /matches are
  // absent on purpose, although the API object has default handlers for them.
  doc.operations = {
      {.method = "GET",
       .path = "/ping",
       .consumes = {"application/json"},
       .produces = {"application/json"},
       .parameters = {},
       .summary = ""},
      {.method = "GET",
       .path = "/unknown",
       .consumes = {"application/json"},
       .produces = {"application/json"},
       .parameters = {},
       .summary = ""},
  };
  auto api = NewTavrixAPI(doc);
  runtime::HandlerPtr handler = api->Serve(nullptr);
  EXPECT_TRUE(api->HandlerFor("GET", "/ping").second);
  EXPECT_FALSE(api->HandlerFor("GET", "/matches").second);
  EXPECT_FALSE(api->HandlerFor("GET", "/unknown").second);
  EXPECT_EQ(Serve(*handler, {.method = "GET", .target = "/ping"}).status, 501);
  EXPECT_EQ(Serve(*handler, {.method = "GET", .target = "/matches"}).status, 404);
  // An operation without a handler behaves like a path that does not exist: 404, not 501.
  EXPECT_EQ(Serve(*handler, {.method = "GET", .target = "/unknown"}).status, 404);
  TestResponse page = Serve(*handler, {.method = "GET", .target = "/docs"});
  EXPECT_NE(page.body.find("<title>Small</title>"), std::string::npos);
  // The raw text of the document is served as it stands, not rebuilt from the parsed fields.
  EXPECT_EQ(Serve(*handler, {.method = "GET", .target = "/swagger.json"}).body, "{}");
}

// With several media types the Accept header picks the producer.
TEST(TavrixAPITest, NegotiatesAmongTheRoutesProduces) {
  runtime::Document doc;
  doc.raw = "{}";
  doc.produces = {"application/json"};
  // The order of `produces` matters: "text/plain" comes first, so it is the choice when the
  // request states no preference.
  doc.operations = {
      {.method = "GET",
       .path = "/ping",
       .consumes = {"application/json"},
       .produces = {"text/plain", "application/json"},
       .parameters = {},
       .summary = ""},
  };
  auto api = NewTavrixAPI(doc);
  api->RegisterProducer("text/plain", std::make_shared<TextProducer>());
  api->GetPingHandler =
      std::make_shared<const GetPingHandlerFunc>([](GetPingParams) -> runtime::Responder {
        return NewGetPingOK().WithPayload({.Status = "OK"});
      });
  runtime::HandlerPtr handler = api->Serve(nullptr);
  struct Case {
    const char* accept;
    const char* content_type;
    const char* body;
  };
  const Case kCases[] = {
      {nullptr, "text/plain", "text\n"},
      {"application/json", "application/json", "{\"status\":\"OK\"}\n"},
      {"text/*", "text/plain", "text\n"},
      {"text/html", "application/json", "{\"status\":\"OK\"}\n"},
      {"text/plain;q=0.5, application/json", "application/json", "{\"status\":\"OK\"}\n"},
      {"*/*", "text/plain", "text\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.accept ? c.accept : "(none)");
    TestRequest r{.method = "GET", .target = "/ping"};
    // A null `accept` sends no header at all, which is a different case from an empty one.
    if (c.accept) r.headers.push_back({"Accept", c.accept});
    TestResponse res = Serve(*handler, r);
    EXPECT_EQ(res.Header("Content-Type"), c.content_type);
    EXPECT_EQ(res.body, c.body);
  }
}

}  // namespace
}  // namespace tavrix::operations
