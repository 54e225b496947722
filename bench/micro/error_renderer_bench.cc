// The error renderer: the JSON error answers of routing and binding failures.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/runtime/error_renderer.h"
#include "pkg/runtime/http.h"

namespace tavrix::bench {
namespace {

// Times ServeError on ready-made errors for one fixed GET request. An untimed call first checks
// the status and that a body was written, and a mismatch skips the case. The loop then reuses one
// writer, which is reset before each call so that every answer starts afresh.
void BM_ServeError(benchmark::State& state, const errors::Error& err, int want_status) {
  const runtime::HeaderField headers[] = {{"Accept", "application/json"}};
  runtime::Request r;
  r.method = "GET";
  r.target = "/matches/x";
  r.headers = headers;
  runtime::ResponseWriter w;
  runtime::ServeError(w, r, &err);
  if (w.status() != want_status || w.body().empty()) {
    state.SkipWithError("unexpected error answer");
    return;
  }
  for (auto _ : state) {
    w.Reset();
    runtime::ServeError(w, r, &err);
    benchmark::DoNotOptimize(w.body().data());
  }
}

const errors::Error kNotFound = errors::NotFound("/nothing/here");
const errors::Error kMethod = errors::MethodNotAllowed("DELETE", {"GET"});
const errors::Error kInvalidId =
    errors::CompositeValidationError({errors::InvalidType("id", "path", "int64", "x")});
// The missing field sits two composites deep, so the answer's 422 has to come out of a list within
// a list.
const errors::Error kNestedRequired = errors::CompositeValidationError(
    {errors::CompositeValidationError({errors::Required("dx", "body")})});

// The captured arguments are named inside a captureless lambda, which is why the errors are
// namespace constants and not locals.
BENCHMARK_CAPTURE(BM_ServeError, not_found_404, kNotFound, 404);
BENCHMARK_CAPTURE(BM_ServeError, method_not_allowed_405, kMethod, 405);
BENCHMARK_CAPTURE(BM_ServeError, invalid_id_422, kInvalidId, 422);
BENCHMARK_CAPTURE(BM_ServeError, nested_required_422, kNestedRequired, 422);

}  // namespace
}  // namespace tavrix::bench
