/*
 * Describes the JSON form of the action request and its 201, 400 and 401 bodies as field tables,
 * and generates the record methods from them. A table binds each JSON key to a member, says
 * whether it is required or omitted when zero, and may point to a list of allowed values. Accepted
 * actions are built from two tables, joined for the generated methods but passed separately to the
 * hand-written marshal and unmarshal functions.
 */
#include "local/restapi/operations/post_matches_id_action.h"

#include "local/restapi/operations/action_fields.h"
#include "pkg/json/record.h"

namespace tavrix::operations {

// The tables below store only the address of this list, which is a constant, so they can be
// constexpr although the list is filled at start-up.
const std::vector<std::string> postMatchesIdActionBadRequestBodyTypeStatusPropEnum =
    json::DecodeStringList(R"(["InvalidMatches","TooEarly","UnacceptableTime"])");
const std::vector<std::string> postMatchesIdActionUnauthorizedBodyTypeStatusPropEnum =
    json::DecodeStringList(R"(["InvalidToken"])");

namespace {

// A reference to the shared action table for this type, so both action records take their common
// fields from one definition.
constexpr const auto& kActionsItems0Table = kActionFields<ActionsItems0>;

// The request body's fields are named after the body parameter, "request body".
constexpr auto kPostMatchesIDActionBodyTable = json::MakeTable(
    "request body.", json::Field{"actions", &PostMatchesIDActionBody::Actions, json::kRequired});

// An accepted action: the posted action (first part) and the turn that took it.
constexpr const auto& kActionsItems1Part0 = kActionFields<ActionsItems1>;
// Holds only the field that a posted action lacks. A new field common to both belongs in the
// shared table instead.
constexpr auto kActionsItems1Part1 =
    json::MakeTable("", json::Field{"turn", &ActionsItems1::Turn, json::kRequired});
constexpr auto kActionsItems1Table = json::JoinTables(kActionsItems1Part0, kActionsItems1Part1);

constexpr auto kPostMatchesIDActionCreatedBodyTable = json::MakeTable(
    "postMatchesIdActionCreated.",
    json::Field{"actions", &PostMatchesIDActionCreatedBody::Actions, json::kRequired});

using BadRequest = PostMatchesIDActionBadRequestBody;
// With StartAtUnixTime 0 and status "TooEarly" the JSON is {"status":"TooEarly"}; the status
// itself is required.
constexpr auto kPostMatchesIDActionBadRequestBodyTable =
    json::MakeTable("postMatchesIdActionBadRequest.",
                    json::Field{"startAtUnixTime", &BadRequest::StartAtUnixTime, json::kOmitZero},
                    json::Field{"status", &BadRequest::Status, json::kRequired,
                                &postMatchesIdActionBadRequestBodyTypeStatusPropEnum});

constexpr auto kPostMatchesIDActionUnauthorizedBodyTable = json::MakeTable(
    "postMatchesIdActionUnauthorized.",
    json::Field{"status", &PostMatchesIDActionUnauthorizedBody::Status, json::kRequired,
                &postMatchesIdActionUnauthorizedBodyTypeStatusPropEnum});

}  // namespace

// Each record must be paired with the table made from its own members. ActionsItems1 uses the
// joined table, so its generated methods cover "turn" too.
TAVRIX_JSON_RECORD_METHODS(ActionsItems0, kActionsItems0Table)
TAVRIX_JSON_RECORD_METHODS(PostMatchesIDActionBody, kPostMatchesIDActionBodyTable)
TAVRIX_JSON_RECORD_METHODS(ActionsItems1, kActionsItems1Table)
TAVRIX_JSON_RECORD_METHODS(PostMatchesIDActionCreatedBody, kPostMatchesIDActionCreatedBodyTable)
TAVRIX_JSON_RECORD_METHODS(PostMatchesIDActionBadRequestBody,
                           kPostMatchesIDActionBadRequestBodyTable)
TAVRIX_JSON_RECORD_METHODS(PostMatchesIDActionUnauthorizedBody,
                           kPostMatchesIDActionUnauthorizedBodyTable)

errors::MaybeError ActionsItems1::MarshalJSON(std::string* out) const {
  // The order of the parts sets the order of the keys, with "turn" last.
  return json::MarshalComposed<kActionsItems1Part0, kActionsItems1Part1>(*this, out);
}

errors::MaybeError ActionsItems1::UnmarshalJSON(std::string_view data) {
  // Both parts read the same text, so the first meets "turn" and the second meets "agentID",
  // though neither key is in that part's table.
  return json::UnmarshalComposed<kActionsItems1Part0, kActionsItems1Part1>(data, this);
}

}  // namespace tavrix::operations
