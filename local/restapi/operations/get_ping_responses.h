// The responders of GET /ping.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_PING_RESPONSES_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_PING_RESPONSES_H_

#include "local/restapi/operations/get_ping.h"
#include "pkg/runtime/operation.h"
#include "pkg/runtime/responder.h"

namespace tavrix::operations {

using GetPingOK = runtime::PayloadResponder<200, GetPingOKBody>;
using GetPingUnauthorized = runtime::PayloadResponder<401, GetPingUnauthorizedBody>;

inline GetPingOK NewGetPingOK() { return {}; }
inline GetPingUnauthorized NewGetPingUnauthorized() { return {}; }

// Every responder fits in a Responder without a heap allocation.
static_assert(sizeof(GetPingOK) <= runtime::Responder::kInlineSize);
static_assert(sizeof(GetPingUnauthorized) <= runtime::Responder::kInlineSize);

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_PING_RESPONSES_H_
