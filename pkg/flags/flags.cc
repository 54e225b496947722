/*
 * Turns command-line words into values written through the targets of a table of options, and
 * prints a help text from the same table. Groups are added first; Parse then handles the words
 * from left to right, storing each value as it is read and marking its option as given. Options
 * left unmarked are filled from the environment or their default in a second pass, which runs only
 * when no word failed or asked for help. Both passes number the options by their place across all
 * groups, so the order of the groups must not change in between.
 */
#include "pkg/flags/flags.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>

namespace tavrix::flags {
namespace {

constexpr std::string_view kHelpTitle = "Help Options";
// The six blanks of kOptionIndent put the dashes of a long option right below those of "--help"
// here.
constexpr std::string_view kHelpPrefix = "  -h, --help";
constexpr std::string_view kHelpDescription = "Show this help message";
// Indentation of a long option that has no short form.
constexpr std::string_view kOptionIndent = "      --";
// Blanks between the widest option column and the descriptions.
constexpr size_t kColumnGap = 2;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True for a word the parser reads as an option: "-x..." or "--x..." where
// x is not a dash.
bool LooksLikeOption(std::string_view word) {
  // A lone "-" is too short for either test and "---x" fails both, so these two count as plain
  // words and can also serve as option values.
  if (word.size() >= 2 && word[0] == '-' && word[1] != '-') return true;
  return word.size() >= 3 && word[0] == '-' && word[1] == '-' && word[2] != '-';
}

// Kinds whose values may be negative numbers, so that "-5" after such an
// option is its value and not an option.
bool TakesSignedNumber(ValueKind kind) {
  return kind == ValueKind::kInt64 || kind == ValueKind::kDuration || kind == ValueKind::kByteSize;
}

// Columns taken by `text`: one per UTF-8 character.
size_t DisplayWidth(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
  // as one column.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The first UTF-8 character of `text` (not empty).
std::string_view FirstCharacter(std::string_view text) {
  // Keeps a multi-byte character whole, so that the message about an unknown short option does not
  // print half of one.
  size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return text.substr(0, n);
}

std::string OptionPrefix(const Option& option) {
  return std::string(kOptionIndent) + option.name + "=";
}

std::string OptionText(const Option& option) {
  std::string text = option.description;
  // With an empty description the text starts with a blank; AppendWrapped drops blanks before the
  // first word.
  if (option.default_text) text += " (default: " + *option.default_text + ")";
  if (!option.env.empty()) text += " [$" + option.env + "]";
  return text;
}

// Appends `prefix`, padded to `column`, then `text` broken at blanks into
// lines of at most `width` columns where the words allow; continuation
// lines start at `column`. A word wider than the space stays whole.
void AppendWrapped(std::string* out, std::string_view prefix, std::string_view text, size_t column,
                   size_t width) {
  // `column` must be at least as wide as `prefix`, or the padding below would wrap round to a huge
  // count. With width 20 and column 15 there is room for 5 columns: "ab cd ef" puts "ab cd" on the
  // first line and "ef" on the next. When no room is left, 1 is used and each word gets its own
  // line.
  const size_t room = width > column ? width - column : 1;
  out->append(prefix);
  if (text.find_first_not_of(' ') == std::string_view::npos) {
    out->push_back('\n');
    return;
  }
  out->append(column - DisplayWidth(prefix), ' ');
  size_t used = 0;  // columns used on the current line after `column`
  size_t pos = 0;
  bool first_word = true;
  while (pos < text.size()) {
    size_t blanks_end = text.find_first_not_of(' ', pos);
    if (blanks_end == std::string_view::npos) break;  // trailing blanks
    size_t word_end = text.find(' ', blanks_end);
    if (word_end == std::string_view::npos) word_end = text.size();
    std::string_view blanks = text.substr(pos, blanks_end - pos);
    std::string_view word = text.substr(blanks_end, word_end - blanks_end);
    size_t word_width = DisplayWidth(word);
    if (first_word) {
      first_word = false;
      out->append(word);
      used = word_width;
    } else if (used + blanks.size() + word_width <= room) {
      // Blanks inside a line are kept as written, while those at a line break are dropped.
      out->append(blanks);
      out->append(word);
      used += blanks.size() + word_width;
    } else {
      out->push_back('\n');
      out->append(column, ' ');
      out->append(word);
      used = word_width;
    }
    pos = word_end;
  }
  out->push_back('\n');
}

std::string Flag(std::string_view name) { return "--" + std::string(name); }

ParseResult Failure(std::string message) {
  return ParseResult{ParseResult::Status::kError, std::move(message)};
}

}  // namespace

std::optional<std::string> Target::Set(std::string_view text) const {
  // Declared outside the block because `text` becomes a view of it and is read until the end of
  // the method.
  std::string unquoted;
  if (!text.empty() && text.front() == '"') {
    Converted<std::string> u = Unquote(text);
    if (!u.ok()) return u.error;
    unquoted = std::move(*u.value);
    text = unquoted;
  }
  // Each factory of Target pairs a kind with the matching pointer type, which the std::get calls
  // rely on; a mismatch would throw. Number kinds are converted before the field is touched, so a
  // failure leaves it unchanged.
  switch (kind_) {
    case ValueKind::kString:
      *std::get<std::string*>(field_) = std::string(text);
      return std::nullopt;
    case ValueKind::kStringList:
      std::get<std::vector<std::string>*>(field_)->emplace_back(text);
      return std::nullopt;
    case ValueKind::kInt64:
    case ValueKind::kByteSize: {
      Converted<int64_t> v = kind_ == ValueKind::kInt64 ? ParseInt64(text) : ParseByteSize(text);
      if (!v.ok()) return v.error;
      *std::get<int64_t*>(field_) = *v.value;
      return std::nullopt;
    }
    case ValueKind::kDuration: {
      Converted<flags::Duration> v = ParseDuration(text);
      if (!v.ok()) return v.error;
      *std::get<flags::Duration*>(field_) = *v.value;
      return std::nullopt;
    }
  }
  return "unsupported value kind";
}

std::string_view KindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kString:
    case ValueKind::kStringList:
      return "string";
    case ValueKind::kInt64:
      return "int64";
    case ValueKind::kDuration:
      return "duration";
    case ValueKind::kByteSize:
      return "byte size";
  }
  return "value";
}

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A null pointer means not set and must stay distinct from "", which Parse takes as a value and
  // prefers to the default.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int TerminalWidth() {
  winsize ws{};
  if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

Parser::Parser(std::string program_name, std::string description)
    : program_name_(std::move(program_name)), description_(std::move(description)) {}

std::optional<std::string> Parser::AddGroup(Group group) {
  // Find sees only groups added earlier, so the names of this group are collected here to catch a
  // repeat within it. The group is stored after the whole loop has passed, which is why a failure
  // adds nothing.
  std::vector<std::string_view> names;
  for (const Option& option : group.options) {
    if (option.name.empty() || option.name.find('=') != std::string::npos ||
        option.name.starts_with("-")) {
      return "invalid option name `" + option.name + "' in group `" + group.title + "'";
    }
    size_t unused;
    bool taken = option.name == "help" || Find(option.name, &unused) != nullptr ||
                 std::find(names.begin(), names.end(), option.name) != names.end();
    if (taken) return "option `" + Flag(option.name) + "' is defined twice";
    names.push_back(option.name);
  }
  groups_.push_back(std::move(group));
  return std::nullopt;
}

const Option* Parser::Find(std::string_view name, size_t* index) const {
  // Counts on across groups: after a first group of two options, the next group starts at 2.
  // `index` is left untouched when nothing matches.
  size_t i = 0;
  for (const Group& group : groups_) {
    for (const Option& option : group.options) {
      if (option.name == name) {
        *index = i;
        return &option;
      }
      ++i;
    }
  }
  return nullptr;
}

ParseResult Parser::Parse(const std::vector<std::string_view>& args, const EnvLookup& env) {
  size_t option_count = 0;
  for (const Group& group : groups_) option_count += group.options.size();
  std::vector<bool> given(option_count, false);

  // The step is taken inside the body, because an option may use up one word or two.
  for (size_t i = 0; i < args.size();) {
    std::string_view word = args[i++];
    if (word == "--") break;
    if (!LooksLikeOption(word)) continue;  // a plain argument

    if (word[1] != '-') {
      // Short options: only -h exists.
      std::string_view letters = word.substr(1);
      std::string_view letter = FirstCharacter(letters);
      if (letter != "h") return Failure("unknown flag `" + std::string(letter) + "'");
      if (letters.size() > 1 && letters[1] == '=') {
        return Failure("bool flag `-h' cannot have an argument");
      }
      // Returns at once, so "-h --bogus" gives help while "--bogus -h" reports the unknown flag.
      return ParseResult{ParseResult::Status::kHelp, {}};
    }

    std::string_view body = word.substr(2);
    // Splits at the first "=", so "--a=b=c" gives the name "a" and the value "b=c". Without one,
    // substr takes the whole body as the name.
    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    if (name == "help") {
      if (eq != std::string_view::npos) {
        return Failure("bool flag `--help' cannot have an argument");
      }
      return ParseResult{ParseResult::Status::kHelp, {}};
    }
    size_t index = 0;
    const Option* option = Find(name, &index);
    if (option == nullptr) return Failure("unknown flag `" + std::string(name) + "'");

    std::string_view value;
    if (eq != std::string_view::npos) {
      value = body.substr(eq + 1);
    } else {
      if (i == args.size()) return Failure("expected argument for flag `" + Flag(name) + "'");
      std::string_view next = args[i];
      if (next == "--") {
        return Failure("expected argument for flag `" + Flag(name) + "', but got double dash `--'");
      }
      // Lets "--n -5" work for number kinds, although "-5" looks like an option. A string value
      // starting with a dash needs the "=" form, which skips this check.
      bool negative_number = TakesSignedNumber(option->target.kind()) && next.size() >= 2 &&
                             next[0] == '-' && IsDigit(next[1]);
      if (LooksLikeOption(next) && !negative_number) {
        return Failure("expected argument for flag `" + Flag(name) + "', but got option `" +
                       std::string(next) + "'");
      }
      value = next;
      ++i;
    }
    // Stores right away: a repeated option overwrites its earlier value, or appends for a list,
    // and values stored before a later error stay in their fields.
    if (std::optional<std::string> error = option->target.Set(value)) {
      return Failure("invalid argument for flag `" + Flag(name) + "' (expected " +
                     std::string(KindName(option->target.kind())) + "): " + *error);
    }
    given[index] = true;
  }

  size_t index = 0;
  for (const Group& group : groups_) {
    for (const Option& option : group.options) {
      if (!given[index++]) {
        // A fall-back that does not convert leaves the zero value in place.
        std::optional<std::string> from_env;
        // An empty std::function throws when called, so a caller may pass one to switch off the
        // environment.
        if (!option.env.empty() && env) from_env = env(option.env);
        // The choice depends on the variable being set, not on its value converting, so a bad
        // value does not bring in the default.
        if (from_env) {
          (void)option.target.Set(*from_env);
        } else if (option.default_text) {
          (void)option.target.Set(*option.default_text);
        }
      }
    }
  }
  return ParseResult{};
}

std::string Parser::Help(int width) const {
  // The widest prefix sets one description column for all groups. An option "port" has a prefix of
  // 13 columns against 12 for the help row, so descriptions start after 15.
  size_t widest = kHelpPrefix.size();
  for (const Group& group : groups_) {
    for (const Option& option : group.options) {
      widest = std::max(widest, DisplayWidth(OptionPrefix(option)));
    }
  }
  const size_t column = widest + kColumnGap;
  // A width of zero or less becomes 80; a negative one would otherwise turn into a huge unsigned
  // number.
  const size_t columns = width > 0 ? static_cast<size_t>(width) : 80;

  std::string out = "Usage:\n  " + program_name_ + " [OPTIONS]\n\n";
  if (!description_.empty()) out += description_ + "\n\n";
  for (const Group& group : groups_) {
    out += group.title + ":\n";
    for (const Option& option : group.options) {
      AppendWrapped(&out, OptionPrefix(option), OptionText(option), column, columns);
    }
    out += "\n";
  }
  out += std::string(kHelpTitle) + ":\n";
  AppendWrapped(&out, kHelpPrefix, kHelpDescription, column, columns);
  return out;
}

ParseResult ParseAndReport(Parser& parser, const std::vector<std::string_view>& args,
                           const EnvLookup& env, std::ostream& out, std::ostream& err, int width) {
  // Reports only; whether to exit is left to the caller, who gets the result back.
  ParseResult result = parser.Parse(args, env);
  if (result.status == ParseResult::Status::kError) {
    err << result.message + "\n";  // one piece, so one write on an unbuffered stream
    err.flush();
  } else if (result.status == ParseResult::Status::kHelp) {
    out << parser.Help(width) << '\n';
    out.flush();
  }
  return result;
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

}  // namespace tavrix::flags
