// The command line of the real binary: help, exit statuses and the exact
// failure lines a user sees.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/process.h"

namespace tavrix {
namespace {

using testing::RunResult;
using testing::RunServer;

const char kHelpEnd[] = "Help Options:\n  -h, --help                Show this help message\n\n";

void ExpectHelp(const RunResult& got) {
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.err, "");
  // The usage line names the binary by the base name of its path.
  EXPECT_TRUE(
      got.out.starts_with("Usage:\n  tavrix-server [OPTIONS]\n\nTavrixAPI\n\n"
                          "Application Options:\n"))
      << got.out;
  EXPECT_TRUE(got.out.ends_with(kHelpEnd)) << got.out;
  // Standard input is no terminal here, so lines wrap at 80 columns.
  std::istringstream lines(got.out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_GT(count, 30);
}

TEST(CliTest, HelpIsPrintedAndExitsWithZero) {
  const std::vector<std::vector<std::string>> kCases = {
      {"--help"},
      {"-h"},
      {"-h", "--bogus"},
      {"--port=1", "--help", "--port"},
  };
  for (const auto& args : kCases) {
    SCOPED_TRACE(args.front());
    ExpectHelp(RunServer(args));
  }
}

TEST(CliTest, ParseFailuresPrintOneLineAndExitWithOne) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } const kCases[] = {
      {{"--bogus", "-h"}, "unknown flag `bogus'\n"},
      {{"--port"}, "expected argument for flag `--port'\n"},
      {{"--port", "--host", "x"}, "expected argument for flag `--port', but got option `--host'\n"},
      {{"--read-timeout=5"},
       "invalid argument for flag `--read-timeout' (expected duration): missing unit in duration "
       "\"5\"\n"},
      {{"--max-header-size=abc"},
       "invalid argument for flag `--max-header-size' (expected byte size): invalid size: "
       "'abc'\n"},
      {{"--help=1"}, "bool flag `--help' cannot have an argument\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.err);
    RunResult got = RunServer(c.args);
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.err, c.err);  // no time stamp, nothing else
    EXPECT_EQ(got.out, "");
  }
}

}  // namespace
}  // namespace tavrix
