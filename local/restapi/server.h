// The `Server` record: every setting of the server shell, its listeners, the
// handler it serves and the state of the orderly stop.
//
// One instance exists per process. The option fields are written by the
// command-line parser before `Serve` starts and only read afterwards.
#ifndef TAVRIX_LOCAL_RESTAPI_SERVER_H_
#define TAVRIX_LOCAL_RESTAPI_SERVER_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::restapi {

// A signed count of nanoseconds, as durations on the command line are read.
using Duration = std::chrono::nanoseconds;

class Server {
 public:
  // --- Options, in the order the help text lists them. ---
  std::vector<std::string> EnabledListeners;  // empty: the default schemes
  Duration CleanupTimeout{0};
  Duration GracefulTimeout{0};
  int64_t MaxHeaderSize = 0;  // bytes of request line plus headers
  std::string SocketPath;

  std::string Host;
  int64_t Port = 0;
  int64_t ListenLimit = 0;
  Duration KeepAlive{0};
  Duration ReadTimeout{0};
  Duration WriteTimeout{0};

  std::string TLSHost;
  int64_t TLSPort = 0;
  std::string TLSCertificate;
  std::string TLSCertificateKey;
  std::string TLSCACertificate;
  int64_t TLSListenLimit = 0;
  Duration TLSKeepAlive{0};
  Duration TLSReadTimeout{0};
  Duration TLSWriteTimeout{0};
};

}  // namespace tavrix::restapi

#endif  // TAVRIX_LOCAL_RESTAPI_SERVER_H_
