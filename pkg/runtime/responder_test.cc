// Responder storage, the payload and not-implemented responders, the JSON
// producer, and the small helpers of binders and route naming.
#include "pkg/runtime/responder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pkg/json/json.h"
#include "pkg/runtime/binding.h"
#include "pkg/runtime/body_codec.h"
#include "pkg/runtime/context.h"
#include "pkg/runtime/operation.h"

namespace tavrix::runtime {
namespace {

// Counts live instances so that tests can see moves and destruction.
template <std::size_t kPad>
struct Counted {
  // One counter per kPad value, so Small and Large are counted apart.
  static inline int live = 0;
  explicit Counted(int s) : status(s) { ++live; }
  // The source stays counted until its own destructor runs, so a relocation that forgot to destroy
  // it would leave `live` one too high.
  Counted(Counted&& o) noexcept : status(o.status) { ++live; }
  ~Counted() { --live; }
  void WriteResponse(ResponseWriter& w, const Producer&) const { w.WriteHeader(status); }
  int status;
  // The padding picks the storage: with 8 bytes the object fits inline, with 512 it exceeds the
  // 256 byte buffer and goes to the heap.
  char pad[kPad] = {};
};
using Small = Counted<8>;
using Large = Counted<Responder::kInlineSize * 2>;

int StatusOf(const Responder& r) {
  ResponseWriter w;
  r.WriteResponse(w, *NewJSONProducer());
  return w.status();
}

TEST(ResponderTest, HoldsSmallAndLargeResponders) {
  {
    // The temporary and the stored object are both alive for a moment; the temporary dies at the
    // end of the statement, which leaves a count of 1.
    Responder small = Small(201);
    Responder large = Large(202);
    EXPECT_EQ(Small::live, 1);
    EXPECT_EQ(Large::live, 1);
    EXPECT_EQ(StatusOf(small), 201);
    EXPECT_EQ(StatusOf(large), 202);

    // The inline value is move-constructed into the new buffer and destroyed in the old one, while
    // the heap value stays put and its pointer changes hands. Both counts therefore remain 1.
    Responder moved_small = std::move(small);
    Responder moved_large = std::move(large);
    EXPECT_TRUE(small.empty());  // NOLINT(bugprone-use-after-move): moved-from state is defined
    EXPECT_TRUE(large.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(Small::live, 1);
    EXPECT_EQ(Large::live, 1);
    EXPECT_EQ(StatusOf(moved_small), 201);
    EXPECT_EQ(StatusOf(moved_large), 202);

    moved_small = Large(203);  // assignment destroys what was held
    // The held Small is gone, and the two Large objects are 202 in `moved_large` and 203 here. The
    // same variable has switched from inline to heap storage, so its operation table must have
    // been replaced as well.
    EXPECT_EQ(Small::live, 0);
    EXPECT_EQ(Large::live, 2);
    EXPECT_EQ(StatusOf(moved_small), 203);
  }
  // The moved-from responders were destroyed here too; their null `ops_` keeps them from
  // destroying the values a second time.
  EXPECT_EQ(Small::live, 0);
  EXPECT_EQ(Large::live, 0);
}

TEST(ResponderTest, EmptyAnswers500) {
  Responder empty;
  EXPECT_TRUE(empty.empty());
  ResponseWriter w;
  empty.WriteResponse(w, *NewJSONProducer());
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), "");
}

struct Record {
  std::optional<std::string> name;
  double value = 0;
  void WriteJSON(json::Writer& w) const {
    w.BeginObject();
    w.Key("name");
    json::WriteValue(w, name);
    w.Key("value");
    w.Double(value);
    w.EndObject();
  }
};

// The defaulted equality lets one expectation compare status, body and the abandoned flag
// together.
struct Written {
  int status;
  std::string body;
  bool abandoned;
  bool operator==(const Written&) const = default;
};

template <typename R>
Written Write(const R& responder) {
  ResponseWriter w;
  // Wraps a copy, so the caller's responder keeps its payload and can be written again.
  Responder(R(responder)).WriteResponse(w, *NewJSONProducer());
  return {w.status(), std::string(w.body()), w.abandoned()};
}

TEST(PayloadResponderTest, Bodies) {
  using RecordOK = PayloadResponder<200, Record>;
  using ListOK = PayloadResponder<200, std::vector<std::optional<Record>>>;
  using Created = PayloadResponder<201, Record>;

  // Without a payload a record answer has no body at all, whereas an unset list further down still
  // writes "[]".
  EXPECT_EQ(Write(RecordOK()), (Written{200, "", false}));
  EXPECT_EQ(Write(Created()), (Written{201, "", false}));
  EXPECT_EQ(Write(RecordOK().WithPayload({.name = "a<&>b", .value = 0.5})),
            (Written{200, "{\"name\":\"a<&>b\",\"value\":0.5}\n", false}));
  EXPECT_EQ(Write(RecordOK().WithPayload({.name = std::nullopt, .value = 100000})),
            (Written{200, "{\"name\":null,\"value\":100000}\n", false}));
  EXPECT_EQ(Write(ListOK()), (Written{200, "[]\n", false}));
  EXPECT_EQ(Write(ListOK().WithPayload({})), (Written{200, "[]\n", false}));
  EXPECT_EQ(Write(ListOK().WithPayload({std::nullopt, Record{.name = "x", .value = -1}})),
            (Written{200, "[null,{\"name\":\"x\",\"value\":-1}]\n", false}));

  // Chaining on a named responder returns that responder; SetPayload too.
  RecordOK named;
  // Binding the result to a non-const reference compiles only if the call on a named object yields
  // an lvalue, not a moved-out value.
  RecordOK& same = named.WithPayload({.name = "n", .value = 1});
  EXPECT_EQ(&same, &named);
  named.SetPayload({.name = "m", .value = 2});
  EXPECT_EQ(Write(named).body, "{\"name\":\"m\",\"value\":2}\n");
}

TEST(PayloadResponderTest, ProducerFailureAbandons) {
  using RecordOK = PayloadResponder<200, Record>;
  // JSON has no form for NaN or infinity, so the producer fails after the status was chosen. The
  // status stays 200, and the abandoned flag is what tells this answer from a good one with an
  // empty body.
  Written w = Write(RecordOK().WithPayload({.name = "x", .value = std::nan("")}));
  EXPECT_EQ(w.status, 200);
  EXPECT_TRUE(w.abandoned);
  EXPECT_EQ(w.body, "");
  Written inf = Write(
      RecordOK().WithPayload({.name = "x", .value = std::numeric_limits<double>::infinity()}));
  EXPECT_TRUE(inf.abandoned);
}

TEST(NotImplementedResponderTest, StatusHeadersAndBody) {
  ResponseWriter w;
  NotImplementedResponder r = NotImplemented("operation X has not yet been implemented");
  r.AddHeader("X-Extra", "1");
  Responder(std::move(r)).WriteResponse(w, *NewJSONProducer());
  EXPECT_EQ(w.status(), 501);
  ASSERT_NE(w.GetHeader("X-Extra"), nullptr);
  EXPECT_EQ(*w.GetHeader("X-Extra"), "1");
  EXPECT_EQ(w.body(), "\"operation X has not yet been implemented\"\n");

  // Codes that are not positive fall back to 500.
  for (int code : {0, -7}) {
    ResponseWriter w2;
    NotImplementedResponder(code, "m").WriteResponse(w2, *NewJSONProducer());
    EXPECT_EQ(w2.status(), 500) << code;
  }
}

TEST(ParseInt64Test, Forms) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // One sign is allowed and leading zeros are ignored. Both ends of the 64-bit range parse, and
  // one past the maximum is refused, not wrapped. The last entry is a full-width digit, which is
  // several bytes in UTF-8 and not an ASCII digit.
  const Case kCases[] = {
      {"0", 0},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-+1", std::nullopt},
      {"1x", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"１", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(ParseInt64(c.text), c.want) << c.text;
}

TEST(OperationNameTest, FromMethodAndPath) {
  struct Case {
    const char* method;
    const char* path;
    const char* want;
  };
  // Separators and braces vanish and each word is capitalised, with id, json, api and uuid written
  // fully in capitals. The method's case does not matter, and the root path adds nothing to it.
  const Case kCases[] = {
      {"GET", "/ping", "GetPing"},
      {"GET", "/matches", "GetMatches"},
      {"GET", "/matches/{id}", "GetMatchesID"},
      {"POST", "/matches/{id}/action", "PostMatchesIDAction"},
      {"get", "/swagger.json", "GetSwaggerJSON"},
      {"DELETE", "/api/user_id/{uuid}", "DeleteAPIUserIDUUID"},
      {"PUT", "/", "Put"},
  };
  for (const Case& c : kCases) EXPECT_EQ(OperationName(c.method, c.path), c.want) << c.path;
}

}  // namespace
}  // namespace tavrix::runtime
