// The metrics server; see metrics_server.h.
#include "quillet/metrics_server.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

#include "common/fatal_error.h"

namespace monitor {
namespace {

// Parses the listening address, runs a libmicrohttpd daemon on it and answers each request from
// the metrics board. The constructor resolves the host and starts the daemon with the board's
// address as context; the library's thread then calls HandleRequest, which passes the request to
// Answer. The board is the only state shared with the publishing loop, and it must outlive the
// server.
constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::string_view kMetricsPath = "/metrics";
constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";
constexpr int kMaxPort = 65535;
// Scrapes come from one or a few servers; more at once are refused rather than queued.
constexpr unsigned kConnectionLimit = 16;
constexpr unsigned kConnectionTimeoutSeconds = 10;

// The whole text must be the number: "9100x" stops early and fails, "-1" and "70000" fail the
// range. Port 0 passes and lets the system choose.
bool ParsePort(std::string_view text, int& port) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() && port >= 0 &&
         port <= kMaxPort;
}

// A GET and a HEAD get the same response object; the library leaves the body out for HEAD.
MHD_Result Answer(const MetricsBoard& board, MHD_Connection* connection, const char* url,
                  const char* method) {
  const std::string_view verb(method);
  const bool wanted = std::string_view(url) == kMetricsPath;
  if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response);
    // The queue holds its own reference to the response, so this gives up only ours; without it
    // each request would leak one.
    MHD_destroy_response(response);
    return queued;
  }
  std::string body = wanted ? MetricsText(board.Read()) : std::string("Not found: try /metrics\n");
  // The library may send after this function has returned and body is gone, hence the copy.
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kContentType);
  const MHD_Result queued =
      MHD_queue_response(connection, wanted ? MHD_HTTP_OK : MHD_HTTP_NOT_FOUND, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result HandleRequest(void* context, MHD_Connection* connection, const char* url,
                         const char* method, const char* /*version*/, const char* /*upload*/,
                         size_t* uploadSize, void** /*state*/) {
  // A request body is not wanted; it is read and dropped, then the request answered.
  if (*uploadSize != 0) {
    *uploadSize = 0;
    return MHD_YES;
  }
  // context is the board pointer given to MHD_start_daemon, which takes it without const; it is
  // only read here.
  return Answer(*static_cast<const MetricsBoard*>(context), connection, url, method);
}

}  // namespace

bool ParseMetricsAddress(std::string_view text, MetricsAddress& address, std::string& problem) {
  MetricsAddress parsed;
  std::string_view portText = text;
  parsed.host = std::string(kLoopback);
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      problem = "'" + std::string(text) + "' is no [ADDRESS]:PORT";
      return false;
    }
    parsed.host = std::string(text.substr(1, close - 1));
    portText = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    // More than one colon outside brackets is ambiguous: "::1:9100" could be a whole address or an
    // address with a port.
    if (text.find(':') != colon) {
      problem = "'" + std::string(text) + "': an IPv6 address goes in brackets, [ADDRESS]:PORT";
      return false;
    }
    parsed.host = std::string(text.substr(0, colon));
    portText = text.substr(colon + 1);
  }
  if (parsed.host.empty() || !ParsePort(portText, parsed.port)) {
    problem = "'" + std::string(text) + "' is no PORT or ADDRESS:PORT (a port is 0..65535)";
    return false;
  }
  address = parsed;
  return true;
}

MetricsServer::MetricsServer(const MetricsAddress& address, const MetricsBoard& board)
    : board_(board), shownHost_(address.host) {
  const std::string where = address.host + ":" + std::to_string(address.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  const int lookup = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
  if (lookup != 0) {
    throw FatalError(message::kDeviceUnavailable,
                     "--metrics " + where + ": " + gai_strerror(lookup));
  }
  sockaddr_storage socketAddress{};
  // Only the first address found is used. It and its family are copied out before the list is
  // freed.
  std::memcpy(&socketAddress, found->ai_addr, found->ai_addrlen);
  const bool ipv6 = found->ai_family == AF_INET6;
  ::freeaddrinfo(found);

  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
  // The flag must agree with the family of the socket address handed over below.
  if (ipv6) flags |= MHD_USE_IPv6;
  // The port goes in the socket address; MHD's own port argument is then ignored.
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &HandleRequest, const_cast<MetricsBoard*>(&board_),
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&socketAddress),
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT,
      kConnectionTimeoutSeconds, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    // Taken at once, before building the message can change errno.
    const int error = errno;
    // Throwing from the constructor means the destructor does not run; no daemon exists at this
    // point, so none is left behind.
    throw FatalError(
        message::kDeviceUnavailable,
        "--metrics " + where + ": " + (error != 0 ? std::strerror(error) : "cannot listen there"));
  }
  // For port 0 the daemon is asked which port it was bound to; the requested one is the fallback
  // when it cannot say.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : address.port;
}

MetricsServer::~MetricsServer() {
  // Stopping waits for the library's thread to end, so no request reads the board after this
  // returns.
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

std::string MetricsServer::Url() const {
  const bool ipv6 = shownHost_.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + shownHost_ + "]" : shownHost_) + ":" + std::to_string(port_) +
         std::string(kMetricsPath);
}

}  // namespace monitor
