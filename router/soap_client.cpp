#include "router/soap_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "net/trace.h"
#include "platform/winsock.h"
#include "router/soap_exchange.h"
#include "router/soap_request.h"

UpnpSoapClient g_soap_client;

namespace {

// Runs after g_soap_client is constructed (same file, defined later), so the exit handler it
// registers runs before the object's own destructor.
struct SoapClientInit {
  SoapClientInit() { init_soap_client(); }
} g_soap_client_init;

constexpr int kAddPolls = 30;
constexpr int kDeletePolls = 10;

// Frees a member's storage, not only its contents.
template <typename T>
void release(T& member) {
  T().swap(member);
}

}  // namespace

void init_soap_client() {
  g_soap_client = UpnpSoapClient();
  std::atexit(destroy_soap_client);
}

void destroy_soap_client() {
  release(g_soap_client.control_url);
  release(g_soap_client.control_url_text);
  release(g_soap_client.service_type);
  release(g_soap_client.last_error);
  release(g_soap_client.entries);
  release(g_soap_client.display_lines);
  release(g_soap_client.mapping_info);
}

void UpnpSoapClient::fail_to_split() {
  state = SOAP_STATE_FAILED;
  last_error = "Fail to parseURl: " + control_url_text + "\n";
}

void UpnpSoapClient::close_connection() {
  if (sock != INVALID_SOCKET) closesocket(sock);
  sock = INVALID_SOCKET;
}

bool UpnpSoapClient::tcp_connect(const std::string& ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = inet_addr(ip.c_str());  // no look-up: a host name never connects

  int s = INVALID_SOCKET;
  for (int attempt = 1; attempt <= connect_attempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // After a failed connect a socket's state is unspecified (POSIX says to close it and make a
    // new one), so each attempt gets a socket of its own.
    if (s != INVALID_SOCKET) closesocket(s);
    s = socket(AF_INET, SOCK_STREAM, 0);
    // Room for more than a whole poll's worth of reply: a router that writes faster than the
    // polls read then fills a whole buffer, which ends the pause (soap_exchange.h), instead of
    // waiting for a window the client would only open with its next poll.
    const int receive_room = 4 * kSoapReceiveBytes;
    if (s != INVALID_SOCKET) {
      (void)setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_room, sizeof receive_room);
    }
    if (s != INVALID_SOCKET &&
        connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      sock = s;
      state = SOAP_STATE_CONNECTED;
      return true;
    }
  }
  if (s != INVALID_SOCKET) closesocket(s);
  state = SOAP_STATE_FAILED;
  last_error = "Fail to connect to " + ip + ":" + std::to_string(port) + " (using TCP)\n";
  return false;
}

UpnpSoapClient::SoapCall UpnpSoapClient::exchange_action(
    const char* action, const std::string& arguments, int polls, const char* request_trace,
    const std::function<void(std::string reply)>& on_reply, ControlTarget* target) {
  ControlTarget parts;
  ControlTarget& split = target != nullptr ? *target : parts;
  if (!parseUrl(control_url, split.host, split.port, split.path)) {
    fail_to_split();
    return SoapCall::kNotSplit;
  }
  if (!tcp_connect(split.host, split.port)) return SoapCall::kNotConnected;
  const std::string http_request =
      soap_http_request(action, service_type, arguments, split.host, split.port, split.path);
  if (request_trace != nullptr) log_trace(request_trace, http_request.c_str());
  on_reply(soap_exchange(sock, http_request, polls));
  close_connection();
  return SoapCall::kExchanged;
}

bool UpnpSoapClient::add_port_mapping(const std::string& description,
                                      const std::string& internal_client, uint16_t external_port,
                                      uint16_t internal_port, const std::string& protocol) {
  std::string response;
  const SoapCall call = exchange_action(
      "AddPortMapping",
      soap_add_arguments(external_port, protocol, internal_port, internal_client, description),
      kAddPolls, "add port forwarding buffer is %s\n", [&response](std::string reply) {
        response = std::move(reply);
        log_trace("add port forwarding resp buffer is %s\n", response.c_str());
      });
  if (call == SoapCall::kNotSplit) {
    log_trace("add port forwarding error 1\n");
    return false;
  }
  if (call == SoapCall::kNotConnected) {
    log_trace("add port forwarding error 2\n");
    return false;
  }
  if (response.find("200 OK") == std::string::npos) {
    state = SOAP_STATE_FAILED;
    last_error = "Fail to add port mapping (" + description + "/" + protocol + ")\n";
    return false;
  }
  state = SOAP_STATE_DONE;
  return true;
}

bool UpnpSoapClient::delete_port_mapping(uint16_t external_port, const std::string& protocol) {
  std::string response;
  const SoapCall call =
      exchange_action("DeletePortMapping", soap_delete_arguments(external_port, protocol),
                      kDeletePolls, nullptr, [&response](std::string reply) {
                        response = std::move(reply);
                        log_trace("delet response is %s\n", response.c_str());
                      });
  if (call != SoapCall::kExchanged) return false;
  if (response.find("200 OK") == std::string::npos) {
    state = SOAP_STATE_FAILED;
    last_error =
        "Fail to del port mapping (" + protocol + "/" + std::to_string(external_port) + ")\n";
    return false;
  }
  state = SOAP_STATE_DONE;
  return true;
}
