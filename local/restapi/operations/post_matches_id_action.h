// Body records of POST /matches/{id}/action: the posted actions, the accepted
// actions of the 201 body, and the 400 and 401 status bodies. Records are plain
// values owned by one request; the enumeration lists are filled before main()
// runs and only read afterwards.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_POST_MATCHES_ID_ACTION_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_POST_MATCHES_ID_ACTION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "local/models/action_type.h"
#include "pkg/errors/errors.h"
#include "pkg/json/json.h"
#include "pkg/json/types.h"

namespace tavrix::operations {

// Allowed statuses: "InvalidMatches", "TooEarly", "UnacceptableTime"; and "InvalidToken".
extern const std::vector<std::string> postMatchesIdActionBadRequestBodyTypeStatusPropEnum;
extern const std::vector<std::string> postMatchesIdActionUnauthorizedBodyTypeStatusPropEnum;

// One posted action; every field is required.
struct ActionsItems0 {
  OptionalInt AgentID;      // "agentID": the agent that acts
  OptionalInt Dx;           // "dx"
  OptionalInt Dy;           // "dy"
  models::ActionType Type;  // "type"

  TAVRIX_JSON_RECORD_DECLS(ActionsItems0);
};

// The request body (parameter "request body").
struct PostMatchesIDActionBody {
  OptionalList<ActionsItems0> Actions;  // "actions", required; entries may be absent

  TAVRIX_JSON_RECORD_DECLS(PostMatchesIDActionBody);
};

// One accepted action; every field is required. Composed of two parts
// (agentID, dx, dy, type | turn) that the wire shows as one object.
struct ActionsItems1 {
  OptionalInt AgentID;      // "agentID"
  OptionalInt Dx;           // "dx"
  OptionalInt Dy;           // "dy"
  models::ActionType Type;  // "type"
  OptionalInt Turn;         // "turn": the turn that accepted the action

  TAVRIX_JSON_RECORD_DECLS(ActionsItems1);
  // The two parts written one after the other as one flat object.
  errors::MaybeError MarshalJSON(std::string* out) const;
  // Reads the whole text as the first part, copies its fields, then reads it again as
  // the second part and copies those; a failure there leaves the first part's fields set.
  errors::MaybeError UnmarshalJSON(std::string_view data);
};

// The 201 body.
struct PostMatchesIDActionCreatedBody {
  OptionalList<ActionsItems1> Actions;  // "actions", required

  TAVRIX_JSON_RECORD_DECLS(PostMatchesIDActionCreatedBody);
};

// The 400 body; "startAtUnixTime" is left out of the JSON when 0.
struct PostMatchesIDActionBadRequestBody {
  int64_t StartAtUnixTime = 0;  // "startAtUnixTime", not required
  OptionalString
      Status;  // "status", required, one of postMatchesIdActionBadRequestBodyTypeStatusPropEnum

  TAVRIX_JSON_RECORD_DECLS(PostMatchesIDActionBadRequestBody);
};

// The 401 body.
struct PostMatchesIDActionUnauthorizedBody {
  OptionalString
      Status;  // "status", required, one of postMatchesIdActionUnauthorizedBodyTypeStatusPropEnum

  TAVRIX_JSON_RECORD_DECLS(PostMatchesIDActionUnauthorizedBody);
};

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_POST_MATCHES_ID_ACTION_H_
