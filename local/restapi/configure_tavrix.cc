/*
 * Serves a fixed practice game from constant tables and puts it behind a token check and a
 * cross-origin wrapper. configureAPI installs the codecs, the error renderer and one handler per
 * operation, then wraps the chain that Serve builds. A request passes the wrapper first, and its
 * handler compares the token before it looks at the match id. Answers are built anew from the
 * tables, and posted actions are echoed without being stored, so no request changes what a later
 * one sees.
 */
#include "local/restapi/configure_tavrix.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "local/restapi/operations/get_matches_id_parameters.h"
#include "local/restapi/operations/get_matches_id_responses.h"
#include "local/restapi/operations/get_matches_parameters.h"
#include "local/restapi/operations/get_matches_responses.h"
#include "local/restapi/operations/get_ping_parameters.h"
#include "local/restapi/operations/get_ping_responses.h"
#include "local/restapi/operations/helpers_gen.h"
#include "local/restapi/operations/post_matches_id_action_parameters.h"
#include "local/restapi/operations/post_matches_id_action_responses.h"
#include "pkg/ptr/ptr.h"
#include "pkg/runtime/body_codec.h"
#include "pkg/runtime/error_renderer.h"
#include "pkg/runtime/operation.h"

#ifndef TAVRIX_EXAMPLE_TOKEN_SETTING
#error "TAVRIX_EXAMPLE_TOKEN_SETTING must name the example token (set by the build)"
#endif

namespace tavrix::restapi {
namespace {

using operations::ActionsItems1;
using operations::ActionsItems2;
using operations::GetMatchesIDOKBody;
using operations::GetMatchesOKBodyItems0;
using operations::TeamsItems0;
using operations::TeamsItems0AgentsItems0;
using runtime::Responder;

// The token accepted when TAVRIX30_TOKEN is unset or empty.
constexpr const char kExampleToken[] = TAVRIX_EXAMPLE_TOKEN_SETTING;

// An empty variable counts as unset. The result is a copy, so later changes to the environment do
// not reach it.
std::string ReadAccessToken() {
  const char* value = std::getenv("TAVRIX30_TOKEN");
  if (value == nullptr || *value == '\0') return kExampleToken;
  return value;
}

// The token rule: the whole header value must equal the token. The bytes are
// compared in constant time; only a difference in length ends it early.
bool TokenMatches(const OptionalString& given, const std::string& token) {
  // Equal lengths also keep the index into the given value in range in the loop below.
  if (!given || given->size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Collects every differing bit: 'a' (0x61) against 'b' (0x62) adds 0x03, and later equal bytes
    // cannot clear it again.
    difference |= static_cast<unsigned char>((*given)[i] ^ token[i]);
    // Keeps the compiler from turning the loop into an early-exit comparison.
    __asm__ __volatile__("" : "+r"(difference));
  }
  return difference == 0;
}

// --- Fixtures: fixed tables, turned into fresh records on every call. ---

struct MatchListEntry {
  int64_t id;
  int64_t team_id;
  const char* match_to;
  int64_t turns;
  int64_t turn_millis;
  int64_t interval_millis;
};

// Entries are filled by position: the first is match 1 for team 10 with 45 turns, a turn_millis of
// 10000 and an interval_millis of 5000.
constexpr MatchListEntry kMatchList[] = {
    {1, 10, "A高専", 45, 10000, 5000},
    {3, 12, "B高専", 30, 20000, 5000},
    {6, 20, "C高専", 60, 30000, 5000},
};

struct AgentFixture {
  int64_t agent_id;
  int64_t x;
  int64_t y;
};

struct TeamFixture {
  int64_t team_id;
  int64_t area_point;
  int64_t tile_point;
  AgentFixture agents[2];
};

struct HistoryFixture {
  int64_t agent_id;
  const char* type;
  int64_t dx;
  int64_t dy;
  int64_t turn;
  double apply;
};

// A cell holding a team's tile; every other cell of `tiled` is 0.
struct TileFixture {
  // Coordinates count from 1, with x as the column and y as the row.
  int64_t x;
  int64_t y;
  int64_t team_id;
};

// The spans own nothing, so they must refer to arrays that live as long as the program, as the
// constexpr tables below do.
struct MatchStateFixture {
  int64_t id;
  int64_t turn;
  int64_t width;
  int64_t height;
  int64_t started_at_unix_time;
  std::span<const TeamFixture> teams;  // the caller's team first
  std::span<const HistoryFixture> actions;
  std::span<const TileFixture> tiles;
};

// Both the points row and the match states use this size. BuildMatchState copies the whole points
// row whatever the width, so a state of another width would get points rows that do not fit it.
constexpr int64_t kFieldSize = 10;

// Every row of the points grid: 1 at x = 1 and x = 10, 0 elsewhere.
constexpr double kPointsRow[kFieldSize] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};

constexpr TeamFixture kMatch1Teams[] = {
    {10, 0, 0, {{2, 5, 6}, {3, 6, 5}}},
    {15, 0, 0, {{5, 5, 5}, {7, 6, 6}}},
};
// One tile lies under each agent of match 1. All four are in columns 5 and 6, where the points are
// 0, which agrees with the tile_point of 0 for both teams.
constexpr TileFixture kMatch1Tiles[] = {
    {5, 5, 15},
    {6, 5, 10},
    {5, 6, 10},
    {6, 6, 15},
};

// Positions, history and tiles agree and must be changed together. Agent 2 stands at (10, 1) after
// moving by (1, -1), so it came from (9, 2), and team 12 holds both cells. That team has tiles at
// x = 10 and x = 1 worth 1 each, hence its tile_point of 2; team 16 has only (1, 1) on such a
// column, hence 1.
constexpr TeamFixture kMatch3Teams[] = {
    {12, 0, 2, {{2, 10, 1}, {3, 1, 10}}},
    {16, 0, 1, {{5, 1, 1}, {7, 9, 9}}},
};
constexpr HistoryFixture kMatch3History[] = {
    {2, "move", 1, -1, 1, 1},
    {3, "move", -1, 1, 1, 1},
    {5, "move", -1, -1, 1, 1},
    {7, "stay", 0, 0, 1, 1},
};
constexpr TileFixture kMatch3Tiles[] = {
    {1, 1, 16}, {10, 1, 12}, {2, 2, 16}, {9, 2, 12}, {2, 9, 12}, {9, 9, 16}, {1, 10, 12},
};

// Match 1 has an empty history because it is still in its first turn. The turn numbers here, 1 and
// 2, agree with those in kAcceptingMatches.
constexpr MatchStateFixture kMatchStates[] = {
    {1, 1, kFieldSize, kFieldSize, 1561800000, kMatch1Teams, {}, kMatch1Tiles},
    {3, 2, kFieldSize, kFieldSize, 1561800000, kMatch3Teams, kMatch3History, kMatch3Tiles},
};

// Match 6 has not started yet.
constexpr int64_t kNotStartedMatch = 6;
// Sent in the body of the 400 answer when the state of match 6 is requested.
constexpr int64_t kNotStartedStartAt = 1571800000;

// Accepted turn per match; 6 is too early, 9 not accepting now.
struct ActionAcceptance {
  int64_t id;
  int64_t turn;
};
// A match must be listed here for its actions to be accepted; an entry in kMatchStates only makes
// its state readable.
constexpr ActionAcceptance kAcceptingMatches[] = {{1, 1}, {3, 2}};
constexpr int64_t kUnacceptableTimeMatch = 9;

std::vector<std::optional<GetMatchesOKBodyItems0>> BuildMatchList() {
  std::vector<std::optional<GetMatchesOKBodyItems0>> list;
  list.reserve(std::size(kMatchList));
  for (const MatchListEntry& m : kMatchList) {
    list.emplace_back(GetMatchesOKBodyItems0{
        .ID = ptr::Int(m.id),
        .IntervalMillis = ptr::Int(m.interval_millis),
        .MatchTo = m.match_to,
        .TeamID = ptr::Int(m.team_id),
        .TurnMillis = ptr::Int(m.turn_millis),
        .Turns = ptr::Int(m.turns),
    });
  }
  return list;
}

// Builds a body that owns all its data, so the caller can move it into a response without touching
// the fixture.
GetMatchesIDOKBody BuildMatchState(const MatchStateFixture& f) {
  GetMatchesIDOKBody body;

  // emplace makes the list present even when there is no history, so match 1 gets an empty list
  // rather than an absent one.
  auto& actions = body.Actions.emplace();
  actions.reserve(f.actions.size());
  for (const HistoryFixture& h : f.actions) {
    actions.emplace_back(ActionsItems2{
        .AgentID = ptr::Int(h.agent_id),
        .Dx = ptr::Int(h.dx),
        .Dy = ptr::Int(h.dy),
        .Type = h.type,
        .Apply = h.apply,
        .Turn = ptr::Int(h.turn),
    });
  }

  body.Height = f.height;

  auto& points = body.Points.emplace();
  points.reserve(static_cast<std::size_t>(f.height));
  for (int64_t y = 0; y < f.height; ++y) {
    points.emplace_back(std::vector<double>(std::begin(kPointsRow), std::end(kPointsRow)));
  }

  body.StartedAtUnixTime = f.started_at_unix_time;

  auto& teams = body.Teams.emplace();
  teams.reserve(f.teams.size());
  for (const TeamFixture& t : f.teams) {
    TeamsItems0 team;
    auto& agents = team.Agents.emplace();
    agents.reserve(std::size(t.agents));
    for (const AgentFixture& a : t.agents) {
      agents.emplace_back(TeamsItems0AgentsItems0{
          .AgentID = ptr::Int(a.agent_id), .X = ptr::Int(a.x), .Y = ptr::Int(a.y)});
    }
    team.AreaPoint = t.area_point;
    team.TeamID = t.team_id;
    team.TilePoint = t.tile_point;
    teams.emplace_back(std::move(team));
  }

  auto& tiled = body.Tiled.emplace();
  tiled.reserve(static_cast<std::size_t>(f.height));
  // Each row gets its own vector of zeros first; the loop after this overwrites just the held
  // cells.
  for (int64_t y = 0; y < f.height; ++y) {
    tiled.emplace_back(std::vector<double>(static_cast<std::size_t>(f.width), 0.0));
  }
  // The outer index is the row and both indexes start at 0, so {10, 1, 12} puts 12 into
  // tiled[0][9]. Nothing checks the range: x must be within 1 to width and y within 1 to height.
  for (const TileFixture& tile : f.tiles) {
    (*tiled[static_cast<std::size_t>(tile.y - 1)])[static_cast<std::size_t>(tile.x - 1)] =
        static_cast<double>(tile.team_id);
  }

  body.Turn = f.turn;
  body.Width = f.width;
  return body;
}

// --- Handlers. Each holds its own copy of the token. ---

Responder HandlePing(const std::string& token, const operations::GetPingParams& params) {
  if (!TokenMatches(params.Token(), token)) return params.Helper().InvalidToken();
  return params.Helper().OK();
}

Responder HandleMatches(const std::string& token, const operations::GetMatchesParams& params) {
  if (!TokenMatches(params.Token(), token)) return params.Helper().InvalidToken();
  return operations::NewGetMatchesOK().WithPayload(BuildMatchList());
}

Responder HandleMatchState(const std::string& token, const operations::GetMatchesIDParams& params) {
  if (!TokenMatches(params.Token(), token)) return params.Helper().InvalidToken();
  // Matches with a full state are tried first, then the one that has not started. Any other id,
  // including 9, which is special only for actions, ends at InvalidMatches.
  for (const MatchStateFixture& f : kMatchStates) {
    if (f.id == params.ID) return operations::NewGetMatchesIDOK().WithPayload(BuildMatchState(f));
  }
  if (params.ID == kNotStartedMatch) {
    return operations::NewGetMatchesIDBadRequest().WithPayload(
        {.StartAtUnixTime = kNotStartedStartAt, .Status = "TooEarly"});
  }
  return params.Helper().InvalidMatches();
}

// Takes the parameters by value because the posted type texts are moved out of them into the
// answer.
Responder HandleAction(const std::string& token, operations::PostMatchesIDActionParams params) {
  if (!TokenMatches(params.Token(), token)) return params.Helper().InvalidToken();
  const ActionAcceptance* acceptance = nullptr;
  for (const ActionAcceptance& a : kAcceptingMatches) {
    if (a.id == params.ID) acceptance = &a;
  }
  // The refusal depends on the id alone: 6 gives TooEarly, 9 gives UnacceptableTime and the rest
  // InvalidMatches. The posted actions are not looked at.
  if (acceptance == nullptr) {
    if (params.ID == kNotStartedMatch) return params.Helper().TooEarly();
    if (params.ID == kUnacceptableTimeMatch) return params.Helper().UnacceptableTime();
    return params.Helper().InvalidMatches();
  }
  operations::PostMatchesIDActionCreatedBody created;
  // Made present before the request is examined, so a body without an action list is answered with
  // an empty list.
  auto& accepted = created.Actions.emplace();
  if (params.RequestBody.Actions) {
    accepted.reserve(params.RequestBody.Actions->size());
    for (std::optional<operations::ActionsItems0>& posted : *params.RequestBody.Actions) {
      // A null entry names no agent and no action: there is nothing to echo.
      if (!posted) continue;
      // The echo keeps the order of the request. The turn comes from the table, not the client: an
      // action posted to match 3 comes back with turn 2. Agent ids and step sizes are not compared
      // with the match.
      accepted.emplace_back(ActionsItems1{
          .AgentID = posted->AgentID,
          .Dx = posted->Dx,
          .Dy = posted->Dy,
          .Type = std::move(posted->Type),
          .Turn = ptr::Int(acceptance->turn),
      });
    }
  }
  return operations::NewPostMatchesIDActionCreated().WithPayload(std::move(created));
}

// Sets the permissive cross-origin header on every response and answers
// every preflight itself.
class CrossOriginMiddleware final : public runtime::Handler {
 public:
  explicit CrossOriginMiddleware(runtime::HandlerPtr next) : next_(std::move(next)) {}

  void ServeHTTP(runtime::ResponseWriter& w, runtime::Request& r) const override {
    // Set before the request is passed on, so that the header is already in the writer whichever
    // branch or inner handler produces the answer.
    w.SetHeader("Access-Control-Allow-Origin", "*");
    // The path is not consulted, so OPTIONS gets 200 even where no route exists. The comparison is
    // case-sensitive; "options" goes on to the next handler.
    if (r.method == "OPTIONS") {
      w.SetHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
      w.SetHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      w.WriteHeader(200);
      return;
    }
    next_->ServeHTTP(w, r);
  }

 private:
  runtime::HandlerPtr next_;
};

}  // namespace

// Handed to Serve as the hook for wrapping the inner handler; returning the argument unchanged
// adds no layer.
runtime::HandlerPtr setupMiddlewares(runtime::HandlerPtr handler) { return handler; }

// Wraps the finished chain from the outside, so answers that never reach an operation handler,
// such as an unknown path, carry the cross-origin header too.
runtime::HandlerPtr setupGlobalMiddleware(runtime::HandlerPtr handler) {
  return std::make_shared<CrossOriginMiddleware>(std::move(handler));
}

// The fields of `api` are filled before Serve is called at the end, and the caller gets the
// outermost handler.
runtime::HandlerPtr configureAPI(operations::TavrixAPI& api) {
  api.ServeError = runtime::ServeError;
  api.JSONConsumer = runtime::NewJSONConsumer();
  api.JSONProducer = runtime::NewJSONProducer();

  // Read once per call. Each lambda below captures its own copy, so a changed variable has no
  // effect until configureAPI runs again.
  const std::string token = ReadAccessToken();

  api.GetMatchesHandler = std::make_shared<const operations::GetMatchesHandlerFunc>(
      [token](operations::GetMatchesParams params) { return HandleMatches(token, params); });
  api.GetMatchesIDHandler = std::make_shared<const operations::GetMatchesIDHandlerFunc>(
      [token](operations::GetMatchesIDParams params) { return HandleMatchState(token, params); });
  api.GetPingHandler = std::make_shared<const operations::GetPingHandlerFunc>(
      [token](operations::GetPingParams params) { return HandlePing(token, params); });
  api.PostMatchesIDActionHandler =
      std::make_shared<const operations::PostMatchesIDActionHandlerFunc>(
          [token](operations::PostMatchesIDActionParams params) {
            // Moving avoids copying the posted action list a second time on its way into
            // HandleAction.
            return HandleAction(token, std::move(params));
          });

  // There is nothing to release: the handlers hold only their tokens, and the tables are
  // constants.
  api.ServerShutdown = [] {};

  return setupGlobalMiddleware(api.Serve(setupMiddlewares));
}

}  // namespace tavrix::restapi
