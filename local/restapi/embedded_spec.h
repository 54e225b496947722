// The API document this server carries: an OpenAPI 2.0 document in JSON,
// kept as readable text in swagger.json beside this header and compiled into
// the program byte for byte.
//
// Both views are constant-initialized and never change, so any thread may
// read them at any time, also during static initialization of other files.
#ifndef TAVRIX_LOCAL_RESTAPI_EMBEDDED_SPEC_H_
#define TAVRIX_LOCAL_RESTAPI_EMBEDDED_SPEC_H_

#include <string_view>

namespace tavrix::restapi {

// The document as written: served unchanged at "/swagger.json".
extern const std::string_view SwaggerJSON;

// The flattened document used for routing and validation. This document has
// no references to other files and nothing to flatten, so it is the same
// text: byte-identical to SwaggerJSON.
extern const std::string_view FlatSwaggerJSON;

}  // namespace tavrix::restapi

#endif  // TAVRIX_LOCAL_RESTAPI_EMBEDDED_SPEC_H_
