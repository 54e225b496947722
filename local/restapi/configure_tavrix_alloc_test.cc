// Heap allocations per request on the hot paths, counted with a replaced
// global operator new: the request pipeline itself must allocate nothing
// beyond the records each answer requires. Counts, never times.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "local/restapi/configure_tavrix.h"
#include "local/restapi/embedded_spec.h"
#include "local/restapi/operations/tavrix_api.h"
#include "pkg/runtime/document.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// The replacements pair malloc with free themselves, which GCC's
// new/delete pairing check cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace tavrix::restapi {
namespace {

TEST(ServiceAllocationTest, HotPathsAllocateOnlyTheirRecords) {
  runtime::Document doc;
  ASSERT_FALSE(runtime::LoadDocument(SwaggerJSON, FlatSwaggerJSON, &doc).has_value());
  unsetenv("TAVRIX30_TOKEN");
  auto api = operations::NewTavrixAPI(doc);
  runtime::HandlerPtr handler = configureAPI(*api);

  struct Case {
    const char* method;
    const char* target;
    long most;  // allocations allowed
    const char* why;
    std::string_view body = {};
  };
  const Case kCases[] = {
      {"OPTIONS", "/ping", 0, "the preflight builds nothing"},
      {"GET", "/ping", 1, "the bound Authorization text"},
      {"GET", "/matches/6", 1, "the bound Authorization text"},
      {"GET", "/matches", 2, "the token and the list of three matches"},
      {"GET", "/matches/3", 27,
       "the token and the match state's 26 lists: actions, teams, two agent lists, "
       "and the points and tiled grids with their ten rows each"},
      {"POST", "/matches/1/action", 4,
       "the token, the posted list as the reader grows it to two entries, the echoed list",
       R"({"actions":[{"agentID":2,"dx":1,"dy":-1,"type":"move"},)"
       R"({"agentID":3,"dx":0,"dy":0,"type":"stay"}]})"},
  };
  const runtime::HeaderField headers[] = {{"Authorization", TAVRIX_EXAMPLE_TOKEN},
                                          {"Content-Type", "application/json"}};
  runtime::ResponseWriter w;  // reused, as a connection reuses its writer
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    long fewest = -1;
    for (int round = 0; round < 3; ++round) {  // the first round warms buffers
      runtime::Request r;
      r.method = c.method;
      r.target = c.target;
      r.headers = headers;
      r.body = c.body;
      r.has_body = !c.body.empty();
      w.Reset();
      const long before = g_allocations.load();
      handler->ServeHTTP(w, r);
      const long used = g_allocations.load() - before;
      if (fewest < 0 || used < fewest) fewest = used;
    }
    EXPECT_LE(fewest, c.most) << c.why;
    EXPECT_LT(w.status(), 500);
  }
}

}  // namespace
}  // namespace tavrix::restapi
