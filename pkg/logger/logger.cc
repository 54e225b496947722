/*
 * Turns a message into one stamped line and sends it to standard error. Printf and Fatalf format
 * their arguments first and then join Print and Fatal, so FormatLine and WriteAll lie on the path
 * of every logged line. The line is built whole before the first write.
 */
#include "pkg/logger/logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tavrix::logger {
namespace {

// Formats `fmt` with `args` into a string of any length.
std::string VFormat(const char* fmt, va_list args) {
  char small[512];
  va_list copy;
  // The first pass uses up the list it reads, and a long message needs a second pass, so the first
  // one works on a copy and leaves `args` fresh.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // `n` leaves out the closing zero: 511 characters fit in `small`, 512 do not and take the second
  // pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  // Drops the extra byte that held the closing zero.
  out.resize(static_cast<size_t>(n));
  return out;
}

[[noreturn]] void Exit() {
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

std::string FormatLine(std::chrono::system_clock::time_point when, std::string_view message) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  int n = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line;
  line.reserve(static_cast<size_t>(n) + message.size() + 1);
  line.append(stamp, static_cast<size_t>(n));
  line.append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  return line;
}

void WriteAll(int fd, std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // After a partial write the next round sends only the rest.
    line.remove_prefix(static_cast<size_t>(n));
  }
}

void Print(std::string_view message) {
  WriteAll(STDERR_FILENO, FormatLine(std::chrono::system_clock::now(), message));
}

void Printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string message = VFormat(fmt, args);
  va_end(args);
  Print(message);
}

void Fatal(std::string_view message) {
  Print(message);
  Exit();
}

void Fatalf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string message = VFormat(fmt, args);
  va_end(args);
  Fatal(message);
}

}  // namespace tavrix::logger
