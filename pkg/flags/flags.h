// A table-driven parser for long command-line options with environment
// fall-backs, defaults and a generated help text.
//
// One `Option` row describes everything about an option: its name, where
// its value goes and of what kind it is, the default shown in the help, the
// environment variable it falls back to and its description. Parsing, the
// fall-backs and the help text are all driven by the same rows.
//
// Syntax: "--name=value" or "--name value"; "-h" and "--help" ask for the
// help text; a lone "--" ends the options; other words are plain arguments
// and are ignored. A parser is used from one thread; it writes only through
// the targets of its options.
#ifndef TAVRIX_PKG_FLAGS_FLAGS_H_
#define TAVRIX_PKG_FLAGS_FLAGS_H_

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pkg/flags/values.h"

namespace tavrix::flags {

// What an option's value is and how its text is read.
enum class ValueKind {
  kString,      // taken unchanged
  kStringList,  // taken unchanged, each occurrence appends one entry
  kInt64,       // ParseInt64
  kDuration,    // ParseDuration
  kByteSize,    // ParseByteSize
};

// The field an option writes, with the kind of its value. Not owning: the
// field must outlive the parser.
class Target {
 public:
  static Target String(std::string* field) { return Target(ValueKind::kString, field); }
  static Target StringList(std::vector<std::string>* field) {
    return Target(ValueKind::kStringList, field);
  }
  static Target Int64(int64_t* field) { return Target(ValueKind::kInt64, field); }
  static Target Duration(flags::Duration* field) { return Target(ValueKind::kDuration, field); }
  static Target ByteSize(int64_t* field) { return Target(ValueKind::kByteSize, field); }

  ValueKind kind() const { return kind_; }

  // Reads `text` (unquoted first when it starts with a double quote) and
  // stores the value; a list gains one entry. On failure the field is left
  // as it was and the reader's error text is returned.
  std::optional<std::string> Set(std::string_view text) const;

 private:
  using Field = std::variant<std::string*, std::vector<std::string>*, int64_t*, flags::Duration*>;
  Target(ValueKind kind, Field field) : kind_(kind), field_(field) {}

  ValueKind kind_;
  Field field_;
};

// The name of a value kind as failure messages show it, e.g. "duration".
std::string_view KindName(ValueKind kind);

// One row of an option table.
struct Option {
  std::string name;                         // long name, without the dashes
  Target target;                            // where the value goes
  std::optional<std::string> default_text;  // applied and shown in the help
  std::string env;                          // environment variable, "" for none
  std::string description;                  // help text
};

// A titled group of options, shown together in the help text.
struct Group {
  std::string title;
  std::vector<Option> options;
};

// The value of an environment variable, nullopt when it is not set at all
// (a variable set to the empty text gives "").
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Looks `name` up in the process environment.
std::optional<std::string> ProcessEnvironment(const std::string& name);

// The width in columns of the terminal on standard input, 80 when standard
// input is no terminal or reports no width.
int TerminalWidth();

struct ParseResult {
  enum class Status {
    kOk,    // options read, fall-backs applied
    kHelp,  // the help option was given; parsing stopped there
    kError  // `message` tells why; parsing stopped there, no fall-backs applied
  };
  Status status = Status::kOk;
  std::string message;
};

class Parser {
 public:
  // `program_name` appears in the usage line, `description` below it.
  Parser(std::string program_name, std::string description);

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Adds a group after the groups added before. Fails, adding nothing, when
  // an option has an empty name or one holding "=", or a name that another
  // option (or the help option) already has.
  [[nodiscard]] std::optional<std::string> AddGroup(Group group);

  // Reads `args` (the words after the program name) into the targets. After
  // a successful read, every option not given fills its target from its
  // environment variable when that is set (even to ""), else from its
  // default; a value of either that does not convert is dropped silently.
  ParseResult Parse(const std::vector<std::string_view>& args, const EnvLookup& env);

  // The help text for a terminal `width` columns wide, each line ending in
  // a line feed. Descriptions longer than the width wrap at blanks.
  std::string Help(int width) const;

 private:
  // The option called `name` and its position in `given`, or nullptr.
  const Option* Find(std::string_view name, size_t* index) const;

  std::string program_name_;
  std::string description_;
  std::vector<Group> groups_;
};

// Parses and reports as a command-line program does: on kError the message
// and a line feed go to `err`; on kHelp the help text and one empty line go
// to `out`.
ParseResult ParseAndReport(Parser& parser, const std::vector<std::string_view>& args,
                           const EnvLookup& env, std::ostream& out, std::ostream& err, int width);

// The last element of `path` ("/usr/bin/x" gives "x"), ignoring trailing
// slashes; "/" for a path of slashes only, "." for the empty path.
std::string BaseName(std::string_view path);

}  // namespace tavrix::flags

#endif  // TAVRIX_PKG_FLAGS_FLAGS_H_
