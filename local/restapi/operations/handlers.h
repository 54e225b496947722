// The names of the four operations' handler interfaces, function adapters and
// wrappers, as aliases of the runtime's operation family. The parameters
// records are declared here and defined in the *_parameters.h headers.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_HANDLERS_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_HANDLERS_H_

#include "pkg/runtime/operation_fwd.h"

namespace tavrix::operations {

struct GetPingParams;
struct GetMatchesParams;
struct GetMatchesIDParams;
struct PostMatchesIDActionParams;

using GetPingHandler = runtime::OperationHandler<GetPingParams>;
using GetPingHandlerFunc = runtime::HandlerFunc<GetPingParams>;
using GetPing = runtime::Operation<GetPingParams>;

using GetMatchesHandler = runtime::OperationHandler<GetMatchesParams>;
using GetMatchesHandlerFunc = runtime::HandlerFunc<GetMatchesParams>;
using GetMatches = runtime::Operation<GetMatchesParams>;

using GetMatchesIDHandler = runtime::OperationHandler<GetMatchesIDParams>;
using GetMatchesIDHandlerFunc = runtime::HandlerFunc<GetMatchesIDParams>;
using GetMatchesID = runtime::Operation<GetMatchesIDParams>;

using PostMatchesIDActionHandler = runtime::OperationHandler<PostMatchesIDActionParams>;
using PostMatchesIDActionHandlerFunc = runtime::HandlerFunc<PostMatchesIDActionParams>;
using PostMatchesIDAction = runtime::Operation<PostMatchesIDActionParams>;

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_HANDLERS_H_
