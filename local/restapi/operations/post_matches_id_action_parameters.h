// The bound parameters of POST /matches/{id}/action.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_POST_MATCHES_ID_ACTION_PARAMETERS_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_POST_MATCHES_ID_ACTION_PARAMETERS_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "local/restapi/operations/handlers.h"
#include "local/restapi/operations/post_matches_id_action.h"
#include "pkg/errors/errors.h"
#include "pkg/json/types.h"
#include "pkg/runtime/formats.h"
#include "pkg/runtime/http.h"
#include "pkg/runtime/operation.h"
#include "pkg/runtime/route.h"

namespace tavrix::operations {

struct PostMatchesIDActionHelper;

// A fresh, empty record for every request, handed whole to the handler.
struct PostMatchesIDActionParams {
  const runtime::Request* HTTPRequest = nullptr;  // the request being served
  OptionalString Authorization;  // last Authorization header value; absent when missing or empty
  int64_t ID = 0;                // the path parameter "id"
  // The body parameter "request body"; filled only when binding succeeded as
  // a whole.
  PostMatchesIDActionBody RequestBody;

  // Binds the Authorization header, the id and the body (read by the route's
  // consumer, then validated), collecting every failure in that order into
  // one ErrorList.
  errors::MaybeError BindRequest(const runtime::Request& r, const runtime::RouteMatch& route);

  // As GetMatchesIDParams::bindID.
  errors::MaybeError bindID(std::string_view raw, const runtime::FormatRegistry& formats);

  // The bound Authorization value, the access token the handler checks.
  const OptionalString& Token() const;
  PostMatchesIDActionHelper Helper() const;
};

inline std::shared_ptr<PostMatchesIDAction> NewPostMatchesIDAction(
    runtime::RoutingContext* context, std::shared_ptr<const PostMatchesIDActionHandler> handler) {
  return runtime::NewOperation<PostMatchesIDActionParams>(context, std::move(handler));
}

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_POST_MATCHES_ID_ACTION_PARAMETERS_H_
