#include "online/relay_thread.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "net/sockets.h"
#include "online/relay_frames.h"
#include "online/relay_reply.h"
#include "online/relay_settings.h"
#include "online/webadmin_thread.h"

std::atomic<int> g_relay_stop{0};
std::atomic<int> g_relay_started{0};
std::atomic<int> g_relay_connected{0};

namespace {

constexpr int kBuffCapacity = 10240;
constexpr int kReplySeconds = 30;
constexpr int32_t kSelectUs = 1000000;
constexpr int32_t kLineByteUs = 5000000;
constexpr int kHeartbeatCycles = 5;
constexpr int kRetryMs = 2000;
constexpr int kDataLinkRetryMs = 1;
constexpr int kEndingMs = 5000;
constexpr int kAddressCapacity = 100;

// Copies at most capacity - 1 characters of text and a terminator: the settings are cut to the
// widths of the login record.
void copy_text(char* out, size_t capacity, const char* text) {
  const size_t length = strnlen(text, capacity - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool stop_requested() {
  return g_relay_stop.load() != 0;
}

// The connect address: a server text that begins with a letter is looked up once and its first
// IPv4 address used; otherwise, or when the look-up fails, the text itself.
void resolve_server(char (&connect_address)[kAddressCapacity]) {
  copy_text(connect_address, kAddressCapacity, g_relay_server);
  const char first = g_relay_server[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(g_relay_server, nullptr, &hints, &found) != 0 || found == nullptr) return;
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  char dotted[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted) != nullptr) {
    copy_text(connect_address, kAddressCapacity, dotted);
  }
  freeaddrinfo(found);
}

void close_socket(int* s) {
  if (*s != -1) sock_close(*s);
  *s = -1;
}

class RelayClient {
 public:
  int run() {
    resolve_server(connect_address_);
    buff_ = std::make_unique<char[]>(kBuffCapacity + 1);
    bool connecting = true;
    while (!ended_) {
      if (connecting) {
        connect_and_register();
        connecting = false;
      } else {
        connecting = cycle_until_link_lost();
      }
    }
    sleep_ms(kEndingMs);
    close_socket(&control_);
    g_relay_stop = 0;
    g_relay_connected = 0;
    return 0;
  }

 private:
  // Connecting: attempts every 2000 ms until the control link is registered or a stop is asked.
  void connect_and_register() {
    g_relay_connected = 0;
    cycle_ = 0;
    for (;;) {
      if (stop_requested()) {
        ended_ = true;
        return;
      }
      if (attempt_registration()) break;
      close_socket(&control_);
      sleep_ms(kRetryMs);
    }
    sock_set_blocking(control_, 0);
    cycle_ = 0;
    g_relay_connected = 1;
  }

  bool attempt_registration() {
    if (sock_create_tcp(&control_) != 0) return false;
    if (sock_connect(control_, connect_address_, kRelayServerPort) != 0) return false;
    // The reply's 30 s limit per receive holds only on a non-blocking socket: a server that
    // accepts and then stays silent must cost a retry, not the thread.
    sock_set_blocking(control_, 0);
    trans_.sock = control_;
    copy_text(trans_.host, sizeof trans_.host, g_relay_server);

    std::memset(&link_req_, 0, sizeof link_req_);
    copy_text(link_req_.user_id, sizeof link_req_.user_id, g_relay_user_id);
    copy_text(link_req_.password, sizeof link_req_.password, g_relay_password);
    link_req_.extra2[0] = '\0';
    std::strcpy(link_req_.extra3, "0");
    link_req_.timestamp = static_cast<int32_t>(std::time(nullptr));

    if (relay_send_link_request(&trans_, &link_req_, RELAY_CONTROL_LINK) != 0) return false;
    std::memset(buff_.get(), 0, kBuffCapacity + 1);
    int read_len = 0;
    int resp_code = 0;
    if (relay_read_status(control_, buff_.get(), kBuffCapacity, &read_len, &resp_code,
                          kReplySeconds) != 0) {
      return false;
    }
    return resp_code == 200;
  }

  // Cycles while the control link is registered. true: connect again; false: ended.
  bool cycle_until_link_lost() {
    for (;;) {
      trans_.sock = control_;
      if (stop_requested()) {
        ended_ = true;
        return false;
      }
      if (cycle_ == kHeartbeatCycles) {
        const int sent = relay_send_heartbeat(&trans_);
        if (sent != 0 && sent != SOCK_TIMED_OUT) {
          drop_control_link();
          return true;
        }
        cycle_ = 0;
      }
      const int ready = sock_wait(control_, 1, kSelectUs);
      if (ready == -1) {
        drop_control_link();
        ended_ = true;
        return false;
      }
      ++cycle_;
      if (ready != 0) continue;

      std::memset(buff_.get(), 0, kBuffCapacity + 1);
      int stored = 0;
      const int read = sock_read_line(control_, buff_.get(), kBuffCapacity, &stored, kLineByteUs);
      if (read != 0 && read != SOCK_TIMED_OUT) {
        drop_control_link();
        sleep_ms(kRetryMs);
        return true;
      }
      if (stored == 0) continue;
      // A time-out after part of a line: what came is examined like a whole line.
      if (std::strstr(buff_.get(), "gw-tunnel:data link request") != nullptr) {
        open_data_link(RELAY_DATA_LINK);
      } else if (std::strstr(buff_.get(), "gw-tunnel:media data link request") != nullptr) {
        open_data_link(RELAY_MEDIA_LINK);
      }
    }
  }

  // Gives up the registered control link (a failed heartbeat, readiness wait or line read): the
  // state reads "not connected" before the server can see the link go, and from then on until
  // a new registration holds, through the 2 s before a retry or the 5 s before the thread ends.
  void drop_control_link() {
    g_relay_connected = 0;
    close_socket(&control_);
  }

  // Registers a new connection as a data link with the control link's login record and hands
  // it to a web administration thread. A link that cannot be served is dropped.
  void open_data_link(int type) {
    int reserve_socket = -1;
    if (sock_create_tcp(&reserve_socket) != 0) return;
    trans_.sock = reserve_socket;
    if (sock_connect(reserve_socket, connect_address_, kRelayServerPort) != 0 ||
        relay_send_link_request(&trans_, &link_req_, type) != 0) {
      close_socket(&reserve_socket);
      sleep_ms(kDataLinkRetryMs);
      return;
    }
    if (!webadmin_start_thread(reserve_socket)) sock_close(reserve_socket);
  }

  char connect_address_[kAddressCapacity] = {};
  int control_ = -1;
  LinkRequest link_req_{};
  RelayTransport trans_{};
  int cycle_ = 0;
  std::unique_ptr<char[]> buff_;
  bool ended_ = false;
};

}  // namespace

int relay_thread() {
  RelayClient client;
  return client.run();
}

bool relay_start_at_launch(const char* program_folder) {
  const std::string path = std::string(program_folder) + "online.xml";
  relay_load_settings(path.c_str());
  if (!relay_settings_present()) return false;
  g_relay_stop = 0;
  g_relay_started = 1;
  g_relay_connected = 0;
  try {
    std::thread(relay_thread).detach();
  } catch (const std::system_error&) {
    // No thread could be made: the service stays off for this run.
    return false;
  }
  return true;
}
