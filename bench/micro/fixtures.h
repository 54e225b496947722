// Shared inputs of the microbenchmarks: the expected answers (the same bytes
// bench/run checks on the wire), the service handler built once as the
// program builds it, and a bench-side builder of the match-3 state record.
#ifndef TAVRIX_BENCH_MICRO_FIXTURES_H_
#define TAVRIX_BENCH_MICRO_FIXTURES_H_

#include <string_view>

#include "local/restapi/operations/get_matches_id.h"
#include "pkg/runtime/http.h"

namespace tavrix::bench {

inline constexpr std::string_view kToken = "kite47_demo_passcode_x";

// POST /matches/1/action: agent 2 moves (1, -1), agent 3 stays.
inline constexpr std::string_view kActionBody =
    R"({"actions":[{"agentID":2,"dx":1,"dy":-1,"type":"move"},{"agentID":3,"dx":0,"dy":0,"type":"stay"}]})";

inline constexpr std::string_view kActionAnswer =
    "{\"actions\":[{\"agentID\":2,\"dx\":1,\"dy\":-1,\"type\":\"move\",\"turn\":1},"
    "{\"agentID\":3,\"dx\":0,\"dy\":0,\"type\":\"stay\",\"turn\":1}]}\n";

inline constexpr std::string_view kPingAnswer = "{\"status\":\"OK\"}\n";

// The 200 body of GET /matches/3, as the responder writes it.
extern const std::string_view kMatch3Answer;

// The whole service handler (cross-origin middleware, document endpoints,
// router, operations), built once from the embedded API document.
const runtime::Handler& ServiceHandler();

// The match-3 state built record by record from its fixture tables.
operations::GetMatchesIDOKBody BuildMatch3State();

}  // namespace tavrix::bench

#endif  // TAVRIX_BENCH_MICRO_FIXTURES_H_
