/*
 * Takes the Authorization header from the request; the route is not needed, since this path has no
 * parameters.
 */
#include "local/restapi/operations/get_matches_parameters.h"

#include "pkg/runtime/binding.h"

namespace tavrix::operations {

errors::MaybeError GetMatchesParams::BindRequest(const runtime::Request& r,
                                                 const runtime::RouteMatch& /*route*/) {
  HTTPRequest = &r;
  Authorization = runtime::BindLastHeader(r, "Authorization");
  return std::nullopt;
}

}  // namespace tavrix::operations
