// HTTPS: protocol versions, cipher suites, the key-exchange group, ALPN,
// HTTP/2 and client certificates, checked with real clients.
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "tests/shell/shell_support.h"

namespace tavrix::testing {
namespace {

// An https server with the given certificate and further options.
struct TlsServer {
  std::unique_ptr<Process> process;
  int port = 0;

  // Returns only after HttpsPort has found the https line in the log, so a client can connect at
  // once. `port` stays 0 if the line never comes, and HttpsPort then records a failure.
  TlsServer(const std::string& crt, const std::string& key,
            const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--scheme=https", "--tls-certificate=" + crt,
                                     "--tls-key=" + key};
    // Further options follow the three fixed ones, for instance `--tls-ca` to ask clients for a
    // certificate.
    args.insert(args.end(), extra.begin(), extra.end());
    process = Process::Start(ServerPath(), args, CleanEnvironment());
    port = HttpsPort(*process);
  }
  std::string Url(std::string_view path = "/ping") const {
    return "https://127.0.0.1:" + std::to_string(port) + std::string(path);
  }
};

// Each case runs s_client with options that narrow what the client offers, then reads from its
// report whether the handshake came about and what was agreed.
TEST(TlsTest, VersionsSuitesAndGroups) {
  Pki& pki = Pki::Get();
  ASSERT_TRUE(pki.ok);
  TlsServer rsa(pki.rsa_crt, pki.rsa_key);
  TlsServer ec(pki.ec_crt, pki.ec_key);
  struct Case {
    const char* name;
    // Points to one of the two servers above, which outlive the table.
    const TlsServer* server;
    std::vector<std::string> options;
    bool ok;
    std::vector<std::string> want;  // lines of s_client's report
  };
  // The client offers only what a case names, so a refusal is due to that one thing. SECLEVEL=0 is
  // there because newer OpenSSL clients would otherwise decline TLS 1.1 themselves. In the order
  // case the client lists AES-256 last and still gets it. In the retry case the client prefers
  // X25519, and the server has to ask it again for a P-256 share.
  const Case kCases[] = {
      {"TLS 1.1 is refused", &rsa, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false, {}},
      {"a CBC suite is refused", &rsa, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false, {}},
      {"a suite without ECDHE is refused",
       &rsa,
       {"-tls1_2", "-cipher", "AES128-GCM-SHA256"},
       false,
       {}},
      {"X25519 alone is refused (1.2)", &rsa, {"-tls1_2", "-groups", "X25519"}, false, {}},
      {"X25519 alone is refused (1.3)", &rsa, {"-tls1_3", "-groups", "X25519"}, false, {}},
      {"the server's order decides",
       &rsa,
       {"-tls1_2", "-cipher",
        "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384"},
       true,
       {"Cipher is ECDHE-RSA-AES256-GCM-SHA384", "Server Temp Key: ECDH, prime256v1"}},
      {"an ECDSA certificate gets the ECDSA suite",
       &ec,
       {"-tls1_2"},
       true,
       {"Cipher is ECDHE-ECDSA-AES256-GCM-SHA384"}},
      {"the second suite of the list",
       &rsa,
       {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"},
       true,
       {"Cipher is ECDHE-RSA-AES128-GCM-SHA256"}},
      {"TLS 1.3 with P-256 after a retry",
       &rsa,
       {"-tls1_3", "-groups", "X25519:P-256"},
       true,
       {"New, TLSv1.3, Cipher is TLS_AES_256_GCM_SHA384", "Server Temp Key: ECDH, prime256v1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunResult r = SClient(c.server->port, c.options);
    // After a failed handshake s_client reports the cipher as (NONE). Looking for "New, " as well
    // keeps a run without any report, such as a failed connect, from passing as a handshake.
    const bool handshake_done = r.out.find("Cipher is (NONE)") == std::string::npos &&
                                r.out.find("New, ") != std::string::npos;
    EXPECT_EQ(handshake_done, c.ok) << r.out << r.err;
    // Refused cases have an empty list, so nothing more is checked for them.
    for (const std::string& line : c.want) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
  }
  // Refused handshakes are logged, and the server goes on.
  EXPECT_NE(rsa.process->Stderr().find("TLS handshake with 127.0.0.1:"), std::string::npos)
      << rsa.process->Stderr();
  // The certificate is self-signed, hence `-k`.
  RunResult after = Tool("/usr/bin/curl", {"-sk", "-H", "Authorization: " + kToken, rsa.Url()});
  EXPECT_EQ(after.out, kPingBody);
}

TEST(TlsTest, AlpnPrefersHttp11) {
  Pki& pki = Pki::Get();
  ASSERT_TRUE(pki.ok);
  TlsServer s(pki.rsa_crt, pki.rsa_key);
  struct Case {
    const char* offer;
    const char* want;
  };
  // Either order of the client's offer gives http/1.1, and h2 is chosen only when it stands alone.
  // A protocol the server does not know leaves the handshake intact without ALPN.
  const Case kCases[] = {
      {"h2,http/1.1", "ALPN protocol: http/1.1"},
      {"http/1.1,h2", "ALPN protocol: http/1.1"},
      {"h2", "ALPN protocol: h2"},
      {"spdy/3", "No ALPN negotiated"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.offer);
    RunResult r = SClient(s.port, {"-alpn", c.offer});
    EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out;
  }
  // curl offers both and so talks HTTP/1.1.
  RunResult curl = Tool(
      "/usr/bin/curl", {"-sk", "-w", "%{http_version}", "-H", "Authorization: " + kToken, s.Url()});
  // curl writes the `-w` text right after the body, so the version follows the body's line end.
  EXPECT_EQ(curl.out, kPingBody + "1.1");
}

TEST(TlsTest, Http2RequestsGoThroughTheSamePipeline) {
  Pki& pki = Pki::Get();
  ASSERT_TRUE(pki.ok);
  // The small header limit is for the 431 case below, whose 8000-byte field is far beyond 2KB.
  TlsServer s(pki.rsa_crt, pki.rsa_key, {"--max-header-size=2KB"});
  RunResult ok = Tool("/usr/bin/nghttp", {"-v", "-H", "authorization: " + kToken, s.Url()});
  EXPECT_NE(ok.out.find(":status: 200"), std::string::npos) << ok.out << ok.err;
  EXPECT_NE(ok.out.find("content-type: application/json"), std::string::npos) << ok.out;
  // kPingBody is 16 bytes long, counting its line end.
  EXPECT_NE(ok.out.find("content-length: 16"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find(kPingBody), std::string::npos) << ok.out;

  // No token is sent, yet the answer is 404: an unknown path is reported as such without
  // authorization.
  RunResult missing = Tool("/usr/bin/nghttp", {"-v", s.Url("/no/such/path")});
  EXPECT_NE(missing.out.find(":status: 404"), std::string::npos) << missing.out;

  RunResult big = Tool("/usr/bin/nghttp", {"-v", "-H", "x-filler: " + std::string(8000, 'a'), "-H",
                                           "authorization: " + kToken, s.Url()});
  EXPECT_NE(big.out.find(":status: 431"), std::string::npos) << big.out << big.err;

  // Several streams on one connection.
  RunResult many = Tool("/usr/bin/nghttp", {"-H", "authorization: " + kToken, s.Url("/ping?a"),
                                            s.Url("/ping?b"), s.Url("/ping?c")});
  // Without `-v` nghttp prints only the bodies. They are identical, so the order in which the
  // streams finish does not matter.
  EXPECT_EQ(many.out, kPingBody + kPingBody + kPingBody) << many.err;
}

TEST(TlsTest, ClientCertificatesWithCaFile) {
  Pki& pki = Pki::Get();
  ASSERT_TRUE(pki.ok);
  // Naming a CA file is what makes the server demand a client certificate.
  TlsServer s(pki.rsa_crt, pki.rsa_key, {"--tls-ca=" + pki.ca_crt});
  const std::vector<std::string> base = {"-sk", "-H", "Authorization: " + kToken};
  struct Case {
    const char* name;
    std::vector<std::string> cert;
    bool served;
  };
  const Case kCases[] = {
      {"no certificate", {}, false},
      {"a certificate of another authority",
       {"--cert", pki.foreign_crt, "--key", pki.foreign_key},
       false},
      {"a certificate of the authority", {"--cert", pki.client_crt, "--key", pki.client_key}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = base;
    args.insert(args.end(), c.cert.begin(), c.cert.end());
    args.push_back(s.Url());
    RunResult r = Tool("/usr/bin/curl", args);
    // Exit status and body are judged together. In TLS 1.3 a client can finish its side of the
    // handshake before the server has judged the certificate, so a refusal may show only when no
    // response arrives.
    EXPECT_EQ(r.exit_code == 0 && r.out == kPingBody, c.served) << r.out << r.err;
  }
  EXPECT_NE(s.process->Stderr().find("TLS handshake with "), std::string::npos);
  // Two refused clients must not bring the server down.
  EXPECT_TRUE(s.process->running());
}

TEST(TlsTest, NoClientCertificateIsAskedForWithoutCaFile) {
  Pki& pki = Pki::Get();
  ASSERT_TRUE(pki.ok);
  TlsServer s(pki.rsa_crt, pki.rsa_key);
  RunResult r = SClient(s.port, {"-tls1_2"});
  // s_client prints this line when the server sent no list of accepted authorities.
  EXPECT_NE(r.out.find("No client certificate CA names sent"), std::string::npos) << r.out;
}

// A bare HTTP/2 client over TLS that writes frames by hand, so that a test
// can hold a stream open for as long as it likes.
class RawH2 {
 public:
  struct Frame {
    uint8_t type = 0xff;  // 0xff: none (closed or timed out)
    uint8_t flags = 0;
    uint32_t stream = 0;
    std::string payload;
  };

  // Connects to the loopback address, completes TLS and opens the HTTP/2 connection. Each early
  // return leaves `ok_` false, so a caller must check ok() before exchanging frames.
  explicit RawH2(int port) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    // ALPN lists are sent as a length byte followed by the name, here 2 and "h2".
    static const unsigned char kAlpn[] = {2, 'h', '2'};
    SSL_CTX_set_alpn_protos(ctx_, kAlpn, sizeof kAlpn);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Limits each wait for data to five seconds. A silent server then makes SSL_read fail, and
    // Next() reports type 0xff instead of hanging.
    timeval tv = {5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) return;
    const unsigned char* proto = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(ssl_, &proto, &len);
    // The selected name is not zero-terminated, so its length is compared first.
    ok_ = len == 2 && std::memcmp(proto, "h2", 2) == 0;
    // HTTP/2 demands this fixed preface from the client, followed directly by a SETTINGS frame,
    // which may be empty.
    Send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    SendFrame(4, 0, 0, "");  // SETTINGS
  }
  ~RawH2() {
    // SSL_set_fd does not hand over ownership of the socket, so SSL_free leaves it open and it is
    // closed separately.
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  bool ok() const { return ok_; }

  void SendFrame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload) {
    std::string f;
    const std::size_t n = payload.size();
    // The frame header is nine bytes: a 24-bit length, type, flags and a 32-bit stream number,
    // high byte first. A 14-byte payload gives the length bytes 0, 0, 14.
    f.push_back(static_cast<char>(n >> 16));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
    f.push_back(static_cast<char>(type));
    f.push_back(static_cast<char>(flags));
    for (int shift : {24, 16, 8, 0}) f.push_back(static_cast<char>((stream >> shift) & 0x7f));
    f.append(payload);
    Send(f);
  }

  // HEADERS with every field as a literal without indexing (short names
  // and values only).
  void SendHeaders(uint32_t stream, const std::vector<std::pair<std::string, std::string>>& h,
                   bool end_stream) {
    std::string block;
    for (const auto& [name, value] : h) {
      // A zero byte announces a literal field whose name is spelled out too.
      block.push_back('\0');
      // The length shares its byte with the Huffman flag and has seven bits, of which the all-ones
      // value means that more bytes follow. Names and values must therefore stay below 127 bytes.
      block.push_back(static_cast<char>(name.size()));
      block.append(name);
      block.push_back(static_cast<char>(value.size()));
      block.append(value);
    }
    // 0x4 is END_HEADERS: the block always fits one frame, with no continuation. 0x1 is
    // END_STREAM, left out when a body is to follow.
    SendFrame(1, static_cast<uint8_t>(0x4 | (end_stream ? 0x1 : 0)), stream, block);
  }

  // The next frame; SETTINGS are acknowledged on the way.
  Frame Next() {
    for (;;) {
      Frame f;
      std::string head;
      // `f` is still untouched here, so its type is 0xff, the mark for no frame.
      if (!Read(9, &head)) return f;
      // The casts keep bytes of 0x80 and above from being sign-extended where char is signed.
      std::size_t n = (static_cast<uint8_t>(head[0]) << 16) | (static_cast<uint8_t>(head[1]) << 8) |
                      static_cast<uint8_t>(head[2]);
      f.type = static_cast<uint8_t>(head[3]);
      f.flags = static_cast<uint8_t>(head[4]);
      for (int i = 5; i < 9; ++i) f.stream = (f.stream << 8) | static_cast<uint8_t>(head[i]);
      // The top bit is reserved and not part of the stream number.
      f.stream &= 0x7fffffff;
      // A fresh Frame is returned because `f` already carries the type of the frame that was cut
      // short.
      if (!Read(n, &f.payload)) return Frame();
      // Type 4 is SETTINGS and flag 1 its ACK. Only the server's own settings are answered; its
      // acknowledgement of ours goes to the caller like any other frame.
      if (f.type == 4 && (f.flags & 1) == 0) {
        SendFrame(4, 1, 0, "");
        continue;
      }
      return f;
    }
  }

 private:
  void Send(std::string_view bytes) {
    // Does nothing if the connection failed before the TLS object was made.
    if (ssl_ != nullptr) SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
  }
  // Fills `out` with exactly `n` bytes, since SSL_read may deliver fewer at a time. A length of 0,
  // as in an empty frame, succeeds without reading. End of stream, timeout and error all give
  // false.
  bool Read(std::size_t n, std::string* out) {
    out->resize(n);
    std::size_t got = 0;
    while (got < n) {
      int r = SSL_read(ssl_, out->data() + got, static_cast<int>(n - got));
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ok_ = false;
};

// The HTTP/2 counterpart of a slow request within the deadline: the request is held open without
// its body, the server is told to stop, and the body is sent only after GOAWAY has arrived.
TEST(TlsTest, Http2StopSendsGoawayAndLetsTheOpenStreamFinish) {
  Pki& pki = Pki::Get();
  ASSERT_TRUE(pki.ok);
  TlsServer s(pki.rsa_crt, pki.rsa_key, {"--graceful-timeout=20s"});
  RawH2 c(s.port);
  ASSERT_TRUE(c.ok());
  const std::string body = R"({"actions":[]})";
  // Clients use odd stream numbers, so 1 is the first. The fields starting with a colon must come
  // before the ordinary ones.
  c.SendHeaders(1,
                {{":method", "POST"},
                 {":scheme", "https"},
                 {":path", "/matches/1/action"},
                 {":authority", "localhost"},
                 {"authorization", kToken},
                 {"content-type", "application/json"},
                 {"content-length", std::to_string(body.size())}},
                /*end_stream=*/false);
  // The server must have seen the stream before the signal, or GOAWAY would not name it.
  std::this_thread::sleep_for(milliseconds(200));
  s.process->Signal(SIGINT);

  RawH2::Frame f;
  do {
    // Skips what may come before GOAWAY, type 7, such as the acknowledgement of our settings.
    f = c.Next();
  } while (f.type != 7 && f.type != 0xff);
  ASSERT_EQ(f.type, 7) << "no GOAWAY";
  ASSERT_EQ(f.payload.size(), 8u);
  // Naming stream 1 as the last one is the server's promise to still process it. The explicit
  // length is needed because the literal contains zero bytes.
  EXPECT_EQ(f.payload.substr(0, 4), std::string("\0\0\0\1", 4)) << "last stream id";
  // Error code 0 means an orderly stop.
  EXPECT_EQ(f.payload.substr(4, 4), std::string(4, '\0')) << "error code";

  c.SendFrame(0, 1, 1, body);  // DATA, END_STREAM
  bool headers = false;
  std::string data;
  for (f = c.Next(); f.type != 0xff; f = c.Next()) {
    // Frames for the connection as a whole carry stream 0 and say nothing about the answer.
    if (f.stream != 1) continue;
    if (f.type == 1) headers = true;
    if (f.type == 0) data += f.payload;
    // END_STREAM has the same bit on HEADERS and DATA, so the answer may end with either.
    if ((f.flags & 1) != 0) break;
  }
  EXPECT_TRUE(headers);
  EXPECT_EQ(data.substr(0, 1), "{") << data;
  EXPECT_EQ(c.Next().type, 0xff) << "connection still open";
  EXPECT_EQ(s.process->Wait(), 0);
  EXPECT_EQ(s.process->Stderr().find("HTTP server Shutdown"), std::string::npos)
      << s.process->Stderr();
}

}  // namespace
}  // namespace tavrix::testing
