/*
 * Fills the GET /ping record from the request without using the route.
 */
#include "local/restapi/operations/get_ping_parameters.h"

#include "pkg/runtime/binding.h"

namespace tavrix::operations {

errors::MaybeError GetPingParams::BindRequest(const runtime::Request& r,
                                              const runtime::RouteMatch& /*route*/) {
  // Only the address is kept, so the request must outlive the record.
  HTTPRequest = &r;
  Authorization = runtime::BindLastHeader(r, "Authorization");
  return std::nullopt;
}

}  // namespace tavrix::operations
