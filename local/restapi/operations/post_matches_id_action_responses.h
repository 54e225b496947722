// The responders of POST /matches/{id}/action.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_POST_MATCHES_ID_ACTION_RESPONSES_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_POST_MATCHES_ID_ACTION_RESPONSES_H_

#include "local/restapi/operations/post_matches_id_action.h"
#include "pkg/runtime/operation.h"
#include "pkg/runtime/responder.h"

namespace tavrix::operations {

using PostMatchesIDActionCreated = runtime::PayloadResponder<201, PostMatchesIDActionCreatedBody>;
using PostMatchesIDActionBadRequest =
    runtime::PayloadResponder<400, PostMatchesIDActionBadRequestBody>;
using PostMatchesIDActionUnauthorized =
    runtime::PayloadResponder<401, PostMatchesIDActionUnauthorizedBody>;

// Starts with an empty payload; the caller adds the body through WithPayload, as the helpers do
// for 400 and 401.
inline PostMatchesIDActionCreated NewPostMatchesIDActionCreated() { return {}; }
// Shared by the three 400 answers, which differ only in the status text of their payload.
inline PostMatchesIDActionBadRequest NewPostMatchesIDActionBadRequest() { return {}; }
inline PostMatchesIDActionUnauthorized NewPostMatchesIDActionUnauthorized() { return {}; }

// Every responder fits in a Responder without a heap allocation.
static_assert(sizeof(PostMatchesIDActionCreated) <= runtime::Responder::kInlineSize);
// This body holds an int64 beside its status, so it is larger than the 401 body. Adding a field
// can break this check at compile time.
static_assert(sizeof(PostMatchesIDActionBadRequest) <= runtime::Responder::kInlineSize);
static_assert(sizeof(PostMatchesIDActionUnauthorized) <= runtime::Responder::kInlineSize);

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_POST_MATCHES_ID_ACTION_RESPONSES_H_
