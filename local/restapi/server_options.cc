/*
 * Binds each command-line option of the server to a field of a Server and runs the parse that
 * fills those fields. The ParseServerOptions overloads form a chain: the shortest supplies the
 * process environment, the standard streams and the terminal width, the next builds a parser over
 * the Server, and the last runs it and turns its status into a ParseOutcome. The option table
 * holds pointers into the Server, so the Server has to outlive both the table and a parser built
 * from it.
 */
#include "local/restapi/server_options.h"

#include <iostream>

namespace tavrix::restapi {
namespace {

// These four texts are shared by the plain rows and their tls- counterparts, so a change of
// wording shows up twice in the help text and in each golden text of the test.
constexpr char kKeepAliveText[] =
    "sets the TCP keep-alive timeouts on accepted connections. It prunes dead TCP connections ( "
    "e.g. closing laptop mid-download)";
constexpr char kListenLimitText[] = "limit the number of outstanding requests";
constexpr char kReadTimeoutText[] = "maximum duration before timing out read of the request";
constexpr char kWriteTimeoutText[] = "maximum duration before timing out write of the response";

}  // namespace

// Each row gives the name, the bound field, the default as text, the environment variable and the
// description. A nullopt default means no fall-back text, and an empty variable name ties the
// option to no variable.
std::vector<flags::Option> ServerOptions(Server& s) {
  using flags::Target;
  using std::nullopt;
  // The tls- timeout rows carry no default where the plain rows do: with no arguments KeepAlive
  // becomes 3m while TLSKeepAlive stays at zero.
  return {
      {"scheme", Target::StringList(&s.EnabledListeners), nullopt, "",
       "the listeners to enable, this can be repeated and defaults to the schemes in the "
       "swagger spec"},
      {"cleanup-timeout", Target::Duration(&s.CleanupTimeout), "10s", "",
       "grace period for which to wait before killing idle connections"},
      {"graceful-timeout", Target::Duration(&s.GracefulTimeout), "15s", "",
       "grace period for which to wait before shutting down the server"},
      {"max-header-size", Target::ByteSize(&s.MaxHeaderSize), "1MiB", "",
       "controls the maximum number of bytes the server will read parsing the request header's "
       "keys and values, including the request line. It does not limit the size of the request "
       "body."},
      {"socket-path", Target::String(&s.SocketPath), "/var/run/tavrix.sock", "",
       "the unix socket to listen on"},
      {"host", Target::String(&s.Host), "localhost", "HOST", "the IP to listen on"},
      {"port", Target::Int64(&s.Port), nullopt, "PORT",
       "the port to listen on for insecure connections, defaults to a random value"},
      {"listen-limit", Target::Int64(&s.ListenLimit), nullopt, "", kListenLimitText},
      {"keep-alive", Target::Duration(&s.KeepAlive), "3m", "", kKeepAliveText},
      {"read-timeout", Target::Duration(&s.ReadTimeout), "30s", "", kReadTimeoutText},
      {"write-timeout", Target::Duration(&s.WriteTimeout), "60s", "", kWriteTimeoutText},
      {"tls-host", Target::String(&s.TLSHost), nullopt, "TLS_HOST",
       "the IP to listen on for tls, when not specified it's the same as --host"},
      {"tls-port", Target::Int64(&s.TLSPort), nullopt, "TLS_PORT",
       "the port to listen on for secure connections, defaults to a random value"},
      {"tls-certificate", Target::String(&s.TLSCertificate), nullopt, "TLS_CERTIFICATE",
       "the certificate to use for secure connections"},
      {"tls-key", Target::String(&s.TLSCertificateKey), nullopt, "TLS_PRIVATE_KEY",
       "the private key to use for secure conections"},
      {"tls-ca", Target::String(&s.TLSCACertificate), nullopt, "TLS_CA_CERTIFICATE",
       "the certificate authority file to be used with mutual tls auth"},
      {"tls-listen-limit", Target::Int64(&s.TLSListenLimit), nullopt, "", kListenLimitText},
      {"tls-keep-alive", Target::Duration(&s.TLSKeepAlive), nullopt, "", kKeepAliveText},
      {"tls-read-timeout", Target::Duration(&s.TLSReadTimeout), nullopt, "", kReadTimeoutText},
      {"tls-write-timeout", Target::Duration(&s.TLSWriteTimeout), nullopt, "", kWriteTimeoutText},
  };
}

// The parser keeps the pointers of the table, so `s` must stay alive and in place until the last
// parse is done.
std::unique_ptr<flags::Parser> NewServerOptionParser(Server& s, std::string_view program_name) {
  auto parser = std::make_unique<flags::Parser>(std::string(program_name), "TavrixAPI");
  // The names of the table are distinct, so adding the group cannot fail.
  (void)parser->AddGroup(flags::Group{"Application Options", ServerOptions(s)});
  return parser;
}

ParseOutcome ParseServerOptions(flags::Parser& parser, int argc, const char* const* argv,
                                const flags::EnvLookup& env, std::ostream& out, std::ostream& err,
                                int terminal_width) {
  std::vector<std::string_view> args;
  // Starts at 1 because argv[0] is the program path; an argc of 0 or 1 gives an empty list. The
  // views refer to the caller's argv and copy nothing.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  flags::ParseResult result = flags::ParseAndReport(parser, args, env, out, err, terminal_width);
  // A status without a case of its own also ends at the final return, so an unexpected value is
  // reported as an error and not as success.
  switch (result.status) {
    case flags::ParseResult::Status::kOk:
      return ParseOutcome::kOk;
    case flags::ParseResult::Status::kHelp:
      return ParseOutcome::kHelp;
    case flags::ParseResult::Status::kError:
      break;
  }
  return ParseOutcome::kError;
}

ParseOutcome ParseServerOptions(Server& s, int argc, const char* const* argv,
                                const flags::EnvLookup& env, std::ostream& out, std::ostream& err,
                                int terminal_width) {
  // An argc of 0 or a null argv[0] is legal for a started process, so the program name then comes
  // from an empty path.
  std::string program = flags::BaseName(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  std::unique_ptr<flags::Parser> parser = NewServerOptionParser(s, program);
  return ParseServerOptions(*parser, argc, argv, env, out, err, terminal_width);
}

ParseOutcome ParseServerOptions(Server& s, int argc, const char* const* argv) {
  return ParseServerOptions(s, argc, argv, flags::ProcessEnvironment, std::cout, std::cerr,
                            flags::TerminalWidth());
}

}  // namespace tavrix::restapi
