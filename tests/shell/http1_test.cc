// HTTP/1.1 serving over plain TCP: limits, persistence, timeouts,
// pipelining and the request framing the server refuses.
#include <chrono>
#include <thread>

#include "tests/shell/shell_support.h"

namespace tavrix::testing {
namespace {

using std::chrono::milliseconds;

// Each case uses its own connection, because a refused request costs the client its connection
// while an accepted one leaves it open.
TEST(Http1Test, HeadersOverTheLimitGet431AndTheConnectionCloses) {
  ServerUnderTest s = ServerUnderTest::Start({"--port=0", "--max-header-size=2KB"});
  struct Case {
    std::size_t filler;
    int status;
  };
  // The filler is only part of the header. With 500 bytes the whole request stays under 2KB and is
  // served, while 64 KiB and 2 MiB exceed the limit roughly 32 and 1024 times over and must both
  // get 431.
  const Case kCases[] = {{500, 200}, {64 * 1024, 431}, {2 * 1024 * 1024, 431}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.filler);
    auto conn = RawConnection::Tcp(s.host, s.port);
    ASSERT_TRUE(conn);
    conn->Send(PingRequest("X-Filler: " + std::string(c.filler, 'a') + "\r\n"));
    ParsedResponse r = ParseResponse(conn->ReadResponse());
    EXPECT_EQ(r.status, c.status);
    if (c.status == 431) {
      EXPECT_EQ(r.Header("Connection"), "close");
      EXPECT_TRUE(conn->PeerClosed());
    } else {
      EXPECT_EQ(r.body, kPingBody);
    }
  }
  // The server goes on serving.
  EXPECT_EQ(Exchange(s.host, s.port, PingRequest()).status, 200);
}

TEST(Http1Test, RefusedFraming) {
  ServerUnderTest s = ServerUnderTest::Start({"--port=0"});
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The first case sends no body at all, so the 413 has to come from the declared Content-Length
  // alone. In the second, the server cannot tell where a gzip-coded body ends, so the GET behind
  // it has no reliable start and the connection must end with the 501.
  const Case kCases[] = {
      {"body over the server's bound",
       "POST /matches/1/action HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
       "Content-Length: 20000000\r\n\r\n",
       413},
      {"transfer coding other than chunked",
       "POST /matches/1/action HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n"
       "GET /ping HTTP/1.1\r\nHost: t\r\n\r\n",
       501},
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", 400},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto conn = RawConnection::Tcp(s.host, s.port);
    ASSERT_TRUE(conn);
    conn->Send(c.request);
    ParsedResponse r = ParseResponse(conn->ReadResponse());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_TRUE(conn->PeerClosed());
  }
}

TEST(Http1Test, ExpectContinueIsAnsweredBeforeTheBody) {
  ServerUnderTest s = ServerUnderTest::Start({"--port=0"});
  auto conn = RawConnection::Tcp(s.host, s.port);
  ASSERT_TRUE(conn);
  const std::string body = R"({"actions":[]})";
  conn->Send("POST /matches/1/action HTTP/1.1\r\nHost: t\r\nAuthorization: " + kToken +
             "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n");
  // The body is held back until the interim answer has been read. A server that waited for the
  // body first would leave this read without the 100 it expects.
  std::string interim = conn->ReadResponse(milliseconds(3000));
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  conn->Send(body);
  ParsedResponse r = ParseResponse(conn->ReadResponse());
  // The final status is left open, since the test concerns only the order of the exchange: some
  // answer must arrive, and it must not be a second 100.
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, 100);
}

TEST(Http1Test, PipelinedRequestsAreAnsweredInOrder) {
  ServerUnderTest s = ServerUnderTest::Start({"--port=0"});
  auto conn = RawConnection::Tcp(s.host, s.port);
  ASSERT_TRUE(conn);
  const std::string head = "HEAD /swagger.json HTTP/1.1\r\nHost: t\r\n\r\n";
  // All five requests leave in one send, before any answer is read. The 404 between two pings
  // makes a swapped answer visible.
  conn->Send(PingRequest() + "GET /no/such/path HTTP/1.1\r\nHost: t\r\n\r\n" + PingRequest() +
             head + PingRequest());
  const int kWant[] = {200, 404, 200};
  for (int want : kWant) {
    ParsedResponse r = ParseResponse(conn->ReadResponse());
    EXPECT_EQ(r.status, want);
    if (want == 200) {
      EXPECT_EQ(r.body, kPingBody);
    }
  }
  // The answer to HEAD announces the body's length and carries no body.
  ParsedResponse h = ParseResponse(conn->ReadResponse(milliseconds(5000), /*head=*/true));
  EXPECT_EQ(h.status, 200);
  ASSERT_TRUE(h.Header("Content-Length"));
  EXPECT_GT(std::stoi(*h.Header("Content-Length")), 1000);
  // This read also checks the HEAD answer: stray body bytes there would sit in front of this
  // ping's status line and spoil its parsing.
  ParsedResponse last = ParseResponse(conn->ReadResponse());
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.body, kPingBody) << "HEAD answer carried body bytes";
}

// Whether two requests on one connection share it: curl reports the number
// of new connections per transfer.
std::string ConnectsFor(const std::vector<std::string>& url_args) {
  // -k accepts the test certificate, and -w prints one count per transfer: 1 when curl opened a
  // connection, 0 when it reused one.
  std::vector<std::string> args = {"-sk", "-w", "%{num_connects}\n", "-H",
                                   "Authorization: " + kToken};
  for (int i = 0; i < 2; ++i) {
    // Every URL needs its own -o, otherwise its body would mix with the counts on standard output.
    // Both rounds go to a single curl process, because connections are not reused across separate
    // runs.
    for (const std::string& url : url_args) args.insert(args.end(), {"-o", "/dev/null", url});
  }
  return Tool("/usr/bin/curl", args).out;
}

TEST(Http1Test, KeepAliveSwitchPerServer) {
  Pki& pki = Pki::Get();
  ASSERT_TRUE(pki.ok);
  struct Case {
    std::vector<std::string> args;
    bool plain_persistent;
    bool tls_persistent;
  };
  // The general switch turns persistence off on both servers, the TLS one only on https.
  const Case kCases[] = {
      {{}, true, true},
      {{"--keep-alive=0"}, false, false},
      {{"--tls-keep-alive=-1s"}, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"--scheme=http", "--scheme=https", "--port=0",
                                     "--tls-certificate=" + pki.rsa_crt,
                                     "--tls-key=" + pki.rsa_key};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ServerUnderTest s = ServerUnderTest::Start(args);
    // With --port=0 the https port is known only once the server has logged its address.
    int tls_port = HttpsPort(*s.process);
    const std::string plain = "http://127.0.0.1:" + std::to_string(s.port) + "/ping";
    const std::string tls = "https://127.0.0.1:" + std::to_string(tls_port) + "/ping";
    // Two transfers over one shared connection print 1 then 0; without persistence each opens its
    // own and prints 1.
    EXPECT_EQ(ConnectsFor({plain}), c.plain_persistent ? "1\n0\n" : "1\n1\n");
    EXPECT_EQ(ConnectsFor({tls}), c.tls_persistent ? "1\n0\n" : "1\n1\n");

    ParsedResponse r = Exchange(s.host, s.port, PingRequest());
    // HTTP/1.1 connections persist by default, so a persistent answer carries no Connection header
    // and only the other kind announces close.
    EXPECT_EQ(r.Header("Connection"),
              c.plain_persistent ? std::nullopt : std::optional<std::string>("close"));
  }
}

TEST(Http1Test, ListenLimitHoldsTheNextClientUntilASlotIsFree) {
  ServerUnderTest s = ServerUnderTest::Start({"--port=0", "--listen-limit=1"});
  auto a = RawConnection::Tcp(s.host, s.port);
  ASSERT_TRUE(a);
  a->Send(PingRequest());
  // Reading this answer before the second client connects proves that the first one already holds
  // the only slot.
  EXPECT_EQ(ParseResponse(a->ReadResponse()).status, 200);

  auto b = RawConnection::Tcp(s.host, s.port);  // waits in the accept queue
  ASSERT_TRUE(b);
  b->Send(PingRequest());
  EXPECT_EQ(b->ReadResponse(milliseconds(700)), "") << "served while the only slot was taken";

  a->Send(PingRequest());  // the first client is still served
  EXPECT_EQ(ParseResponse(a->ReadResponse()).status, 200);
  // Dropping the first connection frees the slot. The second client's request, sent earlier, must
  // now be answered without being sent again.
  a.reset();
  ParsedResponse r = ParseResponse(b->ReadResponse(milliseconds(5000)));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kPingBody);
}

TEST(Http1Test, ReadTimeoutClosesASlowClientWhileOthersAreServed) {
  ServerUnderTest s = ServerUnderTest::Start({"--port=0", "--read-timeout=1s"});
  auto slow = RawConnection::Tcp(s.host, s.port);
  ASSERT_TRUE(slow);
  slow->Send("GET /ping HTTP/1.1\r\nHost: t\r\n");  // never finishes its header
  for (int i = 0; i < 3; ++i) {
    // These exchanges run while the unfinished request is still pending, so one stalled client
    // must not hold up the rest.
    EXPECT_EQ(Exchange(s.host, s.port, PingRequest()).status, 200);
  }
  EXPECT_TRUE(slow->PeerClosed(milliseconds(5000)));
  // The timeout closes without an answer, so no bytes such as a 408 may be left to read.
  EXPECT_EQ(slow->ReadUntilClose(milliseconds(100)), "");
}

TEST(Http1Test, IdleLimitClosesAPersistentConnection) {
  ServerUnderTest s = ServerUnderTest::Start({"--port=0", "--cleanup-timeout=300ms"});
  auto conn = RawConnection::Tcp(s.host, s.port);
  ASSERT_TRUE(conn);
  conn->Send(PingRequest());
  // Once the answer is read no request is pending, so the close that follows comes from the 300 ms
  // idle limit.
  EXPECT_EQ(ParseResponse(conn->ReadResponse()).status, 200);
  EXPECT_TRUE(conn->PeerClosed(milliseconds(5000)));
}

}  // namespace
}  // namespace tavrix::testing
