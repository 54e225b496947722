// The standard line logger: every line goes to standard error, prefixed with
// the local date and time as "YYYY/MM/DD HH:MM:SS ".
//
// Safe to call from any thread: each line is handed to the kernel with one
// write(2), so lines of different threads never mix.
#ifndef TAVRIX_PKG_LOGGER_LOGGER_H_
#define TAVRIX_PKG_LOGGER_LOGGER_H_

#include <chrono>
#include <string>
#include <string_view>

namespace tavrix::logger {

// Writes `message` as one line to standard error, after the time stamp. A
// line feed is added when the message does not end with one.
void Print(std::string_view message);

// As Print, with the message formatted by printf rules.
void Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Logs `message` as Print does, flushes the C streams and ends the process
// at once with exit status 1 (no destructors or exit handlers run).
[[noreturn]] void Fatal(std::string_view message);

// As Fatal, with the message formatted by printf rules.
[[noreturn]] void Fatalf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The complete line Print writes for `message` at the time `when`: local
// time stamp, message, line feed if missing. Exposed for tests.
std::string FormatLine(std::chrono::system_clock::time_point when, std::string_view message);

// Writes `line` to `fd` in as few write(2) calls as the kernel allows (one
// for any line a pipe takes whole), retrying on EINTR. Errors are ignored:
// a logger has nowhere to report them.
void WriteAll(int fd, std::string_view line);

}  // namespace tavrix::logger

#endif  // TAVRIX_PKG_LOGGER_LOGGER_H_
