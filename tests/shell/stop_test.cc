// The orderly stop: signals, repeated signals, idle and active connections
// and the graceful deadline.
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/shell/shell_support.h"

namespace tavrix::testing {
namespace {

using std::chrono::milliseconds;

// A POST that announces a body and sends only its header: the request stays
// active until the body follows.
const std::string kBody = R"({"actions":[]})";
// The announced length is that of kBody, 14 bytes, so a test completes the request by sending
// exactly kBody on the same connection.
std::string HeldBackPost() {
  return "POST /matches/1/action HTTP/1.1\r\nHost: t\r\nAuthorization: " + kToken +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody.size()) +
         "\r\n\r\n";
}

TEST(StopTest, InterruptAndTerminateStopInOrder) {
  for (int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    ServerUnderTest s = ServerUnderTest::Start({"--port=0"});
    // A full exchange before the signal shows that the server was really serving when it was told
    // to stop.
    EXPECT_EQ(Exchange(s.host, s.port, PingRequest()).status, 200);
    s.process->Signal(signo);
    EXPECT_EQ(s.process->Wait(), 0);
    const std::string log = s.process->Stderr();
    const std::string stopped =
        "Stopped serving tavrix at http://" + s.host + ":" + std::to_string(s.port) + "\n";
    // The leading space separates the text from what the logger puts before it; the space before
    // the line end belongs to the message.
    std::size_t shutting = log.find(" Shutting down... \n");
    ASSERT_NE(shutting, std::string::npos) << log;
    EXPECT_LT(shutting, log.find(stopped)) << log;
    // This line is logged when the graceful deadline passes with a request unfinished, so it must
    // be absent from a stop in good order.
    EXPECT_EQ(log.find("HTTP server Shutdown"), std::string::npos) << log;
    // Tcp returns null when no address accepts the connection, which is what a closed listener
    // gives.
    EXPECT_EQ(RawConnection::Tcp(s.host, s.port), nullptr) << "still accepting";
  }
}

TEST(StopTest, EveryServerStopsAndAllLinesAppear) {
  Pki& pki = Pki::Get();
  ASSERT_TRUE(pki.ok);
  TempDir dir;
  const std::string sock = dir.File("s.sock");
  ServerUnderTest s = ServerUnderTest::Start(
      {"--scheme=unix", "--scheme=http", "--scheme=https", "--socket-path=" + sock, "--port=0",
       "--tls-certificate=" + pki.rsa_crt, "--tls-key=" + pki.rsa_key});
  // Start only learns the http port, so the https one is read from the log. Waiting for it also
  // means that the whole start-up is in the copy taken next.
  int tls_port = HttpsPort(*s.process);
  std::string log = s.process->Stderr();
  std::size_t u = log.find("Serving tavrix at unix://" + sock + "\n");
  std::size_t h = log.find("Serving tavrix at http://");
  std::size_t t = log.find("Serving tavrix at https://127.0.0.1:" + std::to_string(tls_port));
  // Listeners are announced in the order unix, http, https.
  EXPECT_LT(u, h);
  EXPECT_LT(h, t);

  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(), 0);
  // The earlier copy was taken before the signal and lacks the lines of the stop. Their order is
  // left open; each only has to appear.
  log = s.process->Stderr();
  for (const std::string& line :
       {"Stopped serving tavrix at unix://" + sock + "\n",
        "Stopped serving tavrix at http://" + s.host + ":" + std::to_string(s.port) + "\n",
        "Stopped serving tavrix at https://127.0.0.1:" + std::to_string(tls_port) + "\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
}

TEST(StopTest, SlowRequestWithinTheDeadlineIsDeliveredAndSecondSignalIsLogged) {
  ServerUnderTest s = ServerUnderTest::Start({"--port=0", "--graceful-timeout=20s"});
  auto active = RawConnection::Tcp(s.host, s.port);
  ASSERT_TRUE(active);
  active->Send(HeldBackPost());
  // Without the header the connection would count as unused, and the stop would close it instead
  // of waiting for it.
  std::this_thread::sleep_for(milliseconds(200));  // let the server read the header

  s.process->Signal(SIGINT);
  // The first signal must have been handled before the second is sent, since two pending signals
  // of the same number merge into one.
  ASSERT_TRUE(s.process->WaitForStderr("Shutting down... \n"));
  s.process->Signal(SIGINT);
  ASSERT_TRUE(s.process->WaitForStderr("Server already shutting down\n")) << s.process->Stderr();
  EXPECT_TRUE(s.process->running());
  // Once new connections are refused the stop has begun.
  for (int i = 0; i < 500 && RawConnection::Tcp(s.host, s.port) != nullptr; ++i) {
    // Up to 500 rounds of 10 ms, so the wait for the closed listener is bounded at roughly five
    // seconds.
    std::this_thread::sleep_for(milliseconds(10));
  }

  // The body arrives well inside the 20 s deadline, so the request must get its normal answer, and
  // the connection must then be closed rather than kept alive.
  active->Send(kBody);
  ParsedResponse r = ParseResponse(active->ReadResponse());
  EXPECT_EQ(r.status, 201) << r.status_line;
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_TRUE(active->PeerClosed());
  EXPECT_EQ(s.process->Wait(), 0);
  EXPECT_EQ(s.process->Stderr().find("HTTP server Shutdown"), std::string::npos)
      << s.process->Stderr();
}

TEST(StopTest, RequestMissingTheDeadlineFailsTheStop) {
  // The body is never sent, so the 500 ms run out. The sleep below comes before the signal and
  // takes nothing from them.
  ServerUnderTest s = ServerUnderTest::Start({"--port=0", "--graceful-timeout=500ms"});
  auto active = RawConnection::Tcp(s.host, s.port);
  ASSERT_TRUE(active);
  active->Send(HeldBackPost());
  std::this_thread::sleep_for(milliseconds(200));
  s.process->Signal(SIGTERM);
  // A missed deadline is only logged; the exit status remains 0.
  EXPECT_EQ(s.process->Wait(), 0);
  const std::string log = s.process->Stderr();
  std::size_t stopped = log.find("Stopped serving tavrix at http://");
  std::size_t failed = log.find("HTTP server Shutdown: ");
  ASSERT_NE(failed, std::string::npos) << log;
  // A missing "Stopped serving" line gives `npos` and fails here too.
  EXPECT_LT(stopped, failed) << log;
}

TEST(StopTest, IdleKeepAliveConnectionsDoNotDelayTheStop) {
  ServerUnderTest s = ServerUnderTest::Start({"--port=0", "--graceful-timeout=120s"});
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(RawConnection::Tcp(s.host, s.port));
    ASSERT_TRUE(idle.back());
    idle.back()->Send(PingRequest());
    // Reading the whole response leaves the connection open with no request under way, which makes
    // it idle.
    EXPECT_EQ(ParseResponse(idle.back()->ReadResponse()).status, 200);
  }
  auto fresh = RawConnection::Tcp(s.host, s.port);  // connected, nothing sent
  ASSERT_TRUE(fresh);
  // Gives the server time to accept the silent connection, so that it is part of the stop.
  std::this_thread::sleep_for(milliseconds(100));
  s.process->Signal(SIGINT);
  // With any of them counted as active the stop would take two minutes.
  EXPECT_EQ(s.process->Wait(milliseconds(20000)), 0);
  // PeerClosed needs the end of the stream, so each connection must have been closed by the
  // server.
  for (auto& c : idle) EXPECT_TRUE(c->PeerClosed());
  EXPECT_TRUE(fresh->PeerClosed());
  EXPECT_EQ(s.process->Stderr().find("HTTP server Shutdown"), std::string::npos);
}

// An unknown scheme is no start-up error: the process runs without a listener until a signal ends
// it.
TEST(StopTest, NoKnownSchemeWaitsForTheSignal) {
  auto p = Process::Start(ServerPath(), {"--scheme=gopher"}, CleanEnvironment());
  // Long enough for a start-up failure to show as an ended process.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(p->running());
  EXPECT_EQ(p->Stderr().find("Serving"), std::string::npos);
  p->Signal(SIGINT);
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_NE(p->Stderr().find("Shutting down... \n"), std::string::npos);
}

}  // namespace
}  // namespace tavrix::testing
