/*
 * Maps the body records of GET /matches to their JSON keys through constant field tables, from
 * which the macros at the end define the records' methods. The 401 table also points at the list
 * of allowed statuses.
 */
#include "local/restapi/operations/get_matches.h"

#include "pkg/json/record.h"

namespace tavrix::operations {

// A vector filled at program start cannot be constexpr, but its address is a constant, which is
// all the table below stores.
const std::vector<std::string> getMatchesUnauthorizedBodyTypeStatusPropEnum =
    json::DecodeStringList(R"(["InvalidToken"])");

namespace {

using Item = GetMatchesOKBodyItems0;
constexpr auto kGetMatchesOKBodyItems0Table =
    json::MakeTable("",  // entries of the 200 array are named by their bare keys
                    json::Field{"id", &Item::ID, json::kRequired},
                    json::Field{"intervalMillis", &Item::IntervalMillis, json::kRequired},
                    json::Field{"matchTo", &Item::MatchTo, json::kRequired},
                    json::Field{"teamID", &Item::TeamID, json::kRequired},
                    json::Field{"turnMillis", &Item::TurnMillis, json::kRequired},
                    json::Field{"turns", &Item::Turns, json::kRequired});

// The prefix goes before the key, so this field is named "getMatchesUnauthorized.status".
constexpr auto kGetMatchesUnauthorizedBodyTable =
    json::MakeTable("getMatchesUnauthorized.",
                    json::Field{"status", &GetMatchesUnauthorizedBody::Status, json::kRequired,
                                &getMatchesUnauthorizedBodyTypeStatusPropEnum});

}  // namespace

TAVRIX_JSON_RECORD_METHODS(GetMatchesOKBodyItems0, kGetMatchesOKBodyItems0Table)
TAVRIX_JSON_RECORD_METHODS(GetMatchesUnauthorizedBody, kGetMatchesUnauthorizedBodyTable)

}  // namespace tavrix::operations
