/*
 * Describes the 200 and 401 bodies of the ping operation, each a single required status checked
 * against its own list, and defines their methods from those tables.
 */
#include "local/restapi/operations/get_ping.h"

#include "pkg/json/record.h"

namespace tavrix::operations {

// With one entry in the list, "OK" is the only status a 200 body may carry.
const std::vector<std::string> getPingOKBodyTypeStatusPropEnum =
    json::DecodeStringList(R"(["OK"])");
const std::vector<std::string> getPingUnauthorizedBodyTypeStatusPropEnum =
    json::DecodeStringList(R"(["InvalidToken"])");

namespace {

constexpr auto kGetPingOKBodyTable =
    json::MakeTable("getPingOK.", json::Field{"status", &GetPingOKBody::Status, json::kRequired,
                                              &getPingOKBodyTypeStatusPropEnum});

// The prefix tells the two bodies apart: this field is "getPingUnauthorized.status", the other
// "getPingOK.status".
constexpr auto kGetPingUnauthorizedBodyTable = json::MakeTable(
    "getPingUnauthorized.", json::Field{"status", &GetPingUnauthorizedBody::Status, json::kRequired,
                                        &getPingUnauthorizedBodyTypeStatusPropEnum});

}  // namespace

TAVRIX_JSON_RECORD_METHODS(GetPingOKBody, kGetPingOKBodyTable)
TAVRIX_JSON_RECORD_METHODS(GetPingUnauthorizedBody, kGetPingUnauthorizedBodyTable)

}  // namespace tavrix::operations
