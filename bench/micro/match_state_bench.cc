// The match-3 state: building its record from the fixture tables, and writing
// it as the JSON producer does (compact, no HTML escapes, one line feed).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/micro/fixtures.h"
#include "pkg/json/json.h"
#include "pkg/json/writer.h"

namespace tavrix::bench {
namespace {

// Times building the match-3 record, writing it, and both in one step. The two benchmarks that
// write first compare an untimed result with kMatch3Answer and skip on any difference. Their loops
// pass the same string to WriteAnswer, which clears it before appending, so its storage can serve
// again.
void WriteAnswer(const operations::GetMatchesIDOKBody& state, std::string& out) {
  out.clear();
  json::Writer w(out, /*escape_html=*/false);
  json::ValueRef(state).WriteTo(w);
  out.push_back('\n');
}

bool WritesExpectedBytes() {
  std::string out;
  WriteAnswer(BuildMatch3State(), out);
  return out == kMatch3Answer;
}

void BM_Match3Build(benchmark::State& state) {
  for (auto _ : state) {
    operations::GetMatchesIDOKBody body = BuildMatch3State();
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_Match3Build);

void BM_Match3Write(benchmark::State& state) {
  if (!WritesExpectedBytes()) {
    state.SkipWithError("the match-3 state is not written as expected");
    return;
  }
  const operations::GetMatchesIDOKBody body = BuildMatch3State();
  std::string out;
  for (auto _ : state) {
    WriteAnswer(body, out);
    benchmark::DoNotOptimize(out.data());
  }
  // The check above showed that one iteration writes exactly kMatch3Answer, so its size times the
  // iterations is the total.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kMatch3Answer.size()));
}
BENCHMARK(BM_Match3Write);

void BM_Match3BuildAndWrite(benchmark::State& state) {
  if (!WritesExpectedBytes()) {
    state.SkipWithError("the match-3 state is not written as expected");
    return;
  }
  std::string out;
  for (auto _ : state) {
    // The temporary record is destroyed at the end of this statement, so its destruction is timed
    // too.
    WriteAnswer(BuildMatch3State(), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Match3BuildAndWrite);

}  // namespace
}  // namespace tavrix::bench
