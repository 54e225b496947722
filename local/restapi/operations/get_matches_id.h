// Body records of GET /matches/{id}: the match state with its action history,
// teams and agents, and the 400 and 401 status bodies. Records are plain
// values owned by one request; the enumeration lists are filled before main()
// runs and only read afterwards.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_ID_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_ID_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "local/models/action_type.h"
#include "pkg/errors/errors.h"
#include "pkg/json/json.h"
#include "pkg/json/types.h"

namespace tavrix::operations {

// Allowed outcomes of a history entry: -1, 0, 1.
extern const std::vector<double> actionsItems2TypeApplyPropEnum;
// Allowed statuses: "InvalidMatches", "TooEarly"; and "InvalidToken".
extern const std::vector<std::string> getMatchesIdBadRequestBodyTypeStatusPropEnum;
extern const std::vector<std::string> getMatchesIdUnauthorizedBodyTypeStatusPropEnum;

// One entry of the action history; every field is required. Composed of two
// parts (agentID, dx, dy, type | apply, turn) that the wire shows as one object.
struct ActionsItems2 {
  OptionalInt AgentID;      // "agentID"
  OptionalInt Dx;           // "dx"
  OptionalInt Dy;           // "dy"
  models::ActionType Type;  // "type"
  OptionalNumber Apply;     // "apply": -1 invalid, 0 conflicted, 1 carried out
  OptionalInt Turn;         // "turn": the turn in which the action was taken

  TAVRIX_JSON_RECORD_DECLS(ActionsItems2);
  // The two parts written one after the other as one flat object.
  errors::MaybeError MarshalJSON(std::string* out) const;
  // Reads the whole text as the first part, copies its fields, then reads it again as
  // the second part and copies those; a failure there leaves the first part's fields set.
  errors::MaybeError UnmarshalJSON(std::string_view data);
};

// One agent of a team; every field is required.
struct TeamsItems0AgentsItems0 {
  OptionalInt AgentID;  // "agentID"
  OptionalInt X;        // "x"
  OptionalInt Y;        // "y"

  TAVRIX_JSON_RECORD_DECLS(TeamsItems0AgentsItems0);
};

// One team; every field is required.
struct TeamsItems0 {
  OptionalList<TeamsItems0AgentsItems0> Agents;  // "agents"
  OptionalInt AreaPoint;                         // "areaPoint"
  OptionalInt TeamID;                            // "teamID"
  OptionalInt TilePoint;                         // "tilePoint"

  TAVRIX_JSON_RECORD_DECLS(TeamsItems0);
};

// The 200 body: the state of one match; every field is required.
struct GetMatchesIDOKBody {
  OptionalList<ActionsItems2> Actions;  // "actions": history of all agents' actions
  OptionalInt Height;                   // "height"
  NumberGrid Points;                    // "points": point value of each cell
  OptionalInt StartedAtUnixTime;        // "startedAtUnixTime"
  OptionalList<TeamsItems0> Teams;      // "teams"
  NumberGrid Tiled;                     // "tiled": 0 or the owner of each cell
  OptionalInt Turn;                     // "turn": the turn this state shows
  OptionalInt Width;                    // "width"

  TAVRIX_JSON_RECORD_DECLS(GetMatchesIDOKBody);
};

// The 400 body; "startAtUnixTime" is left out of the JSON when 0.
struct GetMatchesIDBadRequestBody {
  int64_t StartAtUnixTime = 0;  // "startAtUnixTime", not required
  OptionalString Status;  // "status", required, one of getMatchesIdBadRequestBodyTypeStatusPropEnum

  TAVRIX_JSON_RECORD_DECLS(GetMatchesIDBadRequestBody);
};

// The 401 body.
struct GetMatchesIDUnauthorizedBody {
  OptionalString
      Status;  // "status", required, one of getMatchesIdUnauthorizedBodyTypeStatusPropEnum

  TAVRIX_JSON_RECORD_DECLS(GetMatchesIDUnauthorizedBody);
};

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_ID_H_
