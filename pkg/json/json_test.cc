/*
 * Exercises the JSON code from both ends: text that a Writer produces from C++ values, and records
 * that ReadValue fills from JSON text. Writer tests compare the output string exactly, and some
 * build the same text by two routes and require both to agree. Reader tests share one small
 * record, Sample, whose field tables drive the binding, and a helper that returns the read's
 * result together with the record it filled. The last tests cover assignment through TargetRef,
 * which must leave its target alone unless the read succeeds, and the list decoding and NUL
 * stripping helpers. No state is shared between tests, so they can run in any order.
 */
#include "pkg/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pkg/json/desc.h"
#include "pkg/json/record.h"
#include "pkg/json/writer.h"

namespace tavrix::json {
namespace {

using Status = ReadResult::Status;

// --- Writer ---

std::string WriteDouble(double d) {
  std::string out;
  Writer w(out, false);
  w.Double(d);
  // A finite number must leave the writer in its good state, so a case that prints the right text
  // but marks the write as failed is still caught.
  EXPECT_TRUE(w.ok());
  return out;
}

// Pins the fewest digits that still identify the double, and the points where the notation
// changes. From 1e-6 up to just below 1e21 the number is written out in full; outside that range
// it gets an exponent, with an explicit plus sign when positive.
TEST(WriterTest, DoublesInShortestForm) {
  struct Case {
    double value;
    const char* want;
  };
  // The pairs around each limit matter most: 9.999999999999999e20 is still written out, its
  // sixteen digits padded with zeros to 21 places, while 1e21 becomes 1e+21. Likewise 1e-6 gives
  // 0.000001 but 1e-7 keeps its exponent. Negative zero keeps its sign.
  const Case kCases[] = {
      {1, "1"},
      {-1, "-1"},
      {0, "0"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {12, "12"},
      {100000, "100000"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {123456789012345680000.0, "123456789012345680000"},
      {-1e20, "-100000000000000000000"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {-2.5e-9, "-2.5e-9"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(WriteDouble(c.value), c.want);
  }
}

TEST(WriterTest, NonFiniteNumbersFailTheWrite) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string out;
    Writer w(out, false);
    w.BeginArray();
    w.Int(1);
    // JSON has no form for NaN or infinity, so null takes the number's place and the writer
    // remembers the failure. The text alone does not show it, so a caller has to ask ok().
    w.Double(d);
    w.EndArray();
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(out, "[1,null]");  // still well formed
  }
}

// A row written at once must read exactly as the same row written value by
// value: small whole numbers take a shortcut, everything else must not.
TEST(WriterTest, NumberArrayMatchesValueByValue) {
  const double kNan = std::nan("");
  std::vector<double> long_row;
  // Repeats 99, 10, 7, mixing one- and two-digit numbers over 300 entries. The row's text is 500
  // digits, 299 commas and 2 brackets, 801 characters, so an error in sizing or advancing the
  // output would show.
  for (int i = 0; i < 300; ++i) long_row.push_back(i % 3 == 0 ? 99 : i % 3 == 1 ? 10 : 7);
  const std::vector<std::vector<double>> kRows = {
      {},
      {0},
      {1, 0, 0, 9, 10, 99, 100, 12},
      {-0.0, 0.5, 99.5, -1, 1e21, 1e-7, 0},
      {0.25, 3},
      {kNan, 1},
      {1, std::numeric_limits<double>::infinity()},
      long_row,
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.size());
    std::string want;
    Writer expected(want, false);
    expected.BeginArray();
    // The 7 before the row and the 8 after it check the commas on both sides of the array. The
    // empty row must give [7,[],8], which fails if NumberArray does not record that a value was
    // written.
    expected.Int(7);
    expected.BeginArray();
    for (double d : row) expected.Double(d);
    expected.EndArray();
    expected.Int(8);
    expected.EndArray();

    std::string got;
    Writer w(got, false);
    w.BeginArray();
    w.Int(7);
    w.NumberArray(row.data(), row.size());
    w.Int(8);
    w.EndArray();
    EXPECT_EQ(got, want);
    // Rows holding NaN or infinity must fail in both routes, not just print the same null.
    EXPECT_EQ(w.ok(), expected.ok());
  }
}

// Keys and strings: the ready key text and the short-text shortcut must give
// what the general escaping path gives, in both modes and around commas.
TEST(WriterTest, KeyFormsAgree) {
  const std::string kLong(100, 'k');
  const std::string kTexts[] = {"id", "", "a<b", "q\"", "\u00e9t\u00e9", kLong, kLong + "<"};
  for (bool html : {false, true}) {
    for (const std::string& text : kTexts) {
      SCOPED_TRACE(text);
      std::string general;
      Writer g(general, html);
      g.BeginObject();
      g.Key("first");
      g.String(text);
      g.Key(text);
      g.String(text);
      g.EndObject();

      std::string ready;
      Writer r(ready, html);
      r.BeginObject();
      // The ready text begins with a comma even though this is the object's first member. Both
      // outputs can match only if the writer drops that comma here, as Key("first") writes none.
      r.KeyText(R"(,"first":)");
      r.String(text);
      r.Key(text);
      r.String(text);
      r.EndObject();
      EXPECT_EQ(ready, general);
    }
  }
  std::string out;
  Writer w(out, true);
  w.BeginObject();
  w.Key("a<b");
  w.String(kLong + "&");
  w.EndObject();
  EXPECT_EQ(out, R"({"a\u003cb":")" + kLong + R"(\u0026"})");

  // Tables keep a ready text only for keys that need no escape and fit.
  EXPECT_EQ(internal::KeyText("agentID").view(), R"(,"agentID":)");
  // A size of 0 means that no ready text exists. KeyText is not told the HTML mode, and the form
  // of <, > and & depends on it, so such keys have to be left to Key. Non-ASCII keys are turned
  // down as well.
  for (std::string_view key : {"a<b", "a&b", "a>b", "q\"", "\x01", "\u00e9", "x\\"}) {
    EXPECT_EQ(internal::KeyText(key).size, 0u) << key;
  }
  EXPECT_EQ(internal::KeyText(std::string_view(kLong)).size, 0u);
}

TEST(WriterTest, Integers) {
  std::string out;
  Writer w(out, false);
  w.BeginArray();
  w.Int(0);
  w.Int(-3);
  // The smallest int64 has no positive counterpart in the type, so writing a minus sign and then
  // the negated value would overflow.
  w.Int(std::numeric_limits<int64_t>::min());
  w.Int(std::numeric_limits<int64_t>::max());
  w.EndArray();
  EXPECT_EQ(out, "[0,-3,-9223372036854775808,9223372036854775807]");
}

TEST(WriterTest, StringEscapes) {
  struct Case {
    std::string text;
    bool html;
    const char* want;
  };
  const Case kCases[] = {
      {"plain", false, R"("plain")"},
      {"", false, R"("")"},
      {"a\"b\\c", false, R"("a\"b\\c")"},
      {"\n\r\t", false, R"("\n\r\t")"},
      {std::string("\x01\x08\x0c\x1f\x7f", 5), false, "\"\\u0001\\u0008\\u000c\\u001f\x7f\""},
      {std::string("a\0b", 3), false, R"("a\u0000b")"},
      {"<a&b>", false, R"("<a&b>")"},
      {"<a&b>", true, R"("\u003ca\u0026b\u003e")"},
      {"x\u2028y\u2029z", false, R"("x\u2028y\u2029z")"},
      {"x\u2028y", true, R"("x\u2028y")"},
      {"日本語", false, "\"日本語\""},
      {"日本語", true, "\"日本語\""},
      {"\U0001F600", false, "\"\U0001F600\""},
      {"a\xff"
       "b",
       false, R"("a\ufffdb")"},
      {"\xe6\x97", false, R"("\ufffd\ufffd")"},            // truncated sequence: one per byte
      {"\xc0\xaf", false, R"("\ufffd\ufffd")"},            // overlong
      {"\xed\xa0\x80", false, R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xf4\x90\x80\x80", false, R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    std::string out;
    Writer w(out, c.html);
    w.String(c.text);
    EXPECT_EQ(out, c.want);
  }
}

TEST(WriterTest, PlacesCommasAndColons) {
  // The string already has content, which the writer must keep and append to. The first brace must
  // also get no comma, although the output is not empty.
  std::string out = "prefix:";
  Writer w(out, false);
  w.BeginObject();
  w.Key("a");
  w.Int(1);
  w.Key("b");
  w.BeginArray();
  w.Null();
  w.Bool(true);
  w.Bool(false);
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.String("s");
  w.EndArray();
  w.Key("<k>");
  w.Double(2.5);
  w.EndObject();
  EXPECT_EQ(out, R"(prefix:{"a":1,"b":[null,true,false,{},[],"s"],"<k>":2.5})");
}

TEST(ValueRefTest, WritesValuesByType) {
  // Passes through several branches of WriteValue: the outer vector recurses per entry, an absent
  // entry becomes null, and each inner vector of doubles goes to NumberArray in one call.
  std::vector<std::optional<std::vector<double>>> grid{std::vector<double>{1, 0.5}, std::nullopt,
                                                       std::vector<double>{}};
  std::optional<std::string> absent;
  std::string out;
  Writer w(out, false);
  w.BeginArray();
  ValueRef(grid).WriteTo(w);
  ValueRef(absent).WriteTo(w);
  // ValueRef holds only a pointer. The temporary string lives until the end of this full
  // expression, so WriteTo must be called within it; a named ValueRef built from a temporary would
  // dangle.
  ValueRef(std::string("x")).WriteTo(w);
  ValueRef("lit").WriteTo(w);
  ValueRef(int64_t{7}).WriteTo(w);
  // Must print true and not 1: bool is also an integral type, so WriteValue has to test for it
  // before the integer branch.
  ValueRef(true).WriteTo(w);
  w.EndArray();
  EXPECT_EQ(out, R"([[[1,0.5],null,[]],null,"x","lit",7,true])");
}

// --- Reader, through a small record with one field of each slot kind ---

struct Inner {
  OptionalInt N;
  static const TypeDesc& JSONType();
};
struct Sample {
  OptionalInt Count;
  OptionalNumber Weight;
  OptionalString Name;
  // The one field that is not optional. It has no absent state, so a JSON null leaves its value as
  // it was.
  int64_t Plain = 0;
  OptionalList<Inner> Items;
  NumberGrid Grid;
  static const TypeDesc& JSONType();
};

// The order of declarations matters. A member pointer such as &Inner::N needs the complete struct,
// so the structs only declare JSONType, the tables follow, and the definitions of JSONType that
// name the tables come last.
constexpr auto kInnerTable = MakeTable("", Field{"n", &Inner::N, kRequired});
constexpr auto kSampleTable = MakeTable(
    "sample.", Field{"count", &Sample::Count, kRequired}, Field{"weight", &Sample::Weight},
    Field{"name", &Sample::Name}, Field{"plain", &Sample::Plain, kOmitZero},
    Field{"items", &Sample::Items}, Field{"grid", &Sample::Grid});
const TypeDesc& Inner::JSONType() { return RecordType<kInnerTable>(); }
const TypeDesc& Sample::JSONType() { return RecordType<kSampleTable>(); }

// Keeps the record next to the result even when the read fails. In that case the record may be
// partly filled, so failing cases should look at the result only.
struct Outcome {
  ReadResult result;
  Sample sample;
};

Outcome Read(std::string_view text, ReadMode mode = ReadMode::kFirstValue) {
  Outcome o;
  // Calls ReadValue directly instead of going through ReadFresh, so the tests see exactly what the
  // handler wrote. The sample is new on each call, which stands in for the fresh object that
  // ReadValue asks of its callers.
  o.result = ReadValue(text, Sample::JSONType(), &o.sample, mode);
  return o;
}

TEST(ReaderTest, BindsEveryKind) {
  // A list slot is appended before its value is known, so the null item keeps its place as an
  // absent entry and the list has three entries. The empty object is a present record with N
  // absent: kRequired does not make the read fail.
  const Outcome o = Read(R"({"count":3,"weight":0.25,"name":"a\u00e9\n","plain":-4,)"
                         R"("items":[{"n":1},null,{}],"grid":[[1,2.5],null,[]]})");
  ASSERT_EQ(o.result.status, Status::kOk) << o.result.reason;
  EXPECT_EQ(o.sample.Count, 3);
  EXPECT_EQ(o.sample.Weight, 0.25);
  EXPECT_EQ(o.sample.Name, "a\u00e9\n");
  EXPECT_EQ(o.sample.Plain, -4);
  ASSERT_TRUE(o.sample.Items.has_value());
  ASSERT_EQ(o.sample.Items->size(), 3u);
  EXPECT_EQ((*o.sample.Items)[0]->N, 1);
  EXPECT_FALSE((*o.sample.Items)[1].has_value());
  ASSERT_TRUE((*o.sample.Items)[2].has_value());
  EXPECT_FALSE((*o.sample.Items)[2]->N.has_value());
  ASSERT_TRUE(o.sample.Grid.has_value());
  ASSERT_EQ(o.sample.Grid->size(), 3u);
  EXPECT_EQ((*o.sample.Grid)[0], (std::vector<double>{1, 2.5}));
  EXPECT_FALSE((*o.sample.Grid)[1].has_value());
  EXPECT_EQ((*o.sample.Grid)[2], std::vector<double>{});
}

TEST(ReaderTest, KeysExactFirstThenIgnoringCaseLaterWins) {
  struct Case {
    const char* text;
    std::optional<int64_t> count;
  };
  const Case kCases[] = {
      {R"({"COUNT":1})", 1},
      {R"({"Count":1,"count":2,"Count":3})", 3},
      {R"({"count":1,"COUNT":2})", 2},
      {R"({"count":1,"count":null})", std::nullopt},
      {R"({"count":1,"cöunt":2,"counts":3,"":4})", 1},
      {R"({"co\u0075nt":6})", 6},
      {R"({"\u0043OUNT":7})", 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const Outcome o = Read(c.text);
    ASSERT_EQ(o.result.status, Status::kOk) << o.result.reason;
    EXPECT_EQ(o.sample.Count, c.count);
  }
}

TEST(ReaderTest, IgnoresUnknownKeysWithAnyValue) {
  // The nested "count" keys must not reach the record: while an ignored container is open, keys
  // are not looked up at all. The last number is 2 to the power 64, too large for an integer
  // field, yet harmless under an unknown key because its value is dropped.
  const Outcome o = Read(
      R"({"x":{"count":9,"a":[1,{"b":[]}]},"y":[{"count":8}],"z":"s","w":1.5,"v":true,"u":null,)"
      R"("count":2,"t":18446744073709551616})");
  ASSERT_EQ(o.result.status, Status::kOk) << o.result.reason;
  EXPECT_EQ(o.sample.Count, 2);
}

TEST(ReaderTest, DeepNestingUnderAnUnknownKey) {
  // Far above the 32 frames the handler keeps, but below the parser's limit of 10000 levels. It
  // works because containers under an unknown key only raise a counter and take no frame. The
  // 100000 levels further down go past the parser's limit.
  const int kDepth = 9000;
  std::string text = R"({"deep":)";
  text += std::string(kDepth, '[');
  text += std::string(kDepth, ']');
  text += R"(,"count":5})";
  const Outcome o = Read(text);
  ASSERT_EQ(o.result.status, Status::kOk) << o.result.reason;
  EXPECT_EQ(o.sample.Count, 5);

  std::string too_deep = R"({"deep":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(Read(too_deep).result.status, Status::kError);
  std::string unclosed = R"({"deep":)" + std::string(100000, '{');
  EXPECT_EQ(Read(unclosed).result.status, Status::kError);
}

TEST(ReaderTest, IntegerFieldsTakeOnlyInt64Numbers) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;  // none: the read fails
  };
  // Both ends of the int64 range are accepted and the next integer beyond each is refused. 1.0 and
  // 1e2 are whole numbers in value but are refused for their notation, since the parser reports
  // them as doubles.
  const Case kCases[] = {
      {R"({"count":-9223372036854775808})", std::numeric_limits<int64_t>::min()},
      {R"({"count":9223372036854775807})", std::numeric_limits<int64_t>::max()},
      {R"({"count":-0})", 0},
      {R"({"count":9223372036854775808})", std::nullopt},
      {R"({"count":-9223372036854775809})", std::nullopt},
      {R"({"count":1.5})", std::nullopt},
      {R"({"count":1.0})", std::nullopt},
      {R"({"count":1e2})", std::nullopt},
      {R"({"count":"1"})", std::nullopt},
      {R"({"count":true})", std::nullopt},
      {R"({"count":[1]})", std::nullopt},
      {R"({"count":{}})", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const Outcome o = Read(c.text);
    if (c.want) {
      ASSERT_EQ(o.result.status, Status::kOk) << o.result.reason;
      EXPECT_EQ(o.sample.Count, *c.want);
    } else {
      EXPECT_EQ(o.result.status, Status::kError);
      EXPECT_NE(o.result.reason.find("\"count\""), std::string::npos) << o.result.reason;
    }
  }
}

TEST(ReaderTest, NumberFieldsTakeAnyNumber) {
  struct Case {
    const char* text;
    std::optional<double> want;  // none: the read fails
  };
  // The value is converted from the number's text, not taken from the parser's own double. 1e-400
  // is too small for a double and reads as 0, while 1e400 is too large and fails. The e-308 case
  // lies just below the smallest normal double, where rounding is delicate.
  const Case kCases[] = {
      {R"({"weight":1})", 1.0},
      {R"({"weight":-1.5e2})", -150.0},
      {R"({"weight":9223372036854775808})", 9223372036854775808.0},
      {R"({"weight":0.1})", 0.1},
      {R"({"weight":2.2250738585072011e-308})", 2.2250738585072011e-308},
      {R"({"weight":1e-400})", 0.0},
      {R"({"weight":1e400})", std::nullopt},
      {R"({"weight":"1"})", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const Outcome o = Read(c.text);
    if (c.want) {
      ASSERT_EQ(o.result.status, Status::kOk) << o.result.reason;
      EXPECT_EQ(o.sample.Weight, *c.want);
    } else {
      EXPECT_EQ(o.result.status, Status::kError);
    }
  }
}

TEST(ReaderTest, TypeMismatchesAreErrors) {
  const char* kCases[] = {
      R"({"name":1})",    R"({"name":["a"]})",   R"({"items":{}})",
      R"({"items":"x"})", R"({"items":[1]})",    R"({"items":[[]]})",
      R"({"grid":[1]})",  R"({"grid":[["1"]]})", R"({"items":[{"n":"1"}]})",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    const Outcome o = Read(text);
    EXPECT_EQ(o.result.status, Status::kError);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(o.result.reason.rfind("json: cannot read ", 0), 0u) << o.result.reason;
  }
  EXPECT_EQ(Read(R"({"count":"1"})").result.reason,
            R"(json: cannot read a string into integer field "count")");
  // A value inside a list has no key of its own, so the message names the list and says "entry
  // of"; "object" is the kind that the list's entries must have.
  EXPECT_EQ(Read(R"({"items":[5]})").result.reason,
            R"(json: cannot read a number into object entry of "items")");
}

TEST(ReaderTest, NullMakesOptionalsAbsentAndKeepsPlainValues) {
  const Outcome o = Read(R"({"count":1,"name":"a","items":[],"plain":7,)"
                         R"("count":null,"name":null,"items":null,"plain":null,"grid":[[null]]})");
  ASSERT_EQ(o.result.status, Status::kOk) << o.result.reason;
  EXPECT_FALSE(o.sample.Count.has_value());
  EXPECT_FALSE(o.sample.Name.has_value());
  EXPECT_FALSE(o.sample.Items.has_value());
  EXPECT_EQ(o.sample.Plain, 7);
  // Entries of an inner row are plain doubles without an absent state, so the null leaves the zero
  // that was appended for it.
  EXPECT_EQ(o.sample.Grid, (NumberGrid{{std::vector<double>{0}}}));
}

TEST(ReaderTest, TopLevelValues) {
  struct Case {
    const char* text;
    Status want;
  };
  // Whitespace alone is kEmpty, not an error, so callers can tell a missing body from a broken
  // one. A byte order mark does not count as whitespace. The text after "{}" is accepted only
  // because the default mode stops reading after the first value.
  const Case kCases[] = {
      {"", Status::kEmpty},
      {" \t\r\n ", Status::kEmpty},
      {"null", Status::kOk},
      {" {} ", Status::kOk},
      {"[]", Status::kError},
      {"1", Status::kError},
      {R"("x")", Status::kError},
      {"true", Status::kError},
      {"{", Status::kError},
      {R"({"count":1)", Status::kError},
      {R"({"count":})", Status::kError},
      {"{\"count\":1,}", Status::kError},
      {"\xEF\xBB\xBF{}", Status::kError},
      {R"({"count":01})", Status::kError},
      {R"({"count":+1})", Status::kError},
      {"{\"name\":\"a\nb\"}", Status::kError},
      {"{} // c", Status::kOk},
      {"nul", Status::kError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Read(c.text).result.status, c.want) << Read(c.text).result.reason;
  }
}

TEST(ReaderTest, ReasonTexts) {
  EXPECT_EQ(Read(R"({"count":1)").result.reason, "unexpected end of JSON input");
  // Offsets count bytes from 0: the brace is at 0, the quoted key fills 1 to 7, the colon is at 8,
  // the 1 at 9, the space at 10 and the stray x at 11.
  EXPECT_EQ(Read(R"({"count":1 x})").result.reason, "syntax error at offset 11");
  EXPECT_EQ(Read("[]").result.reason, "json: cannot read an array into the top-level object");
  EXPECT_EQ(Read(R"({"weight":1e400})").result.reason,
            R"(json: number 1e400 is out of range for number field "weight")");
}

TEST(ReaderTest, TrailingTextDependsOnMode) {
  // The rest would not parse, with its bare word and unclosed brace, so success shows that it was
  // not read.
  const Outcome first = Read(R"({"count":1} trailing {)", ReadMode::kFirstValue);
  ASSERT_EQ(first.result.status, Status::kOk) << first.result.reason;
  EXPECT_EQ(first.sample.Count, 1);

  EXPECT_EQ(Read("{}  \n", ReadMode::kWholeText).result.status, Status::kOk);
  const Outcome whole = Read(R"({"count":1} x)", ReadMode::kWholeText);
  EXPECT_EQ(whole.result.status, Status::kError);
  // Points at the x itself, not at the end of the value: the closing brace is at 10, the skipped
  // space at 11 and the x at 12.
  EXPECT_EQ(whole.result.reason, "unexpected text after the JSON value at offset 12");
  EXPECT_EQ(Read("{}{}", ReadMode::kWholeText).result.status, Status::kError);
}

TEST(ReaderTest, DecodedTextsAreValidUtf8) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case kCases[] = {
      {R"({"name":"\ud83d\ude00"})", "\U0001F600"},
      {R"({"name":"\ud800"})", "\uFFFD"},
      {R"({"name":"a\udc00b"})", "a\uFFFDb"},
      {R"({"name":"\ud800\ud83d\ude00"})", "\uFFFD\U0001F600"},
      {R"({"name":"\ud800\u0041"})", "\uFFFDA"},
      {R"({"name":"\\ud800"})", "\\ud800"},
      {"{\"name\":\"a\xff\"}", "a\uFFFD"},
      {"{\"name\":\"\xe6\x97\xa5\xe6\x97\"}", "\xe6\x97\xa5\uFFFD\uFFFD"},
      {R"({"name":"\u003c\/"})", "</"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const Outcome o = Read(c.text);
    ASSERT_EQ(o.result.status, Status::kOk) << o.result.reason;
    EXPECT_EQ(o.sample.Name, c.want);
  }
}

TEST(ReaderTest, LongEscapedStringsArriveWhole) {
  std::string value;
  std::string escaped;
  // Each round adds 6 bytes to the value and 12 to its escaped form, 30000 and 60000 in total. A
  // string this long may reach the handler in several parts, which must be joined without loss;
  // the "count" after it checks that the string state was reset.
  for (int i = 0; i < 5000; ++i) {
    value += "ab\"\n\u00e9";
    escaped += R"(ab\"\n\u00e9)";
  }
  const Outcome o = Read(R"({"name":")" + escaped + R"(","count":1})");
  ASSERT_EQ(o.result.status, Status::kOk) << o.result.reason;
  EXPECT_EQ(o.sample.Name, value);
  EXPECT_EQ(o.sample.Count, 1);
}

TEST(TargetRefTest, AssignsOnlyOnSuccess) {
  Sample target;
  target.Count = 42;
  TargetRef ref(target);
  EXPECT_EQ(ref.ReadFrom(R"({"count":"x"})").status, Status::kError);
  EXPECT_EQ(target.Count, 42);
  EXPECT_EQ(ref.ReadFrom("   ").status, Status::kEmpty);
  EXPECT_EQ(target.Count, 42);
  EXPECT_EQ(ref.ReadFrom(R"({"name":"n"} rest)").status, Status::kOk);
  EXPECT_FALSE(target.Count.has_value());  // a fresh record replaced it
  EXPECT_EQ(target.Name, "n");
  // A top-level null writes nothing into the fresh record but counts as success, so that empty
  // record replaces the target.
  EXPECT_EQ(ref.ReadFrom("null").status, Status::kOk);
  EXPECT_FALSE(target.Name.has_value());
}

TEST(RecordTest, DecodesEnumerationLists) {
  EXPECT_EQ(DecodeStringList(R"(["a","B c"])"), (std::vector<std::string>{"a", "B c"}));
  EXPECT_EQ(DecodeNumberList("[-1,0,1]"), (std::vector<double>{-1, 0, 1}));
  // The bad list ends the process with code 1 instead of returning, so the call runs in a child
  // process and its error output is matched.
  EXPECT_EXIT(DecodeStringList("[1]"), testing::ExitedWithCode(1), "cannot decode");
}

TEST(RecordTest, StripNul) {
  // The lengths are given because a view built from the bare literal would stop at the first NUL.
  // Only NULs at the ends go: the one between the braces in the next case stays, and a text of
  // nothing but NULs becomes empty.
  EXPECT_EQ(StripNul(std::string_view("\0\0{}\0", 5)), "{}");
  EXPECT_EQ(StripNul(std::string_view("{\0}", 3)), std::string_view("{\0}", 3));
  EXPECT_EQ(StripNul(std::string_view("\0\0", 2)), "");
}

}  // namespace
}  // namespace tavrix::json
