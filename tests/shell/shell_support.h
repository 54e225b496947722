// Helpers shared by the server shell's tests: requests, temporary folders,
// test certificates made with openssl, and TLS clients run as programs.
#ifndef TAVRIX_TESTS_SHELL_SHELL_SUPPORT_H_
#define TAVRIX_TESTS_SHELL_SHELL_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace tavrix::testing {

inline const std::string kToken = TAVRIX_EXAMPLE_TOKEN;
inline const std::string kPingBody = "{\"status\":\"OK\"}\n";

// GET /ping with the example token, as raw HTTP/1.1 bytes.
inline std::string PingRequest(std::string_view extra_headers = "") {
  return "GET /ping HTTP/1.1\r\nHost: test\r\nAuthorization: " + kToken + "\r\n" +
         std::string(extra_headers) + "\r\n";
}

// A folder removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/tavrix-shell-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline RunResult Tool(const std::string& program, const std::vector<std::string>& args) {
  return Run(program, args, CleanEnvironment(), milliseconds(20000));
}

// Certificates made once per test program: an RSA 2048 and a P-256 server
// certificate, a client authority with one client certificate, and a client
// certificate from an authority the server does not know.
struct Pki {
  TempDir dir;
  std::string rsa_crt = dir.File("rsa.crt"), rsa_key = dir.File("rsa.key");
  std::string other_rsa_key = dir.File("other-rsa.key");
  std::string ec_crt = dir.File("ec.crt"), ec_key = dir.File("ec.key");
  std::string ca_crt = dir.File("ca.crt"), ca_key = dir.File("ca.key");
  std::string client_crt = dir.File("client.crt"), client_key = dir.File("client.key");
  std::string foreign_crt = dir.File("foreign.crt"), foreign_key = dir.File("foreign.key");
  bool ok = true;

  Pki() {
    const std::string o = "/usr/bin/openssl";
    auto self_signed = [&](const std::string& key_args, const std::string& key,
                           const std::string& crt, const std::string& cn) {
      std::vector<std::string> args = {"req", "-x509", "-newkey"};
      std::size_t blank = key_args.find(' ');
      if (blank == std::string::npos) {
        args.push_back(key_args);
      } else {
        args.push_back(key_args.substr(0, blank));
        args.push_back("-pkeyopt");
        args.push_back(key_args.substr(blank + 1));
      }
      for (const char* a : {"-nodes", "-days", "2", "-subj"}) args.push_back(a);
      args.push_back("/CN=" + cn);
      args.insert(args.end(), {"-keyout", key, "-out", crt});
      Check(Tool(o, args));
    };
    self_signed("rsa:2048", rsa_key, rsa_crt, "localhost");
    self_signed("ec ec_paramgen_curve:P-256", ec_key, ec_crt, "localhost");
    self_signed("ec ec_paramgen_curve:P-256", ca_key, ca_crt, "Test Client CA");
    self_signed("ec ec_paramgen_curve:P-256", foreign_key, foreign_crt, "stranger");
    Check(Tool(o, {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                   other_rsa_key}));
    const std::string csr = dir.File("client.csr");
    Check(Tool(o, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
                   "/CN=client", "-keyout", client_key, "-out", csr}));
    Check(Tool(o, {"x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial",
                   "-days", "2", "-out", client_crt}));
  }
  void Check(const RunResult& r) {
    if (r.exit_code != 0) {
      ok = false;
      ADD_FAILURE() << "openssl failed: " << r.err;
    }
  }

  static Pki& Get() {
    static Pki* pki = new Pki();
    return *pki;
  }
};

// `openssl s_client` against 127.0.0.1:port with `extra` options; standard
// input is closed, so it ends right after the handshake.
inline RunResult SClient(int port, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                   "-servername", "localhost"};
  args.insert(args.end(), extra.begin(), extra.end());
  return Tool("/usr/bin/openssl", args);
}

// The https address from the server's log.
inline int HttpsPort(const Process& p) {
  EXPECT_TRUE(p.WaitForStderr("Serving tavrix at https://"));
  EXPECT_TRUE(p.WaitForStderr("\n"));
  std::string host;
  int port = 0;
  for (int i = 0; i < 200 && port == 0; ++i) {
    std::string log = p.Stderr();
    std::size_t at = log.find("Serving tavrix at https://");
    if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
      ServerUnderTest::FindAddress(log, "https", &host, &port);
    } else {
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  return port;
}

}  // namespace tavrix::testing

#endif  // TAVRIX_TESTS_SHELL_SHELL_SUPPORT_H_
