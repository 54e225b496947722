// Listeners and start-up: addresses in the log, IPv6, the Unix socket, and
// the start-up failures of TLS and listening.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "tests/shell/shell_support.h"

namespace tavrix::testing {
namespace {

TEST(ListenTest, DefaultListenerServesLocalhostOnAChosenPort) {
  ServerUnderTest s = ServerUnderTest::Start({});
  // Group 1 only anchors the match at the start of a line; the port is group 2, which the check
  // below reads.
  const std::regex line(
      R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Serving tavrix at http://127\.0\.0\.1:(\d+)\n)");
  std::smatch m;
  // The match results hold iterators into this string, so it needs a name and must outlive `m`.
  const std::string log = s.process->Stderr();
  ASSERT_TRUE(std::regex_search(log, m, line)) << log;
  EXPECT_EQ(std::stoi(m[2]), s.port);
  // A zero would mean that the log showed the requested port instead of the one the system chose.
  EXPECT_NE(s.port, 0);
  EXPECT_EQ(log.find("unix://"), std::string::npos);
  EXPECT_EQ(log.find("https://"), std::string::npos);

  ParsedResponse r = Exchange(s.host, s.port, PingRequest());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kPingBody);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.HeaderCount("Date"), 1);
}

TEST(ListenTest, Ipv6HostIsBracketedInTheLog) {
  // FindAddress strips the brackets, so `s.host` is the bare "::1" that getaddrinfo accepts, while
  // the log line must keep them to separate address and port.
  ServerUnderTest s = ServerUnderTest::Start({"--host=::1", "--port=0"});
  EXPECT_EQ(s.host, "::1");
  const std::string expected = "Serving tavrix at http://[::1]:" + std::to_string(s.port) + "\n";
  EXPECT_NE(s.process->Stderr().find(expected), std::string::npos) << s.process->Stderr();
  ParsedResponse r = Exchange("::1", s.port, PingRequest());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kPingBody);
}

// Uses Process directly, because there is no http line to wait for and no port to parse. The stop
// must both log its line and delete the socket file.
TEST(ListenTest, UnixSocketIsCreatedServedAndRemovedAtTheStop) {
  TempDir dir;
  const std::string path = dir.File("tavrix.sock");
  auto p =
      Process::Start(ServerPath(), {"--scheme=unix", "--socket-path=" + path}, CleanEnvironment());
  ASSERT_TRUE(p->WaitForStderr("Serving tavrix at unix://" + path + "\n")) << p->Stderr();
  struct stat st = {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  auto c = RawConnection::Unix(path);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Send(PingRequest()));
  ParsedResponse r = ParseResponse(c->ReadResponse());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kPingBody);
  // Closes the client's end first, so that the stop has no open connection to deal with.
  c.reset();

  p->Signal(SIGINT);
  // Wait also joins the thread that reads standard error, so the log searched next is complete.
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_NE(p->Stderr().find("Stopped serving tavrix at unix://" + path + "\n"), std::string::npos)
      << p->Stderr();
  EXPECT_NE(::stat(path.c_str(), &st), 0) << "socket file left behind";
}

TEST(ListenTest, ExistingFileAtTheSocketPathFailsStartUp) {
  TempDir dir;
  const std::string path = dir.File("taken");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // server starts.
  std::ofstream(path) << "not a socket";
  RunResult r = RunServer({"--scheme=unix", "--socket-path=" + path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("already in use"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Serving"), std::string::npos);
  // Reading the file back shows that the failed start neither deleted nor overwrote it.
  std::ifstream in(path);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "not a socket");
}

// The unix listener comes up first, then https fails because no certificate or key is given. That
// exit skips the orderly stop, so unlike after SIGINT the socket file is still there.
TEST(ListenTest, SocketFileStaysAfterAFatalExit) {
  TempDir dir;
  const std::string path = dir.File("left.sock");
  RunResult r = RunServer({"--scheme=unix", "--scheme=https", "--socket-path=" + path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Serving tavrix at unix://" + path + "\n"), std::string::npos) << r.err;
  struct stat st = {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << "the fatal exit removed the socket file";
}

// Start-up failures: each ends with exit status 1 and one fatal line;
// `served_http_first` tells whether the plain listener was announced first.
TEST(ListenTest, StartUpFailures) {
  Pki& pki = Pki::Get();
  // Most of the cases below name these files, so a failed openssl run would make their results
  // meaningless.
  ASSERT_TRUE(pki.ok);
  TempDir dir;
  const std::string no_pem = dir.File("no-pem.txt");
  std::ofstream(no_pem) << "this file holds no certificate\n";
  // This file has the right markers around a body too short to be a certificate, the other has no
  // markers at all. Both must lead to the same message.
  const std::string broken_pem = dir.File("broken.pem");
  std::ofstream(broken_pem) << "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";

  // A port that is in use for as long as this test runs.
  ServerUnderTest holder = ServerUnderTest::Start({"--port=0"});
  // The case with this port must collide with `holder`, which keeps listening until the end of the
  // scope.
  const std::string taken = "--port=" + std::to_string(holder.port);

  struct Case {
    std::vector<std::string> args;
    // Looked for anywhere in the log without regard to case. Where the wording comes from the
    // system, only the file or host name is given.
    std::string message;
    bool served_http_first;
  };
  const Case kCases[] = {
      {{"--scheme=https"},
       "the required flags `--tls-certificate` and `--tls-key` were not specified",
       false},
      {{"--scheme=https", "--tls-key=" + pki.rsa_key},
       "the required flag `--tls-certificate` was not specified",
       false},
      {{"--scheme=http", "--scheme=https", "--tls-certificate=" + pki.rsa_crt},
       "the required flag `--tls-key` was not specified",
       true},
      {{"--scheme=https", "--tls-certificate=" + pki.rsa_crt, "--tls-key=" + pki.rsa_key,
        "--tls-ca=" + no_pem},
       "cannot parse CA certificate",
       false},
      {{"--scheme=https", "--tls-certificate=" + pki.rsa_crt, "--tls-key=" + pki.rsa_key,
        "--tls-ca=" + broken_pem},
       "cannot parse CA certificate",
       false},
      {{"--scheme=https", "--tls-certificate=" + pki.rsa_crt, "--tls-key=" + pki.rsa_key,
        "--tls-ca=" + dir.File("missing.pem")},
       "missing.pem",
       false},
      // A key of another RSA pair, and an EC key for an RSA certificate.
      {{"--scheme=https", "--tls-certificate=" + pki.rsa_crt, "--tls-key=" + pki.other_rsa_key},
       "private key",
       false},
      {{"--scheme=https", "--tls-certificate=" + pki.rsa_crt, "--tls-key=" + pki.ec_key},
       "private key",
       false},
      {{"--scheme=https", "--tls-certificate=" + dir.File("none.crt"), "--tls-key=" + pki.rsa_key},
       "none.crt",
       false},
      {{taken}, "address already in use", false},
      {{"--port=-5"}, "invalid port", false},
      {{"--host=no-such-host.invalid", "--port=0"}, "no-such-host.invalid", false},
  };
  for (const Case& c : kCases) {
    // Prints the arguments of the failing case, since all cases share the same checks.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = RunServer(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::string lower = r.err;
    // Both texts are lowered, so "Address already in use" matches the wanted "address already in
    // use". The cast matters because tolower is undefined for negative char values.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string want = c.message;
    for (char& ch : want) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::size_t at = lower.find(want);
    EXPECT_NE(at, std::string::npos) << r.err;
    std::size_t serving = r.err.find("Serving tavrix at http://");
    if (c.served_http_first) {
      // `npos` is larger than any offset, so a missing announcement fails here as surely as one
      // that comes after the error.
      EXPECT_LT(serving, at) << r.err;
    } else {
      EXPECT_EQ(r.err.find("Serving tavrix at https://"), std::string::npos) << r.err;
    }
    // A fatal exit must not go through the orderly stop, even when the plain listener was already
    // up.
    EXPECT_EQ(r.err.find("Stopped serving"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tavrix::testing
