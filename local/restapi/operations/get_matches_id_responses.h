// The responders of GET /matches/{id}.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_ID_RESPONSES_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_ID_RESPONSES_H_

#include "local/restapi/operations/get_matches_id.h"
#include "pkg/runtime/operation.h"
#include "pkg/runtime/responder.h"

namespace tavrix::operations {

using GetMatchesIDOK = runtime::PayloadResponder<200, GetMatchesIDOKBody>;
using GetMatchesIDBadRequest = runtime::PayloadResponder<400, GetMatchesIDBadRequestBody>;
using GetMatchesIDUnauthorized = runtime::PayloadResponder<401, GetMatchesIDUnauthorizedBody>;

// The status code is part of the type, so the caller has only the payload to fill in, including
// all of its required fields.
inline GetMatchesIDOK NewGetMatchesIDOK() { return {}; }
// StartAtUnixTime begins at 0 and is therefore left out of the JSON unless the caller sets it.
inline GetMatchesIDBadRequest NewGetMatchesIDBadRequest() { return {}; }
// The body begins without a status, which is required; "InvalidToken" is the one allowed value.
inline GetMatchesIDUnauthorized NewGetMatchesIDUnauthorized() { return {}; }

// Every responder fits in a Responder without a heap allocation.
static_assert(sizeof(GetMatchesIDOK) <= runtime::Responder::kInlineSize);
// Adding members to the 400 body can make this fail at compile time.
static_assert(sizeof(GetMatchesIDBadRequest) <= runtime::Responder::kInlineSize);
static_assert(sizeof(GetMatchesIDUnauthorized) <= runtime::Responder::kInlineSize);

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_ID_RESPONSES_H_
