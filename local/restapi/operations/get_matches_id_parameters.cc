/*
 * Fills the parameters of GET /matches/{id}: the header is taken first and cannot fail the
 * binding, then the id is converted, and its failure is returned inside a composite error.
 */
#include "local/restapi/operations/get_matches_id_parameters.h"

#include <utility>
#include <vector>

#include "pkg/runtime/binding.h"

namespace tavrix::operations {

errors::MaybeError GetMatchesIDParams::BindRequest(const runtime::Request& r,
                                                   const runtime::RouteMatch& route) {
  HTTPRequest = &r;
  Authorization = runtime::BindLastHeader(r, "Authorization");
  const std::string* id = route.LastParam("id");
  // A missing id is passed on as empty text, so it fails like any other non-number instead of
  // leaving ID at 0.
  if (errors::MaybeError err = bindID(id != nullptr ? *id : std::string_view(), route.Formats())) {
    std::vector<errors::Error> collected;
    collected.push_back(std::move(*err));
    return errors::CompositeValidationError(std::move(collected));
  }
  return std::nullopt;
}

errors::MaybeError GetMatchesIDParams::bindID(std::string_view raw,
                                              const runtime::FormatRegistry& /*formats*/) {
  return runtime::BindInt64("id", "path", raw, &ID);
}

}  // namespace tavrix::operations
