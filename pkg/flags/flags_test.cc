/*
 * Checks the option parser from command-line words to stored values, mostly with tables whose rows
 * hold the words, sometimes an environment, and the expected values or message. TestOptions binds
 * the fields of a Settings to option names, ParseWith runs them through a fresh Parser with a map
 * in place of the real environment, and the Outcome is compared with the row. Tests about group
 * names, several groups, help text or reporting build their Parser by hand. Groups have to be
 * added before Parse, and the bound variables must outlive it because values are written through
 * pointers to them.
 */
#include "pkg/flags/flags.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace tavrix::flags {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Status = ParseResult::Status;

// One field of every kind.
struct Settings {
  // Collects one entry per --list, while a repeated option of another kind overwrites its field.
  std::vector<std::string> list;
  std::string str;
  std::string name;
  // Zero marks a number that was never written, which the failure and help tests rely on.
  int64_t num = 0;
  Duration dur{0};
  int64_t size = 0;

  // Compares every member, so a field added here is checked by the table tests at once; operator<<
  // below has to be extended by hand to show it.
  bool operator==(const Settings&) const = default;
};

// gtest finds this through the namespace of Settings and uses it to print both sides of a failed
// comparison. The duration is printed as its raw nanosecond count.
std::ostream& operator<<(std::ostream& os, const Settings& s) {
  os << "{list=[";
  for (const std::string& e : s.list) os << e << ";";
  return os << "] str=" << s.str << " name=" << s.name << " num=" << s.num
            << " dur=" << s.dur.count() << "ns size=" << s.size << "}";
}

// Each row gives the name, the target, the default, the environment variable and the help text.
// The targets point into `s`, so it must stay in place until parsing is over. The rows differ on
// purpose: str and size have both a default and a variable, num only a variable, dur only a
// default, list and name neither.
std::vector<Option> TestOptions(Settings& s) {
  return {
      {"list", Target::StringList(&s.list), std::nullopt, "", "entries, repeatable"},
      {"str", Target::String(&s.str), "fallback", "STR", "a text"},
      {"name", Target::String(&s.name), std::nullopt, "", "a name without default"},
      {"num", Target::Int64(&s.num), std::nullopt, "NUM", "a number"},
      {"dur", Target::Duration(&s.dur), "10s", "", "a duration"},
      {"size", Target::ByteSize(&s.size), "1MiB", "SIZE", "a byte size"},
  };
}

using Env = std::map<std::string, std::string>;

// The returned function keeps a reference to `env`, so the map must live as long as the lookup is
// used. Passing LookupIn({}) directly to Parse works because the temporary map lasts until the end
// of that full expression.
EnvLookup LookupIn(const Env& env) {
  return [&env](const std::string& name) -> std::optional<std::string> {
    // Uses find rather than operator[], which would not compile on a const map and would blur the
    // line between an unset variable and an empty one.
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// Carries the status together with the fields, since a failed or help run can still have filled
// some of them.
struct Outcome {
  ParseResult result;
  Settings settings;
};

// Runs one parse with a new parser and new settings, so that no table row sees values left by an
// earlier one. The parser holds pointers into run.settings, but it is destroyed on return and
// nothing writes through them afterwards.
Outcome ParseWith(const std::vector<std::string_view>& args, const Env& env = {}) {
  Outcome run;
  Parser parser("prog", "Prog");
  // AddGroup returns nullopt on success and an error text otherwise. EXPECT is needed here because
  // ASSERT can only be used in functions returning void.
  EXPECT_EQ(parser.AddGroup({"Application Options", TestOptions(run.settings)}), std::nullopt);
  run.result = parser.Parse(args, LookupIn(env));
  return run;
}

// The settings after a successful parse of no arguments and no environment.
Settings Defaults() {
  // The fields list, name and num have no default and keep their initial values.
  Settings s;
  s.str = "fallback";
  s.dur = seconds(10);
  // The default text is "1MiB"; the i does not change the factor, so this is 1 * 1,000,000 and not
  // 1,048,576.
  s.size = 1000000;
  return s;
}

// Covers successful parses without an environment. Options not named in a row must end up with the
// values from Defaults(), because the whole Settings is compared.
TEST(ParserTest, ReadsValuesAndAppliesDefaultsToTheRest) {
  struct Case {
    std::vector<std::string_view> args;
    // A function rather than a value, so that each row can start from Defaults() and state only
    // what its words change.
    Settings (*want)();
  } const kCases[] = {
      {{}, [] { return Defaults(); }},
      {{"--str=a", "--num=7", "--dur=1.5s", "--size=2KB", "--name", "n"},
       [] {
         Settings s = Defaults();
         s.str = "a";
         s.num = 7;
         // "1.5s" is 1 * 1,000,000,000 ns plus 5 * (1,000,000,000 / 10) ns, together 1,500,000,000
         // ns.
         s.dur = milliseconds(1500);
         // "2KB" uses the factor 1000, whatever the case of the letters.
         s.size = 2000;
         s.name = "n";
         return s;
       }},
      {{"--str", "a", "--num", "7", "--dur", "0", "--size", "10 mb"},
       [] {
         Settings s = Defaults();
         s.str = "a";
         s.num = 7;
         // A lone "0" is the one duration that needs no unit. It also has to replace the 10s
         // default, so a given zero is not mistaken for a missing option.
         s.dur = nanoseconds(0);
         // The word "10 mb" contains one blank, which is allowed between number and unit: 10 *
         // 1,000,000.
         s.size = 10000000;
         return s;
       }},
      // Signed numbers after a numeric option are values, not options.
      {{"--num", "-5", "--dur", "-1s"},
       [] {
         Settings s = Defaults();
         s.num = -5;
         s.dur = seconds(-1);
         return s;
       }},
      // After "=", the value is taken whatever it looks like.
      {{"--str=--num", "--name=", "--num=-5"},
       [] {
         Settings s = Defaults();
         s.str = "--num";
         // "--name=" supplies an empty value; it is neither an error nor a request to take the
         // next word.
         s.name = "";
         s.num = -5;
         return s;
       }},
      // A word that only looks like an option to a human is a value.
      {{"--str", "---x", "--name", "-"},
       [] {
         Settings s = Defaults();
         s.str = "---x";
         // A single dash counts as a value here, and as an ignored plain word when no option is
         // waiting for one.
         s.name = "-";
         return s;
       }},
      // The last value wins; each --list appends in order.
      {{"--num=1", "--list=b", "--num", "2", "--list", "a", "--list=b"},
       [] {
         Settings s = Defaults();
         s.num = 2;
         s.list = {"b", "a", "b"};
         return s;
       }},
      // Plain words anywhere are ignored; "--" ends the options.
      {{"word", "-", "---x", "--num=3", "more", "--", "--num=4", "--bogus", "-h"},
       [] {
         Settings s = Defaults();
         // Only the first --num counts. Everything after "--" is left unread, so --num=4 has no
         // effect, --bogus is no error and -h does not ask for help.
         s.num = 3;
         return s;
       }},
      // Values starting with a double quote are unquoted first.
      {{R"(--str="a \"b\"")", "--num", R"("12")", R"(--list="x\ty")"},
       [] {
         Settings s = Defaults();
         s.str = "a \"b\"";
         // Unquoting comes before conversion, so the quoted word "12" reaches the integer reader
         // as 12.
         s.num = 12;
         // The raw literal in the row holds a backslash and a t; unquoting turns the two into the
         // single tab expected here.
         s.list = {"x\ty"};
         return s;
       }},
  };
  for (const Case& c : kCases) {
    std::string trace;
    // Joins the words of the row so that a failure message shows which command line it belongs to.
    for (std::string_view a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    Outcome run = ParseWith(c.args);
    EXPECT_EQ(run.result.status, Status::kOk) << run.result.message;
    EXPECT_EQ(run.settings, c.want());
  }
}

// Pins the exact message for each way a command line can fail. Numeric options accept a following
// word such as -5, so "--dur -5" and "--size -5" fail only in conversion, whereas "--str -5" and
// "--num -x" are refused as options. In "-xh" the x is met first, so the h never leads to help.
TEST(ParserTest, FailuresStopParsingWithTheirMessage) {
  struct Case {
    std::vector<std::string_view> args;
    const char* message;
  } const kCases[] = {
      {{"--num"}, "expected argument for flag `--num'"},
      {{"--str=a", "--name"}, "expected argument for flag `--name'"},
      {{"--num", "--str", "x"}, "expected argument for flag `--num', but got option `--str'"},
      {{"--num", "--str=x"}, "expected argument for flag `--num', but got option `--str=x'"},
      {{"--str", "-h"}, "expected argument for flag `--str', but got option `-h'"},
      {{"--str", "-5"}, "expected argument for flag `--str', but got option `-5'"},
      {{"--list", "-x"}, "expected argument for flag `--list', but got option `-x'"},
      {{"--num", "-x"}, "expected argument for flag `--num', but got option `-x'"},
      {{"--num", "--"}, "expected argument for flag `--num', but got double dash `--'"},
      {{"--bogus"}, "unknown flag `bogus'"},
      {{"--bogus=1"}, "unknown flag `bogus'"},
      {{"--name=1", "--Num=1"}, "unknown flag `Num'"},
      {{"--=1"}, "unknown flag `'"},
      {{"-x"}, "unknown flag `x'"},
      {{"-xh"}, "unknown flag `x'"},
      {{"-\xC3\xA9"}, "unknown flag `\xC3\xA9'"},
      {{"--bogus", "-h"}, "unknown flag `bogus'"},
      {{"--help=yes"}, "bool flag `--help' cannot have an argument"},
      {{"--help="}, "bool flag `--help' cannot have an argument"},
      {{"-h=1"}, "bool flag `-h' cannot have an argument"},
      {{"--num=abc"},
       "invalid argument for flag `--num' (expected int64): invalid integer \"abc\""},
      {{"--num", "99999999999999999999"},
       "invalid argument for flag `--num' (expected int64): integer out of range "
       "\"99999999999999999999\""},
      {{"--dur=5"},
       "invalid argument for flag `--dur' (expected duration): missing unit in duration \"5\""},
      {{"--dur", "-5"},
       "invalid argument for flag `--dur' (expected duration): missing unit in duration \"-5\""},
      {{"--size=abc"},
       "invalid argument for flag `--size' (expected byte size): invalid size: 'abc'"},
      {{"--size", "-5"},
       "invalid argument for flag `--size' (expected byte size): invalid size: '-5'"},
      {{"--size=1.2.3"},
       "invalid argument for flag `--size' (expected byte size): invalid number \"1.2.3\""},
      {{"--str=\"open"},
       "invalid argument for flag `--str' (expected string): malformed quoted string"},
      {{"--list", "\"a\"b\""},
       "invalid argument for flag `--list' (expected string): malformed quoted string"},
      // The first failure is reported, later words are not looked at.
      {{"--num=x", "--bogus"},
       "invalid argument for flag `--num' (expected int64): invalid integer \"x\""},
  };
  // Variables are set for str, num and size so that a fall-back applied after an error would show
  // up in the checks below.
  const Env env = {{"STR", "from-env"}, {"NUM", "5"}, {"SIZE", "2k"}};
  for (const Case& c : kCases) {
    std::string trace;
    for (std::string_view a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    Outcome run = ParseWith(c.args, env);
    EXPECT_EQ(run.result.status, Status::kError);
    EXPECT_EQ(run.result.message, c.message);
    // No fall-back was applied.
    EXPECT_EQ(run.settings.num, 0);
    // dur has a default of 10s, so zero here shows that defaults were not applied either.
    EXPECT_EQ(run.settings.dur, nanoseconds(0));
    EXPECT_EQ(run.settings.size, 0);
  }
}

// Options before the help flag keep their effect and words after it are not examined, so an
// unknown option, a missing argument or a bad number there goes unreported. Within "-hx" the h
// stops parsing before the x is looked at.
TEST(ParserTest, HelpStopsAtOnceAfterReadingEarlierOptions) {
  struct Case {
    std::vector<std::string_view> args;
    int64_t num;  // what --num holds afterwards
  } const kCases[] = {
      {{"-h"}, 0},
      {{"--help"}, 0},
      {{"-h", "--bogus"}, 0},
      {{"--help", "--num"}, 0},
      {{"-hx"}, 0},
      {{"--num=4", "-h", "--num=5"}, 4},
      {{"word", "--num", "-3", "--help", "--num=abc"}, -3},
  };
  // Rows expecting 0 would see 5 if the environment were still consulted after a help request.
  const Env env = {{"NUM", "5"}};
  for (const Case& c : kCases) {
    std::string trace;
    for (std::string_view a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    Outcome run = ParseWith(c.args, env);
    EXPECT_EQ(run.result.status, Status::kHelp);
    // The message stays empty on help; the help text comes from a separate call to Help.
    EXPECT_EQ(run.result.message, "");
    EXPECT_EQ(run.settings.num, c.num);
    EXPECT_EQ(run.settings.str, "");  // no default applied after help
  }
}

// Checks the order command line, then environment, then default. A variable that is present takes
// the place of the default even if it is empty or cannot be converted: an empty STR gives an empty
// string, and SIZE=lots leaves size at 0 instead of 1,000,000. Names are matched by case, so "str"
// does not serve for STR.
TEST(ParserTest, EnvironmentThenDefaultFillOptionsNotGiven) {
  struct Case {
    const char* what;
    std::vector<std::string_view> args;
    Env env;
    std::string str;
    int64_t num;
    int64_t size;
  } const kCases[] = {
      {"nothing set", {}, {}, "fallback", 0, 1000000},
      {"environment used", {}, {{"STR", "e"}, {"NUM", "8080"}, {"SIZE", "2KB"}}, "e", 8080, 2000},
      {"command line wins",
       {"--num", "9090", "--str=c"},
       {{"STR", "e"}, {"NUM", "8080"}},
       "c",
       9090,
       1000000},
      {"empty variable is present", {}, {{"STR", ""}}, "", 0, 1000000},
      {"unconvertible variable dropped", {}, {{"NUM", "abc"}}, "fallback", 0, 1000000},
      {"empty number dropped", {}, {{"NUM", ""}}, "fallback", 0, 1000000},
      // A present variable hides the default even when it does not convert.
      {"bad variable hides default", {}, {{"SIZE", "lots"}}, "fallback", 0, 0},
      {"quoted variable", {}, {{"STR", "\"q\\\"\""}, {"NUM", "\"-4\""}}, "q\"", -4, 1000000},
      {"badly quoted variable", {}, {{"STR", "\"q"}}, "", 0, 1000000},
      {"unrelated variables", {}, {{"str", "x"}, {"NAME", "y"}}, "fallback", 0, 1000000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Outcome run = ParseWith(c.args, c.env);
    // ASSERT leaves the test at the first row that does not parse, as its field values would mean
    // little.
    ASSERT_EQ(run.result.status, Status::kOk) << run.result.message;
    EXPECT_EQ(run.settings.str, c.str);
    EXPECT_EQ(run.settings.num, c.num);
    EXPECT_EQ(run.settings.size, c.size);
    // name declares no variable, so the NAME entry in the last row must not reach it.
    EXPECT_EQ(run.settings.name, "");
    // dur declares no variable either and gets its default in every row.
    EXPECT_EQ(run.settings.dur, seconds(10));
  }
}

// "many" is no integer and "5" lacks a unit, so both defaults fail to convert. The parse still
// succeeds, and the targets keep what they held before it.
TEST(ParserTest, UnconvertibleDefaultLeavesTheZeroValue) {
  // The starting values are not zero, so a target left alone can be told from one that was reset.
  int64_t num = 7;
  Duration dur{3};
  Parser parser("prog", "");
  ASSERT_EQ(parser.AddGroup({"G",
                             {{"num", Target::Int64(&num), "many", "", "n"},
                              {"dur", Target::Duration(&dur), "5", "", "d"}}}),
            std::nullopt);
  ParseResult result = parser.Parse({}, LookupIn({}));
  EXPECT_EQ(result.status, Status::kOk);
  EXPECT_EQ(num, 7);
  EXPECT_EQ(dur, Duration(3));
}

// A name may not be empty, contain "=" or start with a dash. With "=" inside, the word --x=y would
// be read as option x with value y. The name help is taken by the built-in option.
TEST(ParserTest, AddGroupRejectsBadOrRepeatedNames) {
  std::string a, b;
  struct Case {
    const char* name;
    const char* error;
  } const kCases[] = {
      {"", "invalid option name `' in group `More'"},
      {"x=y", "invalid option name `x=y' in group `More'"},
      {"-x", "invalid option name `-x' in group `More'"},
      {"help", "option `--help' is defined twice"},
      {"first", "option `--first' is defined twice"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new parser for each row keeps "first" from being registered twice by the setup itself.
    Parser parser("prog", "");
    ASSERT_EQ(parser.AddGroup({"One", {{"first", Target::String(&a), std::nullopt, "", ""}}}),
              std::nullopt);
    EXPECT_EQ(parser.AddGroup({"More", {{c.name, Target::String(&b), std::nullopt, "", ""}}}),
              c.error);
  }
  // Two rows of one group with the same name.
  Parser parser("prog", "");
  // Duplicates are looked for within the new group as well as against the groups already added.
  EXPECT_EQ(parser.AddGroup({"One",
                             {{"x", Target::String(&a), std::nullopt, "", ""},
                              {"x", Target::String(&b), std::nullopt, "", ""}}}),
            "option `--x' is defined twice");
  // A rejected group adds nothing: its option stays unknown.
  EXPECT_EQ(parser.Parse({"--x=1"}, LookupIn({})).message, "unknown flag `x'");
}

// Both groups share one parse, and the help text lists them in the order of the AddGroup calls,
// with the built-in help group last.
TEST(ParserTest, LaterGroupsAreParsedAndListedAfterEarlierOnes) {
  Settings s;
  std::string extra;
  Parser parser("prog", "Prog");
  ASSERT_EQ(parser.AddGroup({"Application Options", TestOptions(s)}), std::nullopt);
  ASSERT_EQ(parser.AddGroup(
                {"Extra Options",
                 {{"a-much-longer-option-name", Target::String(&extra), "d", "EXTRA", "more"}}}),
            std::nullopt);
  // Values given in either order of groups are accepted; here the option of the second group comes
  // first.
  ParseResult result = parser.Parse({"--a-much-longer-option-name", "v", "--num=2"}, LookupIn({}));
  EXPECT_EQ(result.status, Status::kOk);
  EXPECT_EQ(extra, "v");
  EXPECT_EQ(s.num, 2);

  // The widest option of any group sets the shared column.
  EXPECT_EQ(parser.Help(80),
            "Usage:\n"
            "  prog [OPTIONS]\n"
            "\n"
            "Prog\n"
            "\n"
            "Application Options:\n"
            "      --list=                       entries, repeatable\n"
            "      --str=                        a text (default: fallback) [$STR]\n"
            "      --name=                       a name without default\n"
            "      --num=                        a number [$NUM]\n"
            "      --dur=                        a duration (default: 10s)\n"
            "      --size=                       a byte size (default: 1MiB) [$SIZE]\n"
            "\n"
            "Extra Options:\n"
            "      --a-much-longer-option-name=  more (default: d) [$EXTRA]\n"
            "\n"
            "Help Options:\n"
            "  -h, --help                        Show this help message\n");
}

// Text starts two columns after the widest option: 6 of indent, 2 dashes, 5 letters of alpha, "="
// and 2 blanks make 16. The default and variable notes wrap like ordinary text, and a word longer
// than the space gets its own line without being split.
TEST(ParserTest, HelpWrapsAtBlanksToTheWidth) {
  std::string a, b;
  Parser parser("prog", "");
  ASSERT_EQ(parser.AddGroup({"G",
                             {{"alpha", Target::String(&a), "x", "ALPHA",
                               "one two three four five six seven eight nine ten"},
                              {"b", Target::String(&b), std::nullopt, "",
                               "short supercalifragilisticexpialidocious end"}}}),
            std::nullopt);
  // Column 16; at width 30 each line holds 14 columns of text.
  EXPECT_EQ(parser.Help(30),
            "Usage:\n"
            "  prog [OPTIONS]\n"
            "\n"
            "G:\n"
            "      --alpha=  one two three\n"
            "                four five six\n"
            "                seven eight\n"
            "                nine ten\n"
            "                (default: x)\n"
            "                [$ALPHA]\n"
            "      --b=      short\n"
            "                supercalifragilisticexpialidocious\n"
            "                end\n"
            "\n"
            "Help Options:\n"
            "  -h, --help    Show this help\n"
            "                message\n");
  // A line of exactly the width is not wrapped.
  EXPECT_NE(parser.Help(29).find("  -h, --help    Show this\n"), std::string::npos);
  // "Show this help message" has 22 characters, so 16 + 22 = 38 just fits, while 37 pushes the
  // last word down.
  EXPECT_NE(parser.Help(38).find("  -h, --help    Show this help message\n"), std::string::npos);
  EXPECT_NE(parser.Help(37).find("  -h, --help    Show this help\n"), std::string::npos);
}

// One parser serves all three blocks, each with its own streams, to check which stream gets text
// for each status.
TEST(ParserTest, ReportPrintsHelpWithAnEmptyLineOrTheFailureLine) {
  Settings s;
  Parser parser("prog", "Prog");
  ASSERT_EQ(parser.AddGroup({"Application Options", TestOptions(s)}), std::nullopt);
  Env env;
  {
    std::ostringstream out, err;
    ParseResult r = ParseAndReport(parser, {"-h"}, LookupIn(env), out, err, 80);
    EXPECT_EQ(r.status, Status::kHelp);
    // Help already ends in a newline, so the extra one produces an empty line after it.
    EXPECT_EQ(out.str(), parser.Help(80) + "\n");
    EXPECT_EQ(err.str(), "");
  }
  {
    std::ostringstream out, err;
    ParseResult r = ParseAndReport(parser, {"--bogus"}, LookupIn(env), out, err, 80);
    EXPECT_EQ(r.status, Status::kError);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "unknown flag `bogus'\n");
  }
  {
    std::ostringstream out, err;
    ParseResult r = ParseAndReport(parser, {"--num=1"}, LookupIn(env), out, err, 80);
    EXPECT_EQ(r.status, Status::kOk);
    // Joining both streams checks in one step that a successful parse prints nothing.
    EXPECT_EQ(out.str() + err.str(), "");
  }
}

// Trailing slashes are dropped before the last element is taken. A path made only of slashes gives
// "/", and an empty path gives ".".
TEST(BaseNameTest, TakesTheLastPathElement) {
  struct Case {
    const char* path;
    const char* want;
  } const kCases[] = {
      {"/usr/local/bin/tavrix-server", "tavrix-server"},
      {"./tavrix-server", "tavrix-server"},
      {"tavrix-server", "tavrix-server"},
      {"dir/sub/", "sub"},
      {"/", "/"},
      {"///", "/"},
      {"", "."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BaseName(c.path), c.want);
  }
}

}  // namespace
}  // namespace tavrix::flags
