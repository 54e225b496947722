// Checks the embedded API document member by member against the tables
// below, and the documentation page's markup and escaping.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "local/restapi/embedded_spec.h"
#include "pkg/docs/docs_page.h"

namespace tavrix {
namespace {

namespace json = boost::json;

// Compares the embedded API document with hand-written tables, and the rendered documentation page
// with expected markup. The document tests that need a tree parse restapi::SwaggerJSON afresh here
// and read it through At, Keys and Strings. Operations() holds the expected paths, parameters and
// responses; Schemas() holds the expected schema objects by JSON Pointer. One test proves that the
// schema table and the document list the same schemas, another checks the members of each. Row
// order matters, since Boost.JSON objects keep their members in the order of the text and many
// checks compare that order.
json::value ParseDocument() {
  json::error_code ec;
  // This overload reports errors through `ec` instead of throwing and then yields a null value,
  // which is why several tests assert is_object() before going on.
  json::value doc = json::parse(restapi::SwaggerJSON, ec);
  EXPECT_FALSE(ec) << ec.message();
  return doc;
}

// Returns the keys in stored order, so comparing the result with a list checks the set of members
// and their order at once.
std::vector<std::string> Keys(const json::object& o) {
  std::vector<std::string> keys;
  for (const auto& member : o) keys.emplace_back(member.key());
  return keys;
}

// Takes a pointer so that the result of if_contains() can be passed straight in. A missing member
// or a non-array gives an empty list; a non-string element becomes a marker text, so it still
// counts in a comparison instead of vanishing.
std::vector<std::string> Strings(const json::value* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const auto& e : v->as_array()) {
    out.emplace_back(e.is_string() ? std::string(e.as_string()) : "<not a string>");
  }
  return out;
}

// "/paths/~1ping/get" -> the value there, or nullptr.
const json::value* At(const json::value& doc, const std::string& pointer) {
  json::error_code ec;
  // A path that leads nowhere sets `ec` rather than throwing, so callers can assert on nullptr and
  // name the case that failed.
  const json::value* v = doc.find_pointer(pointer, ec);
  return ec ? nullptr : v;
}

// Works character by character, so the '~' that an escape adds is never escaped again.
// "/matches/{id}" becomes "~1matches~1{id}", which a pointer treats as one key.
std::string Escape(std::string_view key) {  // JSON Pointer escaping
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Writes the value as JSON indented by two spaces per level, members in
// their stored order: the layout the document text must have.
void Pretty(const json::value& v, int depth, std::string& out) {
  // At depth 0 members are indented by two spaces and the closing bracket by none; at depth 1 by
  // four and two.
  const std::string inner(2 * (depth + 1), ' ');
  const std::string outer(2 * depth, ' ');
  // Empty objects and arrays skip both container branches and are written by serialize on one
  // line, as {} or [].
  if (v.is_object() && !v.as_object().empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& member : v.as_object()) {
      // The separator goes before every member but the first, so no comma trails the last one.
      if (!first) out += ",\n";
      first = false;
      // Serializing the key as a JSON string adds the quotes and any escapes it needs.
      out += inner + json::serialize(json::string(member.key())) + ": ";
      Pretty(member.value(), depth + 1, out);
    }
    out += "\n" + outer + "}";
  } else if (v.is_array() && !v.as_array().empty()) {
    out += "[\n";
    bool first = true;
    for (const auto& e : v.as_array()) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      Pretty(e, depth + 1, out);
    }
    out += "\n" + outer + "]";
  } else {
    out += json::serialize(v);
  }
}

TEST(EmbeddedDocumentTest, BothViewsHoldTheFileBytes) {
  // Binary mode keeps line ends as they are on disk. TAVRIX_SOURCE_DIR must be a string literal,
  // since it is joined to the path by literal concatenation.
  std::ifstream in(TAVRIX_SOURCE_DIR "/local/restapi/swagger.json", std::ios::binary);
  ASSERT_TRUE(in) << "cannot read local/restapi/swagger.json";
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Without this, an empty file and an empty view would agree and the test would pass.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(restapi::SwaggerJSON, file);
  EXPECT_EQ(restapi::FlatSwaggerJSON, restapi::SwaggerJSON);
  EXPECT_EQ(restapi::FlatSwaggerJSON.size(), restapi::SwaggerJSON.size());
  // Would catch a string terminator counted as part of the view, as well as a NUL inside the text.
  EXPECT_EQ(restapi::SwaggerJSON.find('\0'), std::string_view::npos);
  EXPECT_EQ(restapi::SwaggerJSON.find('\r'), std::string_view::npos);
}

TEST(EmbeddedDocumentTest, IsOneJsonValueIndentedByTwoSpaces) {
  // The parser also rejects invalid UTF-8.
  json::value doc = ParseDocument();
  ASSERT_TRUE(doc.is_object());
  std::string pretty;
  Pretty(doc, 0, pretty);
  // The document must end with exactly one newline, which Pretty does not write.
  pretty += "\n";
  // This also catches duplicate keys: the parser keeps only one member per key, so the rewritten
  // text would lack the other.
  EXPECT_EQ(restapi::SwaggerJSON, pretty);
}

TEST(EmbeddedDocumentTest, TopLevelMembers) {
  json::value doc = ParseDocument();
  ASSERT_TRUE(doc.is_object());
  const json::object& top = doc.as_object();
  // The order of the top-level members is checked here along with their names.
  EXPECT_EQ(Keys(top), (std::vector<std::string>{"consumes", "produces", "swagger", "info", "host",
                                                 "paths", "definitions"}));
  EXPECT_EQ(Strings(top.if_contains("consumes")), std::vector<std::string>{"application/json"});
  EXPECT_EQ(Strings(top.if_contains("produces")), std::vector<std::string>{"application/json"});
  EXPECT_EQ(doc.at("swagger"), json::value("2.0"));
  EXPECT_EQ(doc.at("host"), json::value("localhost:3000"));
  // A list of pairs that each start with a string becomes a JSON object. Object equality in
  // Boost.JSON ignores order, so this pins the values but not the order of the info members.
  const json::value info = {
      {"description", "TavrixAPI"}, {"title", "TavrixAPI"}, {"version", "0.0.1"}};
  EXPECT_EQ(doc.at("info"), info);
  ASSERT_TRUE(doc.at("definitions").is_object());
  EXPECT_EQ(Keys(doc.at("definitions").as_object()), std::vector<std::string>{"ActionType"});
}

// Members that this document must not have anywhere: access control is a
// plain header parameter, and operation names follow method and path.
TEST(EmbeddedDocumentTest, HasNoForbiddenMembers) {
  const std::set<std::string> forbidden = {
      "basePath", "schemes", "security", "securityDefinitions", "tags", "operationId"};
  json::value doc = ParseDocument();
  std::vector<std::string> found;
  // Walks every object; the keys of a "properties" object are field names,
  // not members, so only their values are walked.
  auto walk = [&](auto&& self, const json::value& v, const std::string& where,
                  bool field_names) -> void {
    if (v.is_object()) {
      for (const auto& member : v.as_object()) {
        const std::string key(member.key());
        // A field named "tags" inside a "properties" object is allowed, while a member "tags"
        // beside "properties" is recorded with its location.
        if (!field_names && forbidden.count(key)) found.push_back(where + "/" + key);
        // The flag is set only for the direct children of a "properties" member. Inside such an
        // object it drops back to false, so a field that is itself called "properties" is walked
        // as an ordinary schema.
        self(self, member.value(), where + "/" + Escape(key), !field_names && key == "properties");
      }
    } else if (v.is_array()) {
      for (const auto& e : v.as_array()) self(self, e, where + "/[]", false);
    }
  };
  // A lambda cannot name itself, so it receives itself as the first argument in order to recurse.
  walk(walk, doc, "", false);
  // The message is evaluated only when the expectation fails, so front() is never called on an
  // empty vector.
  EXPECT_TRUE(found.empty()) << "forbidden member at " << found.front();
}

struct Param {
  std::string name;
  std::string in;
  std::string type;  // "" for the body parameter, which has a schema instead
  bool required;
};

struct Response {
  std::string code;
  std::string description;
};

// One row of the expected API. The order of the rows, and of `params` and `responses` within a
// row, must be the order in the document, because the tests compare by position or by key order.
struct Operation {
  std::string path;
  // Lower case, as it is used directly as the key below the path.
  std::string method;
  std::string summary;
  std::vector<Param> params;
  std::vector<Response> responses;
  // Words the description must mention, one per list item that tells an
  // answer; empty: the operation has no description.
  std::vector<std::string> mentions;
};

const Param kAuthorization = {"Authorization", "header", "string", false};
const Param kID = {"id", "path", "integer", true};
const Response kUnauthorized = {"401", "Failure"};

// The table is built on the first call and shared by later ones; callers get a reference to the
// same rows.
const std::vector<Operation>& Operations() {
  static const std::vector<Operation> kOperations = {
      {"/matches",
       "get",
       "試合事前情報取得API",
       {kAuthorization},
       {{"200", "Success"}, kUnauthorized},
       {"InvalidToken (401)", "ミリ秒"}},
      {"/matches/{id}",
       "get",
       "試合状態取得API",
       {kID, kAuthorization},
       {{"200", "Success"}, {"400", "Failure"}, kUnauthorized},
       {"InvalidToken (401)", "InvalidMatches (400)", "TooEarly (400)"}},
      {"/matches/{id}/action",
       "post",
       "行動更新API",
       {kID, kAuthorization, {"request body", "body", "", true}},
       {{"201", "Success"}, {"400", "Failure"}, kUnauthorized},
       {"InvalidToken (401)", "InvalidMatches (400)", "TooEarly (400)", "UnacceptableTime (400)"}},
      {"/ping", "get", "動作確認用API", {kAuthorization}, {{"200", "Success"}, kUnauthorized}, {}},
  };
  return kOperations;
}

TEST(EmbeddedDocumentTest, PathsHaveOneOperationEach) {
  json::value doc = ParseDocument();
  const json::value* paths = At(doc, "/paths");
  ASSERT_TRUE(paths != nullptr && paths->is_object());
  std::vector<std::string> want_paths;
  for (const Operation& op : Operations()) want_paths.push_back(op.path);
  // Fails for a missing, an extra or a reordered path.
  EXPECT_EQ(Keys(paths->as_object()), want_paths);
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.path);
    const json::value* item = paths->as_object().if_contains(op.path);
    ASSERT_TRUE(item != nullptr && item->is_object());
    // Exactly one key is accepted, so a second method or parameters shared at path level would
    // fail here.
    EXPECT_EQ(Keys(item->as_object()), std::vector<std::string>{op.method});
  }
}

TEST(EmbeddedDocumentTest, Operations) {
  json::value doc = ParseDocument();
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.method + " " + op.path);
    // For the ping row this is "/paths/~1ping/get"; an unescaped path would be split into several
    // pointer steps.
    const json::value* v = At(doc, "/paths/" + Escape(op.path) + "/" + op.method);
    ASSERT_TRUE(v != nullptr && v->is_object());
    const json::object& o = v->as_object();
    for (const std::string& key : Keys(o)) {
      EXPECT_TRUE(key == "summary" || key == "description" || key == "parameters" ||
                  key == "responses")
          << "unexpected member " << key;
    }
    // A missing summary is compared as null, which no string equals, so the test reports it
    // instead of throwing from at().
    EXPECT_EQ(o.contains("summary") ? o.at("summary") : json::value(), json::value(op.summary));

    // The description is a Markdown list that names every refusal.
    if (op.mentions.empty()) {
      EXPECT_FALSE(o.contains("description"));
    } else {
      ASSERT_TRUE(o.contains("description") && o.at("description").is_string());
      const std::string text(o.at("description").as_string());
      // With a start position of 0, rfind can match only at the beginning, which makes it a prefix
      // test.
      EXPECT_EQ(text.rfind("- ", 0), 0u) << text;
      // The `<=` lets the empty piece after a final newline be checked too. For "- a\n" the first
      // pass takes "- a" and moves to 4, the text's size; the second sees an empty line and
      // reports it, and then `start` is 5 and the loop ends.
      for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(line.rfind("- ", 0) == 0 || line.rfind("  - ", 0) == 0)
            << "not a list item: " << line;
        start = end + 1;
      }
      for (const std::string& word : op.mentions) {
        EXPECT_NE(text.find(word), std::string::npos) << "does not mention " << word;
      }
    }

    const json::value* params = o.if_contains("parameters");
    ASSERT_TRUE(params != nullptr && params->is_array());
    // Fatal on purpose: the loop below indexes the document's array by the table's size.
    ASSERT_EQ(params->as_array().size(), op.params.size());
    for (size_t i = 0; i < op.params.size(); ++i) {
      const Param& want = op.params[i];
      SCOPED_TRACE(want.name);
      ASSERT_TRUE(params->as_array()[i].is_object());
      const json::object& p = params->as_array()[i].as_object();
      EXPECT_EQ(p.contains("name") ? p.at("name") : json::value(), json::value(want.name));
      EXPECT_EQ(p.contains("in") ? p.at("in") : json::value(), json::value(want.in));
      // An empty type marks the body parameter, which must carry a schema and no type; the others
      // must have it the other way round.
      if (want.type.empty()) {
        EXPECT_FALSE(p.contains("type"));
        EXPECT_TRUE(p.contains("schema"));
      } else {
        EXPECT_EQ(p.contains("type") ? p.at("type") : json::value(), json::value(want.type));
        EXPECT_FALSE(p.contains("schema"));
      }
      // An optional parameter may leave `required` out (it defaults to false).
      const bool required =
          p.contains("required") && p.at("required").is_bool() && p.at("required").as_bool();
      EXPECT_EQ(required, want.required);
      // A value that is not a boolean was read as false above, so its kind is checked separately;
      // otherwise a wrong kind could pass for an optional parameter.
      if (p.contains("required")) {
        EXPECT_TRUE(p.at("required").is_bool());
      }
      for (const std::string& key : Keys(p)) {
        EXPECT_TRUE(key == "name" || key == "in" || key == "type" || key == "required" ||
                    key == "schema")
            << "unexpected member " << key;
      }
    }

    const json::value* responses = o.if_contains("responses");
    ASSERT_TRUE(responses != nullptr && responses->is_object());
    std::vector<std::string> want_codes;
    for (const Response& r : op.responses) want_codes.push_back(r.code);
    // The codes must appear in table order, with no undocumented extra one.
    EXPECT_EQ(Keys(responses->as_object()), want_codes);
    for (const Response& want : op.responses) {
      SCOPED_TRACE(want.code);
      const json::value* r = responses->as_object().if_contains(want.code);
      ASSERT_TRUE(r != nullptr && r->is_object());
      EXPECT_EQ(Keys(r->as_object()), (std::vector<std::string>{"description", "schema"}));
      EXPECT_EQ(r->as_object().contains("description") ? r->at("description") : json::value(),
                json::value(want.description));
    }
  }
}

// --- Schemas. ---

enum class Described { kNo, kYes };

// One schema object of the document, found by its JSON Pointer.
struct Schema {
  // Serves twice: to find the schema in the document, and to derive the parent and property name
  // when the expected property order is built.
  std::string pointer;
  std::string type;  // "" when the schema has no type (a composition or a reference)
  // This and the following defaults let a row stop after its last interesting field; a row with
  // just a pointer and a type expects all the rest to be absent.
  std::vector<std::string> required = {};
  // Compared as text, so the order of the values counts and there must be no spaces, as in
  // ["move","remove","stay"].
  std::string enum_json = "";  // compact JSON text of the enum, "" when there is none
  std::string ref = "";        // "$ref", "" when there is none
  int all_of = 0;              // number of allOf parts, 0 when there is no allOf
  // kNo is a check as well: such a schema must not have a description.
  Described described = Described::kNo;
  std::string mention = "";  // a word the description must hold
};

// These prefixes are already escaped for use in a pointer and must not go through Escape again.
const std::string kPing = "/paths/~1ping/get/responses";
const std::string kMatches = "/paths/~1matches/get/responses";
const std::string kState = "/paths/~1matches~1{id}/get/responses";
// Stops at the operation, unlike the three above, because this one has schemas under both its
// parameters and its responses.
const std::string kAction = "/paths/~1matches~1{id}~1action/post";

// Adds a row for the object and one for its only property; `statuses` is the compact JSON text of
// the allowed values.
void AddStatusBody(std::vector<Schema>& t, const std::string& at, const std::string& statuses) {
  t.push_back({at, "object", {"status"}});
  t.push_back({at + "/properties/status", "string", {}, statuses});
}

// Like AddStatusBody with a start time that is not in the required list, so an answer may leave it
// out. It is pushed before status because property rows must follow the document's order.
void AddRefusalBody(std::vector<Schema>& t, const std::string& at, const std::string& statuses) {
  t.push_back({at, "object", {"status"}});
  t.push_back(
      {at + "/properties/startAtUnixTime", "integer", {}, "", "", 0, Described::kYes, "Unix"});
  t.push_back({at + "/properties/status", "string", {}, statuses});
}

// An action: agent, direction and kind; the kind refers to ActionType.
void AddAction(std::vector<Schema>& t, const std::string& at) {
  t.push_back({at, "object", {"agentID", "dx", "dy", "type"}});
  t.push_back({at + "/properties/agentID", "integer", {}, "", "", 0, Described::kYes});
  t.push_back({at + "/properties/dx", "integer", {}, "", "", 0, Described::kYes, "x"});
  t.push_back({at + "/properties/dy", "integer", {}, "", "", 0, Described::kYes, "y"});
  // A reference has no type of its own, but a description is still expected beside it.
  t.push_back(
      {at + "/properties/type", "", {}, "", "#/definitions/ActionType", 0, Described::kYes});
}

// A two-dimensional array takes three rows: the described outer array, the inner array and the
// number cells. An empty `mention` still demands a description, just no particular word in it.
void AddGrid(std::vector<Schema>& t, const std::string& at, const std::string& mention) {
  t.push_back({at, "array", {}, "", "", 0, Described::kYes, mention});
  t.push_back({at + "/items", "array"});
  t.push_back({at + "/items/items", "number"});
}

const std::vector<Schema>& Schemas() {
  // Built once by calling the lambda on the spot. Rows with the same parent must be pushed in the
  // order of its properties; rows of other schemas may lie between them, since they are grouped by
  // parent later.
  static const std::vector<Schema> kSchemas = [] {
    std::vector<Schema> t;
    const std::string invalid_token = R"(["InvalidToken"])";

    AddStatusBody(t, kPing + "/200/schema", R"(["OK"])");
    AddStatusBody(t, kPing + "/401/schema", invalid_token);

    const std::string entry = kMatches + "/200/schema/items";
    t.push_back({kMatches + "/200/schema", "array"});
    t.push_back(
        {entry, "object", {"id", "intervalMillis", "matchTo", "teamID", "turnMillis", "turns"}});
    t.push_back({entry + "/properties/id", "integer", {}, "", "", 0, Described::kYes});
    t.push_back({entry + "/properties/intervalMillis",
                 "integer",
                 {},
                 "",
                 "",
                 0,
                 Described::kYes,
                 "ミリ秒"});
    t.push_back({entry + "/properties/matchTo", "string", {}, "", "", 0, Described::kYes});
    t.push_back({entry + "/properties/teamID", "integer", {}, "", "", 0, Described::kYes});
    t.push_back(
        {entry + "/properties/turnMillis", "integer", {}, "", "", 0, Described::kYes, "ミリ秒"});
    t.push_back({entry + "/properties/turns", "integer", {}, "", "", 0, Described::kYes});
    AddStatusBody(t, kMatches + "/401/schema", invalid_token);

    const std::string state = kState + "/200/schema";
    t.push_back(
        {state,
         "object",
         {"actions", "height", "points", "startedAtUnixTime", "teams", "tiled", "turn", "width"}});
    t.push_back({state + "/properties/actions", "array", {}, "", "", 0, Described::kYes});
    // A composition: no type, and two allOf parts. Each part is a schema of its own and needs its
    // own rows, under allOf/0 and allOf/1.
    t.push_back({state + "/properties/actions/items", "", {}, "", "", 2});
    AddAction(t, state + "/properties/actions/items/allOf/0");
    const std::string outcome = state + "/properties/actions/items/allOf/1";
    t.push_back({outcome, "object", {"apply", "turn"}});
    t.push_back(
        {outcome + "/properties/apply", "number", {}, "[-1,0,1]", "", 0, Described::kYes, "-1"});
    t.push_back({outcome + "/properties/turn", "integer", {}, "", "", 0, Described::kYes});
    t.push_back({state + "/properties/height", "integer", {}, "", "", 0, Described::kYes});
    AddGrid(t, state + "/properties/points", "");
    t.push_back({state + "/properties/startedAtUnixTime",
                 "integer",
                 {},
                 "",
                 "",
                 0,
                 Described::kYes,
                 "Unix"});
    const std::string team = state + "/properties/teams/items";
    // The rows for the team's own members follow under another parent, so they do not disturb the
    // order of the state's properties.
    t.push_back({state + "/properties/teams", "array", {}, "", "", 0, Described::kYes});
    t.push_back({team, "object", {"agents", "areaPoint", "teamID", "tilePoint"}});
    t.push_back({team + "/properties/agents", "array", {}, "", "", 0, Described::kYes});
    t.push_back({team + "/properties/agents/items", "object", {"agentID", "x", "y"}});
    t.push_back({team + "/properties/agents/items/properties/agentID",
                 "integer",
                 {},
                 "",
                 "",
                 0,
                 Described::kYes});
    t.push_back({team + "/properties/agents/items/properties/x",
                 "integer",
                 {},
                 "",
                 "",
                 0,
                 Described::kYes,
                 "x"});
    t.push_back({team + "/properties/agents/items/properties/y",
                 "integer",
                 {},
                 "",
                 "",
                 0,
                 Described::kYes,
                 "y"});
    t.push_back({team + "/properties/areaPoint", "integer", {}, "", "", 0, Described::kYes});
    t.push_back({team + "/properties/teamID", "integer", {}, "", "", 0, Described::kYes});
    t.push_back({team + "/properties/tilePoint", "integer", {}, "", "", 0, Described::kYes});
    AddGrid(t, state + "/properties/tiled", "0");
    t.push_back({state + "/properties/turn", "integer", {}, "", "", 0, Described::kYes});
    t.push_back({state + "/properties/width", "integer", {}, "", "", 0, Described::kYes});
    AddRefusalBody(t, kState + "/400/schema", R"(["InvalidMatches","TooEarly"])");
    AddStatusBody(t, kState + "/401/schema", invalid_token);

    // Index 2 is the position of the request body in this operation's `params`, after the id and
    // the Authorization header; moving a parameter means changing this pointer too.
    const std::string body = kAction + "/parameters/2/schema";
    t.push_back({body, "object", {"actions"}});
    t.push_back({body + "/properties/actions", "array"});
    AddAction(t, body + "/properties/actions/items");
    const std::string created = kAction + "/responses/201/schema";
    t.push_back({created, "object", {"actions"}});
    t.push_back({created + "/properties/actions", "array"});
    t.push_back({created + "/properties/actions/items", "", {}, "", "", 2});
    AddAction(t, created + "/properties/actions/items/allOf/0");
    // Unlike the second part in the state answer, this one has a turn but no apply.
    t.push_back({created + "/properties/actions/items/allOf/1", "object", {"turn"}});
    t.push_back({created + "/properties/actions/items/allOf/1/properties/turn",
                 "integer",
                 {},
                 "",
                 "",
                 0,
                 Described::kYes});
    AddRefusalBody(t, kAction + "/responses/400/schema",
                   R"(["InvalidMatches","TooEarly","UnacceptableTime"])");
    AddStatusBody(t, kAction + "/responses/401/schema", invalid_token);

    // Listed once here; the action rows only name it by reference, and references are not followed
    // when schemas are collected.
    t.push_back({"/definitions/ActionType", "string", {}, R"(["move","remove","stay"])"});
    return t;
  }();
  return kSchemas;
}

// Collects the pointers of every schema object under `at`.
void CollectSchemas(const json::value& v, const std::string& at, std::vector<std::string>& out) {
  if (!v.is_object()) {
    // The suffix makes the entry differ from every pointer in the table, so a malformed schema
    // shows up in the comparison.
    out.push_back(at + " (not an object)");
    return;
  }
  out.push_back(at);
  const json::object& o = v.as_object();
  if (const json::value* props = o.if_contains("properties"); props && props->is_object()) {
    for (const auto& member : props->as_object()) {
      CollectSchemas(member.value(), at + "/properties/" + Escape(member.key()), out);
    }
  }
  if (const json::value* items = o.if_contains("items")) CollectSchemas(*items, at + "/items", out);
  if (const json::value* parts = o.if_contains("allOf"); parts && parts->is_array()) {
    for (size_t i = 0; i < parts->as_array().size(); ++i) {
      CollectSchemas(parts->as_array()[i], at + "/allOf/" + std::to_string(i), out);
    }
  }
}

TEST(EmbeddedDocumentTest, EverySchemaIsInTheTable) {
  json::value doc = ParseDocument();
  std::vector<std::string> found;
  // at() and as_object() throw when the shape is wrong, which GoogleTest reports as a failure of
  // this test.
  for (const auto& path : doc.at("paths").as_object()) {
    for (const auto& op : path.value().as_object()) {
      const std::string at = "/paths/" + Escape(path.key()) + "/" + std::string(op.key());
      const json::array& params = op.value().at("parameters").as_array();
      for (size_t i = 0; i < params.size(); ++i) {
        // Only a body parameter has a schema; the others give their type directly and are skipped.
        if (const json::value* s = params[i].as_object().if_contains("schema")) {
          CollectSchemas(*s, at + "/parameters/" + std::to_string(i) + "/schema", found);
        }
      }
      for (const auto& r : op.value().at("responses").as_object()) {
        if (const json::value* s = r.value().as_object().if_contains("schema")) {
          CollectSchemas(*s, at + "/responses/" + std::string(r.key()) + "/schema", found);
        }
      }
    }
  }
  for (const auto& d : doc.at("definitions").as_object()) {
    CollectSchemas(d.value(), "/definitions/" + Escape(d.key()), found);
  }
  std::vector<std::string> want;
  for (const Schema& s : Schemas()) want.push_back(s.pointer);
  // The walk and the table use different orders, so both are sorted. Comparing vectors rather than
  // sets also exposes a pointer listed twice.
  std::sort(found.begin(), found.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(found, want);
}

TEST(EmbeddedDocumentTest, Schemas) {
  json::value doc = ParseDocument();
  // Children of each object schema in table order: the order of its properties.
  std::map<std::string, std::vector<std::string>> children;
  for (const Schema& s : Schemas()) {
    const size_t cut = s.pointer.rfind("/properties/");
    // 12 is the length of "/properties/". A pointer ending in "/items/properties/turns" files
    // "turns" under the part ending in "/items", while one ending in "/properties/tiled/items" is
    // skipped because a slash follows the name. The name is taken in its escaped form, which
    // equals the real key only if that has no '~' or '/'.
    if (cut != std::string::npos && s.pointer.find('/', cut + 12) == std::string::npos) {
      children[s.pointer.substr(0, cut)].push_back(s.pointer.substr(cut + 12));
    }
  }
  const std::set<std::string> allowed = {"description", "type", "required", "properties",
                                         "items",       "enum", "$ref",     "allOf"};
  for (const Schema& want : Schemas()) {
    SCOPED_TRACE(want.pointer);
    const json::value* v = At(doc, want.pointer);
    ASSERT_TRUE(v != nullptr && v->is_object());
    const json::object& o = v->as_object();
    for (const std::string& key : Keys(o)) EXPECT_TRUE(allowed.count(key)) << "member " << key;

    if (want.type.empty()) {
      EXPECT_FALSE(o.contains("type"));
    } else {
      EXPECT_EQ(o.contains("type") ? o.at("type") : json::value(), json::value(want.type));
    }
    // An empty required list counts as an error, because the member may exist only when the table
    // names at least one field.
    EXPECT_EQ(o.contains("required"), !want.required.empty());
    EXPECT_EQ(Strings(o.if_contains("required")), want.required);
    EXPECT_EQ(o.contains("enum") ? json::serialize(o.at("enum")) : "", want.enum_json);
    // When neither side has a reference, both are null and compare equal.
    EXPECT_EQ(o.contains("$ref") ? o.at("$ref") : json::value(),
              want.ref.empty() ? json::value() : json::value(want.ref));
    EXPECT_EQ(o.contains("allOf") ? static_cast<int>(o.at("allOf").as_array().size()) : 0,
              want.all_of);

    const auto props = children.find(want.pointer);
    // No property rows means that the schema must not have a properties member, not even an empty
    // one.
    if (props == children.end()) {
      EXPECT_FALSE(o.contains("properties"));
    } else {
      ASSERT_TRUE(o.contains("properties") && o.at("properties").is_object());
      EXPECT_EQ(Keys(o.at("properties").as_object()), props->second);
    }
    // Arrays must say what they hold, and nothing else may have items.
    EXPECT_EQ(o.contains("items"), want.type == "array");

    if (want.described == Described::kYes) {
      ASSERT_TRUE(o.contains("description") && o.at("description").is_string());
      const std::string text(o.at("description").as_string());
      EXPECT_FALSE(text.empty());
      if (!want.mention.empty()) {
        EXPECT_NE(text.find(want.mention), std::string::npos) << text;
      }
    } else {
      EXPECT_FALSE(o.contains("description"));
    }
  }
}

// --- The documentation page. ---

TEST(DocsPageTest, Markup) {
  const std::string page = docs::RenderDocsPage("TavrixAPI", "/swagger.json");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(page.find("<title>TavrixAPI</title>"), std::string::npos);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find(R"(<meta name="viewport" content="width=device-width, initial-scale=1">)"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(page, std::regex(R"(body \{\s*margin: 0;\s*padding: 0;\s*\})")));

  // Exactly one script, after the renderer element, loaded from a pinned
  // release over https and checked against its sha384 hash.
  const std::regex element(R"(<redoc spec-url="/swagger.json"></redoc>\s*<script )");
  EXPECT_TRUE(std::regex_search(page, element)) << page;
  // The pattern contains a closing parenthesis followed by a quote, so the raw string needs its
  // own delimiter. A SHA-384 hash is 48 bytes, which is exactly 64 base64 characters without
  // padding.
  const std::regex script(
      R"re(<script src="(https://[^"]+)" integrity="(sha384-[A-Za-z0-9+/]{64})" crossorigin="anonymous"></script>)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, script)) << page;
  // Requires a full three-part version, so a moving tag such as "latest" or a bare major version
  // fails.
  EXPECT_TRUE(std::regex_search(
      m[1].str(), std::regex(R"(/redoc@\d+\.\d+\.\d+/bundles/redoc\.standalone\.js$)")))
      << "not one pinned release: " << m[1];
  EXPECT_EQ(m[1].str(), docs::kRendererScriptURL);
  EXPECT_EQ(m[2].str(), docs::kRendererScriptIntegrity);
  size_t scripts = 0;
  // Each search resumes one character after the last hit, so every occurrence is counted,
  // including any the pattern above would not match.
  for (size_t at = page.find("<script"); at != std::string::npos;
       at = page.find("<script", at + 1)) {
    ++scripts;
  }
  EXPECT_EQ(scripts, 1u);
}

TEST(DocsPageTest, TitleAndAddressAreEscaped) {
  struct Case {
    std::string title;
    std::string spec_url;
    std::string want_title;  // the title element's content
    std::string want_url;    // the spec-url attribute's content
  };
  // The first row expects a fallback title when none is given. Quotes are expected as &#34; and
  // &#39;, so an equivalent form such as &quot; would fail.
  const Case kCases[] = {
      {"", "/swagger.json", "API documentation", "/swagger.json"},
      {"TavrixAPI", "/api/swagger.json", "TavrixAPI", "/api/swagger.json"},
      {"</title><script>alert(1)</script>", "/s.json?a=1&b=2",
       "&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;", "/s.json?a=1&amp;b=2"},
      {"Tom & Jerry's \"API\"", R"(/x" onload="alert(1))", "Tom &amp; Jerry&#39;s &#34;API&#34;",
       "/x&#34; onload=&#34;alert(1)"},
      {"試合API", "/'><b>", "試合API", "/&#39;&gt;&lt;b&gt;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title + " | " + c.spec_url);
    const std::string page = docs::RenderDocsPage(c.title, c.spec_url);
    EXPECT_NE(page.find("<title>" + c.want_title + "</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<redoc spec-url=\"" + c.want_url + "\"></redoc>"), std::string::npos)
        << page;
    // Nothing of the input reaches the markup unescaped.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    // These searches run for every row, so the page's own markup must not contain these texts
    // either. Escaped input does not match: the third row yields "alert(1)&lt;/script&gt;" and the
    // fourth "onload=&#34;".
    EXPECT_EQ(page.find("alert(1)</script>"), std::string::npos);
    EXPECT_EQ(page.find("onload=\""), std::string::npos);
  }
}

}  // namespace
}  // namespace tavrix
