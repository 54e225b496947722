/*
 * Turns each canned status into a complete response. A handler calls Helper() on its bound
 * parameters and then one of the helper's methods. That method has StatusBody build a body holding
 * just the status text and hands it to a new responder of the matching HTTP code, which is
 * returned as a runtime::Responder. Nothing is shared between calls, and the helpers read nothing
 * from the request.
 */
#include "local/restapi/operations/helpers_gen.h"

#include "local/restapi/operations/get_matches_id_responses.h"
#include "local/restapi/operations/get_matches_responses.h"
#include "local/restapi/operations/get_ping_responses.h"
#include "local/restapi/operations/post_matches_id_action_responses.h"

namespace tavrix::operations {
namespace {

// A status body whose Status is `status` and whose other fields are empty.
template <typename Body>
Body StatusBody(const char* status) {
  // Other fields keep their defaults; a 400 action body thus has StartAtUnixTime 0, which its JSON
  // leaves out.
  Body body;
  body.Status = status;
  return body;
}

}  // namespace

// Token() returns a reference into the record, so it must not be used after the record is gone.
const OptionalString& GetPingParams::Token() const { return Authorization; }
GetPingHelper GetPingParams::Helper() const { return {}; }
const OptionalString& GetMatchesParams::Token() const { return Authorization; }
GetMatchesHelper GetMatchesParams::Helper() const { return {}; }
const OptionalString& GetMatchesIDParams::Token() const { return Authorization; }
GetMatchesIDHelper GetMatchesIDParams::Helper() const { return {}; }
const OptionalString& PostMatchesIDActionParams::Token() const { return Authorization; }
PostMatchesIDActionHelper PostMatchesIDActionParams::Helper() const { return {}; }

runtime::Responder GetPingHelper::OK() const {
  return NewGetPingOK().WithPayload(StatusBody<GetPingOKBody>("OK"));
}
runtime::Responder GetPingHelper::InvalidToken() const {
  return NewGetPingUnauthorized().WithPayload(StatusBody<GetPingUnauthorizedBody>("InvalidToken"));
}

runtime::Responder GetMatchesHelper::InvalidToken() const {
  return NewGetMatchesUnauthorized().WithPayload(
      StatusBody<GetMatchesUnauthorizedBody>("InvalidToken"));
}

runtime::Responder GetMatchesIDHelper::InvalidMatches() const {
  return NewGetMatchesIDBadRequest().WithPayload(
      StatusBody<GetMatchesIDBadRequestBody>("InvalidMatches"));
}
runtime::Responder GetMatchesIDHelper::TooEarly() const {
  return NewGetMatchesIDBadRequest().WithPayload(
      StatusBody<GetMatchesIDBadRequestBody>("TooEarly"));
}
runtime::Responder GetMatchesIDHelper::InvalidToken() const {
  return NewGetMatchesIDUnauthorized().WithPayload(
      StatusBody<GetMatchesIDUnauthorizedBody>("InvalidToken"));
}

// The text must match an entry of the 400 body's status list exactly, including case.
runtime::Responder PostMatchesIDActionHelper::InvalidMatches() const {
  return NewPostMatchesIDActionBadRequest().WithPayload(
      StatusBody<PostMatchesIDActionBadRequestBody>("InvalidMatches"));
}
// Shares code 400 with the answers around it, so a client can tell them apart only by the status
// text.
runtime::Responder PostMatchesIDActionHelper::TooEarly() const {
  return NewPostMatchesIDActionBadRequest().WithPayload(
      StatusBody<PostMatchesIDActionBadRequestBody>("TooEarly"));
}
runtime::Responder PostMatchesIDActionHelper::UnacceptableTime() const {
  return NewPostMatchesIDActionBadRequest().WithPayload(
      StatusBody<PostMatchesIDActionBadRequestBody>("UnacceptableTime"));
}
runtime::Responder PostMatchesIDActionHelper::InvalidToken() const {
  return NewPostMatchesIDActionUnauthorized().WithPayload(
      StatusBody<PostMatchesIDActionUnauthorizedBody>("InvalidToken"));
}

}  // namespace tavrix::operations
