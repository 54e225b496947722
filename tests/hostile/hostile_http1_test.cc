// Hostile clients against the real binary on loopback: slow senders, floods
// of header and body bytes, clients that vanish mid-exchange, deep
// pipelines, thousands of idle connections, malformed bytes, a mutation
// fuzz and stalled TLS handshakes. After each attack the server must still
// answer GET /ping, and its resident memory must come back near the
// baseline taken before the attack.
#include <curl/curl.h>

#include <cstring>
#include <random>

#include "tests/hostile/hostile_support.h"

namespace tavrix::testing::hostile {
namespace {

using namespace std::string_literals;

// --- Slow clients. ---

struct SlowCase {
  const char* name;
  std::string prefix;   // sent at once
  std::string trickle;  // then one byte a second
};

// One server faces both slow cases in turn, with 20 connections each. The loop below does three
// jobs on every pass: it feeds a byte when a second has gone by, notes which connections the
// server has ended, and pings on a separate connection to show that others are still served.
TEST(HostileHttp1Test, SlowClientsAreCutOffByTheReadTimeoutWhileOthersAreServed) {
  Target t({"--port=0", "--read-timeout=2s"});
  const std::string body(200, ' ');
  const SlowCase kCases[] = {
      {"headers one byte a second", "", PingRequest()},
      {"body one byte a second",
       "POST /matches/1/action HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
       "Content-Length: 200\r\nAuthorization: " +
           kToken + "\r\n\r\n",
       body},
  };
  constexpr int kClients = 20;
  // Every trickle is far longer than the time the test waits, so only the
  // server's timeout can end these connections.
  constexpr auto kGiveUp = std::chrono::seconds(15);
  // Both cases run against the same process, so the single memory check at the end covers what
  // either of them left behind.
  for (const SlowCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Guards the premise of the test. At one byte a second about 15 bytes go out before the loop
    // gives up, so a trickle of more than 20 can't complete a request; the body case has 200.
    ASSERT_GT(c.trickle.size(), 20u);
    SocketSet slow;
    for (int i = 0; i < kClients; ++i) {
      int fd = ConnectNonBlocking(t.port());
      ASSERT_GE(fd, 0);
      if (!c.prefix.empty()) {
        ASSERT_TRUE(SendAll(fd, c.prefix));
      }
      slow.Add(fd);
    }
    std::vector<bool> closed(kClients, false);
    std::vector<std::string> received(kClients);
    int pings_failed = 0;
    std::size_t next = 0;
    auto start = Clock::now();
    // Backdated by one second so that the first byte goes out on the first pass instead of a
    // second later.
    auto last_byte = start - std::chrono::seconds(1);
    while (Clock::now() - start < kGiveUp &&
           std::count(closed.begin(), closed.end(), true) < kClients) {
      if (Clock::now() - last_byte >= std::chrono::seconds(1) && next < c.trickle.size()) {
        for (int i = 0; i < kClients; ++i) {
          // The result is ignored because the server may close between two passes; PeerGone below
          // is what records that. MSG_NOSIGNAL keeps such a write from killing the test with
          // SIGPIPE, and MSG_DONTWAIT keeps one full socket from holding up the other 19.
          if (!closed[i]) send(slow.fds()[i], &c.trickle[next], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        ++next;
        last_byte = Clock::now();
      }
      for (int i = 0; i < kClients; ++i) {
        // A connection marked closed is neither written to nor looked at again. What it sent
        // before ending is kept in its own string, for the check on served requests after the
        // loop.
        if (!closed[i] && PeerGone(slow.fds()[i], &received[i])) closed[i] = true;
      }
      if (!PingOk(t.host(), t.port(), milliseconds(3000))) ++pings_failed;
      std::this_thread::sleep_for(milliseconds(200));
    }
    EXPECT_EQ(std::count(closed.begin(), closed.end(), true), kClients)
        << "slow clients still open after " << kGiveUp.count() << " s with a 2 s read timeout";
    EXPECT_EQ(pings_failed, 0) << "other clients were not served while the slow ones hung on";
    for (const std::string& r : received) {
      // The spaces around the number match a status line such as "HTTP/1.1 200 OK". An error
      // answer before the close is allowed, as is a close with no answer.
      EXPECT_EQ(r.find(" 200 "), std::string::npos) << "a slow request was served: " << r;
    }
    slow.CloseAll();
    t.ExpectServing(c.name);
  }
  t.ExpectMemoryBack("slow clients");
}

// --- Floods of header and body bytes. ---

struct FloodCase {
  const char* name;
  std::string head;
  std::string chunk;   // repeated after the head (empty: head only)
  // Zero in the cases that are only a head; RunFloods then takes the size of the head as the
  // budget instead.
  uint64_t max_bytes;  // most bytes offered in all
  int want_status;
};

// Runs the cases one after another against the same server, each with its own memory sampler. A
// case passes when the wanted status arrives, the connection closes, the peak stays within the
// margin (in KiB) and the server still answers.
void RunFloods(Target& t, const std::vector<FloodCase>& cases, int64_t peak_margin_kib) {
  for (const FloodCase& c : cases) {
    SCOPED_TRACE(c.name);
    RssSampler sampler(t.pid());
    // For a case that is only a head, the line end passed here is a filler: the budget equals the
    // head, which leaves no room for anything after it.
    FloodResult r = Flood(t.port(), c.head, c.chunk.empty() ? std::string("\r\n") : c.chunk,
                          c.chunk.empty() ? c.head.size() : c.max_bytes);
    sampler.Stop();
    EXPECT_EQ(r.response.status, c.want_status) << r.response.status_line;
    EXPECT_TRUE(r.closed) << "the connection stayed open after " << c.want_status;
    // Only an open-ended flood can show that the server stopped early. A case that is only a head
    // may well be sent whole before the refusal comes back.
    if (!c.chunk.empty()) {
      EXPECT_LT(r.sent, c.max_bytes) << "the server read the whole flood instead of refusing it";
    }
    t.ExpectPeakBounded(c.name, sampler, peak_margin_kib);
    t.ExpectServing(c.name);
  }
}

TEST(HostileHttp1Test, HeadersOverTheLimitGet431AndTheConnectionCloses) {
  Target t({"--port=0", "--max-header-size=8KB"});
  const std::string start = "GET /ping HTTP/1.1\r\nHost: h\r\nAuthorization: " + kToken + "\r\n";
  std::string many_fields;
  // A field takes 18 to 21 bytes, so the 4000 of them come to about 83 KB, some ten times the
  // limit, though no single line is long.
  for (int i = 0; i < 4000; ++i) many_fields += "X-F" + std::to_string(i) + ": 0123456789\r\n";
  const std::vector<FloodCase> kCases = {
      {"one long header value", start + "X-Long: " + std::string(64 * 1024, 'a') + "\r\n\r\n", "",
       0, 431},
      {"thousands of small fields", start + many_fields + "\r\n", "", 0, 431},
      {"a long request target",
       "GET /" + std::string(64 * 1024, 'p') + " HTTP/1.1\r\nHost: h\r\n\r\n", "", 0, 431},
      {"a header that never ends", start, "X-Flood: " + std::string(1000, 'f') + "\r\n",
       256ull << 20, 431},
      {"one endless header line", start + "X-Endless: ", std::string(64 * 1024, 'e'), 256ull << 20,
       431},
  };
  // The margin is 32 MiB while the endless cases offer up to 256 MiB, so a server that stored what
  // it was sent would fail on memory as well as on the status.
  RunFloods(t, kCases, 32 * 1024);

  // Header lines arriving one at a time still count towards the limit as a
  // whole, not read by read.
  auto c = RawConnection::Tcp(t.host(), t.port());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Send(start));
  bool refused = false;
  // A line is 111 to 113 bytes, so the 8 KB limit is crossed after some 70 lines and the 400
  // allowed here leave ample room. The loop normally ends early, when the refusal arrives or a
  // send fails.
  for (int i = 0; i < 400 && !refused; ++i) {
    if (!c->Send("X-Line" + std::to_string(i) + ": " + std::string(100, 'l') + "\r\n")) break;
    // The pause spreads the lines over many reads at the server; sent back to back they could be
    // merged into a few large ones.
    std::this_thread::sleep_for(milliseconds(2));
    pollfd p{c->fd(), POLLIN, 0};
    // With a zero timeout poll only looks: 1 means that an answer or a close is waiting. Stopping
    // at that point also limits the input left unread at the server, since closing a socket with
    // unread input can send a reset that discards an answer still in flight.
    refused = poll(&p, 1, 0) == 1;
  }
  ParsedResponse r = ParseResponse(c->ReadResponse(milliseconds(5000)));
  EXPECT_EQ(r.status, 431) << "40 KB of header lines sent one by one against an 8 KB limit";
  EXPECT_TRUE(c->PeerClosed());
  t.ExpectServing("header lines one by one");
  t.ExpectMemoryBack("oversized headers");
}

TEST(HostileHttp1Test, BodiesOverTheBoundGet413AndAreNotBuffered) {
  Target t({"--port=0"});
  const std::string post =
      "POST /matches/1/action HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
      "Authorization: " +
      kToken + "\r\n";
  const std::string mib(1 << 20, 'x');
  // The size line is hexadecimal: 10000 is 65,536, the same as the 0x10000 data bytes, so each
  // repetition is one well-formed chunk of 65,545 bytes with its framing. The stream is therefore
  // valid for as long as it lasts, and only its total size can be the reason for a refusal.
  std::string chunk64k = "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
  // The cases differ in when the excess can be known. A Content-Length of 1 GiB or of 17 MiB
  // (17825792) and a single chunk of hex 40000000 (1 GiB) announce it before the data, while the
  // endless run of 64 KiB chunks passes the bound only by adding up.
  const std::vector<FloodCase> kCases = {
      {"declared 1 GiB", post + "Content-Length: 1073741824\r\n\r\n", mib, 256ull << 20, 413},
      {"declared just over 16 MiB", post + "Content-Length: 17825792\r\n\r\n", mib, 17825792 + 512,
       413},
      {"chunked without end", post + "Transfer-Encoding: chunked\r\n\r\n", chunk64k, 256ull << 20,
       413},
      {"one chunk of 1 GiB", post + "Transfer-Encoding: chunked\r\n\r\n40000000\r\n", mib,
       256ull << 20, 413},
  };
  // The server may hold one body up to its bound (16 MiB) at a time, not
  // the 256 MiB offered. Three rounds, so that the floods reach several
  // worker loops: what one of them needed must be given back afterwards.
  for (int round = 0; round < 3; ++round) RunFloods(t, kCases, 64 * 1024);

  // A big but real actions list is well within the bound and is served.
  std::string actions = R"({"actions":[)";
  constexpr int kActionsCount = 50000;
  // An action is 42 bytes plus a comma, so the body comes to 2,150,013 bytes, about an eighth of
  // the 16 MiB bound. This keeps the refusals above from being met by a server that turns down
  // large bodies in general.
  for (int i = 0; i < kActionsCount; ++i) {
    if (i > 0) actions += ",";
    actions += R"({"agentID":2,"dx":1,"dy":-1,"type":"move"})";
  }
  actions += "]}";
  auto c = RawConnection::Tcp(t.host(), t.port());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Send(Request("POST", "/matches/1/action", actions)));
  ParsedResponse r = ParseResponse(c->ReadResponse(milliseconds(20000)));
  EXPECT_EQ(r.status, 201) << r.status_line << " for a body of " << actions.size() << " bytes";
  std::size_t turns = 0;
  // Counts the "turn" keys in the answer, one expected for each action. A list cut short or
  // processed only in part would still give a 201 but not 50,000 turns.
  for (std::size_t at = r.body.find("\"turn\""); at != std::string::npos;
       at = r.body.find("\"turn\"", at + 1)) {
    ++turns;
  }
  EXPECT_EQ(turns, static_cast<std::size_t>(kActionsCount));
  // Closes the connection first, so that the memory check isn't measuring what the server holds
  // for a client that is still there.
  c.reset();
  t.ExpectServing("a 2 MB actions list");
  t.ExpectMemoryBack("huge bodies");
}

// Header blocks of many tiny fields that stay within the limit are served,
// at a memory cost in proportion to their size (at most a few times the
// bytes received), given back afterwards: 32 clients at once, each with
// 950 KB of fields, must not cost hundreds of megabytes.
// A header of a great many tiny fields, within the byte limit, is refused
// (431) before the parser stores its fields, so memory stays bounded; a
// header with a few hundred fields is still served.
TEST(HostileHttp1Test, ManyTinyFieldsWithinTheLimitCostBoundedMemory) {
  Target t({"--port=0"});  // the default limit of 1,000,000 bytes
  const std::string head = "GET /ping HTTP/1.1\r\nHost: h\r\nAuthorization: " + kToken + "\r\n";
  std::string request = head;
  // Each field is 5 bytes, so 190,000 of them make 950,000, which stays under the limit of
  // 1,000,000 bytes even with the head. The 431 expected below must therefore come from the number
  // of fields, not from the bytes.
  for (int i = 0; i < 190000; ++i) request += "X:a\r\n";
  request += "\r\n";
  constexpr int kClients = 32;
  std::vector<std::unique_ptr<RawConnection>> conns;
  // All connections are opened before any thread starts. The assertion can then leave the test
  // early without destroying a running std::thread, which would terminate the program.
  for (int i = 0; i < kClients; ++i) {
    conns.push_back(RawConnection::Tcp(t.host(), t.port()));
    ASSERT_TRUE(conns.back());
  }
  RssSampler sampler(t.pid());
  std::vector<std::thread> senders;
  // Each request is nearly 1 MB and may block in Send once the server stops reading, so the sends
  // run in threads while this one reads the answers. The threads hold references to elements of
  // the vector, which must not change until they are joined.
  for (auto& c : conns) senders.emplace_back([&c, &request] { c->Send(request); });
  int refused = 0;
  for (auto& c : conns) {
    ParsedResponse r = ParseResponse(c->ReadResponse(milliseconds(30000)));
    if (r.status == 431) ++refused;
  }
  // Shutting the sockets down wakes any sender still blocked in Send, without which the join could
  // hang. The connections are destroyed only after the join, since the threads use them until
  // then.
  for (auto& c : conns) shutdown(c->fd(), SHUT_RDWR);
  for (std::thread& s : senders) s.join();
  conns.clear();
  sampler.Stop();
  EXPECT_EQ(refused, kClients);
  const int64_t received_kib = kClients * static_cast<int64_t>(request.size()) / 1024;
  // 32 requests of about 950 KB are some 29,700 KiB received, so the bound is near 116 MiB.
  // Storing every 5-byte field as a separate object with its own strings would go well past that.
  t.ExpectPeakBounded("32 header blocks of 190,000 fields at once", sampler, 4 * received_kib);

  std::string many = head;
  // The counterpart to the refusal: 500 fields must still be served, so a limit on the number of
  // fields can't be set so low that it hits plain clients.
  for (int i = 0; i < 500; ++i) many += "X-Field-" + std::to_string(i) + ": a\r\n";
  ParsedResponse served = Exchange(t.host(), t.port(), many + "\r\n");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, kPingBody);
  t.ExpectServing("many tiny fields");
  t.ExpectMemoryBack("many tiny fields");
}

// --- Clients that vanish. ---

TEST(HostileHttp1Test, ClientsDisconnectingMidRequestAndMidResponse) {
  Target t({"--port=0"});
  const std::string post_head =
      "POST /matches/1/action HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\nAuthorization: " +
      kToken + "\r\n\r\n";
  std::string docs_pipeline;
  // 64 requests in one send leave the server with many answers queued or half written at the
  // moment the client goes away.
  for (int i = 0; i < 64; ++i) docs_pipeline += Request("GET", "/swagger.json");
  struct Case {
    const char* name;
    std::string send;
    std::size_t read_bytes;  // read this much of the answer first
    bool reset;              // end with a reset instead of a close
  };
  const Case kCases[] = {
      {"close inside the request line", "GET /pi", 0, false},
      {"reset inside the headers", "GET /ping HTTP/1.1\r\nHost: h\r\nAuthor", 0, true},
      {"close inside the body", post_head + R"({"actions":[{"agentID":2)", 0, false},
      {"reset inside the body", post_head + R"({"actions":[)", 0, true},
      {"reset before reading the answer", Request("GET", "/matches/1"), 0, true},
      {"reset after a few bytes of a large answer", Request("GET", "/swagger.json"), 100, true},
      {"close after a few bytes of a large answer", Request("GET", "/docs"), 100, false},
      {"close with 64 large answers pending", docs_pipeline, 0, false},
      {"reset with 64 large answers pending", docs_pipeline, 2000, true},
  };
  const int rounds = 3;
  // With nine cases, a round is 540 connections in a normal run and 4,500 in a soak run.
  const int per_round = SoakMode() ? 500 : 60;
  int64_t after_first = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < per_round; ++i) {
      for (const Case& c : kCases) {
        int fd = ConnectNonBlocking(t.port());
        ASSERT_GE(fd, 0) << c.name;
        // The result doesn't matter: a request that went out only in part is one more way of
        // vanishing in the middle.
        SendAll(fd, c.send);
        std::string got;
        auto until = Clock::now() + milliseconds(2000);
        // Skipped when read_bytes is 0. Otherwise it reads until at least that much of the answer
        // has come, the server closes or two seconds pass; one read may bring more than was asked
        // for.
        while (got.size() < c.read_bytes && Clock::now() < until) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 100) == 1 && PeerGone(fd, &got)) break;
        }
        // The two endings reach the server differently. After a plain close it may first see an
        // ordinary end of input and learn only from a later write that nobody is there, while a
        // reset makes its pending reads and writes fail.
        if (c.reset) {
          ResetAndClose(fd);
        } else {
          close(fd);
        }
      }
    }
    t.ExpectServing("a round of vanishing clients");
    if (round == 0) {
      std::this_thread::sleep_for(milliseconds(500));
      // The reference is taken after a full round rather than at the start, so that buffers and
      // allocator caches which a warmed-up server keeps don't count as growth.
      after_first = RssKiB(t.pid());
    }
  }
  std::this_thread::sleep_for(milliseconds(500));
  int64_t after_last = RssKiB(t.pid());
  std::printf("[memory] vanishing clients: after round 1 %lld KiB, after round %d %lld KiB\n",
              static_cast<long long>(after_first), rounds, static_cast<long long>(after_last));
  // Sanitizer builds are left out because they hold on to freed memory, which makes resident size
  // grow without a leak. In other builds the two later rounds add 1,080 connections and may add 4
  // MiB, so a loss averaging more than about 3.8 KiB per connection is caught.
  if (!kSanitized) {
    EXPECT_LE(after_last, after_first + 4 * 1024) << "memory grows with every round: a leak";
  }
  t.ExpectMemoryBack("vanishing clients");
}

// --- Pipelines. ---

TEST(HostileHttp1Test, DeepPipelinesAreAnsweredInOrder) {
  Target t({"--port=0"});
  struct Op {
    std::string request;
    int status;
  };
  const Op kOps[] = {
      {PingRequest(), 200},
      {Request("GET", "/matches"), 200},
      {Request("GET", "/matches/1"), 200},
      {Request("POST", "/matches/1/action", kActions), 201},
      {Request("GET", "/matches/6"), 400},
  };
  constexpr int kDepth = 1000;
  std::string all;
  std::vector<int> want;
  for (int i = 0; i < kDepth; ++i) {
    // The five operations repeat in a fixed cycle, so the status of each answer is known from its
    // position: answer 7 is operation 2 (200), answer 8 is operation 3 (201) and answer 9 is
    // operation 4 (400). An answer out of place soon breaks the pattern.
    const Op& op = kOps[i % 5];
    all += op.request;
    want.push_back(op.status);
  }
  auto c = RawConnection::Tcp(t.host(), t.port());
  ASSERT_TRUE(c);
  // Sending and reading must overlap. If the test wrote all 1000 requests before reading, the
  // answers could fill the buffers, the server would stop reading, and both sides would wait for
  // each other.
  std::thread sender([&] { c->Send(all); });
  int answered = 0;
  for (int i = 0; i < kDepth; ++i) {
    ParsedResponse r = ParseResponse(c->ReadResponse(milliseconds(10000)));
    // Status 0 is taken to mean that no answer came. Failures in this loop break out instead of
    // returning, because the sender thread must be joined before the test may end.
    if (r.status == 0) break;
    ++answered;
    if (r.status != want[i]) {
      ADD_FAILURE() << "answer " << i << ": " << r.status_line << ", want " << want[i];
      break;
    }
    // Three of the five operations share the status 200, so the ping body is compared too: a
    // swapped answer with the right status would show here.
    if (i % 5 == 0) {
      EXPECT_EQ(r.body, kPingBody);
    }
  }
  shutdown(c->fd(), SHUT_RDWR);  // a sender stuck after a failure gives up
  sender.join();
  EXPECT_EQ(answered, kDepth);

  // A malformed request in the middle: the ones before it are answered, it
  // gets 400, and the connection closes without serving the rest.
  std::string mixed;
  for (int i = 0; i < 10; ++i) mixed += PingRequest();
  mixed += "GET /ping HTTP/1.1\r\nBad Header\r\n\r\n";
  for (int i = 0; i < 10; ++i) mixed += PingRequest();
  auto m = RawConnection::Tcp(t.host(), t.port());
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->Send(mixed));
  // Reads exactly the ten answers that precede the bad request, so that the next read must yield
  // the 400 and whatever is left after it belongs to the requests that must not be served.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ParseResponse(m->ReadResponse()).status, 200) << i;
  EXPECT_EQ(ParseResponse(m->ReadResponse()).status, 400);
  std::string rest = m->ReadUntilClose(milliseconds(3000));
  EXPECT_EQ(rest.find("HTTP/1.1 200"), std::string::npos) << "served past the malformed request";

  // Connection: close in the middle ends the pipeline there.
  std::string closing;
  for (int i = 0; i < 10; ++i)
    closing += Request("GET", "/ping", "", i == 4 ? "Connection: close\r\n" : "");
  auto k = RawConnection::Tcp(t.host(), t.port());
  ASSERT_TRUE(k);
  ASSERT_TRUE(k->Send(closing));
  std::string answers = k->ReadUntilClose(milliseconds(5000));
  std::size_t count = 0;
  for (std::size_t at = answers.find("HTTP/1.1 200"); at != std::string::npos;
       at = answers.find("HTTP/1.1 200", at + 1)) {
    ++count;
  }
  // The request with index 4 asks for the close and is itself answered, which makes five answers;
  // the five requests behind it get none.
  EXPECT_EQ(count, 5u);
  t.ExpectServing("pipelines");
  t.ExpectMemoryBack("pipelines");
}

TEST(HostileHttp1Test, AReaderThatNeverReadsIsCutOffByTheWriteTimeout) {
  Target t({"--port=0", "--write-timeout=2s"});
  constexpr int kRequests = 3000;  // about 50 MB of answers
  std::string all;
  for (int i = 0; i < kRequests; ++i) all += Request("GET", "/swagger.json");
  int fd = ConnectNonBlocking(t.port());
  ASSERT_GE(fd, 0);
  int small = 64 * 1024;
  // A small receive buffer limits how much the client's kernel takes in on its own, so the
  // server's writes stall after a small part of the 50 MB even though nothing has been read.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  RssSampler sampler(t.pid());
  // Bounded at four seconds because the send can't be expected to finish: once its answers are
  // stuck, the server has reason to stop taking requests. Whether everything was sent is of no
  // interest.
  SendAll(fd, all, milliseconds(4000));  // the server stops reading at some point
  // Others are served while this connection is stuck.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(PingOk(t.host(), t.port())) << "while a reader stalls";
    std::this_thread::sleep_for(milliseconds(500));
  }
  std::this_thread::sleep_for(milliseconds(3000));
  sampler.Stop();
  // Now read: a connection that was cut ends long before all answers came.
  std::string got;
  bool gone = false;
  auto until = Clock::now() + milliseconds(10000);
  // Bytes already in the kernel's buffers are still delivered after a cut, so the end of the
  // connection shows only once they are drained. The cap of 60 MiB is above the size of all the
  // answers together and merely stops a runaway read.
  while (!gone && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 500) == 1) gone = PeerGone(fd, &got);
    if (got.size() > 60u << 20) break;
  }
  close(fd);
  EXPECT_TRUE(gone) << "the stalled connection was still open after the write timeout";
  std::size_t answers = 0;
  for (std::size_t at = got.find("HTTP/1.1 200"); at != std::string::npos;
       at = got.find("HTTP/1.1 200", at + 1)) {
    ++answers;
  }
  // Counting status lines tells a cut from a normal end: a full set of 3000 would mean that the
  // stalled connection had been served after all.
  EXPECT_LT(answers, static_cast<std::size_t>(kRequests));
  // The margin of 32 MiB is less than the roughly 50 MB of answers, so the server can't pass by
  // holding all of them in memory for the stalled client.
  t.ExpectPeakBounded("a reader that never reads", sampler, 32 * 1024);
  t.ExpectServing("a stalled reader");
  t.ExpectMemoryBack("a stalled reader");
}

// --- Idle connections. ---

struct IdleCase {
  const char* name;
  std::vector<std::string> args;
  int connections;
  bool one_request_first;  // each sends a ping and reads its answer before idling
  bool server_closes;      // the server's timeouts must end them all
};

TEST(HostileHttp1Test, ThousandsOfIdleConnections) {
  const IdleCase kCases[] = {
      {"silent, no limit", {"--port=0", "--read-timeout=60s"}, 3000, false, false},
      {"after one request, no limit", {"--port=0", "--cleanup-timeout=60s"}, 3000, true, false},
      {"silent, listen limit 100",
       {"--port=0", "--listen-limit=100", "--read-timeout=1s"},
       1000,
       false,
       true},
      {"after one request, listen limit 100",
       {"--port=0", "--listen-limit=100", "--cleanup-timeout=1s"},
       1000,
       true,
       true},
  };
  for (const IdleCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, since the limits and timeouts are command-line arguments and
    // each case needs its own memory baseline.
    Target t(c.args);
    SocketSet idle;
    for (int i = 0; i < c.connections; ++i) {
      int fd = ConnectNonBlocking(t.port());
      ASSERT_GE(fd, 0) << "connection " << i;
      if (c.one_request_first) {
        ASSERT_TRUE(SendAll(fd, PingRequest()));
      }
      idle.Add(fd);
    }
    // Left out for the cases with a listen limit: there most connections are still waiting behind
    // the first hundred, so answers to all of them can't be expected yet.
    if (c.one_request_first && !c.server_closes) {
      // Every one was served and now sits idle on a persistent connection.
      int answered = 0;
      for (int fd : idle.fds()) {
        std::string got;
        auto until = Clock::now() + milliseconds(5000);
        while (got.find(kPingBody) == std::string::npos && Clock::now() < until) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 100) == 1 && PeerGone(fd, &got)) break;
        }
        if (got.find(kPingBody) != std::string::npos) ++answered;
      }
      EXPECT_EQ(answered, c.connections);
    }
    std::printf("[memory] %s: %d idle connections, %lld KiB\n", c.name, c.connections,
                static_cast<long long>(RssKiB(t.pid())));
    if (c.server_closes) {
      // The idle ones are cut by the timeout, so a newcomer gets through
      // even though it queues behind all of them.
      auto newcomer = RawConnection::Tcp(t.host(), t.port());
      ASSERT_TRUE(newcomer);
      ASSERT_TRUE(newcomer->Send(PingRequest()));
      // With a hundred connections at a time and a timeout of 1 s, the 1000 idle ones clear in
      // about ten waves, or some ten seconds. The 40 s allowed leave a wide margin for slow
      // machines.
      ParsedResponse r = ParseResponse(newcomer->ReadResponse(milliseconds(40000)));
      EXPECT_EQ(r.status, 200) << "a newcomer was starved by idle connections";
      int closed = 0;
      auto until = Clock::now() + milliseconds(20000);
      // Marks connections already counted, so that each adds one to the total however many passes
      // the loop makes.
      std::vector<bool> done(idle.size(), false);
      while (closed < c.connections && Clock::now() < until) {
        for (std::size_t i = 0; i < idle.size(); ++i) {
          if (!done[i] && PeerGone(idle.fds()[i])) {
            done[i] = true;
            ++closed;
          }
        }
        std::this_thread::sleep_for(milliseconds(100));
      }
      EXPECT_EQ(closed, c.connections) << "idle connections outlived the server's timeout";
    } else {
      EXPECT_TRUE(PingOk(t.host(), t.port())) << "not served beside idle connections";
    }
    idle.CloseAll();
    t.ExpectServing(c.name);
    t.ExpectMemoryBack(c.name);
  }
}

// --- Malformed bytes. ---

struct MalformedCase {
  const char* name;
  std::string request;
  // More than one status where the request can fairly be judged in two ways. A Content-Length that
  // doesn't fit in 64 bits, for instance, may be called malformed (400) or too large (413).
  std::vector<int> allowed;  // statuses that are a correct answer
};

TEST(HostileHttp1Test, MalformedRequestLinesAndHeaderBytesGetAClearRefusal) {
  Target t({"--port=0"});
  const std::string h = "Host: h\r\n";
  const std::string chunked_head =
      "POST /matches/1/action HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  std::string binary;
  // The seed is fixed and the C++ standard defines the output of mt19937, so the "random bytes"
  // case sends the same bytes on every run.
  std::mt19937 gen(7);
  for (int i = 0; i < 300; ++i) binary.push_back(static_cast<char>(gen() % 256));
  binary += "\r\n\r\n";
  // The s suffix matters: it builds the string with its full length, while a plain literal would
  // end at the first NUL byte. The cases below with a NUL in the target or a field value rely on
  // it too.
  const std::string tls_hello =
      "\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03"s + std::string(160, '\x11');
  const std::vector<MalformedCase> kCases = {
      {"method only", "GET\r\n\r\n", {400}},
      {"no version", "GET /ping\r\n\r\n", {400}},
      {"extra word in the request line", "GET /ping HTTP/1.1 more\r\n" + h + "\r\n", {400}},
      {"wrong protocol name", "GET /ping HTTX/1.1\r\n" + h + "\r\n", {400}},
      {"lower-case protocol name", "GET /ping http/1.1\r\n" + h + "\r\n", {400}},
      {"two-digit major version", "GET /ping HTTP/11.1\r\n" + h + "\r\n", {400, 505}},
      {"tabs between the words", "GET\t/ping\tHTTP/1.1\r\n" + h + "\r\n", {400}},
      {"separator in the method", "G(T /ping HTTP/1.1\r\n" + h + "\r\n", {400}},
      {"NUL in the target", "GET /pi\0ng HTTP/1.1\r\n"s + h + "\r\n", {400}},
      {"space in the target", "GET /pi ng HTTP/1.1\r\n" + h + "\r\n", {400}},
      {"field without colon", "GET /ping HTTP/1.1\r\nHost h\r\n\r\n", {400}},
      {"space inside a field name", "GET /ping HTTP/1.1\r\nHo st: h\r\n\r\n", {400}},
      {"space before the colon", "GET /ping HTTP/1.1\r\nHost : h\r\n\r\n", {400}},
      {"empty field name", "GET /ping HTTP/1.1\r\n" + h + ": x\r\n\r\n", {400}},
      {"NUL in a field value", "GET /ping HTTP/1.1\r\nX: a\0b\r\n"s + h + "\r\n", {400}},
      {"control byte in a field value", "GET /ping HTTP/1.1\r\nX: a\x01z\r\n" + h + "\r\n", {400}},
      {"high bytes in a field name", "GET /ping HTTP/1.1\r\nX-\x80\xff: v\r\n" + h + "\r\n", {400}},
      {"bare CR line ends", "GET /ping HTTP/1.1\rHost: h\r\r", {400}},
      {"negative Content-Length",
       "POST /matches/1/action HTTP/1.1\r\n" + h + "Content-Length: -1\r\n\r\n",
       {400}},
      {"non-numeric Content-Length",
       "POST /matches/1/action HTTP/1.1\r\n" + h + "Content-Length: abc\r\n\r\n",
       {400}},
      {"Content-Length beyond 64 bits",
       "POST /matches/1/action HTTP/1.1\r\n" + h +
           "Content-Length: 99999999999999999999999\r\n\r\n",
       {400, 413}},
      {"two different Content-Lengths",
       "POST /matches/1/action HTTP/1.1\r\n" + h + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n",
       {400}},
      {"Content-Length beside chunked",
       "POST /matches/1/action HTTP/1.1\r\n" + h +
           "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       {400}},
      {"chunk size that is not hex", chunked_head + "zz\r\nabc\r\n0\r\n\r\n", {400}},
      {"chunk size beyond 64 bits", chunked_head + "ffffffffffffffffffffff\r\n", {400, 413}},
      {"chunk without its line end", chunked_head + "3\r\nabcdef\r\n0\r\n\r\n", {400}},
      {"unknown transfer coding",
       "POST /matches/1/action HTTP/1.1\r\n" + h + "Transfer-Encoding: gzip\r\n\r\n",
       {400, 501}},
      {"random bytes", binary, {400}},
      {"a TLS ClientHello on the plain port", tls_hello, {400}},
      {"the HTTP/2 preface on the plain port", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", {400, 505}},
  };
  for (const MalformedCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto conn = RawConnection::Tcp(t.host(), t.port());
    ASSERT_TRUE(conn);
    // Not asserted, because the server may refuse and close before it has taken every byte; the
    // status read next is what decides.
    conn->Send(c.request);
    ParsedResponse r = ParseResponse(conn->ReadResponse(milliseconds(5000)));
    EXPECT_TRUE(std::find(c.allowed.begin(), c.allowed.end(), r.status) != c.allowed.end())
        << "status " << r.status << " (" << r.status_line << ")";
    // After a framing error the server can't tell where the next request would begin, so a
    // connection left open could have leftover bytes read as a new request.
    EXPECT_TRUE(conn->PeerClosed(milliseconds(3000))) << "left open after a refusal";
    // Checked after each case, so that a crash is tied to the input that caused it and is reported
    // with the server's log.
    ASSERT_TRUE(t.process().running()) << t.Log();
  }
  t.ExpectServing("malformed requests");
  t.ExpectMemoryBack("malformed requests");
}

// --- Mutation fuzz. ---

// Valid requests of every kind, cut, flipped, spliced and padded at random
// (fixed seed). No answer may be a 500, and the server keeps serving.
TEST(HostileHttp1Test, MutatedRequestsNeverBreakTheServer) {
  Target t({"--port=0", "--read-timeout=2s"});
  // The starting requests must be valid, so that a mutation gets past the first checks and into
  // deeper code. In the chunked one, hex 10 is 16 bytes: the 14 of the JSON and two spaces.
  const std::vector<std::string> kCorpus = {
      PingRequest(),
      Request("GET", "/matches"),
      Request("GET", "/matches/3"),
      Request("POST", "/matches/1/action", kActions),
      Request("POST", "/matches/9/action", kActions),
      Request("OPTIONS", "/matches/1", "", "Origin: x\r\nAccess-Control-Request-Method: POST\r\n"),
      Request("HEAD", "/swagger.json"),
      "POST /matches/3/action HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
      "Authorization: " +
          kToken + "\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{\"actions\":[]}  \r\n0\r\n\r\n",
  };
  const char* const kSpice[] = {
      "\r\n", "\0", ":",  " ",       "%",       "%00",     "\xff", "99999999999999999999",
      "-1",   "{",  "\"", "\\u0000", "chunked", "\r\n\r\n"};
  const uint32_t seed = 20261218;
  // All choices come from this one generator, so a mutation number leads back to the same bytes
  // only while the corpus, the spice list and the order of the draws stay as they are. Changing
  // any of them changes the mutations that follow.
  std::mt19937 gen(seed);
  const int iterations = SoakMode() ? 100000 : 400;
  int server_errors = 0;
  for (int i = 0; i < iterations; ++i) {
    std::string m = kCorpus[gen() % kCorpus.size()];
    int edits = 1 + static_cast<int>(gen() % 4);
    // Stops once the request is empty, which a cut at position 0 brings about: the next line would
    // otherwise take a remainder by zero.
    for (int e = 0; e < edits && !m.empty(); ++e) {
      std::size_t at = gen() % m.size();
      switch (gen() % 6) {
        case 0:
          m[at] = static_cast<char>(gen() % 256);
          break;
        case 1:
          m.insert(at, 1, static_cast<char>(gen() % 256));
          break;
        case 2:
          m.erase(at, 1 + gen() % 16);
          break;
        case 3:
          // Repeats up to 63 bytes in place, which can double a header, a length or a chunk.
          // substr stops at the end of the string and returns a copy, so inserting it into the
          // same string is fine.
          m.insert(at, m.substr(at, gen() % 64));
          break;
        case 4:
          m.resize(at);
          break;
        default: {
          const char* s = kSpice[gen() % std::size(kSpice)];
          // The "\0" entry has a strlen of 0, so the minimum of 1 turns it into a single NUL byte
          // instead of an empty insertion. The other entries go in at their own length.
          m.insert(at, std::string(s, std::max<std::size_t>(1, std::strlen(s))));
        }
      }
    }
    auto conn = RawConnection::Tcp(t.host(), t.port());
    ASSERT_TRUE(conn) << "iteration " << i << " (seed " << seed << ")";
    conn->Send(m);
    // Ending the client's side tells the server that a cut request will not be completed, so it
    // needn't wait for the rest until the read timeout.
    conn->ShutdownWrite();
    // The wait is short because it is paid on every iteration: 400 mutations at 300 ms are at most
    // about two minutes.
    std::string answer = conn->ReadUntilClose(milliseconds(300));
    for (std::size_t at = answer.find("HTTP/1.1 "); at != std::string::npos;
         at = answer.find("HTTP/1.1 ", at + 1)) {
      // "HTTP/1.1 " is 9 characters, so the status starts at offset 9; for an answer cut off right
      // there, compare simply finds no match. The search goes on through the whole text because a
      // mutated request can draw more than one answer.
      if (answer.compare(at + 9, 3, "500") == 0) {
        ++server_errors;
        ADD_FAILURE() << "500 for mutation " << i << " (seed " << seed
                      << "): " << ::testing::PrintToString(m);
      }
    }
    // True at iterations 49, 99 and so on, eight times in a normal run. A failure here may thus
    // stem from any of the last 50 mutations, not just the one it names.
    if (i % 50 == 49) {
      ASSERT_TRUE(t.process().running()) << "died at mutation " << i << ":\n" << t.Log();
      ASSERT_TRUE(PingOk(t.host(), t.port())) << "not serving after mutation " << i;
    }
  }
  EXPECT_EQ(server_errors, 0);
  t.ExpectServing("mutated requests");
  t.ExpectMemoryBack("mutated requests");
}

// --- TLS handshakes. ---

size_t Collect(char* data, size_t size, size_t n, void* out) {
  // Write callback for libcurl, with the target string as its user pointer. It must return the
  // number of bytes it was given, since any other count makes libcurl abort the transfer.
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// GET /ping over HTTPS with libcurl (certificate not verified: it is a
// throwaway one); the HTTP status, 0 on failure.
long HttpsPing(int port) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return 0;
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/ping";
  std::string body;
  // libcurl copies the string into the list, so the temporary may go, but the list itself must
  // live until the transfer is over and is freed after it.
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: " + kToken).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A 200 with the wrong body counts as a failure too, so callers need to compare only the one
    // number.
    if (body != kPingBody) status = 0;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return status;
}

TEST(HostileHttp1Test, StalledAndBrokenTlsHandshakesAreCutOff) {
  TestCertificate cert;
  ASSERT_TRUE(cert.ok);
  // Both schemes are enabled so that the plain port can serve the usual checks while the attack
  // goes to the TLS port.
  Target t({"--scheme=http", "--scheme=https", "--port=0", "--tls-port=0", "--read-timeout=2s",
            "--tls-certificate=" + cert.crt, "--tls-key=" + cert.key});
  int tls_port = HttpsPort(t.process());
  ASSERT_GT(tls_port, 0);
  // Shows that a proper handshake works before the attack; without it, the closed connections
  // below could just mean that TLS was not set up.
  ASSERT_EQ(HttpsPing(tls_port), 200);
  // A record header that announces 512 bytes of handshake, then 10 of them.
  const std::string partial_hello = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x00\x00\x00"s;
  std::string garbage(4096, '\x17');
  struct Case {
    const char* name;
    std::string send;
    bool stalls;  // the server must time it out rather than refuse it at once
  };
  const Case kCases[] = {
      {"silent", "", true},
      {"half a ClientHello", partial_hello, true},
      {"an application record before any handshake", garbage, false},
      {"plain HTTP on the TLS port", PingRequest(), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SocketSet conns;
    for (int i = 0; i < 200; ++i) {
      int fd = ConnectNonBlocking(tls_port);
      ASSERT_GE(fd, 0);
      if (!c.send.empty()) SendAll(fd, c.send);
      conns.Add(fd);
    }
    // Runs while the 200 broken connections are still held by the client, and its own limit of 5 s
    // applies: a server that handled handshakes one by one would not get to it in time.
    EXPECT_EQ(HttpsPing(tls_port), 200) << "not served beside broken handshakes";
    int closed = 0;
    std::vector<bool> done(conns.size(), false);
    // A stalled handshake has to wait out the read timeout of 2 s, so it gets the longer limit;
    // the others are refused on their first bytes.
    auto until = Clock::now() + milliseconds(c.stalls ? 15000 : 5000);
    while (closed < static_cast<int>(conns.size()) && Clock::now() < until) {
      for (std::size_t i = 0; i < conns.size(); ++i) {
        if (!done[i] && PeerGone(conns.fds()[i])) {
          done[i] = true;
          ++closed;
        }
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_EQ(closed, 200) << "handshakes left hanging";
    conns.CloseAll();
    t.ExpectServing(c.name);
    EXPECT_EQ(HttpsPing(tls_port), 200);
  }
  t.ExpectMemoryBack("broken TLS handshakes");
}

// --- The access token. ---

TEST(HostileHttp1Test, TheTokenNeverAppearsInAnswersOrLogs) {
  // A random part makes the token unique to this run, so finding it in an answer or a log can't be
  // a coincidence.
  const std::string secret = "hostile-secret-" + std::to_string(std::random_device{}()) + "-q7";
  const std::vector<std::string> env = CleanEnvironment({"TAVRIX30_TOKEN=" + secret});
  TestCertificate cert;
  ASSERT_TRUE(cert.ok);
  std::string answers;
  {
    Target t({"--scheme=http", "--scheme=https", "--port=0", "--tls-port=0",
              "--max-header-size=4KB", "--tls-certificate=" + cert.crt, "--tls-key=" + cert.key},
             env);
    const std::string good = "Authorization: " + secret + "\r\n";
    // Builds a request with the given Authorization value. Content-Length is added only for a body
    // that isn't empty, and extra must bring its own line ends because it goes straight into the
    // header block.
    auto with = [&](std::string_view method, std::string_view target, std::string_view auth,
                    std::string_view body = "", std::string_view extra = "") {
      std::string r = std::string(method) + " " + std::string(target) +
                      " HTTP/1.1\r\nHost: h\r\nAuthorization: " + std::string(auth) + "\r\n" +
                      std::string(extra);
      if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      return r + "\r\n" + std::string(body);
    };
    // Covers the paths on which a server might echo its input: accepted requests, near misses of
    // the token, errors in routing, body and content type, a header over the 4 KB limit and
    // requests that fail in parsing after the token was sent.
    const std::vector<std::string> kRequests = {
        with("GET", "/ping", secret),
        with("GET", "/ping", secret + "x"),
        with("GET", "/ping", "x" + secret),
        with("GET", "/ping", secret.substr(0, secret.size() - 1)),
        with("GET", "/ping", "Bearer " + secret),
        with("GET", "/matches", kToken),
        with("GET", "/matches/abc", secret),
        with("GET", "/matches/6", secret),
        with("POST", "/matches/1/action", secret, "{bad json",
             "Content-Type: application/json\r\n"),
        with("POST", "/matches/1/action", secret, kActions, "Content-Type: text/plain\r\n"),
        with("POST", "/matches/1/action", secret, R"({"actions":[{"type":"fly"}]})",
             "Content-Type: application/json\r\n"),
        with("DELETE", "/matches/1", secret),
        with("GET", "/nowhere", secret),
        with("GET", "/ping", secret, "", "X-Pad: " + std::string(8000, 'p') + "\r\n"),
        "GET /ping HTTP/1.1\r\nAuthorization: " + secret + "\r\nBroken header\r\n\r\n",
        "POST /matches/1/action HTTP/1.1\r\nAuthorization: " + secret +
            "\r\nContent-Length: -5\r\n\r\n",
    };
    for (const std::string& r : kRequests) {
      auto conn = RawConnection::Tcp(t.host(), t.port());
      ASSERT_TRUE(conn);
      conn->Send(r);
      // The wait also ends the reading on connections that the server keeps open, at a cost of up
      // to half a second for each of the 16 requests.
      answers += conn->ReadUntilClose(milliseconds(500));
    }
    // Failed handshakes on the TLS side are logged; they must not carry it
    // either.
    int tls_port = HttpsPort(t.process());
    ASSERT_GT(tls_port, 0);
    // The second entry sends the token itself in plain text to the TLS port, so a log that quoted
    // the bytes of a failed handshake would be caught.
    for (const std::string& bytes : {"\x16\x03\x01\x00\x05garbage"s, good}) {
      auto conn = RawConnection::Tcp("127.0.0.1", tls_port);
      ASSERT_TRUE(conn);
      conn->Send(bytes);
      answers += conn->ReadUntilClose(milliseconds(500));
    }
    // These two checks keep the test from passing emptily: the answers must include both a request
    // accepted with the token and one refused for a wrong token.
    EXPECT_NE(answers.find("{\"status\":\"OK\"}"), std::string::npos) << "the token was not in use";
    EXPECT_NE(answers.find("InvalidToken"), std::string::npos);
    ParsedResponse ping = Exchange(t.host(), t.port(), with("GET", "/ping", secret));
    EXPECT_EQ(ping.body, kPingBody) << "not serving after the requests around the token";
    // The log is read after the stop so that it includes what is written on shutdown, and the line
    // looked for next confirms that it reaches that far.
    t.Stop();
    std::string log = t.Log();
    EXPECT_NE(log.find("Stopped serving"), std::string::npos) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log carries the token:\n" << log;
  }
  EXPECT_EQ(answers.find(secret), std::string::npos) << "an answer carries the token:\n" << answers;
  // Nor do fatal exits or the help text.
  RunResult fatal = RunServer({"--scheme=https", "--tls-port=0"}, env);
  EXPECT_EQ(fatal.exit_code, 1);
  EXPECT_EQ((fatal.out + fatal.err).find(secret), std::string::npos);
  RunResult help = RunServer({"--help"}, env);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ((help.out + help.err).find(secret), std::string::npos);
}

}  // namespace
}  // namespace tavrix::testing::hostile
