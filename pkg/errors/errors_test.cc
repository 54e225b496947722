/*
 * Checks the message texts, codes and fields of the error values, together with the quoting and
 * list printing used in those messages. Two tests walk tables of input and expected result, so a
 * new case there is one more row; the others build single values and read them back. Messages are
 * compared as whole strings, so a changed word, separator or escape in a covered message fails
 * here. The tests share no state.
 */
#include "pkg/errors/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrix::errors {
namespace {

// A printable character passes through as it is, a valid but non-printable one beyond ASCII
// becomes a single code point escape, and a byte outside a valid sequence gets its own \x escape.
// The row "\xe2\x80\xa8\xe2" mixes the last two: three bytes form U+2028, the fourth stands alone.
TEST(QuoteTest, EscapesLikePercentQ) {
  struct Case {
    // Owned strings can hold zero bytes; the row starting with \x00 passes its length, since a
    // bare literal would end at that byte.
    std::string in;
    std::string want;
  };
  const Case kCases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"1 2", R"("1 2")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      // Printable non-ASCII text stays as it is.
      {"caf\u00e9 \u65e5\u672c \U0001F600 \uFFFD", "\"caf\u00e9 \u65e5\u672c \U0001F600 \uFFFD\""},
      // Non-printable code points: separators, other spaces, format characters,
      // C1 controls, private use, unassigned.
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\u00a0\u00ad\u0085", R"("\u00a0\u00ad\u0085")"},
      {"\u3000\ufeff\u200b", R"("\u3000\ufeff\u200b")"},
      {"\U000E0001\U000F0000", R"("\U000e0001\U000f0000")"},
      {"\u0378", R"("\u0378")"},
      // Bytes that are not valid UTF-8 are escaped one at a time.
      {"\xff", R"("\xff")"},
      {"a\x80z", R"("a\x80z")"},
      {"\xe2\x80", R"("\xe2\x80")"},                  // truncated
      {"\xc0\x80", R"("\xc0\x80")"},                  // overlong
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong, three bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xe2\x80\xa8\xe2", R"("\u2028\xe2")"},
      {"%zz+%2F", R"("%zz+%2F")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(FormatListTest, BlankSeparatedInBrackets) {
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"application/json"}), "[application/json]");
  EXPECT_EQ(FormatList({"move", "remove", "stay"}), "[move remove stay]");
  // Elements are neither quoted nor escaped, so one holding a blank reads like two, and an empty
  // last element shows only as the blank before the bracket.
  EXPECT_EQ(FormatList({"a b", ""}), "[a b ]");
}

TEST(ConstructorsTest, CodesAndMessages) {
  struct Case {
    // The one-argument constructors of Error convert each factory's result, so rows of different
    // kinds fit one table.
    Error err;
    int32_t code;
    std::string message;
  };
  // Method names join with commas, media types and enum values with blanks. The unnamed enum row
  // expects a message starting with a blank, the place where Rename later puts the name.
  const Case kCases[] = {
      {NotFound("/nothing"), 404, "path /nothing was not found"},
      {NotFound("/a%20b"), 404, "path /a%20b was not found"},
      {MethodNotAllowed("DELETE", {"GET"}), 405, "method DELETE is not allowed, but [GET] are"},
      {MethodNotAllowed("get", {"POST", "PUT"}), 405,
       "method get is not allowed, but [POST,PUT] are"},
      {InvalidContentType("text/plain", {"application/json"}), 415,
       R"(unsupported media type "text/plain", only [application/json] are allowed)"},
      {InvalidContentType("application/octet-stream", {"application/json", "text/*"}), 415,
       R"(unsupported media type "application/octet-stream", only [application/json text/*] are allowed)"},
      {InvalidType("id", "path", "int64", "abc"), 601,
       R"(id in path must be of type int64: "abc")"},
      {InvalidType("id", "path", "int64", "a\"\n"), 601,
       R"(id in path must be of type int64: "a\"\n")"},
      {Required("requestBody", "body"), 602, "requestBody in body is required"},
      {Required("agentID", "body"), 602, "agentID in body is required"},
      {EnumFail("type", "body", "jump", {"move", "remove", "stay"}), 606,
       "type in body should be one of [move remove stay]"},
      {EnumFail("", "body", "jump", {"move", "remove", "stay"}), 606,
       " in body should be one of [move remove stay]"},
      {NewParseError("Content-Type", "header", ";", "no media type"), 400,
       R"(parsing Content-Type header from ";" failed, because no media type)"},
      {NewParseError("requestBody", "body", "", "unexpected end of input"), 400,
       R"(parsing requestBody body from "" failed, because unexpected end of input)"},
      {CompositeValidationError({Required("a", "body")}), 422, "validation failure list"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    // code() returns an optional, so this comparison also fails when the error holds no code.
    EXPECT_EQ(c.err.code(), c.code);
    EXPECT_EQ(c.err.message(), c.message);
  }
}

TEST(ConstructorsTest, FieldsOfEachKind) {
  MethodError m = MethodNotAllowed("DELETE", {"GET", "POST"});
  EXPECT_EQ(m.allowed, (std::vector<std::string>{"GET", "POST"}));

  FieldError ct = InvalidContentType("text/plain", {"application/json"});
  EXPECT_EQ(ct.name, "Content-Type");
  EXPECT_EQ(ct.in, "header");
  EXPECT_EQ(ct.value, "text/plain");
  EXPECT_EQ(ct.allowed, std::vector<std::string>{"application/json"});

  FieldError type = InvalidType("id", "path", "int64", "1.5");
  EXPECT_EQ(type.name, "id");
  EXPECT_EQ(type.in, "path");
  EXPECT_EQ(type.value, "1.5");

  FieldError en = EnumFail("type", "body", "jump", {"move", "remove", "stay"});
  EXPECT_EQ(en.value, "jump");
  EXPECT_EQ(en.allowed.size(), 3u);

  ParseFailure p = NewParseError("Content-Type", "header", "text /plain", "why");
  EXPECT_EQ(p.name, "Content-Type");
  EXPECT_EQ(p.in, "header");
  EXPECT_EQ(p.value, "text /plain");
  EXPECT_EQ(p.reason, "why");

  ErrorList list = CompositeValidationError({Required("a", "body"), NotFound("/x")});
  // Ends the test on a wrong size, because the indexing below would read past the end.
  ASSERT_EQ(list.errors.size(), 2u);
  // As gives null for a kind that is not held, so these two checks confirm both the kinds and
  // their order.
  EXPECT_NE(list.errors[0].As<FieldError>(), nullptr);
  EXPECT_NE(list.errors[1].As<StatusError>(), nullptr);
}

TEST(ErrorTest, PlainErrorHasNoCode) {
  Error e = PlainError{"disk on fire"};
  EXPECT_EQ(e.code(), std::nullopt);
  EXPECT_EQ(e.message(), "disk on fire");
  EXPECT_EQ(e.As<StatusError>(), nullptr);
  ASSERT_NE(e.As<PlainError>(), nullptr);
}

// The steps build on one value, so their order matters: an empty name changes nothing, the first
// real name is taken, and a second one is ignored.
TEST(FieldErrorTest, RenameNamesAnUnnamedErrorOnce) {
  FieldError e = EnumFail("", "body", "jump", {"move", "remove", "stay"});
  e.Rename("");
  EXPECT_EQ(e.name, "");
  EXPECT_EQ(e.message, " in body should be one of [move remove stay]");

  e.Rename("type");
  EXPECT_EQ(e.name, "type");
  EXPECT_EQ(e.message, "type in body should be one of [move remove stay]");

  // A named error keeps its name and message.
  e.Rename("other");
  EXPECT_EQ(e.name, "type");
  EXPECT_EQ(e.message, "type in body should be one of [move remove stay]");
}

TEST(FieldErrorTest, RenameThroughError) {
  Error e = Required("", "body");
  ASSERT_NE(e.As<FieldError>(), nullptr);
  // As returns a pointer into the Error and not a copy, which is why the new name shows in
  // e.message() below.
  e.As<FieldError>()->Rename("agentID");
  EXPECT_EQ(e.message(), "agentID in body is required");
  EXPECT_EQ(e.code(), kRequiredFailCode);
}

}  // namespace
}  // namespace tavrix::errors
