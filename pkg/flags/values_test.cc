/*
 * Checks the flag value converters against tables of literal texts: durations, 64-bit integers,
 * byte sizes and quoted strings. Each test walks its table, names the current row with
 * SCOPED_TRACE so that a failure shows the text, and inspects the returned Converted, which
 * carries a value on success and a message in error otherwise. Messages are compared in full, so a
 * change of wording in a converter breaks rows here. The rows share no state, so a new case is one
 * more table line.
 */
#include "pkg/flags/values.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavrix::flags {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Taken from numeric_limits because the minimum cannot be written as one literal:
// 9223372036854775808 without its sign is already one too large for int64_t.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Terms add up, so "2h45m" is 2 * 60 + 45 = 165 minutes. A single zero, signed or not, needs no
// unit, though the rejection table below refuses "5" and "00".
TEST(ParseDurationTest, AcceptsSignedSequencesOfNumbersWithUnits) {
  struct Case {
    const char* text;
    // Coarser chrono units convert to nanoseconds implicitly and exactly. The hours row sits at
    // the edge: 2562047 h is about 9.2233692e18 ns, just under the maximum of about 9.2233720e18,
    // and one hour more no longer fits.
    nanoseconds want;
  } const kCases[] = {
      {"0", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"+0", nanoseconds(0)},
      {"0s", nanoseconds(0)},
      {"10s", seconds(10)},
      {"3m", minutes(3)},
      {"1.5h", minutes(90)},
      {"2h45m", minutes(165)},
      {"300ms", milliseconds(300)},
      {"-1s", seconds(-1)},
      {"+5m", minutes(5)},
      {"1ns", nanoseconds(1)},
      {"7us", microseconds(7)},
      {"7\xC2\xB5s", microseconds(7)},  // micro sign
      {"7\xCE\xBCs", microseconds(7)},  // Greek mu
      {".5s", milliseconds(500)},
      {"1.s", seconds(1)},
      {"1h1m1s1ms1us1ns",
       hours(1) + minutes(1) + seconds(1) + milliseconds(1) + microseconds(1) + nanoseconds(1)},
      {"1.000000001s", nanoseconds(1000000001)},
      {"0.1234567891s", nanoseconds(123456789)},  // digits past nanoseconds are dropped
      {"9223372036854775807ns", nanoseconds(kMax)},
      {"-9223372036854775808ns", nanoseconds(kMin)},
      {"2562047h", hours(2562047)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Converted<Duration> got = ParseDuration(c.text);
    // Must be an ASSERT, because the next line dereferences the value. It leaves the whole test,
    // so the rows after a failing one do not run.
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(got.value->count(), c.want.count());
  }
}

// The unit in a message runs to the end of the text in these rows, which is why "1s " reports "s "
// with its blank. Overflow is also checked on the sum: 2000000h is 7.2e18 ns and fits, but twice
// that is 1.44e19 and does not. Control characters appear escaped in the message.
TEST(ParseDurationTest, RejectsMalformedTextWithItsReason) {
  struct Case {
    const char* text;
    const char* error;
  } const kCases[] = {
      {"5", "missing unit in duration \"5\""},
      {"00", "missing unit in duration \"00\""},
      {"1h5", "missing unit in duration \"1h5\""},
      {"", "invalid duration \"\""},
      {"-", "invalid duration \"-\""},
      {"s", "invalid duration \"s\""},
      {".s", "invalid duration \".s\""},
      {"1s ", "unknown unit \"s \" in duration \"1s \""},
      {" 1s", "invalid duration \" 1s\""},
      {"--1s", "invalid duration \"--1s\""},
      {"5x", "unknown unit \"x\" in duration \"5x\""},
      {"1d", "unknown unit \"d\" in duration \"1d\""},
      {"3M", "unknown unit \"M\" in duration \"3M\""},
      {"10S", "unknown unit \"S\" in duration \"10S\""},
      {"9223372036854775808ns", "duration out of range \"9223372036854775808ns\""},
      {"2562048h", "duration out of range \"2562048h\""},
      {"99999999999999999999s", "duration out of range \"99999999999999999999s\""},
      {"2000000h2000000h", "duration out of range \"2000000h2000000h\""},
      {"1s\n", "unknown unit \"s\\x0a\" in duration \"1s\\x0a\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Converted<Duration> got = ParseDuration(c.text);
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(got.error, c.error);
  }
}

// Shape comes before range: thirty digits are a well-formed integer and get the range message,
// while "1e3" and "1.0" are invalid whatever their size.
TEST(ParseInt64Test, ReadsSignedDecimalIntegersInRange) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;  // nullopt: rejected
    const char* error;
  } const kCases[] = {
      {"0", 0, ""},
      {"8080", 8080, ""},
      {"+8080", 8080, ""},
      {"-5", -5, ""},
      {"0001", 1, ""},
      {"9223372036854775807", kMax, ""},
      {"-9223372036854775808", kMin, ""},
      {"9223372036854775808", std::nullopt, "integer out of range \"9223372036854775808\""},
      {"-9223372036854775809", std::nullopt, "integer out of range \"-9223372036854775809\""},
      {"123456789012345678901234567890", std::nullopt,
       "integer out of range \"123456789012345678901234567890\""},
      {"", std::nullopt, "invalid integer \"\""},
      {"-", std::nullopt, "invalid integer \"-\""},
      {"abc", std::nullopt, "invalid integer \"abc\""},
      {"12a", std::nullopt, "invalid integer \"12a\""},
      {"1e3", std::nullopt, "invalid integer \"1e3\""},
      {"0x10", std::nullopt, "invalid integer \"0x10\""},
      {" 1", std::nullopt, "invalid integer \" 1\""},
      {"1.0", std::nullopt, "invalid integer \"1.0\""},
      {"+-1", std::nullopt, "invalid integer \"+-1\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Converted<int64_t> got = ParseInt64(c.text);
    // Comparing the optionals as a whole checks presence and number at once, so accepted and
    // rejected rows can share one table. Accepted rows also demand an empty error.
    EXPECT_EQ(got.value, c.want);
    EXPECT_EQ(got.error, c.error);
  }
}

// An "i" does not switch to powers of 1024: "1MiB" is 1000000, not 1048576. Letter case is ignored
// and one blank may precede the unit. The fraction is cut after scaling, so "1.5k" is 1500 but
// "1.9" is 1.
TEST(ParseByteSizeTest, UnitsArePowersOfAThousandAndProductsTruncate) {
  struct Case {
    const char* text;
    int64_t want;
  } const kCases[] = {
      {"0", 0},
      {"512", 512},
      {"2KB", 2000},
      {"2kb", 2000},
      {"10 mb", 10000000},
      {"1MiB", 1000000},
      {"1M", 1000000},
      {"1mb", 1000000},
      {"1 MB", 1000000},
      {"1.5k", 1500},
      {"0.5", 0},
      {"1.9", 1},
      {"1g", 1000000000},
      {"1GiB", 1000000000},
      {"1t", 1000000000000},
      {"2P", 2000000000000000},
      {"3i", 3},  // i and b are accepted without a unit letter
      {"3b", 3},
      {"3 ib", 3},
      {"4 ", 4},
      {"9223372036854774784", kMax - 1023},  // the largest double below 2^63
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Converted<int64_t> got = ParseByteSize(c.text);
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(*got.value, c.want);
  }
}

// Three messages tell the stages apart. "1.2.3k" has an acceptable shape but its number part does
// not convert, so only "1.2.3" is quoted. "10000p" converts, yet 1e19 exceeds the int64_t maximum
// of about 9.22e18.
TEST(ParseByteSizeTest, RejectsTextOfAnotherShape) {
  struct Case {
    const char* text;
    const char* error;
  } const kCases[] = {
      {"abc", "invalid size: 'abc'"},
      {"", "invalid size: ''"},
      {"-5", "invalid size: '-5'"},
      {"+5", "invalid size: '+5'"},
      {"1.", "invalid size: '1.'"},
      {".5k", "invalid size: '.5k'"},
      {"1  k", "invalid size: '1  k'"},
      {"1kk", "invalid size: '1kk'"},
      {"1x", "invalid size: '1x'"},
      {"1KiBs", "invalid size: '1KiBs'"},
      {"1bi", "invalid size: '1bi'"},
      {" 1", "invalid size: ' 1'"},
      {"1e3", "invalid size: '1e3'"},
      {"1.2.3", "invalid number \"1.2.3\""},
      {"1.2.3k", "invalid number \"1.2.3\""},
      {"10000p", "size out of range: '10000p'"},
      {"9223372036854775807", "size out of range: '9223372036854775807'"},  // rounds to 2^63
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Converted<int64_t> got = ParseByteSize(c.text);
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(got.error, c.error);
  }
  // Four hundred nines exceed the largest double, about 1.8e308, so the conversion of the number
  // itself fails and the message differs from the one for a size that is out of range.
  std::string huge(400, '9');
  EXPECT_EQ(ParseByteSize(huge).error, "number out of range \"" + huge + "\"");
}

TEST(UnquoteTest, ResolvesEscapes) {
  struct Case {
    const char* text;
    std::string want;
  } const kCases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("a b")", "a b"},
      {R"("say \"hi\"")", "say \"hi\""},
      {R"("back\\slash")", "back\\slash"},
      {R"("\a\b\f\n\r\t\v")", "\a\b\f\n\r\t\v"},
      {R"("\x41\101")", "AA"},
      {R"("\xff")", "\xff"},
      {R"("\u00e9\U0001F600")", "\xC3\xA9\xF0\x9F\x98\x80"},
      {R"("'single'")", "'single'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Converted<std::string> got = Unquote(c.text);
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(*got.value, c.want);
  }
}

// Among the less obvious rows, octal 400 is 256 and exceeds a byte, 8 is no octal digit, d800 is a
// surrogate, and 00110000 lies just past the last code point, 10FFFF. A single quote may stand
// bare but not escaped.
TEST(UnquoteTest, RejectsMalformedQuoting) {
  const char* const kCases[] = {
      R"(")",     R"("open)",    R"("a"b")",        R"("a" )",        R"("bad\")",
      R"("\q")",  R"("\'")",     R"("\x4")",        R"("\xzz")",      R"("\400")",
      R"("\18")", R"("\ud800")", R"("\U00110000")", "\"line\nfeed\"", R"(plain)",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    Converted<std::string> got = Unquote(text);
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(got.error, "malformed quoted string");
  }
}

}  // namespace
}  // namespace tavrix::flags
