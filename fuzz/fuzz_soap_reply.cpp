// The SOAP client's reply reading: each input is the whole reply of a router, written by a
// loopback server thread (127.0.0.1 only) on every connection, after which it closes. The client
// asks for the external address and lists the mappings; as every index gets the same reply, a
// listing reads at most one entry before the repeat ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "router/soap_client.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void fail(const char* what) {
  perror(what);
  abort();
}

std::mutex g_reply_mutex;
std::string g_reply;  // what the server writes on its next connections

void serve(int listener) {
  for (;;) {
    const int s = accept(listener, nullptr, nullptr);
    if (s < 0) continue;
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(g_reply_mutex);
      reply = g_reply;
    }
    size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t n = send(s, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(s, SHUT_WR);
    // Read the request until the client closes, so that closing here sends no reset that could
    // discard the reply before the client has read it. Bounded by the receive time-out.
    timeval limit{2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char sink[4096];
    while (recv(s, sink, sizeof sink, 0) > 0) {
    }
    // Closed with a reset: a million connections must not leave a million ports waiting out
    // TIME_WAIT, or the client's connects would start to fail.
    const linger abort_on_close{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    close(s);
  }
}

uint16_t server_port() {
  static const uint16_t port = [] {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
    if (listen(listener, 16) != 0) fail("listen");
    socklen_t length = sizeof address;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fail("getsockname");
    }
    std::thread(serve, listener).detach();
    return ntohs(address.sin_port);
  }();
  return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint16_t port = server_port();
  const std::string reply(reinterpret_cast<const char*>(data), size);
  {
    std::lock_guard<std::mutex> lock(g_reply_mutex);
    g_reply = reply;
  }
  // What the client reads: each poll's bytes up to their first zero byte, so a reply with a zero
  // byte in it is taken as "200 OK" only when that text comes before it.
  const bool says_ok = std::string(reply.c_str()).find("200 OK") != std::string::npos;

  UpnpSoapClient client;
  client.connect_attempts = 1;
  client.service_type = "urn:schemas-upnp-org:service:WANIPConnection:2";
  client.control_url = "http://127.0.0.1:" + std::to_string(port) + "/ctl/IPConn";
  client.control_url_text = client.control_url;

  char address[kExternalAddressCapacity];
  memset(address, 'x', sizeof address);
  if (client.get_external_ip_address(address)) {
    check(client.state == SOAP_STATE_READ);
    check(memchr(address, '\0', sizeof address) != nullptr);
  } else {
    check(client.state == SOAP_STATE_FAILED);
    check(address[0] == 'x');  // untouched
  }

  // Only a failed connect fails a listing whose URL splits: a machine out of ports, not a
  // finding about the reply.
  if (!client.get_port_mappings()) {
    check(client.last_error.rfind("Fail to connect", 0) == 0);
    return 0;
  }
  check(client.sock == -1);
  check(client.entries.size() <= 1);
  check(client.entries.size() == client.display_lines.size() ||
        client.entries.size() + 1 == client.display_lines.size());
  if (!client.entries.empty()) check(says_ok);
  return 0;
}
