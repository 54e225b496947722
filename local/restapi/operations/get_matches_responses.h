// The responders of GET /matches. An absent list payload is written as [].
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_RESPONSES_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_RESPONSES_H_

#include <optional>
#include <vector>

#include "local/restapi/operations/get_matches.h"
#include "pkg/runtime/operation.h"
#include "pkg/runtime/responder.h"

namespace tavrix::operations {

// The 200 payload: entries that may be absent.
using GetMatchesOKBody = std::vector<std::optional<GetMatchesOKBodyItems0>>;

using GetMatchesOK = runtime::PayloadResponder<200, GetMatchesOKBody>;
using GetMatchesUnauthorized = runtime::PayloadResponder<401, GetMatchesUnauthorizedBody>;

inline GetMatchesOK NewGetMatchesOK() { return {}; }
inline GetMatchesUnauthorized NewGetMatchesUnauthorized() { return {}; }

// Every responder fits in a Responder without a heap allocation.
static_assert(sizeof(GetMatchesOK) <= runtime::Responder::kInlineSize);
static_assert(sizeof(GetMatchesUnauthorized) <= runtime::Responder::kInlineSize);

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_RESPONSES_H_
