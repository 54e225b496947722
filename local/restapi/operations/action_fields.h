// The field table of a posted action ("agentID", "dx", "dy", "type"), shared
// by the records that hold one: the posted action itself (ActionsItems0) and
// the first part of the accepted action (ActionsItems1) and of the history
// entry (ActionsItems2). Included only by the records' .cc files.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_ACTION_FIELDS_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_ACTION_FIELDS_H_

#include "pkg/json/record.h"

namespace tavrix::operations {

// "type" is not flagged required: ActionType's own Validate reports it.
template <typename R>
inline constexpr auto kActionFields =
    json::MakeTable("", json::Field{"agentID", &R::AgentID, json::kRequired},
                    json::Field{"dx", &R::Dx, json::kRequired},
                    json::Field{"dy", &R::Dy, json::kRequired}, json::Field{"type", &R::Type});

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_ACTION_FIELDS_H_
