// Body records of GET /ping. Records are plain values owned by one request;
// the enumeration lists are filled before main() runs and only read afterwards.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_PING_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_PING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/json/json.h"
#include "pkg/json/types.h"

namespace tavrix::operations {

// Allowed statuses, in the order error messages print them.
extern const std::vector<std::string> getPingOKBodyTypeStatusPropEnum;            // "OK"
extern const std::vector<std::string> getPingUnauthorizedBodyTypeStatusPropEnum;  // "InvalidToken"

// The 200 body: {"status":"OK"}.
struct GetPingOKBody {
  OptionalString Status;  // "status", required, one of getPingOKBodyTypeStatusPropEnum

  TAVRIX_JSON_RECORD_DECLS(GetPingOKBody);
};

// The 401 body: {"status":"InvalidToken"}.
struct GetPingUnauthorizedBody {
  OptionalString Status;  // "status", required, one of getPingUnauthorizedBodyTypeStatusPropEnum

  TAVRIX_JSON_RECORD_DECLS(GetPingUnauthorizedBody);
};

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_PING_H_
