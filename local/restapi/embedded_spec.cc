#include "local/restapi/embedded_spec.h"

namespace tavrix::restapi {
namespace {

// The bytes of swagger.json as one string literal of \x escapes, written by
// the build (see embedded_spec.cmake), so that no character set conversion
// or line-ending translation can touch them.
constexpr char kDocument[] =
#include "local/restapi/swagger_json.inc"
    ;

}  // namespace

constinit const std::string_view SwaggerJSON(kDocument, sizeof(kDocument) - 1);
constinit const std::string_view FlatSwaggerJSON(kDocument, sizeof(kDocument) - 1);

}  // namespace tavrix::restapi
