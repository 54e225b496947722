// Fuzzes the command-line option parser with the server's option table.
//
// Input: one byte for the terminal width, then words separated by NUL bytes.
// A word "$NAME=value" sets the environment variable NAME (later ones win);
// every other word is one argument, the first being the program path. Besides
// the sanitizers, the target checks that each outcome reports on the right
// stream (help text on `out`, a message ending in a line feed on `err`,
// nothing for success), that the help text names the program and wraps its
// descriptions at blanks to the terminal width, and that parsing the same
// words again into a fresh record gives the same outcome, output and option
// values.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "local/restapi/server.h"
#include "local/restapi/server_options.h"
#include "pkg/flags/flags.h"

namespace {

using tavrix::restapi::ParseOutcome;
using tavrix::restapi::ParseServerOptions;
using tavrix::restapi::Server;

struct Run {
  ParseOutcome outcome;
  std::string out, err;
};

// `argv` ends with a null pointer, as in main().
Run Parse(Server& s, const std::vector<const char*>& argv,
          const std::map<std::string, std::string, std::less<>>& env, int width) {
  tavrix::flags::EnvLookup lookup = [&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  std::ostringstream out, err;
  Run run;
  run.outcome = ParseServerOptions(s, static_cast<int>(argv.size() - 1), argv.data(), lookup, out,
                                   err, width);
  run.out = out.str();
  run.err = err.str();
  return run;
}

bool SameOptions(const Server& a, const Server& b) {
  return a.EnabledListeners == b.EnabledListeners && a.CleanupTimeout == b.CleanupTimeout &&
         a.GracefulTimeout == b.GracefulTimeout && a.MaxHeaderSize == b.MaxHeaderSize &&
         a.SocketPath == b.SocketPath && a.Host == b.Host && a.Port == b.Port &&
         a.ListenLimit == b.ListenLimit && a.KeepAlive == b.KeepAlive &&
         a.ReadTimeout == b.ReadTimeout && a.WriteTimeout == b.WriteTimeout &&
         a.TLSHost == b.TLSHost && a.TLSPort == b.TLSPort && a.TLSCertificate == b.TLSCertificate &&
         a.TLSCertificateKey == b.TLSCertificateKey && a.TLSCACertificate == b.TLSCACertificate &&
         a.TLSListenLimit == b.TLSListenLimit && a.TLSKeepAlive == b.TLSKeepAlive &&
         a.TLSReadTimeout == b.TLSReadTimeout && a.TLSWriteTimeout == b.TLSWriteTimeout;
}

// Columns taken by `text`: one per UTF-8 character.
std::size_t Columns(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The help text after the usage line. Descriptions start in one column and
// wrap at blanks, so an option line is wider than the terminal only when it
// holds a single word of description, and a line is broken only where the
// next word would not have fitted.
void CheckHelpLayout(std::string_view help, int width) {
  const std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 80;
  std::vector<std::string_view> lines;
  while (!help.empty()) {
    std::size_t nl = help.find('\n');
    FUZZ_CHECK(nl != std::string_view::npos);
    lines.push_back(help.substr(0, nl));
    help.remove_prefix(nl + 1);
  }
  FUZZ_CHECK(lines.size() > 3 && lines[0] == "TavrixAPI" && lines[1].empty() &&
             lines[2] == "Application Options:");
  std::size_t column = std::string_view::npos;
  for (std::string_view line : lines) {
    if (line.starts_with("  -h, --help ")) column = line.find("Show");
  }
  FUZZ_CHECK(column != std::string_view::npos);
  const std::string indent(column, ' ');
  const std::string_view* previous = nullptr;
  for (const std::string_view& line : lines) {
    const bool option = line.starts_with("      --") || line.starts_with("  -h, --help");
    const bool continuation = line.size() > column && line.starts_with(indent);
    if (!option && !continuation) {
      previous = nullptr;
      continue;
    }
    FUZZ_CHECK(line.size() > column && line[column] != ' ' && line[column - 1] == ' ');
    const std::string_view text = line.substr(column);
    if (Columns(line) > columns) FUZZ_CHECK(text.find(' ') == std::string_view::npos);
    if (continuation) {
      FUZZ_CHECK(previous != nullptr);
      const std::string_view word = text.substr(0, text.find(' '));
      FUZZ_CHECK(Columns(*previous) + 1 + Columns(word) > columns);
    }
    previous = &line;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Widths 0..255; 0 stands for "unknown" and must not break the layout.
  const int width = data[0];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string> words;
  std::map<std::string, std::string, std::less<>> env;
  std::string_view rest = input;
  while (!rest.empty()) {
    std::size_t nul = rest.find('\0');
    std::string_view word = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    std::size_t eq = word.find('=');
    if (word.starts_with("$") && eq != std::string_view::npos) {
      env[std::string(word.substr(1, eq - 1))] = std::string(word.substr(eq + 1));
    } else {
      words.emplace_back(word);
    }
  }
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  const std::size_t argc = argv.size();
  argv.push_back(nullptr);

  Server first;
  const Run a = Parse(first, argv, env, width);
  switch (a.outcome) {
    case ParseOutcome::kOk:
      FUZZ_CHECK(a.out.empty() && a.err.empty());
      break;
    case ParseOutcome::kHelp: {
      FUZZ_CHECK(a.err.empty());
      FUZZ_CHECK(a.out.starts_with("Usage:\n  "));
      FUZZ_CHECK(a.out.ends_with("\n\n"));
      FUZZ_CHECK(a.out.find("Application Options:\n") != std::string::npos);
      FUZZ_CHECK(a.out.find("Help Options:\n") != std::string::npos);
      std::string program = tavrix::flags::BaseName(argc > 0 ? words[0] : "");
      FUZZ_CHECK(a.out.compare(9, program.size() + 11, program + " [OPTIONS]\n") == 0);
      // After the usage line, which holds the program name as it is.
      const std::size_t usage = 9 + program.size() + 12;
      CheckHelpLayout(std::string_view(a.out).substr(usage, a.out.size() - 1 - usage), width);
      break;
    }
    case ParseOutcome::kError:
      FUZZ_CHECK(a.out.empty());
      FUZZ_CHECK(a.err.size() > 1 && a.err.back() == '\n');
      break;
  }

  Server second;
  const Run b = Parse(second, argv, env, width);
  FUZZ_CHECK(a.outcome == b.outcome && a.out == b.out && a.err == b.err);
  FUZZ_CHECK(SameOptions(first, second));
  return 0;
}
