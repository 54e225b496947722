// The bound parameters of GET /ping.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_PING_PARAMETERS_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_PING_PARAMETERS_H_

#include <memory>

#include "local/restapi/operations/get_ping.h"
#include "local/restapi/operations/handlers.h"
#include "pkg/errors/errors.h"
#include "pkg/json/types.h"
#include "pkg/runtime/http.h"
#include "pkg/runtime/operation.h"
#include "pkg/runtime/route.h"

namespace tavrix::operations {

struct GetPingHelper;

// A fresh, empty record for every request, handed whole to the handler.
struct GetPingParams {
  const runtime::Request* HTTPRequest = nullptr;  // the request being served
  OptionalString Authorization;  // last Authorization header value; absent when missing or empty

  // Binds the Authorization header; never fails.
  errors::MaybeError BindRequest(const runtime::Request& r, const runtime::RouteMatch& route);

  // The bound Authorization value, the access token the handler checks.
  const OptionalString& Token() const;
  GetPingHelper Helper() const;
};

inline std::shared_ptr<GetPing> NewGetPing(runtime::RoutingContext* context,
                                           std::shared_ptr<const GetPingHandler> handler) {
  return runtime::NewOperation<GetPingParams>(context, std::move(handler));
}

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_PING_PARAMETERS_H_
