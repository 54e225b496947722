// The bound parameters of GET /matches/{id}.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_ID_PARAMETERS_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_ID_PARAMETERS_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "local/restapi/operations/get_matches_id.h"
#include "local/restapi/operations/handlers.h"
#include "pkg/errors/errors.h"
#include "pkg/json/types.h"
#include "pkg/runtime/formats.h"
#include "pkg/runtime/http.h"
#include "pkg/runtime/operation.h"
#include "pkg/runtime/route.h"

namespace tavrix::operations {

struct GetMatchesIDHelper;

// A fresh, empty record for every request, handed whole to the handler.
struct GetMatchesIDParams {
  const runtime::Request* HTTPRequest = nullptr;  // the request being served
  OptionalString Authorization;  // last Authorization header value; absent when missing or empty
  int64_t ID = 0;                // the path parameter "id"

  // Binds the Authorization header and the id; an id that is not a base-10
  // 64-bit integer gives an ErrorList holding its 601 failure.
  errors::MaybeError BindRequest(const runtime::Request& r, const runtime::RouteMatch& route);

  // Converts `raw` (the last value of "id") into ID: an optional sign and
  // decimal digits, leading zeros allowed, within the signed 64-bit range.
  errors::MaybeError bindID(std::string_view raw, const runtime::FormatRegistry& formats);

  // The bound Authorization value, the access token the handler checks.
  const OptionalString& Token() const;
  GetMatchesIDHelper Helper() const;
};

inline std::shared_ptr<GetMatchesID> NewGetMatchesID(
    runtime::RoutingContext* context, std::shared_ptr<const GetMatchesIDHandler> handler) {
  return runtime::NewOperation<GetMatchesIDParams>(context, std::move(handler));
}

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_ID_PARAMETERS_H_
