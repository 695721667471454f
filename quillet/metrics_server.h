// Serves the metrics board as Prometheus text on GET /metrics, from the HTTP library's own thread
// (libmicrohttpd); the loop is never touched, the board is only read.
#pragma once

#include <string>
#include <string_view>

#include "quillet/metrics.h"

struct MHD_Daemon;

namespace monitor {

// Where --metrics says to listen: "PORT" (on 127.0.0.1), "ADDRESS:PORT" or "[IPv6]:PORT".
struct MetricsAddress {
  std::string host;
  int port = 0;
};
// False, with the reason, for text that names no address and port.
bool ParseMetricsAddress(std::string_view text, MetricsAddress& address, std::string& problem);

class MetricsServer {
 public:
  // Starts listening; throws FatalError naming the address and the system's reason.
  MetricsServer(const MetricsAddress& address, const MetricsBoard& board);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  int Port() const { return port_; }  // the port listened on (the one chosen for port 0)
  std::string Url() const;

 private:
  const MetricsBoard& board_;
  MHD_Daemon* daemon_ = nullptr;
  std::string shownHost_;
  int port_ = 0;

  friend struct MetricsRequest;
};

}  // namespace monitor
