// The service configuration of the practice server: installs the error
// renderer, the JSON reader and writer, the access token and the four
// operation handlers with their fixtures, and wraps the API handler in the
// cross-origin middleware.
#ifndef TAVRIX_LOCAL_RESTAPI_CONFIGURE_TAVRIX_H_
#define TAVRIX_LOCAL_RESTAPI_CONFIGURE_TAVRIX_H_

#include "local/restapi/operations/tavrix_api.h"
#include "pkg/runtime/http.h"

namespace tavrix::restapi {

// Configures `api` and returns the handler to serve on every listener. Reads
// TAVRIX30_TOKEN once (an unset or empty value means the example token).
// Called once during start-up, before any listener opens.
runtime::HandlerPtr configureAPI(operations::TavrixAPI& api);

// The stage around the operation executor: passes `handler` through.
runtime::HandlerPtr setupMiddlewares(runtime::HandlerPtr handler);

// The stage around everything: the cross-origin middleware around `handler`.
runtime::HandlerPtr setupGlobalMiddleware(runtime::HandlerPtr handler);

}  // namespace tavrix::restapi

#endif  // TAVRIX_LOCAL_RESTAPI_CONFIGURE_TAVRIX_H_
