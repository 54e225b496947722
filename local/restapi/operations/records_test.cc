/*
 * Pins down how the request and response records of four operations are written to JSON, read back
 * and validated. Most tests run a table of cases, each compared with an exact text, record or list
 * of errors. Marshal produces the text to compare, ReadBody turns request text into a record, and
 * ExpectFieldErrors checks what a Validate call returns. In these cases a missing required value
 * gives code 602 and a value outside its allowed list gives 606, gathered in lists with code 422.
 * Error order is checked as well as content, so reordering the checks in a record breaks tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "local/models/action_type.h"
#include "local/restapi/operations/get_matches.h"
#include "local/restapi/operations/get_matches_id.h"
#include "local/restapi/operations/get_ping.h"
#include "local/restapi/operations/post_matches_id_action.h"
#include "pkg/errors/errors.h"
#include "pkg/json/json.h"
#include "pkg/json/record.h"
#include "pkg/runtime/formats.h"

namespace tavrix::operations {
namespace {

using errors::Error;
using errors::ErrorList;
using errors::FieldError;
using json::ReadResult;

// Records receive the registry and ignore it.
const runtime::FormatRegistry kFormats = runtime::FormatRegistry::Default();

// A failure as the tests describe it: code, name and message of a FieldError,
// or a nested list of them.
struct Want {
  // The cases here use 602 for a required value that is absent and 606 for a value outside its
  // allowed list.
  int32_t code;
  // Carries a prefix for the fields of a whole body, as in "getMatchesIdOK.height", but is bare
  // for those of a list entry, as in "dx".
  std::string name;
  std::string message;
};

// Fails the running test without stopping it, because a function that returns a value cannot use
// the ASSERT macros. The text after the check is evaluated only on failure, so err is not
// dereferenced when it is empty.
template <typename R>
std::string Marshal(const R& record) {
  // Starts non-empty so that a MarshalBinary which appended to the output, or left it alone, would
  // show up in the comparison.
  std::string out = "garbage";
  auto err = record.MarshalBinary(&out);
  EXPECT_FALSE(err.has_value()) << err->message();
  return out;
}

// The members of the ErrorList `err`, which must be a list of FieldErrors.
void ExpectFieldErrors(const errors::MaybeError& err, const std::vector<Want>& want) {
  // An empty `want` means that no error may be returned at all; an empty ErrorList would fail here
  // too.
  if (want.empty()) {
    const ErrorList* list = err ? err->As<ErrorList>() : nullptr;
    EXPECT_FALSE(err.has_value()) << (list && !list->errors.empty() ? list->errors[0].message()
                                                                    : std::string());
    return;
  }
  // A failed ASSERT leaves only this helper, and the calling test goes on. Callers that reach into
  // the error themselves therefore need their own checks.
  ASSERT_TRUE(err.has_value());
  const ErrorList* list = err->As<ErrorList>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->code, 422);
  // Must stop on a mismatch, since the loop below indexes both lists with the same `i`.
  ASSERT_EQ(list->errors.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].message);
    const FieldError* fe = list->errors[i].As<FieldError>();
    ASSERT_NE(fe, nullptr);
    EXPECT_EQ(fe->code, want[i].code);
    EXPECT_EQ(fe->name, want[i].name);
    EXPECT_EQ(fe->in, "body");
    EXPECT_EQ(fe->message, want[i].message);
  }
}

// --- Enumeration lists and the action type ---

TEST(EnumListsTest, FilledInDocumentOrder) {
  using V = std::vector<std::string>;
  // The order matters beyond this test: error messages print the list as it stands, as in "[move
  // remove stay]".
  EXPECT_EQ(models::actionTypeEnum, (V{"move", "remove", "stay"}));
  EXPECT_EQ(getPingOKBodyTypeStatusPropEnum, V{"OK"});
  EXPECT_EQ(getPingUnauthorizedBodyTypeStatusPropEnum, V{"InvalidToken"});
  EXPECT_EQ(getMatchesUnauthorizedBodyTypeStatusPropEnum, V{"InvalidToken"});
  // The one numeric list. Its values are doubles here, but a failed check reports them as the
  // texts "-1", "0" and "1".
  EXPECT_EQ(actionsItems2TypeApplyPropEnum, (std::vector<double>{-1, 0, 1}));
  EXPECT_EQ(getMatchesIdBadRequestBodyTypeStatusPropEnum, (V{"InvalidMatches", "TooEarly"}));
  EXPECT_EQ(getMatchesIdUnauthorizedBodyTypeStatusPropEnum, V{"InvalidToken"});
  EXPECT_EQ(postMatchesIdActionBadRequestBodyTypeStatusPropEnum,
            (V{"InvalidMatches", "TooEarly", "UnacceptableTime"}));
  EXPECT_EQ(postMatchesIdActionUnauthorizedBodyTypeStatusPropEnum, V{"InvalidToken"});
}

// Matching is exact: another case, a space at either end, a prefix or a longer word all fail, and
// so does the empty text.
TEST(ActionTypeTest, Validate) {
  struct Case {
    const char* value;
    bool ok;
  };
  const Case kCases[] = {{"move", true},   {"remove", true}, {"stay", true},   {"Move", false},
                         {"STAY", false},  {" move", false}, {"move ", false}, {"", false},
                         {"moves", false}, {"mov", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    const errors::MaybeError err = models::ActionType(c.value).Validate(kFormats);
    if (c.ok) {
      EXPECT_FALSE(err.has_value());
      continue;
    }
    ASSERT_TRUE(err.has_value());
    const FieldError* fe = err->As<FieldError>();
    ASSERT_NE(fe, nullptr);  // one FieldError, not a list
    EXPECT_EQ(fe->code, 606);
    // Validate on the bare type has no field name to give, which is why the message below starts
    // with a space.
    EXPECT_EQ(fe->name, "");
    EXPECT_EQ(fe->in, "body");
    EXPECT_EQ(fe->value, c.value);
    EXPECT_EQ(fe->allowed, models::actionTypeEnum);
    EXPECT_EQ(fe->message, " in body should be one of [move remove stay]");
  }
  // The same check with a name supplied puts "kind" in front of " in body", where the message
  // above has nothing.
  const auto direct = models::validateActionTypeEnum("kind", "body", models::ActionType("x"));
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct->message, "kind in body should be one of [move remove stay]");
  EXPECT_FALSE(models::validateActionTypeEnum("kind", "body", "stay").has_value());
}

// --- Writing ---

TEST(MarshalBinaryTest, GoldenTexts) {
  // Values follow the order of the keys in the JSON text: id, intervalMillis, matchTo, teamID,
  // turnMillis, turns.
  GetMatchesOKBodyItems0 match{1, 500, "team-b", 12, 5000, 30};
  GetMatchesOKBodyItems0 partial;
  partial.ID = 3;
  // The double 1.0 given for "apply" is expected as 1 in the text, without a fraction.
  ActionsItems2 history{3, 1, 0, "move", 1.0, 2};
  ActionsItems1 accepted{5, 1, -1, "move", 1};
  TeamsItems0 team{
      OptionalList<TeamsItems0AgentsItems0>{{TeamsItems0AgentsItems0{7, 1, 2}, std::nullopt}}, 3, 4,
      5};
  GetMatchesIDOKBody state;
  // Makes the list present but empty, which is written as []. The default-built record in the
  // table has no list and gives null.
  state.Actions.emplace();
  state.Points = NumberGrid{{std::vector<double>{12, -1, 0.5}, std::nullopt}};
  state.Teams = OptionalList<TeamsItems0>{{team, std::nullopt}};
  state.Width = 10;

  // `got` is computed while the table is being built, so a failure inside Marshal is reported
  // before the loop starts and without the trace of its case.
  struct Case {
    std::string got;
    const char* want;
  };
  const Case kCases[] = {
      {Marshal(GetPingOKBody{"OK"}), R"({"status":"OK"})"},
      {Marshal(GetPingOKBody{}), R"({"status":null})"},
      {Marshal(GetPingUnauthorizedBody{"InvalidToken"}), R"({"status":"InvalidToken"})"},
      {Marshal(GetMatchesUnauthorizedBody{"<&>"}), R"({"status":"\u003c\u0026\u003e"})"},
      {Marshal(match),
       R"({"id":1,"intervalMillis":500,"matchTo":"team-b","teamID":12,"turnMillis":5000,"turns":30})"},
      {Marshal(partial),
       R"({"id":3,"intervalMillis":null,"matchTo":null,"teamID":null,"turnMillis":null,"turns":null})"},
      {Marshal(history), R"({"agentID":3,"dx":1,"dy":0,"type":"move","apply":1,"turn":2})"},
      {Marshal(ActionsItems2{}),
       R"({"agentID":null,"dx":null,"dy":null,"type":"","apply":null,"turn":null})"},
      {Marshal(accepted), R"({"agentID":5,"dx":1,"dy":-1,"type":"move","turn":1})"},
      {Marshal(GetMatchesIDOKBody{}),
       R"({"actions":null,"height":null,"points":null,"startedAtUnixTime":null,)"
       R"("teams":null,"tiled":null,"turn":null,"width":null})"},
      {Marshal(state),
       R"({"actions":[],"height":null,"points":[[12,-1,0.5],null],"startedAtUnixTime":null,)"
       R"("teams":[{"agents":[{"agentID":7,"x":1,"y":2},null],"areaPoint":3,"teamID":4,)"
       R"("tilePoint":5},null],"tiled":null,"turn":null,"width":10})"},
      {Marshal(GetMatchesIDBadRequestBody{0, "InvalidMatches"}), R"({"status":"InvalidMatches"})"},
      {Marshal(GetMatchesIDBadRequestBody{1700000000, "TooEarly"}),
       R"({"startAtUnixTime":1700000000,"status":"TooEarly"})"},
      {Marshal(GetMatchesIDBadRequestBody{-1, {}}), R"({"startAtUnixTime":-1,"status":null})"},
      {Marshal(GetMatchesIDUnauthorizedBody{"InvalidToken"}), R"({"status":"InvalidToken"})"},
      {Marshal(PostMatchesIDActionBadRequestBody{0, "UnacceptableTime"}),
       R"({"status":"UnacceptableTime"})"},
      {Marshal(PostMatchesIDActionBadRequestBody{42, "TooEarly"}),
       R"({"startAtUnixTime":42,"status":"TooEarly"})"},
      {Marshal(PostMatchesIDActionUnauthorizedBody{"InvalidToken"}),
       R"({"status":"InvalidToken"})"},
      {Marshal(PostMatchesIDActionBody{}), R"({"actions":null})"},
      {Marshal(
           PostMatchesIDActionCreatedBody{OptionalList<ActionsItems1>{{accepted, std::nullopt}}}),
       R"({"actions":[{"agentID":5,"dx":1,"dy":-1,"type":"move","turn":1},null]})"},
      {Marshal(
           PostMatchesIDActionBody{OptionalList<ActionsItems0>{{ActionsItems0{1, 0, 0, "stay"}}}}),
       R"({"actions":[{"agentID":1,"dx":0,"dy":0,"type":"stay"}]})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

// Calls MarshalJSON directly. The fields shared by the action records and the added "apply" or
// "turn" must land in one object, with the shared ones first.
TEST(MarshalBinaryTest, ComposedRecordsWriteOneFlatObject) {
  const ActionsItems2 history{3, 1, 0, "move", 1.0, 2};
  std::string out;
  ASSERT_FALSE(history.MarshalJSON(&out));
  EXPECT_EQ(out, R"({"agentID":3,"dx":1,"dy":0,"type":"move","apply":1,"turn":2})");
  const ActionsItems1 accepted{5, 1, -1, "<b>", 1};
  // Reuses `out` with the first text still in it, so the comparison also proves that MarshalJSON
  // replaces the output instead of appending to it.
  ASSERT_FALSE(accepted.MarshalJSON(&out));
  EXPECT_EQ(out, R"({"agentID":5,"dx":1,"dy":-1,"type":"\u003cb\u003e","turn":1})");
}

// JSON has no form for NaN or infinity, so writing must return an error instead of inventing a
// text.
TEST(MarshalBinaryTest, NonFiniteNumbersFail) {
  ActionsItems2 history{3, 1, 0, "move", std::nan(""), 2};
  std::string out;
  EXPECT_TRUE(history.MarshalBinary(&out).has_value());
  // A failed write must not leave the fields before "apply" behind as half an object.
  EXPECT_EQ(out, "");
  EXPECT_TRUE(history.MarshalJSON(&out).has_value());
  GetMatchesIDOKBody state;
  // Puts the bad number two levels down, in a grid row, to show that the error travels up from
  // nested lists.
  state.Tiled = NumberGrid{{std::vector<double>{INFINITY}}};
  EXPECT_TRUE(state.MarshalBinary(&out).has_value());
  // A null record pointer is no error: it yields empty output, so the "x" put into `out` must be
  // gone afterwards.
  const GetPingOKBody* none = nullptr;
  out = "x";
  EXPECT_FALSE(json::MarshalBinaryOf(none, &out).has_value());
  EXPECT_EQ(out, "");
}

// Writes a bare list through a Writer with escaping off, so "<a&b>" stays readable, unlike in
// MarshalBinary. The absent entry still becomes null.
TEST(ValueRefTest, ResponderStyleWritingKeepsHtmlCharacters) {
  OptionalList<GetMatchesOKBodyItems0> list{
      {GetMatchesOKBodyItems0{1, 2, "<a&b>", 4, 5, 6}, std::nullopt}};
  std::string out;
  json::Writer w(out, /*escape_html=*/false);
  json::ValueRef(list).WriteTo(w);
  EXPECT_EQ(
      out,
      R"([{"id":1,"intervalMillis":2,"matchTo":"<a&b>","teamID":4,"turnMillis":5,"turns":6},null])");
}

// --- Reading the request body ---

std::vector<std::optional<ActionsItems0>> Actions(
    std::initializer_list<std::optional<ActionsItems0>> entries) {
  // Builds a list that is present, so Actions({}) means an empty list, while std::nullopt in the
  // tables means no list at all.
  return entries;
}

// Covers three outcomes: a value was read, there was nothing but white space, or the text could
// not be read. A top-level null counts as read and gives a record without actions, whereas other
// values that are not objects, such as [] or 1, are errors.
TEST(PostMatchesIDActionBodyTest, ReadsRequestBodies) {
  using Status = ReadResult::Status;
  struct Case {
    std::string body;
    Status status;
    // Rows with another status leave this empty, because the loop then compares with the untouched
    // target instead.
    OptionalList<ActionsItems0> actions;  // for kOk
  };
  const ActionsItems0 move{1, 1, 0, "move"};
  // Keys match in any case, unknown keys are skipped, and for repeated keys the last one wins:
  // AgentID 1, agentID 2, AgentID 3 gives 3. A null leaves the plain text "type" as it was, but
  // resets the optional "actions". Integers must be written without fraction or exponent, so 1.0
  // and 1e2 fail although they are whole. 9223372036854775807 fits, and one more fails. Text after
  // the object is ignored by ReadFrom, unlike by UnmarshalBinary.
  const Case kCases[] = {
      {R"({"actions":[]})", Status::kOk, Actions({})},
      {R"({"actions":[{"agentID":1,"dx":0,"dy":0,"type":"stay"}]} trailing text)", Status::kOk,
       Actions({ActionsItems0{1, 0, 0, "stay"}})},
      {R"({"Actions":[{"AgentID":1,"DX":1,"dy":0,"TYPE":"move"}]})", Status::kOk, Actions({move})},
      {R"({"actions":[{"agentID":1,"dx":1,"dy":0,"type":"move","turn":9}]})", Status::kOk,
       Actions({move})},
      {R"({"actions":[{"AgentID":1,"agentID":2,"AgentID":3}]})", Status::kOk,
       Actions({ActionsItems0{3, {}, {}, ""}})},
      {R"({"actions":[null,{"type":"move","type":null}]})", Status::kOk,
       Actions({std::nullopt, ActionsItems0{{}, {}, {}, "move"}})},
      {R"({"actions":[{"agentID":-9223372036854775808,"dx":9223372036854775807,"dy":-0}]})",
       Status::kOk, Actions({ActionsItems0{INT64_MIN, INT64_MAX, 0, ""}})},
      {R"({"actions":[{"type":"mo\u0076e"}],"actions":null})", Status::kOk, std::nullopt},
      {"null", Status::kOk, std::nullopt},
      {"{}", Status::kOk, std::nullopt},
      {"", Status::kEmpty, std::nullopt},
      {"   ", Status::kEmpty, std::nullopt},
      {"[]", Status::kError, std::nullopt},
      {R"("actions")", Status::kError, std::nullopt},
      {"1", Status::kError, std::nullopt},
      {R"({"actions":[{"agentID":1,"dx":"1","dy":0,"type":"move"}]})", Status::kError, {}},
      {R"({"actions":[{"dx":1.5}]})", Status::kError, {}},
      {R"({"actions":[{"dx":1.0}]})", Status::kError, {}},
      {R"({"actions":[{"dx":1e2}]})", Status::kError, {}},
      {R"({"actions":[{"dx":9223372036854775808}]})", Status::kError, {}},
      {R"({"actions":[{"type":1}]})", Status::kError, {}},
      {R"({"actions":[{"type":["move"]}]})", Status::kError, {}},
      {R"({"actions":{}})", Status::kError, {}},
      {R"({"actions":[[]]})", Status::kError, {}},
      {R"({"actions":[1]})", Status::kError, {}},
      {R"({"actions":[{"agentID":1)", Status::kError, {}},
      {R"({"actions":[{"agentID":true}]})", Status::kError, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    PostMatchesIDActionBody target;
    // An empty list differs from the absent one that "null" and "{}" must produce, so both a
    // needless write on failure and a missing write on success are visible.
    target.Actions.emplace();  // replaced on success only
    const ReadResult r = json::TargetRef(target).ReadFrom(c.body);
    EXPECT_EQ(r.status, c.status) << r.reason;
    if (c.status == Status::kOk) {
      EXPECT_EQ(target.Actions, c.actions);
    } else {
      // Holds for empty input as well as for errors. A body such as {"actions":[{"agentID":1 fails
      // halfway, yet nothing of it may reach the target.
      EXPECT_EQ(target.Actions, Actions({}));
    }
    if (c.status == Status::kError) {
      EXPECT_FALSE(r.reason.empty());
    }
  }
}

// Skipping an unknown key must cope with deep nesting: 8000 closed brackets are passed over and
// the "actions" after them are still read.
TEST(PostMatchesIDActionBodyTest, DeepUnknownValuesDoNotHurt) {
  std::string body =
      R"({"x":)" + std::string(8000, '[') + std::string(8000, ']') +
      R"(,"actions":[{"agentID":1,"dx":0,"dy":0,"type":"stay","extra":{"a":[{}]}}]})";
  PostMatchesIDActionBody target;
  const ReadResult r = json::TargetRef(target).ReadFrom(body);
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_EQ(target.Actions, Actions({ActionsItems0{1, 0, 0, "stay"}}));
  // Here 200000 brackets are opened and never closed, under an unknown key inside an entry. The
  // read has to end with an error, not exhaust the stack.
  body = R"({"actions":[{"x":)" + std::string(200000, '[');
  EXPECT_EQ(json::TargetRef(target).ReadFrom(body).status, ReadResult::Status::kError);
}

// --- Validation ---

PostMatchesIDActionBody ReadBody(const char* text) {
  PostMatchesIDActionBody body;
  // Expects text that can be read. A failure only marks the test, and the caller then validates
  // whatever `body` holds.
  const ReadResult r = json::TargetRef(body).ReadFrom(text);
  EXPECT_TRUE(r.ok()) << r.reason;
  return body;
}

// Takes each body from text to record to errors, so it also shows which reading results count as
// missing.
TEST(PostMatchesIDActionBodyTest, Validate) {
  // The prefix for this body is "request body", with a space, and it is repeated in the message in
  // front of " in body".
  const Want kActionsRequired{602, "request body.actions",
                              "request body.actions in body is required"};
  for (const char* text : {"null", "{}", R"({"actions":null})"}) {
    SCOPED_TRACE(text);
    ExpectFieldErrors(ReadBody(text).Validate(kFormats), {kActionsRequired});
  }
  // Required means present, not filled: an empty list passes, and null entries are skipped instead
  // of being reported.
  for (const char* text : {R"({"actions":[]})", R"({"actions":[null]})",
                           R"({"actions":[{"agentID":1,"dx":0,"dy":0,"type":"stay"},null]})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ReadBody(text).Validate(kFormats).has_value());
  }

  struct Case {
    const char* text;
    std::vector<Want> entry;  // the failing entry's own list
  };
  // A missing "type" reads as "" and so gives 606, not 602. In the last row entry 0 is null and
  // skipped, entry 1 lacks "dx" and has "Move", and entry 2, though it lacks even more, is not
  // reported.
  const Case kCases[] = {
      {R"({"actions":[{"agentID":1,"dx":0,"dy":0}]})",
       {{606, "type", "type in body should be one of [move remove stay]"}}},
      {R"({"actions":[{"type":"move"}]})",
       {{602, "agentID", "agentID in body is required"},
        {602, "dx", "dx in body is required"},
        {602, "dy", "dy in body is required"}}},
      {R"({"actions":[null,{"agentID":1,"dy":0,"type":"Move"},{"agentID":1}]})",
       {{602, "dx", "dx in body is required"},
        {606, "type", "type in body should be one of [move remove stay]"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const errors::MaybeError err = ReadBody(c.text).Validate(kFormats);
    ASSERT_TRUE(err.has_value());
    const ErrorList* outer = err->As<ErrorList>();
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->errors.size(), 1u);  // only the first failing entry
    // The one member of the outer list is itself a list, holding the errors of the failing entry.
    ExpectFieldErrors(outer->errors[0], c.entry);
  }
}

// Checks the three action records on their own, without a body around them, so the names have no
// prefix.
TEST(ActionsItemsTest, Validate) {
  const Want kType{606, "type", "type in body should be one of [move remove stay]"};
  ExpectFieldErrors(ActionsItems0{}.Validate(kFormats),
                    {{602, "agentID", "agentID in body is required"},
                     {602, "dx", "dx in body is required"},
                     {602, "dy", "dy in body is required"},
                     kType});
  // Zero is a value like any other; only an absent number fails the required check.
  ExpectFieldErrors(ActionsItems0{0, 0, 0, "remove"}.Validate(kFormats), {});
  // The four shared fields are checked first, then the added "turn".
  ExpectFieldErrors(ActionsItems1{}.Validate(kFormats),
                    {{602, "agentID", "agentID in body is required"},
                     {602, "dx", "dx in body is required"},
                     {602, "dy", "dy in body is required"},
                     kType,
                     {602, "turn", "turn in body is required"}});
  // "apply" is reported before "turn", the same order in which the two are written.
  ExpectFieldErrors(ActionsItems2{}.Validate(kFormats),
                    {{602, "agentID", "agentID in body is required"},
                     {602, "dx", "dx in body is required"},
                     {602, "dy", "dy in body is required"},
                     kType,
                     {602, "apply", "apply in body is required"},
                     {602, "turn", "turn in body is required"}});
  for (double apply : {-1.0, 0.0, 1.0}) {
    ExpectFieldErrors(ActionsItems2{1, 0, 0, "stay", apply, 1}.Validate(kFormats), {});
  }
  // Lies within the range of the allowed values but is not one of them: the check is membership,
  // not limits.
  ExpectFieldErrors(ActionsItems2{1, 0, 0, "stay", 0.5, 1}.Validate(kFormats),
                    {{606, "apply", "apply in body should be one of [-1 0 1]"}});
  const errors::MaybeError err = ActionsItems2{1, 0, 0, "stay", 2, 1}.Validate(kFormats);
  ASSERT_TRUE(err.has_value());
  const FieldError* fe = err->As<ErrorList>()->errors[0].As<FieldError>();
  // The rejected number is kept as text, without a fraction.
  EXPECT_EQ(fe->value, "2");
  EXPECT_EQ(fe->allowed, (std::vector<std::string>{"-1", "0", "1"}));
}

// Starts from an empty record with all fields missing, moves to one that passes, and then breaks
// it step by step to fix the order and nesting of the errors.
TEST(GetMatchesIDOKBodyTest, Validate) {
  ExpectFieldErrors(GetMatchesIDOKBody{}.Validate(kFormats),
                    {{602, "getMatchesIdOK.actions", "getMatchesIdOK.actions in body is required"},
                     {602, "getMatchesIdOK.height", "getMatchesIdOK.height in body is required"},
                     {602, "getMatchesIdOK.points", "getMatchesIdOK.points in body is required"},
                     {602, "getMatchesIdOK.startedAtUnixTime",
                      "getMatchesIdOK.startedAtUnixTime in body is required"},
                     {602, "getMatchesIdOK.teams", "getMatchesIdOK.teams in body is required"},
                     {602, "getMatchesIdOK.tiled", "getMatchesIdOK.tiled in body is required"},
                     {602, "getMatchesIdOK.turn", "getMatchesIdOK.turn in body is required"},
                     {602, "getMatchesIdOK.width", "getMatchesIdOK.width in body is required"}});

  // The smallest contents that still pass: an absent action entry, zero for the start time and the
  // turn, and a "tiled" grid with no rows. Teams is left absent here and made present just below.
  GetMatchesIDOKBody state{
      OptionalList<ActionsItems2>{{std::nullopt, ActionsItems2{1, 0, 0, "stay", 1, 1}}},
      10,
      NumberGrid(std::in_place, 1u),  // one absent row: inner lists are not tested
      0,
      OptionalList<TeamsItems0>{},
      NumberGrid(std::in_place),
      0,
      10};
  state.Teams.emplace();
  ExpectFieldErrors(state.Validate(kFormats), {});

  // The second team lacks "tilePoint" and its first agent "y"; the first
  // team's agents are absent. The teams step reports the first failing team.
  state.Teams->push_back(
      TeamsItems0{OptionalList<TeamsItems0AgentsItems0>(std::in_place), 1, 2, 3});
  // Expected to give two errors, one from the agent and one from the team itself.
  state.Teams->push_back(TeamsItems0{
      OptionalList<TeamsItems0AgentsItems0>{{TeamsItems0AgentsItems0{1, 2, {}}}}, 1, 2, {}});
  // Lacks everything, yet must add nothing to the result, because checking stops at the team
  // before it.
  state.Teams->push_back(TeamsItems0{});
  // Gives the body an error of its own beside the nested one, to show that a failing field does
  // not stop the checks of later fields.
  state.Height.reset();
  const errors::MaybeError err = state.Validate(kFormats);
  ASSERT_TRUE(err.has_value());
  const ErrorList* outer = err->As<ErrorList>();
  ASSERT_NE(outer, nullptr);
  // One member is the plain error for the height, the other the list of the second team.
  ASSERT_EQ(outer->errors.size(), 2u);
  // ExpectFieldErrors takes only a list with code 422, so the single error is wrapped in one
  // before it is checked.
  ExpectFieldErrors(Error(ErrorList{422, "", {outer->errors[0]}}),
                    {{602, "getMatchesIdOK.height", "getMatchesIdOK.height in body is required"}});
  const ErrorList* team = outer->errors[1].As<ErrorList>();
  ASSERT_NE(team, nullptr);
  // The agent's errors come first as a nested list, followed by the team's own error for
  // "tilePoint".
  ASSERT_EQ(team->errors.size(), 2u);
  ExpectFieldErrors(team->errors[0], {{602, "y", "y in body is required"}});
  ExpectFieldErrors(Error(ErrorList{422, "", {team->errors[1]}}),
                    {{602, "tilePoint", "tilePoint in body is required"}});

  // A bad history entry comes first, before the height.
  (*state.Actions)[0] = ActionsItems2{1, 0, 0, "stay", 7, 1};
  // Entry 0 was absent and skipped before; with 7 as its "apply" value it now fails, and its list
  // takes the first place.
  const errors::MaybeError with_action = state.Validate(kFormats);
  ASSERT_TRUE(with_action.has_value());
  ExpectFieldErrors(with_action->As<ErrorList>()->errors[0],
                    {{606, "apply", "apply in body should be one of [-1 0 1]"}});
}

// A match entry needs all six fields, and the errors follow the order of the keys in the text.
TEST(GetMatchesTest, Validate) {
  ExpectFieldErrors(GetMatchesOKBodyItems0{}.Validate(kFormats),
                    {{602, "id", "id in body is required"},
                     {602, "intervalMillis", "intervalMillis in body is required"},
                     {602, "matchTo", "matchTo in body is required"},
                     {602, "teamID", "teamID in body is required"},
                     {602, "turnMillis", "turnMillis in body is required"},
                     {602, "turns", "turns in body is required"}});
  // Zeros and an empty "matchTo" are present values and pass.
  ExpectFieldErrors(GetMatchesOKBodyItems0{0, 0, "", 0, 0, 0}.Validate(kFormats), {});
  // Differs from the empty text above: {} leaves "matchTo" absent, and that is an error.
  GetMatchesOKBodyItems0 no_opponent{1, 2, {}, 4, 5, 6};
  ExpectFieldErrors(no_opponent.Validate(kFormats),
                    {{602, "matchTo", "matchTo in body is required"}});
}

TEST(PostMatchesIDActionCreatedBodyTest, Validate) {
  ExpectFieldErrors(PostMatchesIDActionCreatedBody{}.Validate(kFormats),
                    {{602, "postMatchesIdActionCreated.actions",
                      "postMatchesIdActionCreated.actions in body is required"}});
  // The first entry is complete and the second lacks "turn". The error list holds failures only,
  // so the second entry's errors stand at index 0.
  PostMatchesIDActionCreatedBody body{OptionalList<ActionsItems1>{
      {ActionsItems1{1, 0, 0, "stay", 1}, ActionsItems1{1, 0, 0, "stay", {}}}}};
  const errors::MaybeError err = body.Validate(kFormats);
  ASSERT_TRUE(err.has_value());
  ExpectFieldErrors(err->As<ErrorList>()->errors[0], {{602, "turn", "turn in body is required"}});
}

// Every status body: required, then one of its list; "startAtUnixTime" is never tested.
TEST(StatusBodiesTest, Validate) {
  struct Case {
    std::string name;
    // Hides the differing body types behind one signature, so that a single loop can put every
    // body through the same checks.
    std::function<errors::MaybeError(OptionalString)> validate;
    std::vector<std::string> allowed;
  };
  const Case kCases[] = {
      {"getPingOK.status",
       [](OptionalString s) { return GetPingOKBody{s}.Validate(kFormats); },
       {"OK"}},
      {"getPingUnauthorized.status",
       [](OptionalString s) { return GetPingUnauthorizedBody{s}.Validate(kFormats); },
       {"InvalidToken"}},
      {"getMatchesUnauthorized.status",
       [](OptionalString s) { return GetMatchesUnauthorizedBody{s}.Validate(kFormats); },
       {"InvalidToken"}},
      {"getMatchesIdBadRequest.status",
       [](OptionalString s) {
         // The negative start time has to pass unnoticed whenever the status is allowed.
         return GetMatchesIDBadRequestBody{-5, s}.Validate(kFormats);
       },
       {"InvalidMatches", "TooEarly"}},
      {"getMatchesIdUnauthorized.status",
       [](OptionalString s) { return GetMatchesIDUnauthorizedBody{s}.Validate(kFormats); },
       {"InvalidToken"}},
      {"postMatchesIdActionBadRequest.status",
       [](OptionalString s) {
         return PostMatchesIDActionBadRequestBody{0, s}.Validate(kFormats);
       },
       {"InvalidMatches", "TooEarly", "UnacceptableTime"}},
      {"postMatchesIdActionUnauthorized.status",
       [](OptionalString s) { return PostMatchesIDActionUnauthorizedBody{s}.Validate(kFormats); },
       {"InvalidToken"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // An absent status gives the required error alone; the list check must not add a 606 to it.
    ExpectFieldErrors(c.validate(std::nullopt), {{602, c.name, c.name + " in body is required"}});
    std::string list = "[";
    for (const std::string& a : c.allowed) {
      ExpectFieldErrors(c.validate(a), {});
      // Builds the list as the message prints it. The text is just "[" before the first value, so
      // only later ones get a space: "[InvalidMatches", then "[InvalidMatches TooEarly".
      list += (list.size() > 1 ? " " : "") + a;
    }
    list += "]";
    std::string lowered = c.allowed[0];
    // Turns "OK" into "oK". The arithmetic works only because each first allowed value starts with
    // an ASCII capital.
    lowered[0] = static_cast<char>(lowered[0] - 'A' + 'a');
    // Wrong case, empty text and a trailing space all fail. The empty text is present, so it gives
    // 606 and not 602.
    for (const std::string& bad : {lowered, std::string(""), c.allowed[0] + " "}) {
      ExpectFieldErrors(c.validate(bad),
                        {{606, c.name, c.name + " in body should be one of " + list}});
    }
  }
}

// --- UnmarshalBinary and UnmarshalJSON ---

TEST(UnmarshalBinaryTest, ReplacesOnlyOnSuccess) {
  GetMatchesIDBadRequestBody body{5, "TooEarly"};
  // Zero bytes around the JSON text are dropped. The length of 30 (2 + 27 + 1) is given because a
  // view made from the literal alone would end at its first zero byte.
  EXPECT_FALSE(body.UnmarshalBinary(std::string_view("\0\0{\"status\":\"InvalidMatches\"}\0", 30)));
  // The text has no "startAtUnixTime", so the old 5 must become 0 instead of surviving.
  EXPECT_EQ(body, (GetMatchesIDBadRequestBody{0, "InvalidMatches"}));  // a fresh record

  struct Case {
    std::string text;
    const char* reason;  // a prefix of the error's message
  };
  // Input of nothing but zero bytes or white space counts as ended too early, while a zero byte
  // inside the object is a syntax error. Unlike ReadFrom, this call accepts no text after the
  // value.
  const Case kCases[] = {
      {"", "unexpected end of JSON input"},
      {std::string("\0\0", 2), "unexpected end of JSON input"},
      {" \n", "unexpected end of JSON input"},
      {R"({"status":"TooEarly"} x)", "unexpected text after the JSON value"},
      {R"({"status":"TooEarly"}{})", "unexpected text after the JSON value"},
      {R"({"status":1})", "json: cannot read a number into string field \"status\""},
      {R"({"startAtUnixTime":1.5})", "json: cannot read a number with a fraction"},
      {R"({"status":)", "unexpected end of JSON input"},
      {"[]", "json: cannot read an array"},
      {std::string("{\0}", 3), "syntax error"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const errors::MaybeError err = body.UnmarshalBinary(c.text);
    ASSERT_TRUE(err.has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err->message().rfind(c.reason, 0), 0u) << err->message();
    // Reading errors carry no code, unlike the 602 and 606 of validation.
    EXPECT_FALSE(err->code().has_value());
    // `body` is shared by all rows, so a row that altered it would make this comparison fail.
    EXPECT_EQ(body, (GetMatchesIDBadRequestBody{0, "InvalidMatches"}));
  }
  // A null is a successful read and clears the record, status included.
  EXPECT_FALSE(body.UnmarshalBinary("null"));
  EXPECT_EQ(body, GetMatchesIDBadRequestBody{});
}

TEST(UnmarshalBinaryTest, RoundTripsWhatMarshalBinaryWrote) {
  // Mixes the values most easily lost on the way: absent entries beside present ones, an empty row
  // beside an absent one, 1e21 and 0.1, a type with escaped characters, and an absent width.
  GetMatchesIDOKBody state{
      OptionalList<ActionsItems2>{{ActionsItems2{3, 1, 0, "move", 1.0, 2}, std::nullopt,
                                   ActionsItems2{4, -1, 1, "<remove>", -1, 3}}},
      10,
      NumberGrid{
          {std::vector<double>{12, -1, 0.5, 1e21, 0.1}, std::nullopt, std::vector<double>{}}},
      1700000000,
      OptionalList<TeamsItems0>{{TeamsItems0{
          OptionalList<TeamsItems0AgentsItems0>{{TeamsItems0AgentsItems0{7, 1, 2}}}, 3, 4, 5}}},
      NumberGrid{},
      2,
      std::nullopt};
  const std::string text = Marshal(state);
  GetMatchesIDOKBody copy;
  ASSERT_FALSE(copy.UnmarshalBinary(text));
  EXPECT_EQ(copy, state);
  // Writing the copy must give the same text again, which also fixes the form in which numbers are
  // written.
  EXPECT_EQ(Marshal(copy), text);
}

// The record is read in two parts, the shared action fields first and then "apply" and "turn", and
// each part picks its own keys out of the same object.
TEST(UnmarshalJSONTest, ActionsItems2InAnyKeyOrder) {
  ActionsItems2 entry;
  ASSERT_FALSE(
      entry.UnmarshalJSON(R"({"turn":2,"agentID":1,"dx":0,"dy":1,"type":"stay","apply":-1})"));
  EXPECT_EQ(entry, (ActionsItems2{1, 0, 1, "stay", -1.0, 2}));
  ASSERT_FALSE(
      entry.UnmarshalJSON(std::string_view("\0{\"APPLY\":0,\"Turn\":5,\"x\":[1]}\0\0", 31)));
  // agentID, dx, dy and type, all set by the call before, are missing from this text and therefore
  // reset. The unknown "x" is skipped.
  EXPECT_EQ(entry, (ActionsItems2{{}, {}, {}, "", 0.0, 5}));

  // The first part fails: nothing changes. The second fails: the first part's fields stay set.
  entry = ActionsItems2{1, 0, 1, "stay", -1.0, 2};
  // The quoted "9" stops the first part, so the valid "turn" of 3 is not taken over either.
  EXPECT_TRUE(entry.UnmarshalJSON(R"({"agentID":"9","turn":3})").has_value());
  EXPECT_EQ(entry, (ActionsItems2{1, 0, 1, "stay", -1.0, 2}));
  // The first part succeeds: agentID becomes 9, type becomes "move", and dx and dy are cleared
  // because the text lacks them. Then 3.5 is no integer, so apply and turn keep -1 and 2.
  EXPECT_TRUE(entry.UnmarshalJSON(R"({"agentID":9,"type":"move","turn":3.5})").has_value());
  EXPECT_EQ(entry, (ActionsItems2{9, {}, {}, "move", -1.0, 2}));
  EXPECT_TRUE(entry.UnmarshalJSON(R"({"agentID":9} x)").has_value());
}

// The same two parts with "turn" alone in the second: after the quoted "1" fails, agentID is
// already 6 and the other shared fields are reset, while turn keeps the 1 of the first read.
TEST(UnmarshalJSONTest, ActionsItems1) {
  ActionsItems1 entry;
  ASSERT_FALSE(entry.UnmarshalJSON(R"({"turn":1,"type":"move","dy":-1,"dx":1,"agentID":5})"));
  EXPECT_EQ(entry, (ActionsItems1{5, 1, -1, "move", 1}));
  EXPECT_TRUE(entry.UnmarshalJSON(R"({"agentID":6,"turn":"1"})").has_value());
  EXPECT_EQ(entry, (ActionsItems1{6, {}, {}, "", 1}));
}

}  // namespace
}  // namespace tavrix::operations
