// Body records of POST /matches/{id}/action: the posted actions, the accepted
// actions of the 201 body, and the 400 and 401 status bodies. Records are plain
// values owned by one request; the enumeration lists are filled before main()
// runs and only read afterwards.
#ifndef TAVRIX_LOCAL_RESTAPI_OPERATIONS_POST_MATCHES_ID_ACTION_H_
#define TAVRIX_LOCAL_RESTAPI_OPERATIONS_POST_MATCHES_ID_ACTION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "local/models/action_type.h"
#include "pkg/errors/errors.h"
#include "pkg/json/json.h"
#include "pkg/json/types.h"

namespace tavrix::operations {

// Allowed statuses: "InvalidMatches", "TooEarly", "UnacceptableTime"; and "InvalidToken".
extern const std::vector<std::string> postMatchesIdActionBadRequestBodyTypeStatusPropEnum;
extern const std::vector<std::string> postMatchesIdActionUnauthorizedBodyTypeStatusPropEnum;

// One posted action; every field is required.
struct ActionsItems0 {
  OptionalInt AgentID;      // "agentID": the agent that acts
  OptionalInt Dx;           // "dx"
  OptionalInt Dy;           // "dy"
  models::ActionType Type;  // "type"

  // Tests in the order of the JSON keys; none or one ErrorList of every failure.
  errors::MaybeError Validate(const runtime::FormatRegistry& formats) const;
  // Replaces `*out` with the compact JSON text (<, > and & escaped, no line feed).
  errors::MaybeError MarshalBinary(std::string* out) const;
  // Strips NUL bytes at both ends, reads the JSON text into a fresh record and
  // replaces this record with it only on success.
  errors::MaybeError UnmarshalBinary(std::string_view data);
  void WriteJSON(json::Writer& w) const;
  static const json::TypeDesc& JSONType();
  bool operator==(const ActionsItems0&) const = default;
};

// The request body (parameter "request body").
struct PostMatchesIDActionBody {
  OptionalList<ActionsItems0> Actions;  // "actions", required; entries may be absent

  // Tests in the order of the JSON keys; none or one ErrorList of every failure.
  errors::MaybeError Validate(const runtime::FormatRegistry& formats) const;
  // Replaces `*out` with the compact JSON text (<, > and & escaped, no line feed).
  errors::MaybeError MarshalBinary(std::string* out) const;
  // Strips NUL bytes at both ends, reads the JSON text into a fresh record and
  // replaces this record with it only on success.
  errors::MaybeError UnmarshalBinary(std::string_view data);
  void WriteJSON(json::Writer& w) const;
  static const json::TypeDesc& JSONType();
  bool operator==(const PostMatchesIDActionBody&) const = default;
};

// One accepted action; every field is required. Composed of two parts
// (agentID, dx, dy, type | turn) that the wire shows as one object.
struct ActionsItems1 {
  OptionalInt AgentID;      // "agentID"
  OptionalInt Dx;           // "dx"
  OptionalInt Dy;           // "dy"
  models::ActionType Type;  // "type"
  OptionalInt Turn;         // "turn": the turn that accepted the action

  // Tests in the order of the JSON keys; none or one ErrorList of every failure.
  errors::MaybeError Validate(const runtime::FormatRegistry& formats) const;
  // Replaces `*out` with the compact JSON text (<, > and & escaped, no line feed).
  errors::MaybeError MarshalBinary(std::string* out) const;
  // Strips NUL bytes at both ends, reads the JSON text into a fresh record and
  // replaces this record with it only on success.
  errors::MaybeError UnmarshalBinary(std::string_view data);
  void WriteJSON(json::Writer& w) const;
  static const json::TypeDesc& JSONType();
  bool operator==(const ActionsItems1&) const = default;
  // The two parts written one after the other as one flat object.
  errors::MaybeError MarshalJSON(std::string* out) const;
  // Reads the whole text as the first part, copies its fields, then reads it again as
  // the second part and copies those; a failure there leaves the first part's fields set.
  errors::MaybeError UnmarshalJSON(std::string_view data);
};

// The 201 body.
struct PostMatchesIDActionCreatedBody {
  OptionalList<ActionsItems1> Actions;  // "actions", required

  // Tests in the order of the JSON keys; none or one ErrorList of every failure.
  errors::MaybeError Validate(const runtime::FormatRegistry& formats) const;
  // Replaces `*out` with the compact JSON text (<, > and & escaped, no line feed).
  errors::MaybeError MarshalBinary(std::string* out) const;
  // Strips NUL bytes at both ends, reads the JSON text into a fresh record and
  // replaces this record with it only on success.
  errors::MaybeError UnmarshalBinary(std::string_view data);
  void WriteJSON(json::Writer& w) const;
  static const json::TypeDesc& JSONType();
  bool operator==(const PostMatchesIDActionCreatedBody&) const = default;
};

// The 400 body; "startAtUnixTime" is left out of the JSON when 0.
struct PostMatchesIDActionBadRequestBody {
  int64_t StartAtUnixTime = 0;  // "startAtUnixTime", not required
  OptionalString
      Status;  // "status", required, one of postMatchesIdActionBadRequestBodyTypeStatusPropEnum

  // Tests in the order of the JSON keys; none or one ErrorList of every failure.
  errors::MaybeError Validate(const runtime::FormatRegistry& formats) const;
  // Replaces `*out` with the compact JSON text (<, > and & escaped, no line feed).
  errors::MaybeError MarshalBinary(std::string* out) const;
  // Strips NUL bytes at both ends, reads the JSON text into a fresh record and
  // replaces this record with it only on success.
  errors::MaybeError UnmarshalBinary(std::string_view data);
  void WriteJSON(json::Writer& w) const;
  static const json::TypeDesc& JSONType();
  bool operator==(const PostMatchesIDActionBadRequestBody&) const = default;
};

// The 401 body.
struct PostMatchesIDActionUnauthorizedBody {
  OptionalString
      Status;  // "status", required, one of postMatchesIdActionUnauthorizedBodyTypeStatusPropEnum

  // Tests in the order of the JSON keys; none or one ErrorList of every failure.
  errors::MaybeError Validate(const runtime::FormatRegistry& formats) const;
  // Replaces `*out` with the compact JSON text (<, > and & escaped, no line feed).
  errors::MaybeError MarshalBinary(std::string* out) const;
  // Strips NUL bytes at both ends, reads the JSON text into a fresh record and
  // replaces this record with it only on success.
  errors::MaybeError UnmarshalBinary(std::string_view data);
  void WriteJSON(json::Writer& w) const;
  static const json::TypeDesc& JSONType();
  bool operator==(const PostMatchesIDActionUnauthorizedBody&) const = default;
};

}  // namespace tavrix::operations

#endif  // TAVRIX_LOCAL_RESTAPI_OPERATIONS_POST_MATCHES_ID_ACTION_H_
