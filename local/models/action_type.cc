/*
 * Checks an action word against three allowed ones and tells the JSON reader where to store it.
 * Reading and checking are separate steps: the descriptor hands out the private string without
 * looking at the word, and Validate later compares it through validateActionTypeEnum.
 */
#include "local/models/action_type.h"

#include <algorithm>

#include "pkg/json/desc.h"
#include "pkg/json/record.h"

namespace tavrix::models {

const std::vector<std::string> actionTypeEnum =
    json::DecodeStringList(R"(["move","remove","stay"])");

std::optional<errors::FieldError> validateActionTypeEnum(std::string_view name,
                                                         std::string_view location,
                                                         const ActionType& value) {
  // The comparison is exact, so "Move" and the empty text both fail.
  if (std::find(actionTypeEnum.begin(), actionTypeEnum.end(), value.str()) !=
      actionTypeEnum.end()) {
    return std::nullopt;
  }
  return errors::EnumFail(name, location, value.str(), actionTypeEnum);
}

errors::MaybeError ActionType::Validate(const runtime::FormatRegistry&) const {
  if (auto err = validateActionTypeEnum("", "body", *this)) return errors::Error(std::move(*err));
  return std::nullopt;
}

const json::TypeDesc& ActionType::JSONType() {
  static constexpr json::TypeDesc kDesc{.kind = json::SlotKind::kString,
                                        .on_null = json::internal::KeepOnNull,
                                        .open_string = [](void* slot) {
                                          // The cast is unchecked: the slot must point to an
                                          // ActionType. Clearing drops the previous word before
                                          // the reader gets the string.
                                          auto* type = static_cast<ActionType*>(slot);
                                          type->value_.clear();
                                          return &type->value_;
                                        }};
  return kDesc;
}

}  // namespace tavrix::models
