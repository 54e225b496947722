/*
 * Ties the bodies of GET /matches/{id} to their JSON keys: a constexpr table pairs the keys with
 * the members, and a macro near the end defines the record's methods from it. The history entry
 * differs in that two part tables describe it; they are joined for the macro but passed separately
 * to its own marshal and unmarshal methods.
 */
#include "local/restapi/operations/get_matches_id.h"

#include "local/restapi/operations/action_fields.h"
#include "pkg/json/record.h"

namespace tavrix::operations {

const std::vector<double> actionsItems2TypeApplyPropEnum = json::DecodeNumberList("[-1,0,1]");
const std::vector<std::string> getMatchesIdBadRequestBodyTypeStatusPropEnum =
    json::DecodeStringList(R"(["InvalidMatches","TooEarly"])");
const std::vector<std::string> getMatchesIdUnauthorizedBodyTypeStatusPropEnum =
    json::DecodeStringList(R"(["InvalidToken"])");

namespace {

// A history entry is the union of two parts that the wire shows as one flat
// object: the posted action and its outcome.
constexpr const auto& kActionsItems2Part0 = kActionFields<ActionsItems2>;
// 0 is a listed outcome for "apply", so whether the field is present cannot be judged by its being
// nonzero.
constexpr auto kActionsItems2Part1 = json::MakeTable(
    "",
    json::Field{"apply", &ActionsItems2::Apply, json::kRequired, &actionsItems2TypeApplyPropEnum},
    json::Field{"turn", &ActionsItems2::Turn, json::kRequired});
// Built from the same two parts that MarshalJSON and UnmarshalJSON use, so a field added to either
// part reaches the macro's methods as well.
constexpr auto kActionsItems2Table = json::JoinTables(kActionsItems2Part0, kActionsItems2Part1);

using Agent = TeamsItems0AgentsItems0;
constexpr auto kTeamsItems0AgentsItems0Table = json::MakeTable(
    "", json::Field{"agentID", &Agent::AgentID, json::kRequired},
    json::Field{"x", &Agent::X, json::kRequired}, json::Field{"y", &Agent::Y, json::kRequired});

constexpr auto kTeamsItems0Table =
    json::MakeTable("", json::Field{"agents", &TeamsItems0::Agents, json::kRequired},
                    json::Field{"areaPoint", &TeamsItems0::AreaPoint, json::kRequired},
                    json::Field{"teamID", &TeamsItems0::TeamID, json::kRequired},
                    json::Field{"tilePoint", &TeamsItems0::TilePoint, json::kRequired});

using State = GetMatchesIDOKBody;
// Fields of the body itself carry the prefix, as in "getMatchesIdOK.turn", while the tables of the
// nested teams, agents and actions have an empty one.
constexpr auto kGetMatchesIDOKBodyTable =
    json::MakeTable("getMatchesIdOK.", json::Field{"actions", &State::Actions, json::kRequired},
                    json::Field{"height", &State::Height, json::kRequired},
                    json::Field{"points", &State::Points, json::kRequired},
                    json::Field{"startedAtUnixTime", &State::StartedAtUnixTime, json::kRequired},
                    json::Field{"teams", &State::Teams, json::kRequired},
                    json::Field{"tiled", &State::Tiled, json::kRequired},
                    json::Field{"turn", &State::Turn, json::kRequired},
                    json::Field{"width", &State::Width, json::kRequired});

// A plain integer cannot tell 0 from absent, so 0 stands for "not given": with StartAtUnixTime 0
// and status "InvalidMatches", only the status is written.
constexpr auto kGetMatchesIDBadRequestBodyTable = json::MakeTable(
    "getMatchesIdBadRequest.",
    json::Field{"startAtUnixTime", &GetMatchesIDBadRequestBody::StartAtUnixTime, json::kOmitZero},
    json::Field{"status", &GetMatchesIDBadRequestBody::Status, json::kRequired,
                &getMatchesIdBadRequestBodyTypeStatusPropEnum});

constexpr auto kGetMatchesIDUnauthorizedBodyTable =
    json::MakeTable("getMatchesIdUnauthorized.",
                    json::Field{"status", &GetMatchesIDUnauthorizedBody::Status, json::kRequired,
                                &getMatchesIdUnauthorizedBodyTypeStatusPropEnum});

}  // namespace

TAVRIX_JSON_RECORD_METHODS(ActionsItems2, kActionsItems2Table)
TAVRIX_JSON_RECORD_METHODS(TeamsItems0AgentsItems0, kTeamsItems0AgentsItems0Table)
TAVRIX_JSON_RECORD_METHODS(TeamsItems0, kTeamsItems0Table)
TAVRIX_JSON_RECORD_METHODS(GetMatchesIDOKBody, kGetMatchesIDOKBodyTable)
TAVRIX_JSON_RECORD_METHODS(GetMatchesIDBadRequestBody, kGetMatchesIDBadRequestBodyTable)
TAVRIX_JSON_RECORD_METHODS(GetMatchesIDUnauthorizedBody, kGetMatchesIDUnauthorizedBodyTable)

errors::MaybeError ActionsItems2::MarshalJSON(std::string* out) const {
  // The order of the parts sets the order of the output: the action's keys come first, then those
  // of the outcome.
  return json::MarshalComposed<kActionsItems2Part0, kActionsItems2Part1>(*this, out);
}

// Both passes see the whole object, so the first also meets "apply" and "turn", and the second
// "agentID". If "apply" holds text instead of a number, the second pass fails with AgentID, Dx, Dy
// and Type already set, so do not use the record after an error.
errors::MaybeError ActionsItems2::UnmarshalJSON(std::string_view data) {
  return json::UnmarshalComposed<kActionsItems2Part0, kActionsItems2Part1>(data, this);
}

}  // namespace tavrix::operations
