#include "pkg/logger/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace tavrix::logger {
namespace {

// Captures everything written to file descriptor 2 while in scope. A reader
// thread drains the pipe so that large amounts of output cannot block.
class StderrCapture {
 public:
  StderrCapture() {
    EXPECT_EQ(::pipe(fds_), 0);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds_[1], STDERR_FILENO);
    ::close(fds_[1]);
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
    });
  }
  // Restores fd 2 and returns what was written.
  std::string Finish() {
    ::dup2(saved_, STDERR_FILENO);  // closes the last write end of the pipe
    ::close(saved_);
    reader_.join();
    ::close(fds_[0]);
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::string text_;
};

std::chrono::system_clock::time_point UtcTime(int year, int mon, int day, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

const char kStampPattern[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// The stamp's shape, a 0 for each digit. (The captured output is checked by
// hand: std::regex draws false maybe-uninitialized warnings from g++ 12 in
// the sanitizer build.)
constexpr std::string_view kStampShape = "0000/00/00 00:00:00 ";

// Each line of `text` (which must end with a line feed) without its stamp; a
// line without one fails the test and is returned whole.
std::vector<std::string> Unstamped(const std::string& text) {
  EXPECT_TRUE(!text.empty() && text.back() == '\n') << text.substr(0, 200);
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    bool stamped = line.size() >= kStampShape.size();
    for (std::size_t i = 0; stamped && i < kStampShape.size(); ++i) {
      const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
      stamped = kStampShape[i] == '0' ? digit : line[i] == kStampShape[i];
    }
    EXPECT_TRUE(stamped) << line.substr(0, 120);
    lines.push_back(stamped ? line.substr(kStampShape.size()) : line);
  }
  return lines;
}

TEST(LoggerTest, FormatLineUsesLocalTimeAndAddsOneLineFeed) {
  // UTC+3 without daylight saving, so the expected local time is fixed.
  ::setenv("TZ", "XYZ-3", 1);
  ::tzset();
  auto when = UtcTime(2026, 3, 4, 22, 6, 7) + std::chrono::milliseconds(999);
  struct Case {
    const char* message;
    const char* want;
  } const kCases[] = {
      {"Serving tavrix at http://127.0.0.1:80",
       "2026/03/05 01:06:07 Serving tavrix at http://127.0.0.1:80\n"},
      {"already ends\n", "2026/03/05 01:06:07 already ends\n"},
      {"", "2026/03/05 01:06:07 \n"},
      {"two\nlines", "2026/03/05 01:06:07 two\nlines\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FormatLine(when, c.message), c.want);
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST(LoggerTest, PrintAndPrintfWriteStampedLinesToStderr) {
  StderrCapture capture;
  Print("plain message");
  Printf("port %d on %s", 8080, "localhost");
  std::string long_text(3000, 'x');  // longer than Printf's first buffer
  Printf("%s!", long_text.c_str());
  std::string got = capture.Finish();

  EXPECT_EQ(Unstamped(got),
            (std::vector<std::string>{"plain message", "port 8080 on localhost", long_text + "!"}));
}

TEST(LoggerTest, LinesOfConcurrentThreadsNeverMix) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  StderrCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::string padding(100 + 10 * t, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) Printf("thread %d line %d %s", t, i, padding.c_str());
    });
  }
  for (std::thread& th : threads) th.join();
  std::string got = capture.Finish();

  std::set<std::pair<int, int>> seen;
  for (const std::string& line : Unstamped(got)) {
    int t = -1, i = -1, padding_start = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d%n", &t, &i, &padding_start), 2)
        << line.substr(0, 120);
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line.substr(0, 120);
    EXPECT_EQ(line.substr(static_cast<std::size_t>(padding_start)),
              " " + std::string(100 + 10 * t, static_cast<char>('a' + t)));
    seen.emplace(t, i);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(LoggerDeathTest, FatalLogsThenExitsWithStatusOne) {
  EXPECT_EXIT(Fatal("cannot listen"), ::testing::ExitedWithCode(1),
              std::string("^") + kStampPattern + "cannot listen\n$");
  EXPECT_EXIT(Fatalf("bad value %d: %s", 7, "x"), ::testing::ExitedWithCode(1),
              std::string("^") + kStampPattern + "bad value 7: x\n$");
}

}  // namespace
}  // namespace tavrix::logger
