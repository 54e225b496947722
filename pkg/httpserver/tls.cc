// The TLS set-up of the https server.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

#include "pkg/httpserver/internal.h"

namespace tavrix::httpserver {

namespace {

constexpr const char* kCipherSuites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Our protocols in our order of preference; the first the client offers wins.
int SelectProtocol(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                   unsigned int inlen, void*) {
  static constexpr std::string_view kOurs[] = {"http/1.1", "h2"};
  for (std::string_view ours : kOurs) {
    for (unsigned int i = 0; i < inlen;) {
      unsigned int len = in[i];
      // The client's list is length-prefixed names: 2 "h2" 8 "http/1.1" is 12 bytes, so the second
      // entry has i = 3 and 3 + 1 + 8 = 12 just fits. An entry running past the end stops the scan
      // before it is read.
      if (i + 1 + len > inlen) break;
      if (std::string_view(reinterpret_cast<const char*>(in + i + 1), len) == ours) {
        *out = in + i + 1;
        *outlen = static_cast<unsigned char>(len);
        return SSL_TLSEXT_ERR_OK;
      }
      i += 1 + len;
    }
  }
  // With no protocol in common the handshake goes on without ALPN instead of failing.
  return SSL_TLSEXT_ERR_NOACK;
}

// The text of the most recent OpenSSL error, or `fallback`.
std::string OpenSslError(const std::string& fallback) {
  // Takes the oldest entry in this thread's error queue; the clear drops the rest so they cannot
  // surface in a later, unrelated call.
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

TlsConfig::~TlsConfig() = default;

std::shared_ptr<TlsConfig> TlsConfig::New() {
  std::shared_ptr<TlsConfig> config(new TlsConfig());
  config->context_ = std::make_unique<Context>();
  SSL_CTX* c = config->context_->ssl.native_handle();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(c, kCipherSuites);
  SSL_CTX_set_options(
      c, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set1_groups_list(c, "P-256");
  SSL_CTX_set_alpn_select_cb(c, SelectProtocol, nullptr);
  SSL_CTX_set_mode(c, SSL_MODE_RELEASE_BUFFERS);
  ERR_clear_error();
  return config;
}

MaybeError TlsConfig::LoadKeyPair(const std::string& certificate_file,
                                  const std::string& key_file) {
  auto& ssl = context_->ssl;
  ErrorCode ec;
  ssl.use_certificate_chain_file(certificate_file, ec);
  if (ec) return "tls: cannot load the certificate " + certificate_file + ": " + ec.message();
  ssl.use_private_key_file(key_file, asio::ssl::context::pem, ec);
  if (ec) return "tls: cannot load the private key " + key_file + ": " + ec.message();
  if (SSL_CTX_check_private_key(ssl.native_handle()) != 1) {
    return "tls: private key does not match public key (" + OpenSslError("key values mismatch") +
           ")";
  }
  // Set only once both files have loaded and the key matches the certificate; every earlier return
  // leaves it as it was.
  has_certificate_ = true;
  return std::nullopt;
}

MaybeError TlsConfig::RequireClientCertificates(const std::string& ca_file) {
  std::ifstream in(ca_file, std::ios::binary);
  if (!in) {
    return "tls: cannot read the CA file " + ca_file + ": " +
           std::generic_category().message(errno);
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();

  SSL_CTX* c = context_->ssl.native_handle();
  X509_STORE* store = SSL_CTX_get_cert_store(c);
  STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
  int added = 0;
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  // Each block on its own, so that one damaged block does not hide the rest.
  for (std::size_t pos = pem.find(kBegin); pos != std::string::npos;
       pos = pem.find(kBegin, pos + kBegin.size())) {
    // The next search starts just past this BEGIN, not past the END, so a block that lacks its END
    // still leaves the following certificate to be tried.
    std::size_t end = pem.find(kEnd, pos);
    if (end == std::string::npos) break;
    std::string_view block(pem.data() + pos, end + kEnd.size() - pos);
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) continue;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) continue;
    if (X509_STORE_add_cert(store, cert) == 1) {
      ++added;
      if (X509_NAME* name = X509_NAME_dup(X509_get_subject_name(cert))) {
        sk_X509_NAME_push(names, name);
      }
    }
    // The store holds its own reference to an added certificate, so ours is released whether or
    // not the add succeeded.
    X509_free(cert);
  }
  ERR_clear_error();
  if (added == 0) {
    sk_X509_NAME_pop_free(names, X509_NAME_free);
    return "cannot parse CA certificate";
  }
  // The context takes ownership of the names here, so only the failure path above frees them.
  // Verification is switched on last, after at least one CA was added.
  SSL_CTX_set_client_CA_list(c, names);
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return std::nullopt;
}

}  // namespace tavrix::httpserver
