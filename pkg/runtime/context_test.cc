// The routing context with a small document and an API object of the test's
// own: routes built from the document, the document endpoints under a base
// path, the media-type check, re-routing inside a wrapper, nested requests
// and concurrent requests.
#include "pkg/runtime/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/runtime/error_renderer.h"
#include "pkg/runtime/operation.h"
#include "pkg/runtime/testing.h"

namespace tavrix::runtime {
namespace {

using testing::Serve;
using testing::TestRequest;
using testing::TestResponse;

// Binds the path parameter "name" and, for a request with a body, the name
// of the consumer's result.
struct EchoParams {
  std::string name;
  // Takes the name from the route match alone; the request itself is not looked at. With no "name"
  // parameter in the match, binding ends with a Required error for the path.
  errors::MaybeError BindRequest(const Request&, const RouteMatch& route) {
    const std::string* value = route.LastParam("name");
    if (value == nullptr) return errors::Required("name", "path");
    name = *value;
    return std::nullopt;
  }
};

// Sends the bound name back as a JSON string, so a test can read from the body which parameter
// value reached the handler. For "/hello/a" the body is "a" in quotes, followed by the newline the
// JSON producer adds.
class EchoHandler final : public OperationHandler<EchoParams> {
 public:
  Responder Handle(EchoParams params) const override {
    return PayloadResponder<200, std::string>().WithPayload(params.name);
  }
};

// An API object whose answers are plain public fields. Tests may change them until the first
// `APIHandler` call, because the context asks the API only in there.
class FakeAPI final : public API {
 public:
  // The key has one space between the upper-case method and the path template as the document
  // writes it, braces included: "GET /hello/{name}".
  std::map<std::string, HandlerPtr> handlers;  // "METHOD path" to handler
  ConsumerPtr json_consumer = NewJSONConsumer();
  ProducerPtr json_producer = NewJSONProducer();
  FormatRegistry formats;
  std::string default_type = "application/json";

  // A false second value tells the context that the operation has no handler; its route is then
  // left out and requests for it get a 404.
  std::pair<HandlerPtr, bool> HandlerFor(std::string_view method,
                                         std::string_view path) const override {
    auto it = handlers.find(std::string(method) + " " + std::string(path));
    if (it == handlers.end()) return {nullptr, false};
    return {it->second, true};
  }
  ErrorRenderer ServeErrorFor(std::string_view) const override { return ServeError; }
  ConsumerMap ConsumersFor(std::span<const std::string> types) const override {
    ConsumerMap m;
    for (const std::string& t : types) {
      if (t == "application/json") m[t] = json_consumer;
    }
    return m;
  }
  ProducerMap ProducersFor(std::span<const std::string> types) const override {
    ProducerMap m;
    for (const std::string& t : types) {
      if (t == "application/json") m[t] = json_producer;
    }
    return m;
  }
  const FormatRegistry& Formats() const override { return formats; }
  // Both defaults come from the same field, so changing `default_type` in a test moves the
  // consumes and the produces side together.
  const std::string& DefaultConsumes() const override { return default_type; }
  const std::string& DefaultProduces() const override { return default_type; }
};

OperationSpec Op(std::string method, std::string path, std::vector<std::string> consumes) {
  return {.method = std::move(method),
          .path = std::move(path),
          .consumes = std::move(consumes),
          .produces = {"application/json"},
          .parameters = {},
          .summary = ""};
}

// The context holds plain pointers to `doc` and `api`, so it is declared after them: members are
// destroyed in reverse order, and the fixture's hold on the context goes first.
struct Fixture {
  Fixture() {
    doc.raw = "{\"doc\":1}";
    doc.title = "";
    doc.base_path = "/api";
    doc.produces = {"application/json"};
    doc.operations = {Op("GET", "/hello/{name}", {"application/json"}),
                      Op("PUT", "/any/{name}", {"*/*"}),
                      Op("GET", "/skipped/{name}", {"application/json"})};
    // The context must exist before the handlers, as `NewOperation` takes its address. Creating it
    // builds no routes yet, so operations and handlers may still be added until `APIHandler` runs.
    context = std::make_shared<RoutingContext>(&doc, &api);
    auto echo = std::make_shared<const EchoHandler>();
    api.handlers["GET /hello/{name}"] = NewOperation<EchoParams>(context.get(), echo);
    api.handlers["PUT /any/{name}"] = NewOperation<EchoParams>(context.get(), echo);
  }
  Document doc;
  FakeAPI api;
  std::shared_ptr<RoutingContext> context;
};

TEST(RoutingContextTest, RoutesAndEndpoints) {
  Fixture f;
  HandlerPtr chain = f.context->APIHandler(nullptr);
  ASSERT_TRUE(f.context->router_built());
  ASSERT_EQ(f.context->routes().size(), 2u);  // no handler for /skipped
  EXPECT_EQ(f.context->routes()[0].operation_id, "GetHelloName");
  EXPECT_EQ(f.context->routes()[0].offers, std::vector<std::string>{"application/json"});

  struct Case {
    TestRequest request;
    int status;
    std::string body;
    std::string content_type;
  };
  // The rows pin down decoding and the body check. %C3%B6 becomes "ö" while "+" stays a plus, and
  // %2F turns into a slash inside the parameter without splitting the path. The two PUT rows
  // differ in the body alone: without one, the media type is not checked and the answer is 200.
  const Case kCases[] = {
      {{.method = "GET", .target = "/hello/w%C3%B6rld+x"},
       200,
       "\"wörld+x\"\n",
       "application/json"},
      {{.method = "GET", .target = "/hello/%2F"}, 200, "\"/\"\n", "application/json"},
      {{.method = "GET", .target = "/skipped/x"},
       404,
       R"({"code":404,"message":"path /skipped/x was not found"})",
       "application/json"},
      {{.method = "GET", .target = "/api/docs"}, 200, "", "text/html; charset=utf-8"},
      {{.method = "GET", .target = "/docs"},
       404,
       R"({"code":404,"message":"path /docs was not found"})",
       "application/json"},
      {{.method = "GET", .target = "/swagger.json"}, 200, "{\"doc\":1}", "application/json"},
      {{.method = "GET", .target = "/swagger%2Ejson"}, 200, "{\"doc\":1}", "application/json"},
      {{.method = "PUT",
        .target = "/any/x",
        .headers = {{"Content-Type", "text/plain"}},
        .body = "b"},
       500,
       R"({"code":500,"message":"no consumer registered for text/plain"})",
       "application/json"},
      {{.method = "PUT", .target = "/any/x", .headers = {{"Content-Type", "text/plain"}}},
       200,
       "\"x\"\n",
       "application/json"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request.target);
    TestResponse res = Serve(*chain, c.request);
    EXPECT_EQ(res.status, c.status);
    // The HTML page is searched for its title instead of being compared whole, so the `body` of
    // that row is not used.
    if (c.content_type.starts_with("text/html")) {
      EXPECT_NE(res.body.find("<title>API documentation</title>"), std::string::npos) << res.body;
    } else {
      EXPECT_EQ(res.body, c.body);
    }
    EXPECT_EQ(res.Header("Content-Type"), c.content_type);
  }

  // A second chain reuses the routes.
  HandlerPtr again = f.context->APIHandler(nullptr);
  // Still 2: a second build that appended to the kept routes would make it 4.
  EXPECT_EQ(f.context->routes().size(), 2u);
  EXPECT_EQ(Serve(*again, {.method = "GET", .target = "/hello/a"}).body, "\"a\"\n");
}

TEST(RoutingContextTest, WrapperCalledDirectlyRoutesItself) {
  Fixture f;
  HandlerPtr chain = f.context->APIHandler(nullptr);
  // This is the operation's own handler, taken from the API's map, so the router stage of the
  // chain has not run and no match is stored in the request. The handler has to route for itself,
  // and it also answers the 404 when nothing matches.
  const HandlerPtr& wrapper = f.api.handlers["GET /hello/{name}"];
  EXPECT_EQ(Serve(*wrapper, {.method = "GET", .target = "/hello/direct"}).body, "\"direct\"\n");
  TestResponse miss = Serve(*wrapper, {.method = "GET", .target = "/nope"});
  EXPECT_EQ(miss.status, 404);
}

// A handler that serves a second request through the same chain on the same
// thread, in the middle of its own.
class NestingHandler final : public OperationHandler<EchoParams> {
 public:
  // Takes the address of the chain variable, not its value: the handler must be registered before
  // `APIHandler` returns the chain, so the variable is still null at this point. It has to be
  // filled before the first request and outlive the handler.
  explicit NestingHandler(const HandlerPtr* chain) : chain_(chain) {}
  Responder Handle(EchoParams params) const override {
    // The nested request goes to /hello, which `EchoHandler` serves, so the nesting stops after
    // one level.
    TestResponse inner = Serve(**chain_, {.method = "GET", .target = "/hello/inner"});
    return PayloadResponder<200, std::string>().WithPayload(params.name + "|" + inner.body);
  }

 private:
  const HandlerPtr* chain_;
};

TEST(RoutingContextTest, NestedRequestsKeepTheirOwnMatch) {
  Fixture f;
  HandlerPtr chain;
  // The operation and its handler have to be in place before `APIHandler`, since routes are built
  // on its first call and then kept.
  f.doc.operations.push_back(Op("GET", "/outer/{name}", {"application/json"}));
  f.api.handlers["GET /outer/{name}"] =
      NewOperation<EchoParams>(f.context.get(), std::make_shared<const NestingHandler>(&chain));
  // Records, after each operation has run, what its request's match says.
  auto after = std::make_shared<std::vector<std::string>>();
  // Sits between the router and the operation stage, so `r.route` is set by the time it runs. It
  // reads the match after `next_` returns; state shared by requests on one thread would by then
  // show the inner request's match in the outer one.
  class Probe final : public Handler {
   public:
    Probe(HandlerPtr next, std::shared_ptr<std::vector<std::string>> after)
        : next_(std::move(next)), after_(std::move(after)) {}
    void ServeHTTP(ResponseWriter& w, Request& r) const override {
      next_->ServeHTTP(w, r);
      // `at(0)` relies on a route with at least one parameter, which holds here because both
      // requests go to templates with {name}.
      after_->push_back(r.route->route->operation_id + ":" + r.route->params.at(0).value);
    }

   private:
    HandlerPtr next_;
    std::shared_ptr<std::vector<std::string>> after_;
  };
  chain = f.context->APIHandler(
      [after](HandlerPtr next) -> HandlerPtr { return std::make_shared<Probe>(next, after); });
  TestResponse res = Serve(*chain, {.method = "GET", .target = "/outer/first"});
  // The inner body is already JSON, with quotes and a final newline. As part of the outer string
  // it is encoded again, so its quotes and newline appear escaped, and the last newline is the
  // outer producer's own.
  EXPECT_EQ(res.body, "\"first|\\\"inner\\\"\\n\"\n");
  // The inner entry comes first because the inner request finishes while the outer handler is
  // still running.
  EXPECT_EQ(*after, (std::vector<std::string>{"GetHelloName:inner", "GetOuterName:first"}));
}

TEST(RoutingContextTest, TraceLinesWhenDebugIsSet) {
  // The variable has to be set while the fixture constructs the context, because the flag is taken
  // then. Clearing it right after shows that the context keeps the flag, and stops it from
  // reaching later fixtures.
  setenv("DEBUG", "1", 1);
  Fixture f;
  unsetenv("DEBUG");
  ASSERT_TRUE(f.context->debug());
  ::testing::internal::CaptureStderr();
  // Capturing starts before this call because the "added route" and "no handler" lines are written
  // while the routes are built.
  HandlerPtr chain = f.context->APIHandler(nullptr);
  Serve(*chain, {.method = "GET", .target = "/hello/a"});
  Serve(*chain, {.method = "GET", .target = "/nothing"});
  const std::string trace = ::testing::internal::GetCapturedStderr();
  for (const char* line : {"added route GET /hello/{name} as GetHelloName\n",
                           "no handler for GET /skipped/{name}, route skipped\n",
                           "matched GET /hello/a to GetHelloName\n",
                           "responded 200 as application/json\n", "no route: GET /nothing\n"}) {
    EXPECT_NE(trace.find(line), std::string::npos) << line << " in:\n" << trace;
  }

  // DEBUG is already cleared above; this name is cleared as well, so the new context is built with
  // neither variable set.
  unsetenv("TAVRIX_RUNTIME_DEBUG");
  Fixture quiet;
  EXPECT_FALSE(quiet.context->debug());
}

TEST(RoutingContextConcurrentTest, ManyThreadsShareTheChain) {
  Fixture f;
  HandlerPtr chain = f.context->APIHandler(nullptr);
  constexpr int kThreads = 4;
  constexpr int kRequests = 2000;
  // Threads count mismatches here instead of asserting, which keeps the workers to one atomic and
  // leaves a single check for the end.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those variables go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        // The name is unique to the thread and the round, such as "t2_17", so an answer that
        // belongs to another request cannot pass the comparison.
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        TestResponse ok = Serve(*chain, {.method = "GET", .target = "/hello/" + name});
        if (ok.status != 200 || ok.body != "\"" + name + "\"\n") ++wrong;
        // The path exists for GET alone, so DELETE must give 405 with that method in Allow, not
        // 404. This runs the router's error path alongside the successful one.
        TestResponse missing = Serve(*chain, {.method = "DELETE", .target = "/hello/" + name});
        if (missing.status != 405 || missing.Header("Allow") != "GET") ++wrong;
      }
    });
  }
  // Joining comes before the count is read and before the chain and the fixture are destroyed;
  // destroying a thread that is still joinable would end the program.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tavrix::runtime
