// The kind of action an agent takes in a turn: "move", "remove" or "stay".
//
// An ActionType is a plain text value, never absent: a JSON object without a
// "type" key, or with "type": null, leaves it as the empty text, which
// validation then rejects. On the wire it is a JSON string holding the value
// unchanged. Values are immutable after construction except by assignment;
// `actionTypeEnum` is filled before main() runs and only read afterwards.
#ifndef TAVRIX_LOCAL_MODELS_ACTION_TYPE_H_
#define TAVRIX_LOCAL_MODELS_ACTION_TYPE_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/json/json.h"
#include "pkg/json/types.h"

namespace tavrix::models {

// The allowed values in the order in which error messages print them.
extern const std::vector<std::string> actionTypeEnum;

class ActionType {
 public:
  ActionType() = default;
  ActionType(const char* value) : value_(value) {}             // NOLINT: implicit by design
  ActionType(std::string value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  ActionType(std::string_view value) : value_(value) {}        // NOLINT: implicit by design

  const std::string& str() const { return value_; }
  bool operator==(const ActionType& other) const = default;

  // None when the value is exactly one of `actionTypeEnum`; otherwise an enum
  // FieldError (606) with an empty name in "body", whose message therefore
  // begins with a blank. Records name it "type" with FieldError::Rename.
  errors::MaybeError Validate(const runtime::FormatRegistry& formats) const;

  // Writes the value as a JSON string.
  void WriteJSON(json::Writer& w) const { w.String(value_); }
  // Reading: a string replaces the value; null leaves it unchanged.
  static const json::TypeDesc& JSONType();

 private:
  std::string value_;
};

// The enumeration test of ActionType::Validate: none when `value` is allowed,
// otherwise the enum FieldError for `name` in `location`.
std::optional<errors::FieldError> validateActionTypeEnum(std::string_view name,
                                                         std::string_view location,
                                                         const ActionType& value);

}  // namespace tavrix::models

#endif  // TAVRIX_LOCAL_MODELS_ACTION_TYPE_H_
