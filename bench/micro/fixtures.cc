/*
 * Provides the expected match-3 answer as text, the same match as a record, and one service
 * handler for the process. The handler comes from loading the embedded document, creating the API
 * from it and configuring that API, in this order because each step uses the result before it.
 * Text and record are written out separately, so a change to one must be carried over to the
 * other; the benchmarks that write the record compare the two and skip on a difference.
 */
#include "bench/micro/fixtures.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "local/restapi/configure_tavrix.h"
#include "local/restapi/embedded_spec.h"
#include "local/restapi/operations/tavrix_api.h"
#include "pkg/runtime/document.h"

namespace tavrix::bench {

// The rows are literals, so the compiler joins them with their neighbours into one string.
#define TAVRIX_BENCH_ROW R"([1,0,0,0,0,0,0,0,0,1])"
#define TAVRIX_BENCH_ZERO_ROW R"([0,0,0,0,0,0,0,0,0,0])"

// The extern declaration in fixtures.h gives this constant external linkage; a namespace-scope
// const would otherwise be local to this file.
const std::string_view kMatch3Answer =
    R"({"actions":[)"
    R"({"agentID":2,"dx":1,"dy":-1,"type":"move","apply":1,"turn":1},)"
    R"({"agentID":3,"dx":-1,"dy":1,"type":"move","apply":1,"turn":1},)"
    R"({"agentID":5,"dx":-1,"dy":-1,"type":"move","apply":1,"turn":1},)"
    R"({"agentID":7,"dx":0,"dy":0,"type":"stay","apply":1,"turn":1}],)"
    R"("height":10,)"
    R"("points":[)" TAVRIX_BENCH_ROW "," TAVRIX_BENCH_ROW "," TAVRIX_BENCH_ROW "," TAVRIX_BENCH_ROW
    "," TAVRIX_BENCH_ROW "," TAVRIX_BENCH_ROW "," TAVRIX_BENCH_ROW "," TAVRIX_BENCH_ROW
    "," TAVRIX_BENCH_ROW "," TAVRIX_BENCH_ROW R"(],)"
    R"("startedAtUnixTime":1561800000,)"
    R"("teams":[{"agents":[{"agentID":2,"x":10,"y":1},{"agentID":3,"x":1,"y":10}],)"
    R"("areaPoint":0,"teamID":12,"tilePoint":2},)"
    R"({"agents":[{"agentID":5,"x":1,"y":1},{"agentID":7,"x":9,"y":9}],)"
    R"("areaPoint":0,"teamID":16,"tilePoint":1}],)"
    R"("tiled":[[16,0,0,0,0,0,0,0,0,12],[0,16,0,0,0,0,0,0,12,0],)" TAVRIX_BENCH_ZERO_ROW
    "," TAVRIX_BENCH_ZERO_ROW "," TAVRIX_BENCH_ZERO_ROW "," TAVRIX_BENCH_ZERO_ROW
    "," TAVRIX_BENCH_ZERO_ROW "," TAVRIX_BENCH_ZERO_ROW
    R"(,[0,12,0,0,0,0,0,0,16,0],[12,0,0,0,0,0,0,0,0,0]],)"
    R"("turn":2,"width":10})"
    "\n";

#undef TAVRIX_BENCH_ROW
#undef TAVRIX_BENCH_ZERO_ROW

namespace {

struct Service {
  runtime::Document document;
  std::unique_ptr<operations::TavrixAPI> api;
  runtime::HandlerPtr handler;
};

Service* BuildService() {
  auto* s = new Service;
  // A load error ends the process, because ServiceHandler returns a reference and cannot report a
  // failure.
  if (auto err =
          runtime::LoadDocument(restapi::SwaggerJSON, restapi::FlatSwaggerJSON, &s->document)) {
    std::cerr << "cannot load the API document: " << *err << "\n";
    std::exit(1);
  }
  s->api = operations::NewTavrixAPI(s->document);
  s->handler = restapi::configureAPI(*s->api);
  return s;
}

}  // namespace

// The service is never deleted, so the reference stays valid until the process ends. Concurrent
// first calls wait for a single build.
const runtime::Handler& ServiceHandler() {
  // Built on first use and kept for the whole process, as the server does.
  static Service* const service = BuildService();
  return *service->handler;
}

operations::GetMatchesIDOKBody BuildMatch3State() {
  using operations::ActionsItems2;
  using operations::TeamsItems0;
  using operations::TeamsItems0AgentsItems0;
  operations::GetMatchesIDOKBody state;
  // The list fields start out absent, so emplace() must create each list before anything is pushed
  // through it.
  state.Actions.emplace();
  state.Actions->push_back(ActionsItems2{2, 1, -1, "move", 1.0, 1});
  state.Actions->push_back(ActionsItems2{3, -1, 1, "move", 1.0, 1});
  state.Actions->push_back(ActionsItems2{5, -1, -1, "move", 1.0, 1});
  state.Actions->push_back(ActionsItems2{7, 0, 0, "stay", 1.0, 1});
  state.Height = 10;
  state.Width = 10;
  state.Turn = 2;
  state.StartedAtUnixTime = 1561800000;
  state.Points.emplace();
  state.Tiled.emplace();
  for (int y = 1; y <= 10; ++y) {
    std::vector<double> points(10, 0.0);
    points[0] = points[9] = 1.0;
    state.Points->push_back(std::move(points));
    state.Tiled->push_back(std::vector<double>(10, 0.0));
  }
  const struct {
    int x, y;
    double team;
  } tiles[] = {{1, 1, 16}, {10, 1, 12}, {2, 2, 16}, {9, 2, 12},
               {2, 9, 12}, {9, 9, 16},  {1, 10, 12}};
  // Coordinates count from 1 and rows come first: {10, 1, 12} puts 12 into row 0, column 9.
  for (const auto& t : tiles) (*(*state.Tiled)[t.y - 1])[t.x - 1] = t.team;
  // Agents are given as id, x, y, so {2, 10, 1} is agent 2 at x 10, y 1.
  auto team = [](int64_t id, int64_t tile_point, TeamsItems0AgentsItems0 a,
                 TeamsItems0AgentsItems0 b) {
    TeamsItems0 t;
    t.Agents.emplace();
    t.Agents->push_back(std::move(a));
    t.Agents->push_back(std::move(b));
    t.AreaPoint = 0;
    t.TeamID = id;
    t.TilePoint = tile_point;
    return t;
  };
  state.Teams.emplace();
  state.Teams->push_back(team(12, 2, {2, 10, 1}, {3, 1, 10}));
  state.Teams->push_back(team(16, 1, {5, 1, 1}, {7, 9, 9}));
  return state;
}

}  // namespace tavrix::bench
