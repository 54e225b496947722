// Binding of a typical action body: reading the JSON into the request record,
// and validating the record.
#include <benchmark/benchmark.h>

#include "bench/micro/fixtures.h"
#include "local/restapi/operations/post_matches_id_action.h"
#include "pkg/json/json.h"
#include "pkg/runtime/formats.h"

namespace tavrix::bench {
namespace {

// Times three things on kActionBody: the read alone, the validation alone, and the two together.
// All three skip with an error when the input does not read or does not validate, since a time
// taken on a failure path would mean nothing. The two benchmarks that read create a fresh record
// in every iteration, while the validating one fills a single record before its loop and reuses
// it.
void BM_ActionBodyRead(benchmark::State& state) {
  for (auto _ : state) {
    operations::PostMatchesIDActionBody body;
    json::ReadResult result = json::TargetRef(body).ReadFrom(kActionBody);
    if (!result.ok()) {
      state.SkipWithError("the action body did not read");
      return;
    }
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_ActionBodyRead);

void BM_ActionBodyValidate(benchmark::State& state) {
  const runtime::FormatRegistry formats = runtime::FormatRegistry::Default();
  operations::PostMatchesIDActionBody body;
  // Validate's result tests true on failure, and the short circuit keeps a body that did not read
  // from being validated.
  if (!json::TargetRef(body).ReadFrom(kActionBody).ok() || body.Validate(formats)) {
    state.SkipWithError("the action body is not valid");
    return;
  }
  for (auto _ : state) {
    auto err = body.Validate(formats);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_ActionBodyValidate);

void BM_ActionBodyReadAndValidate(benchmark::State& state) {
  const runtime::FormatRegistry formats = runtime::FormatRegistry::Default();
  for (auto _ : state) {
    operations::PostMatchesIDActionBody body;
    if (!json::TargetRef(body).ReadFrom(kActionBody).ok() || body.Validate(formats)) {
      state.SkipWithError("the action body is not valid");
      return;
    }
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_ActionBodyReadAndValidate);

}  // namespace
}  // namespace tavrix::bench
