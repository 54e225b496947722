// The command-line options of the server: the option table bound to the
// fields of a `Server`, and the entry that fills them from the command line
// and the environment.
#ifndef TAVRIX_LOCAL_RESTAPI_SERVER_OPTIONS_H_
#define TAVRIX_LOCAL_RESTAPI_SERVER_OPTIONS_H_

#include <iosfwd>
#include <memory>
#include <string_view>
#include <vector>

#include "local/restapi/server.h"
#include "pkg/flags/flags.h"

namespace tavrix::restapi {

enum class ParseOutcome {
  kOk,    // options filled, fall-backs applied
  kHelp,  // help text printed; the program should exit with status 0
  kError  // failure message printed; the program should exit with status 1
};

// The options of `s`, in help-text order, with their defaults, environment
// variables and descriptions. The rows point into `s`.
std::vector<flags::Option> ServerOptions(Server& s);

// A parser over `s` whose usage line names `program_name`, holding the
// "Application Options" group. Further groups may be added before parsing.
std::unique_ptr<flags::Parser> NewServerOptionParser(Server& s, std::string_view program_name);

// Fills the options of `s` from `argv` (argv[0] is the program path) and the
// process environment. The help text goes to standard output, sized to the
// terminal on standard input; a failure message to standard error.
ParseOutcome ParseServerOptions(Server& s, int argc, const char* const* argv);

// As above with the environment, the output streams and the terminal width
// given by the caller.
ParseOutcome ParseServerOptions(Server& s, int argc, const char* const* argv,
                                const flags::EnvLookup& env, std::ostream& out, std::ostream& err,
                                int terminal_width);

// Parses with `parser` (see NewServerOptionParser) and reports as
// ParseServerOptions does.
ParseOutcome ParseServerOptions(flags::Parser& parser, int argc, const char* const* argv,
                                const flags::EnvLookup& env, std::ostream& out, std::ostream& err,
                                int terminal_width);

}  // namespace tavrix::restapi

#endif  // TAVRIX_LOCAL_RESTAPI_SERVER_OPTIONS_H_
