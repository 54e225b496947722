/*
 * Binds header, id and body of a posted action into one record. Failures are gathered instead of
 * ending the work at the first, so the client sees them together; the body is stored only if none
 * occurred.
 */
#include "local/restapi/operations/post_matches_id_action_parameters.h"

#include <utility>
#include <vector>

#include "pkg/json/json.h"
#include "pkg/runtime/binding.h"

namespace tavrix::operations {

errors::MaybeError PostMatchesIDActionParams::BindRequest(const runtime::Request& r,
                                                          const runtime::RouteMatch& route) {
  std::vector<errors::Error> collected;
  HTTPRequest = &r;
  Authorization = runtime::BindLastHeader(r, "Authorization");

  const std::string* id = route.LastParam("id");
  // A missing id is converted as empty text, so it fails like any other malformed number.
  if (errors::MaybeError err = bindID(id != nullptr ? *id : std::string_view(), route.Formats())) {
    collected.push_back(std::move(*err));
  }

  if (!r.has_body) {
    collected.push_back(errors::Required("requestBody", "body"));
  } else if (route.consumer == nullptr) {
    // A missing consumer is reported as 500 because the client did not cause it.
    collected.push_back(errors::StatusError{500, "no consumer chosen for the request body"});
  } else {
    // Read into a local so that a partly filled body never reaches RequestBody.
    PostMatchesIDActionBody body;
    json::ReadResult read = route.consumer->Consume(r.body, json::TargetRef(body));
    switch (read.status) {
      case json::ReadResult::Status::kEmpty:
        collected.push_back(errors::Required("requestBody", "body"));
        break;
      case json::ReadResult::Status::kError:
        collected.push_back(errors::NewParseError("requestBody", "body", "", read.reason));
        break;
      case json::ReadResult::Status::kOk:
        if (errors::MaybeError err = body.Validate(route.Formats())) {
          collected.push_back(std::move(*err));
        }
        // Also tests for an earlier id error: id "x" with a valid body leaves RequestBody empty.
        if (collected.empty()) RequestBody = std::move(body);
        break;
    }
  }

  if (collected.empty()) return std::nullopt;
  return errors::CompositeValidationError(std::move(collected));
}

errors::MaybeError PostMatchesIDActionParams::bindID(std::string_view raw,
                                                     const runtime::FormatRegistry& /*formats*/) {
  return runtime::BindInt64("id", "path", raw, &ID);
}

}  // namespace tavrix::operations
