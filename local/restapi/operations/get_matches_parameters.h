// The bound parameters of GET /matches.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_PARAMETERS_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_PARAMETERS_H_

#include <memory>

#include "local/restapi/operations/get_matches.h"
#include "local/restapi/operations/handlers.h"
#include "pkg/errors/errors.h"
#include "pkg/json/types.h"
#include "pkg/runtime/http.h"
#include "pkg/runtime/operation.h"
#include "pkg/runtime/route.h"

namespace tavrix::operations {

struct GetMatchesHelper;

// A fresh, empty record for every request, handed whole to the handler.
struct GetMatchesParams {
  const runtime::Request* HTTPRequest = nullptr;  // the request being served
  OptionalString Authorization;  // last Authorization header value; absent when missing or empty

  // Binds the Authorization header; never fails.
  errors::MaybeError BindRequest(const runtime::Request& r, const runtime::RouteMatch& route);

  // The bound Authorization value, the access token the handler checks.
  const OptionalString& Token() const;
  GetMatchesHelper Helper() const;
};

inline std::shared_ptr<GetMatches> NewGetMatches(runtime::RoutingContext* context,
                                                 std::shared_ptr<const GetMatchesHandler> handler) {
  return runtime::NewOperation<GetMatchesParams>(context, std::move(handler));
}

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_PARAMETERS_H_
