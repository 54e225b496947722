// A whole request through the service handler, as a connection hands it over:
// cross-origin middleware, document endpoints, router, binding, handler and
// JSON writing. No sockets: the transport's share is measured by bench/run.
#include <benchmark/benchmark.h>

#include <string_view>

#include "bench/micro/fixtures.h"
#include "pkg/runtime/http.h"

namespace tavrix::bench {
namespace {

void BM_Serve(benchmark::State& state, std::string_view method, std::string_view target,
              std::string_view body, int want_status, std::string_view want_body) {
  const runtime::Handler& handler = ServiceHandler();
  const runtime::HeaderField with_body[] = {
      {"Host", "127.0.0.1"}, {"Authorization", kToken}, {"Content-Type", "application/json"}};
  const runtime::HeaderField without_body[] = {{"Host", "127.0.0.1"}, {"Authorization", kToken}};
  runtime::ResponseWriter w;
  auto serve = [&] {
    runtime::Request r;
    r.method = method;
    r.target = target;
    if (body.empty()) {
      r.headers = without_body;
    } else {
      r.headers = with_body;
      r.has_body = true;
      r.body = body;
    }
    w.Reset();
    handler.ServeHTTP(w, r);
  };
  serve();
  const std::string* allow_origin = w.GetHeader("Access-Control-Allow-Origin");
  if (w.status() != want_status || w.body() != want_body || allow_origin == nullptr ||
      *allow_origin != "*") {
    state.SkipWithError("the answer differs from the expected bytes");
    return;
  }
  for (auto _ : state) {
    serve();
    benchmark::DoNotOptimize(w.body().data());
  }
}

BENCHMARK_CAPTURE(BM_Serve, get_ping, "GET", "/ping", "", 200, kPingAnswer);
BENCHMARK_CAPTURE(BM_Serve, get_matches_3, "GET", "/matches/3", "", 200, kMatch3Answer);
BENCHMARK_CAPTURE(BM_Serve, post_action, "POST", "/matches/1/action", kActionBody, 201,
                  kActionAnswer);

}  // namespace
}  // namespace tavrix::bench
