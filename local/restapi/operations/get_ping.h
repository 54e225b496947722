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

  // Tests in the order of the JSON keys; none or one ErrorList of every failure.
  errors::MaybeError Validate(const runtime::FormatRegistry& formats) const;
  // Replaces `*out` with the compact JSON text (<, > and & escaped, no line feed).
  errors::MaybeError MarshalBinary(std::string* out) const;
  // Strips NUL bytes at both ends, reads the JSON text into a fresh record and
  // replaces this record with it only on success.
  errors::MaybeError UnmarshalBinary(std::string_view data);
  void WriteJSON(json::Writer& w) const;
  static const json::TypeDesc& JSONType();
  bool operator==(const GetPingOKBody&) const = default;
};

// The 401 body: {"status":"InvalidToken"}.
struct GetPingUnauthorizedBody {
  OptionalString Status;  // "status", required, one of getPingUnauthorizedBodyTypeStatusPropEnum

  // Tests in the order of the JSON keys; none or one ErrorList of every failure.
  errors::MaybeError Validate(const runtime::FormatRegistry& formats) const;
  // Replaces `*out` with the compact JSON text (<, > and & escaped, no line feed).
  errors::MaybeError MarshalBinary(std::string* out) const;
  // Strips NUL bytes at both ends, reads the JSON text into a fresh record and
  // replaces this record with it only on success.
  errors::MaybeError UnmarshalBinary(std::string_view data);
  void WriteJSON(json::Writer& w) const;
  static const json::TypeDesc& JSONType();
  bool operator==(const GetPingUnauthorizedBody&) const = default;
};

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_GET_PING_H_
