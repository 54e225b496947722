// The default error renderer: writes a whole error response for any error
// value (or none), as JSON {"code":...,"message":...}.
#ifndef TAVRIX_PKG_RUNTIME_ERROR_RENDERER_H_
#define TAVRIX_PKG_RUNTIME_ERROR_RENDERER_H_

#include "pkg/errors/errors.h"
#include "pkg/runtime/http.h"

namespace tavrix::runtime {

// Sets Content-Type application/json, then by kind: an ErrorList renders its
// first member after flattening (500 "Unknown error" when it has none); a
// MethodError adds Allow and answers 405; coded errors answer their code
// (422 for codes of 600 and above); an error without a code answers 500 with
// its own text; no error at all answers 500 "Unknown error". HEAD requests
// get no body. Stateless; safe to call from any thread.
void ServeError(ResponseWriter& w, const Request& r, const errors::Error* err);

}  // namespace tavrix::runtime

#endif  // TAVRIX_PKG_RUNTIME_ERROR_RENDERER_H_
