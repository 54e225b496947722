// Routing: method and raw path against the four path templates of the API.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/runtime/router.h"

namespace tavrix::bench {
namespace {

// Times Router::Lookup on a table of four routes. Each case makes one untimed lookup and skips if
// the outcome is not the wanted one, then repeats the same lookup in the loop. The output vectors
// are declared outside the loop, so iterations can reuse their storage.
runtime::Router ApiRouter() {
  runtime::Router router;
  router.Add("GET", "/matches", 0);
  router.Add("GET", "/matches/{id}", 1);
  router.Add("GET", "/ping", 2);
  router.Add("POST", "/matches/{id}/action", 3);
  return router;
}

void BM_Route(benchmark::State& state, std::string_view method, std::string_view path,
              runtime::Router::Outcome want) {
  const runtime::Router router = ApiRouter();
  std::size_t index = 0;
  std::vector<runtime::Router::Param> params;
  std::vector<std::string> allowed;
  if (router.Lookup(method, path, &index, &params, &allowed) != want) {
    state.SkipWithError("unexpected routing outcome");
    return;
  }
  for (auto _ : state) {
    auto outcome = router.Lookup(method, path, &index, &params, &allowed);
    benchmark::DoNotOptimize(outcome);
    benchmark::DoNotOptimize(params.data());
  }
}

using Outcome = runtime::Router::Outcome;
BENCHMARK_CAPTURE(BM_Route, get_ping, "GET", "/ping", Outcome::kMatched);
BENCHMARK_CAPTURE(BM_Route, get_matches_3, "GET", "/matches/3", Outcome::kMatched);
BENCHMARK_CAPTURE(BM_Route, post_action, "POST", "/matches/1/action", Outcome::kMatched);
// %33 is the escaped digit 3, so this is the path /matches/3 in encoded form.
BENCHMARK_CAPTURE(BM_Route, percent_encoded_id, "GET", "/matches/%33", Outcome::kMatched);
// The path fits /matches/{id}, which is registered for GET only, so the outcome differs from that
// of an unknown path.
BENCHMARK_CAPTURE(BM_Route, method_not_allowed, "DELETE", "/matches/3", Outcome::kMethodNotAllowed);
BENCHMARK_CAPTURE(BM_Route, not_found, "GET", "/nothing/here", Outcome::kNotFound);

}  // namespace
}  // namespace tavrix::bench
