// Body records of GET /matches. Records are plain values owned by one request;
// the enumeration list is filled before main() runs and only read afterwards.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/json/json.h"
#include "pkg/json/types.h"

namespace tavrix::operations {

// Allowed statuses of the 401 body: "InvalidToken".
extern const std::vector<std::string> getMatchesUnauthorizedBodyTypeStatusPropEnum;

// One entry of the 200 array; every field is required.
struct GetMatchesOKBodyItems0 {
  OptionalInt ID;              // "id"
  OptionalInt IntervalMillis;  // "intervalMillis": time between two turns
  OptionalString MatchTo;      // "matchTo": name of the opponent
  OptionalInt TeamID;          // "teamID": the caller's team in this match
  OptionalInt TurnMillis;      // "turnMillis": time of one turn
  OptionalInt Turns;           // "turns": number of turns

  TAVRIX_JSON_RECORD_DECLS(GetMatchesOKBodyItems0);
};

// The 401 body.
struct GetMatchesUnauthorizedBody {
  OptionalString Status;  // "status", required, one of getMatchesUnauthorizedBodyTypeStatusPropEnum

  TAVRIX_JSON_RECORD_DECLS(GetMatchesUnauthorizedBody);
};

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_MATCHES_H_
