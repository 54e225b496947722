#include "local/restapi/operations/post_matches_id_action.h"

#include "pkg/json/record.h"

namespace tavrix::operations {

const std::vector<std::string> postMatchesIdActionBadRequestBodyTypeStatusPropEnum =
    json::DecodeStringList(R"(["InvalidMatches","TooEarly","UnacceptableTime"])");
const std::vector<std::string> postMatchesIdActionUnauthorizedBodyTypeStatusPropEnum =
    json::DecodeStringList(R"(["InvalidToken"])");

namespace {

constexpr auto kActionsItems0Table =
    json::MakeTable("", json::Field{"agentID", &ActionsItems0::AgentID, json::kRequired},
                    json::Field{"dx", &ActionsItems0::Dx, json::kRequired},
                    json::Field{"dy", &ActionsItems0::Dy, json::kRequired},
                    json::Field{"type", &ActionsItems0::Type});

// The request body's fields are named after the body parameter, "request body".
constexpr auto kPostMatchesIDActionBodyTable = json::MakeTable(
    "request body.", json::Field{"actions", &PostMatchesIDActionBody::Actions, json::kRequired});

// An accepted action: the posted action (first part) and the turn that took it.
constexpr auto kActionsItems1Part0 =
    json::MakeTable("", json::Field{"agentID", &ActionsItems1::AgentID, json::kRequired},
                    json::Field{"dx", &ActionsItems1::Dx, json::kRequired},
                    json::Field{"dy", &ActionsItems1::Dy, json::kRequired},
                    json::Field{"type", &ActionsItems1::Type});
constexpr auto kActionsItems1Part1 =
    json::MakeTable("", json::Field{"turn", &ActionsItems1::Turn, json::kRequired});
constexpr auto kActionsItems1Table = json::JoinTables(kActionsItems1Part0, kActionsItems1Part1);

constexpr auto kPostMatchesIDActionCreatedBodyTable = json::MakeTable(
    "postMatchesIdActionCreated.",
    json::Field{"actions", &PostMatchesIDActionCreatedBody::Actions, json::kRequired});

using BadRequest = PostMatchesIDActionBadRequestBody;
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

TAVRIX_JSON_RECORD_METHODS(ActionsItems0, kActionsItems0Table)
TAVRIX_JSON_RECORD_METHODS(PostMatchesIDActionBody, kPostMatchesIDActionBodyTable)
TAVRIX_JSON_RECORD_METHODS(ActionsItems1, kActionsItems1Table)
TAVRIX_JSON_RECORD_METHODS(PostMatchesIDActionCreatedBody, kPostMatchesIDActionCreatedBodyTable)
TAVRIX_JSON_RECORD_METHODS(PostMatchesIDActionBadRequestBody,
                           kPostMatchesIDActionBadRequestBodyTable)
TAVRIX_JSON_RECORD_METHODS(PostMatchesIDActionUnauthorizedBody,
                           kPostMatchesIDActionUnauthorizedBodyTable)

// The first part's text without its closing brace, a comma and the second part's text without
// its opening brace: one object with the keys of both parts in order.
errors::MaybeError ActionsItems1::MarshalJSON(std::string* out) const {
  out->clear();
  json::Writer w(*out, /*escape_html=*/true);
  w.BeginObject();
  json::WriteFields(w, *this, kActionsItems1Part0);
  json::WriteFields(w, *this, kActionsItems1Part1);
  w.EndObject();
  return json::FinishMarshal(w, out);
}

errors::MaybeError ActionsItems1::UnmarshalJSON(std::string_view data) {
  data = json::StripNul(data);
  ActionsItems1 part0;
  json::ReadResult result = json::ReadValue(data, json::RecordType<kActionsItems1Part0>(), &part0,
                                            json::ReadMode::kWholeText);
  if (!result.ok()) return json::ReadFailure(result);
  AgentID = part0.AgentID;
  Dx = part0.Dx;
  Dy = part0.Dy;
  Type = std::move(part0.Type);

  ActionsItems1 part1;
  result = json::ReadValue(data, json::RecordType<kActionsItems1Part1>(), &part1,
                           json::ReadMode::kWholeText);
  if (!result.ok()) return json::ReadFailure(result);
  Turn = part1.Turn;
  return std::nullopt;
}

}  // namespace tavrix::operations
