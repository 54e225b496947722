// The helper records of the four operations: each builds its operation's
// canned status answers (a new responder with a new body whose status is the
// helper operation's name). Helpers have no fields and are free to copy.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_HELPERS_GEN_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_HELPERS_GEN_H_

#include "local/restapi/operations/get_matches_id_parameters.h"
#include "local/restapi/operations/get_matches_parameters.h"
#include "local/restapi/operations/get_ping_parameters.h"
#include "local/restapi/operations/post_matches_id_action_parameters.h"
#include "pkg/runtime/responder.h"

namespace tavrix::operations {

struct GetPingHelper {
  runtime::Responder OK() const;            // 200 {"status":"OK"}
  runtime::Responder InvalidToken() const;  // 401 {"status":"InvalidToken"}
};

struct GetMatchesHelper {
  runtime::Responder InvalidToken() const;  // 401 {"status":"InvalidToken"}
};

struct GetMatchesIDHelper {
  runtime::Responder InvalidMatches() const;  // 400 {"status":"InvalidMatches"}
  runtime::Responder TooEarly() const;        // 400 {"status":"TooEarly"}, no start time
  runtime::Responder InvalidToken() const;    // 401 {"status":"InvalidToken"}
};

struct PostMatchesIDActionHelper {
  runtime::Responder InvalidMatches() const;    // 400 {"status":"InvalidMatches"}
  runtime::Responder TooEarly() const;          // 400 {"status":"TooEarly"}
  runtime::Responder UnacceptableTime() const;  // 400 {"status":"UnacceptableTime"}
  runtime::Responder InvalidToken() const;      // 401 {"status":"InvalidToken"}
};

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_HELPERS_GEN_H_
