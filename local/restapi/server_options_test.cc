/*
 * Runs the option parser over made-up command lines and environments and checks the filled fields,
 * both output streams and the outcome. The Parse helper puts a program path in front, serves
 * variables from a map and captures the streams, so the real environment and terminal play no
 * part. Two golden texts pin the help layout at widths 80 and 60. The tests then cover defaults,
 * the field behind each option, the precedence of the command line over the environment, failure
 * messages and added groups. Parsing writes into the Server, so each case starts from a new one.
 */
#include "local/restapi/server_options.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace tavrix::restapi {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

using Env = std::map<std::string, std::string>;

// What one parse produced besides the fields of the Server: the returned outcome and the full text
// written to each stream.
struct Outcome {
  ParseOutcome outcome;
  std::string out;
  std::string err;
};

// Parses `args` (after the program path) into `s` with `env` as the whole
// environment.
Outcome Parse(Server& s, std::vector<const char*> args, const Env& env = {}, int width = 80) {
  // Only the last part of this path, tavrix-server, appears in the usage line of the golden texts.
  // `args` is a copy, so the insertion does not touch the case tables.
  args.insert(args.begin(), "/usr/local/bin/tavrix-server");
  std::ostringstream out, err;
  // Tells an unset variable (nullopt) from one that is set but empty, a difference the HOST and
  // PORT cases below rely on. It holds `env` by reference, which is fine because it is used only
  // during this call.
  auto lookup = [&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  ParseOutcome outcome =
      ParseServerOptions(s, static_cast<int>(args.size()), args.data(), lookup, out, err, width);
  return {outcome, out.str(), err.str()};
}

// The exact help text at 80 columns. Descriptions begin after column 28: 6 blanks, the 20
// characters of --tls-write-timeout= and 2 more blanks. That leaves 52 for text, which the first
// line of --max-header-size fills exactly. Defaults and variable names wrap like ordinary words,
// so "(default:" may stand on one line and its value on the next.
const char kHelp80[] = R"golden(Usage:
  tavrix-server [OPTIONS]

TavrixAPI

Application Options:
      --scheme=             the listeners to enable, this can be repeated and
                            defaults to the schemes in the swagger spec
      --cleanup-timeout=    grace period for which to wait before killing idle
                            connections (default: 10s)
      --graceful-timeout=   grace period for which to wait before shutting down
                            the server (default: 15s)
      --max-header-size=    controls the maximum number of bytes the server will
                            read parsing the request header's keys and values,
                            including the request line. It does not limit the
                            size of the request body. (default: 1MiB)
      --socket-path=        the unix socket to listen on (default:
                            /var/run/tavrix.sock)
      --host=               the IP to listen on (default: localhost) [$HOST]
      --port=               the port to listen on for insecure connections,
                            defaults to a random value [$PORT]
      --listen-limit=       limit the number of outstanding requests
      --keep-alive=         sets the TCP keep-alive timeouts on accepted
                            connections. It prunes dead TCP connections ( e.g.
                            closing laptop mid-download) (default: 3m)
      --read-timeout=       maximum duration before timing out read of the
                            request (default: 30s)
      --write-timeout=      maximum duration before timing out write of the
                            response (default: 60s)
      --tls-host=           the IP to listen on for tls, when not specified it's
                            the same as --host [$TLS_HOST]
      --tls-port=           the port to listen on for secure connections,
                            defaults to a random value [$TLS_PORT]
      --tls-certificate=    the certificate to use for secure connections
                            [$TLS_CERTIFICATE]
      --tls-key=            the private key to use for secure conections
                            [$TLS_PRIVATE_KEY]
      --tls-ca=             the certificate authority file to be used with
                            mutual tls auth [$TLS_CA_CERTIFICATE]
      --tls-listen-limit=   limit the number of outstanding requests
      --tls-keep-alive=     sets the TCP keep-alive timeouts on accepted
                            connections. It prunes dead TCP connections ( e.g.
                            closing laptop mid-download)
      --tls-read-timeout=   maximum duration before timing out read of the
                            request
      --tls-write-timeout=  maximum duration before timing out write of the
                            response

Help Options:
  -h, --help                Show this help message
)golden";

// The same options at 60 columns, where 28 are taken by the names and 32 remain for text. "sets
// the TCP keep-alive timeouts" is 32 characters and just fits, while "e.g. closing laptop
// mid-download)" would be 33, so its last word moves down whole and is not split at the hyphen.
const char kHelp60[] = R"golden(Usage:
  tavrix-server [OPTIONS]

TavrixAPI

Application Options:
      --scheme=             the listeners to enable, this
                            can be repeated and defaults to
                            the schemes in the swagger spec
      --cleanup-timeout=    grace period for which to wait
                            before killing idle connections
                            (default: 10s)
      --graceful-timeout=   grace period for which to wait
                            before shutting down the server
                            (default: 15s)
      --max-header-size=    controls the maximum number of
                            bytes the server will read
                            parsing the request header's
                            keys and values, including the
                            request line. It does not limit
                            the size of the request body.
                            (default: 1MiB)
      --socket-path=        the unix socket to listen on
                            (default: /var/run/tavrix.sock)
      --host=               the IP to listen on (default:
                            localhost) [$HOST]
      --port=               the port to listen on for
                            insecure connections, defaults
                            to a random value [$PORT]
      --listen-limit=       limit the number of outstanding
                            requests
      --keep-alive=         sets the TCP keep-alive timeouts
                            on accepted connections. It
                            prunes dead TCP connections (
                            e.g. closing laptop
                            mid-download) (default: 3m)
      --read-timeout=       maximum duration before timing
                            out read of the request
                            (default: 30s)
      --write-timeout=      maximum duration before timing
                            out write of the response
                            (default: 60s)
      --tls-host=           the IP to listen on for tls,
                            when not specified it's the same
                            as --host [$TLS_HOST]
      --tls-port=           the port to listen on for secure
                            connections, defaults to a
                            random value [$TLS_PORT]
      --tls-certificate=    the certificate to use for
                            secure connections
                            [$TLS_CERTIFICATE]
      --tls-key=            the private key to use for
                            secure conections
                            [$TLS_PRIVATE_KEY]
      --tls-ca=             the certificate authority file
                            to be used with mutual tls auth
                            [$TLS_CA_CERTIFICATE]
      --tls-listen-limit=   limit the number of outstanding
                            requests
      --tls-keep-alive=     sets the TCP keep-alive timeouts
                            on accepted connections. It
                            prunes dead TCP connections (
                            e.g. closing laptop
                            mid-download)
      --tls-read-timeout=   maximum duration before timing
                            out read of the request
      --tls-write-timeout=  maximum duration before timing
                            out write of the response

Help Options:
  -h, --help                Show this help message
)golden";

// Both widths must give the same options in the same order, with only the line breaks differing. A
// changed option or description means updating both golden texts.
TEST(ServerOptionsTest, HelpTextListsEveryOptionAtTheTerminalWidth) {
  struct Case {
    int width;
    const char* want;
  } const kCases[] = {{80, kHelp80}, {60, kHelp60}};
  for (const Case& c : kCases) {
    // Adds the width to a failure message, since both cases share the same expectations below.
    SCOPED_TRACE(c.width);
    Server s;
    Outcome got = Parse(s, {"--help"}, {}, c.width);
    EXPECT_EQ(got.outcome, ParseOutcome::kHelp);
    // The report writes one newline after the help text, and the golden text already ends with
    // one, so the output closes with a blank line.
    EXPECT_EQ(got.out, std::string(c.want) + "\n");
    EXPECT_EQ(got.err, "");
  }
}

// Covers the fall-back values: rows with a default text get it converted, and rows without one
// leave the field of a new Server at zero or empty.
TEST(ServerOptionsTest, NoArgumentsGiveTheDefaults) {
  Server s;
  Outcome got = Parse(s, {});
  // ASSERT ends the test here on failure, because the field checks mean nothing after a failed
  // parse.
  ASSERT_EQ(got.outcome, ParseOutcome::kOk);
  EXPECT_EQ(got.out + got.err, "");
  EXPECT_TRUE(s.EnabledListeners.empty());
  EXPECT_EQ(s.CleanupTimeout, seconds(10));
  EXPECT_EQ(s.GracefulTimeout, seconds(15));
  // The default is written 1MiB but counts as 1000 * 1000 bytes, not 1024 * 1024. The size parser
  // works in powers of ten, as 3k giving 3000 in the next test also shows.
  EXPECT_EQ(s.MaxHeaderSize, 1000000);
  EXPECT_EQ(s.SocketPath, "/var/run/tavrix.sock");
  EXPECT_EQ(s.Host, "localhost");
  // Zero is what remains when neither --port nor PORT is given; the help text describes this case
  // as a random port.
  EXPECT_EQ(s.Port, 0);
  EXPECT_EQ(s.ListenLimit, 0);
  EXPECT_EQ(s.KeepAlive, minutes(3));
  EXPECT_EQ(s.ReadTimeout, seconds(30));
  EXPECT_EQ(s.WriteTimeout, seconds(60));
  EXPECT_EQ(s.TLSHost, "");
  EXPECT_EQ(s.TLSPort, 0);
  EXPECT_EQ(s.TLSCertificate, "");
  EXPECT_EQ(s.TLSCertificateKey, "");
  EXPECT_EQ(s.TLSCACertificate, "");
  EXPECT_EQ(s.TLSListenLimit, 0);
  // The TLS durations do not pick up the plain defaults during parsing: KeepAlive is 3 minutes
  // above, yet this one is 0.
  EXPECT_EQ(s.TLSKeepAlive.count(), 0);
  EXPECT_EQ(s.TLSReadTimeout.count(), 0);
  EXPECT_EQ(s.TLSWriteTimeout.count(), 0);
}

// Guards against a row bound to the wrong field. The numbers run from 1 to 13 without repeats and
// the strings all differ, so two swapped pointers in the table would fail at least one check. Give
// a new option a value not used here yet.
TEST(ServerOptionsTest, EveryOptionWritesItsOwnField) {
  Server s;
  Outcome got = Parse(s, {"--scheme=https",
                          "--cleanup-timeout=1s",
                          "--graceful-timeout=2s",
                          "--max-header-size=3k",
                          "--socket-path=/tmp/t.sock",
                          "--host=h",
                          "--port=4",
                          "--listen-limit=5",
                          "--keep-alive=6s",
                          "--read-timeout=7s",
                          "--write-timeout=8s",
                          "--tls-host=th",
                          "--tls-port=9",
                          "--tls-certificate=c.pem",
                          "--tls-key=k.pem",
                          "--tls-ca=ca.pem",
                          "--tls-listen-limit=10",
                          "--tls-keep-alive=11ms",
                          "--tls-read-timeout=12ms",
                          "--tls-write-timeout=13ms"});
  ASSERT_EQ(got.outcome, ParseOutcome::kOk) << got.err;
  EXPECT_EQ(s.EnabledListeners, std::vector<std::string>{"https"});
  EXPECT_EQ(s.CleanupTimeout, seconds(1));
  EXPECT_EQ(s.GracefulTimeout, seconds(2));
  EXPECT_EQ(s.MaxHeaderSize, 3000);
  EXPECT_EQ(s.SocketPath, "/tmp/t.sock");
  EXPECT_EQ(s.Host, "h");
  EXPECT_EQ(s.Port, 4);
  EXPECT_EQ(s.ListenLimit, 5);
  EXPECT_EQ(s.KeepAlive, seconds(6));
  EXPECT_EQ(s.ReadTimeout, seconds(7));
  EXPECT_EQ(s.WriteTimeout, seconds(8));
  EXPECT_EQ(s.TLSHost, "th");
  EXPECT_EQ(s.TLSPort, 9);
  EXPECT_EQ(s.TLSCertificate, "c.pem");
  EXPECT_EQ(s.TLSCertificateKey, "k.pem");
  EXPECT_EQ(s.TLSCACertificate, "ca.pem");
  EXPECT_EQ(s.TLSListenLimit, 10);
  // The TLS durations are given in milliseconds and the plain ones in seconds, so a mix-up between
  // the two sets shows in the size of the value as well.
  EXPECT_EQ(s.TLSKeepAlive, milliseconds(11));
  EXPECT_EQ(s.TLSReadTimeout, milliseconds(12));
  EXPECT_EQ(s.TLSWriteTimeout, milliseconds(13));
}

// Covers the seven options that name a variable. The variable need not match the option name:
// --tls-key reads TLS_PRIVATE_KEY and fills TLSCertificateKey.
TEST(ServerOptionsTest, EnvironmentVariablesFillTheirFields) {
  const Env env = {{"HOST", "eh"},
                   {"PORT", "8080"},
                   {"TLS_HOST", "eth"},
                   {"TLS_PORT", "8443"},
                   {"TLS_CERTIFICATE", "ec.pem"},
                   {"TLS_PRIVATE_KEY", "ek.pem"},
                   {"TLS_CA_CERTIFICATE", "eca.pem"},
                   // Options without a variable ignore look-alikes.
                   {"LISTEN_LIMIT", "3"},
                   {"SOCKET_PATH", "/x"}};
  Server s;
  Outcome got = Parse(s, {}, env);
  ASSERT_EQ(got.outcome, ParseOutcome::kOk) << got.err;
  EXPECT_EQ(s.Host, "eh");
  EXPECT_EQ(s.Port, 8080);
  EXPECT_EQ(s.TLSHost, "eth");
  EXPECT_EQ(s.TLSPort, 8443);
  EXPECT_EQ(s.TLSCertificate, "ec.pem");
  EXPECT_EQ(s.TLSCertificateKey, "ek.pem");
  EXPECT_EQ(s.TLSCACertificate, "eca.pem");
  // LISTEN_LIMIT=3 and SOCKET_PATH=/x are set but belong to no row, so the limit stays 0 and the
  // path keeps its default.
  EXPECT_EQ(s.ListenLimit, 0);
  EXPECT_EQ(s.SocketPath, "/var/run/tavrix.sock");
}

// Walks through the order of precedence, which is command line, then environment, then default,
// and through spellings that are accepted. Every case here must parse without output.
TEST(ServerOptionsTest, CommandLineAndEnvironmentEdgeCases) {
  // One run: a label, the words after the program path, the whole environment and a check on the
  // result. A variable that cannot be converted is dropped without an error, so PORT=abc leaves
  // the port at 0. An empty HOST is a valid string and therefore replaces the default localhost.
  struct Case {
    const char* what;
    std::vector<const char*> args;
    Env env;
    // A plain function pointer is enough because the lambdas below capture nothing; a check that
    // needs outside data would have to change this type.
    void (*check)(const Server&);
  } const kCases[] = {
      {"PORT used", {}, {{"PORT", "8080"}}, [](const Server& s) { EXPECT_EQ(s.Port, 8080); }},
      {"--port beats PORT",
       {"--port", "9090"},
       {{"PORT", "8080"}},
       [](const Server& s) { EXPECT_EQ(s.Port, 9090); }},
      {"PORT=abc dropped", {}, {{"PORT", "abc"}}, [](const Server& s) { EXPECT_EQ(s.Port, 0); }},
      {"PORT empty dropped", {}, {{"PORT", ""}}, [](const Server& s) { EXPECT_EQ(s.Port, 0); }},
      {"HOST empty is the empty host",
       {},
       {{"HOST", ""}},
       [](const Server& s) { EXPECT_EQ(s.Host, ""); }},
      {"negative port after =", {"--port=-5"}, {}, [](const Server& s) { EXPECT_EQ(s.Port, -5); }},
      {"negative port as next word",
       {"--port", "-5"},
       {},
       [](const Server& s) { EXPECT_EQ(s.Port, -5); }},
      {"2KB",
       {"--max-header-size", "2KB"},
       {},
       [](const Server& s) { EXPECT_EQ(s.MaxHeaderSize, 2000); }},
      {"10 mb",
       {"--max-header-size", "10 mb"},
       {},
       [](const Server& s) { EXPECT_EQ(s.MaxHeaderSize, 10000000); }},
      {"1.5k",
       {"--max-header-size=1.5k"},
       {},
       [](const Server& s) { EXPECT_EQ(s.MaxHeaderSize, 1500); }},
      {"read timeout 0",
       {"--read-timeout=0"},
       {},
       [](const Server& s) { EXPECT_EQ(s.ReadTimeout.count(), 0); }},
      {"schemes in order",
       {"--scheme", "https", "--scheme=unix"},
       {},
       [](const Server& s) {
         // The extra parentheses keep the comma inside the braces from splitting the macro's
         // arguments. Repeated --scheme options append in the order given, whether the value
         // follows a blank or an equals sign.
         EXPECT_EQ(s.EnabledListeners, (std::vector<std::string>{"https", "unix"}));
       }},
      {"extra words ignored",
       {"serve", "--port=1", "now", "--", "--port=2"},
       {},
       [](const Server& s) { EXPECT_EQ(s.Port, 1); }},
  };
  // In the last case "serve" and "now" are skipped as plain words, and "--" ends the options, so
  // --port=2 after it is not read and the port stays 1.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Server s;
    Outcome got = Parse(s, c.args, c.env);
    ASSERT_EQ(got.outcome, ParseOutcome::kOk) << got.err;
    // Joining both streams checks in one step that each is empty; even a dropped PORT value must
    // not print a warning.
    EXPECT_EQ(got.out + got.err, "");
    c.check(s);
  }
}

// Unlike a bad environment value, a bad word on the command line stops the parse. The message is
// compared in full, including the quotes and the final newline.
TEST(ServerOptionsTest, FailuresPrintOneLineOnStandardError) {
  // A following word that is a known option is not taken as a value, so "--port --host x" fails,
  // while -5 in the test above is accepted. Words are handled from left to right: --bogus before
  // -h gives the error and no help. A duration needs a unit, so 5 fails although 0 is accepted.
  struct Case {
    std::vector<const char*> args;
    const char* err;
  } const kCases[] = {
      {{"--port"}, "expected argument for flag `--port'\n"},
      {{"--port", "--host", "x"}, "expected argument for flag `--port', but got option `--host'\n"},
      {{"--bogus"}, "unknown flag `bogus'\n"},
      {{"--bogus", "-h"}, "unknown flag `bogus'\n"},
      {{"--max-header-size=abc"},
       "invalid argument for flag `--max-header-size' (expected byte size): invalid size: "
       "'abc'\n"},
      {{"--read-timeout", "5"},
       "invalid argument for flag `--read-timeout' (expected duration): missing unit in duration "
       "\"5\"\n"},
  };
  for (const Case& c : kCases) {
    // The expected message serves as the label, since these cases have no name.
    SCOPED_TRACE(c.err);
    Server s;
    // PORT is set in each case so that the check on s.Port below can tell whether the environment
    // was applied: 8080 would mean it was, 0 means the parse stopped first.
    Outcome got = Parse(s, c.args, {{"PORT", "8080"}});
    EXPECT_EQ(got.outcome, ParseOutcome::kError);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(s.Port, 0);  // no fall-back applied
  }
}

// The counterpart of the "--bogus -h" case above: -h comes first here, so help is printed and the
// unknown word after it is never reported.
TEST(ServerOptionsTest, HelpBeforeAnUnknownOptionWins) {
  Server s;
  Outcome got = Parse(s, {"-h", "--bogus"});
  EXPECT_EQ(got.outcome, ParseOutcome::kHelp);
  EXPECT_EQ(got.out, std::string(kHelp80) + "\n");
  EXPECT_EQ(got.err, "");
}

// Shows the use of the overload that takes a parser: build it, add groups, then parse. Groups have
// to be added before the parse for their options to be recognised.
TEST(ServerOptionsTest, FurtherGroupsMayBeAddedButNotReuseNames) {
  Server s;
  std::unique_ptr<flags::Parser> parser = NewServerOptionParser(s, "tavrix-server");
  std::string extra;
  // AddGroup returns a message when it refuses a group and nullopt when it accepts one. The clash
  // with --port leaves the parser usable, as the rest of the test shows.
  EXPECT_EQ(parser->AddGroup(
                {"More", {{"port", flags::Target::String(&extra), std::nullopt, "", "clashes"}}}),
            "option `--port' is defined twice");
  ASSERT_EQ(parser->AddGroup(
                {"More",
                 {{"extra", flags::Target::String(&extra), std::nullopt, "", "an added option"}}}),
            std::nullopt);
  // The count of 3 passed below includes the program name, which the parse skips.
  const char* argv[] = {"tavrix-server", "--extra=x", "--port=3"};
  std::ostringstream out, err;
  auto no_env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(ParseServerOptions(*parser, 3, argv, no_env, out, err, 80), ParseOutcome::kOk);
  EXPECT_EQ(extra, "x");
  // The value goes to the Server and not to `extra`, so the refused "port" option has left no
  // trace in the parser.
  EXPECT_EQ(s.Port, 3);
  // An added group is printed after the application options and before the help options. The
  // description still starts at column 28, because --extra= is shorter than the longest name: 6 +
  // 8 characters are followed by 14 blanks.
  EXPECT_NE(parser->Help(80).find("\nMore:\n      --extra=              an added option\n\nHelp "
                                  "Options:\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tavrix::restapi
