// gw-test-relay: a relay server for tests, speaking the relay protocol from the server's side.
//
//   gw-test-relay --address A --command-socket PATH --user U --password P
//                 [--host TEXT] [--control-port 1080] [--browser-port 8080] [--ready-fd N]
//
// --host is the text the client must write after "Host:" (its relay server setting); the
// address by default. --ready-fd names an inherited descriptor on which the server writes
// "listening\n" once everything listens; it keeps it open until it ends, so its reader sees the
// end of the stream when the server has gone.
//
// Port 1080 takes registrations: a control link (type 5) whose frame and login digest match
// the account gets "HTTP/1.1 200 OK" and then sends heartbeats; a wrong digest gets 401. A data
// link (type 6 or 8) with the same digest receives the oldest pending HTTP request and its reply
// is read until the program closes the link. Port 8080 takes plain HTTP from a browser: each
// request is queued, a data-link request line goes down the control link, and the reply that
// comes back over the data link is returned to the browser.
//
// The command socket (a UNIX socket, reachable from any network namespace) takes one command
// per line and reports every event to each connected client as a line "<ms> <event> k=v ...".
// <ms> is taken before the event's effect reaches the client (before a reply is written, before
// a command acts), so the time from an event to what the client does next is never understated.
// "data-reply" carries the reply that came back over the data link as reply=<hex>. Commands
// (each answered by the event "ok <verb>" or "error <why>"):
//   link data|media|both [REQUEST-HEX]   queue a request (default: one that names no action)
//                                        and write the request line on the control link
//   raw HEX                              write bytes as given on the control link
//   drop                                 close the control link
//   account USER PASSWORD                the account checked from now on
//   after-heartbeat HEX                  write bytes as given on the control link right after
//                                        the next heartbeat (once); an idle link otherwise
//                                        carries no lines at all
//   quit                                 end the server
// The server listens only on the address it is given; it runs inside a lab or a network
// namespace of the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFrameSize = 609;
constexpr int kHeartbeatSize = 8;
constexpr int kReplyWaitMs = 45000;
constexpr const char* kDefaultRequest = "GET /?action=none HTTP/1.1\r\nHost: relay\r\n\r\n";

const auto g_start = std::chrono::steady_clock::now();

struct Account {
  std::string user_id;
  std::string password;
};

// A request waiting for a data link, and the reply it got.
struct Pending {
  std::string request;
  bool from_browser = false;
  bool done = false;
  std::string reply;
};

struct Server {
  std::mutex mutex;
  std::condition_variable changed;
  Account account;
  int control_fd = -1;  // the registered control link
  int control_link = 0;
  int32_t control_timestamp = 0;
  std::deque<std::shared_ptr<Pending>> pending;
  std::vector<int> listeners;  // command clients
  int next_link = 1;
  std::string after_heartbeat;  // written once, right after the next heartbeat
  bool quitting = false;
};

Server g_server;

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               g_start)
      .count();
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// write_all for a descriptor that is not a socket.
void write_all_fd(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

// Reports one event to every command client (and to standard error, for the test's log), stamped
// with `at`.
void event(const std::string& text, long long at = now_ms()) {
  const std::string line = std::to_string(at) + " " + text + "\n";
  std::fputs(("gw-test-relay: " + line).c_str(), stderr);
  std::lock_guard<std::mutex> lock(g_server.mutex);
  for (int fd : g_server.listeners) write_all(fd, line);
}

std::string hex(const unsigned char* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

bool unhex(const std::string& text, std::string* out) {
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const long value = std::strtol(pair.c_str(), &end, 16);
    if (*end != '\0') return false;
    out->push_back(static_cast<char>(value));
  }
  return true;
}

// Reads from fd into buffer until it holds needle; false on close, error or time-out.
bool read_until(int fd, std::string* buffer, const std::string& needle, int timeout_ms) {
  while (buffer->find(needle) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char chunk[4096];
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer->append(chunk, static_cast<size_t>(got));
  }
  return true;
}

bool read_count(int fd, std::string* buffer, size_t count, int timeout_ms) {
  while (buffer->size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char chunk[4096];
    const ssize_t got = recv(fd, chunk, std::min(sizeof chunk, count - buffer->size()), 0);
    if (got <= 0) return false;
    buffer->append(chunk, static_cast<size_t>(got));
  }
  return true;
}

uint32_t get_be(const unsigned char* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

struct Frame {
  int type = 0;
  std::vector<unsigned char> bytes;
};

// Reads one relay request on fd (bytes already read in *buffer) and checks its text byte for
// byte. false with the reason in *why.
bool read_frame(int fd, std::string* buffer, const std::string& expected_host, Frame* frame,
                std::string* why, int timeout_ms) {
  if (!read_until(fd, buffer, "\r\n\r\n", timeout_ms)) {
    *why = "closed";
    return false;
  }
  const size_t header_end = buffer->find("\r\n\r\n") + 4;
  const std::string header = buffer->substr(0, header_end);
  const std::string first = "POST /ovr-reverse-client HTTP/1.1\r\nHost:" + expected_host + "\r\n";
  if (header.compare(0, first.size(), first) != 0) {
    *why = "bad-request-line-or-host";
    return false;
  }
  std::string rest = header.substr(first.size());
  const bool keep_alive = rest.rfind("Connection: keep-alive\r\n", 0) == 0;
  if (keep_alive) rest = rest.substr(24);
  size_t length = 0;
  if (rest == "Content-Length:812\r\n\r\n") {
    length = 812;
  } else if (rest == "Content-Length:12\r\n\r\n") {
    length = 12;
  } else {
    *why = "bad-header";
    return false;
  }
  if (!read_count(fd, buffer, header_end + length, timeout_ms)) {
    *why = "short-body";
    return false;
  }
  const std::string body = buffer->substr(header_end, length);
  buffer->erase(0, header_end + length);
  std::vector<unsigned char> decoded(length);
  int size = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(body.data()),
                             static_cast<int>(length));
  if (size < 0) {
    *why = "bad-base64";
    return false;
  }
  size -= static_cast<int>(std::count(body.end() - 2, body.end(), '='));
  decoded.resize(static_cast<size_t>(size));
  if (size < 8 || get_be(decoded.data()) != static_cast<uint32_t>(size)) {
    *why = "bad-frame-length";
    return false;
  }
  frame->type = static_cast<int>(get_be(decoded.data() + 4));
  frame->bytes = decoded;
  const bool registration = frame->type == 5 || frame->type == 6 || frame->type == 8;
  if ((registration && (size != kFrameSize || !keep_alive)) ||
      (frame->type == 7 && (size != kHeartbeatSize || keep_alive)) ||
      (!registration && frame->type != 7)) {
    *why = "bad-frame-type-or-size";
    return false;
  }
  return true;
}

// Checks a registration frame's fields and digest against the account.
bool check_registration(const Frame& frame, const Account& account, std::string* why) {
  const unsigned char* f = frame.bytes.data();
  const std::string user = account.user_id.substr(0, 50);
  const std::string user_field(reinterpret_cast<const char*>(f + 8), 50);
  if (user_field != user + std::string(50 - user.size(), '\0')) {
    *why = "user";
    return false;
  }
  const auto all_zero = [&](int from, int count) {
    return std::all_of(f + from, f + from + count, [](unsigned char b) { return b == 0; });
  };
  if (!all_zero(78, 256) || !all_zero(334, 255) || f[589] != '0' || !all_zero(590, 19)) {
    *why = "extra-texts";
    return false;
  }
  const int32_t timestamp = static_cast<int32_t>(get_be(f + 74));
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010d", timestamp);
  const std::string input = user + std::string(9, '\0') + account.password.substr(0, 16) + digits;
  unsigned char digest[16];
  EVP_Digest(input.data(), input.size(), digest, nullptr, EVP_md5(), nullptr);
  if (std::memcmp(digest, f + 58, 16) != 0) {
    *why = "digest";
    return false;
  }
  return true;
}

void control_link(int fd, int link, std::string buffer, const std::string& host) {
  for (;;) {
    Frame frame;
    std::string why;
    // Heartbeats come about every 5 s; a quiet minute means the client has gone.
    if (!read_frame(fd, &buffer, host, &frame, &why, 60000)) {
      if (why != "closed") event("bad-frame link=" + std::to_string(link) + " reason=" + why);
      break;
    }
    if (frame.type != 7) {
      event("bad-frame link=" + std::to_string(link) + " reason=not-heartbeat");
      break;
    }
    event("heartbeat link=" + std::to_string(link));
    std::lock_guard<std::mutex> lock(g_server.mutex);
    if (!g_server.after_heartbeat.empty()) {
      write_all(fd, g_server.after_heartbeat);
      g_server.after_heartbeat.clear();
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_server.mutex);
    if (g_server.control_fd == fd) g_server.control_fd = -1;
  }
  event("control-closed link=" + std::to_string(link));
  close(fd);
}

void data_link(int fd, int link, int type, int32_t timestamp) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard<std::mutex> lock(g_server.mutex);
    if (!g_server.pending.empty()) {
      pending = g_server.pending.front();
      g_server.pending.pop_front();
    }
  }
  const std::string prefix = "link=" + std::to_string(link);
  if (!pending) {
    event("data-link-unrequested " + prefix);
    close(fd);
    return;
  }
  write_all(fd, pending->request);
  std::string reply;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kReplyWaitMs) <= 0) break;
    char chunk[65536];
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    reply.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  const size_t space = reply.find(' ');
  const std::string status = space == std::string::npos ? "none" : reply.substr(space + 1, 3);
  event("data-reply " + prefix + " type=" + std::to_string(type) + " timestamp=" +
        std::to_string(timestamp) + " bytes=" + std::to_string(reply.size()) + " status=" + status +
        " reply=" + hex(reinterpret_cast<const unsigned char*>(reply.data()), reply.size()));
  std::lock_guard<std::mutex> lock(g_server.mutex);
  pending->reply = reply;
  pending->done = true;
  g_server.changed.notify_all();
}

void registration(int fd, std::string host) {
  int link;
  Account account;
  {
    std::lock_guard<std::mutex> lock(g_server.mutex);
    link = g_server.next_link++;
    account = g_server.account;
  }
  std::string buffer;
  Frame frame;
  std::string why;
  const std::string prefix = "link=" + std::to_string(link);
  if (!read_frame(fd, &buffer, host, &frame, &why, 30000)) {
    event("bad-frame " + prefix + " reason=" + why);
    write_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    close(fd);
    return;
  }
  if (frame.type == 7) {
    event("bad-frame " + prefix + " reason=heartbeat-before-registration");
    close(fd);
    return;
  }
  const int32_t timestamp = static_cast<int32_t>(get_be(frame.bytes.data() + 74));
  const std::string details = prefix + " type=" + std::to_string(frame.type) +
                              " timestamp=" + std::to_string(timestamp) +
                              " digest=" + hex(frame.bytes.data() + 58, 16);
  if (!check_registration(frame, account, &why)) {
    event("refused " + details + " reason=" + why);
    write_all(fd, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
    close(fd);
    return;
  }
  if (frame.type == 5) {
    long long at;
    {
      std::lock_guard<std::mutex> lock(g_server.mutex);
      // A new login replaces the control link; the old one is left to close by itself.
      g_server.control_fd = fd;
      g_server.control_link = link;
      g_server.control_timestamp = timestamp;
      at = now_ms();
      write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
    event("login " + details, at);
    control_link(fd, link, buffer, host);
    return;
  }
  event("data-link " + details);
  data_link(fd, link, frame.type, timestamp);
}

// Writes text on the control link; false when there is none.
bool write_control(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_server.mutex);
  if (g_server.control_fd < 0) return false;
  return write_all(g_server.control_fd, text);
}

std::string request_line(const std::string& kind) {
  if (kind == "data") return "gw-tunnel:data link request\n";
  if (kind == "media") return "gw-tunnel:media data link request\n";
  if (kind == "both") return "gw-tunnel:media data link request gw-tunnel:data link request\n";
  return "";
}

void browser(int fd) {
  std::string buffer;
  if (!read_until(fd, &buffer, "\r\n\r\n", 30000)) {
    close(fd);
    return;
  }
  const size_t header_end = buffer.find("\r\n\r\n") + 4;
  std::string lower = buffer.substr(0, header_end);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t length_at = lower.find("\r\ncontent-length:");
  const size_t length = length_at == std::string::npos
                            ? 0
                            : std::strtoul(lower.c_str() + length_at + 17, nullptr, 10);
  if (length > 1000000 || !read_count(fd, &buffer, header_end + length, 30000)) {
    close(fd);
    return;
  }
  auto pending = std::make_shared<Pending>();
  pending->request = buffer.substr(0, header_end + length);
  pending->from_browser = true;
  const std::string first_line = buffer.substr(0, buffer.find("\r\n"));
  {
    std::lock_guard<std::mutex> lock(g_server.mutex);
    g_server.pending.push_back(pending);
  }
  event("browser-request line=" + std::to_string(first_line.size()) +
        " bytes=" + std::to_string(pending->request.size()));
  if (!write_control(request_line("data"))) {
    {
      std::lock_guard<std::mutex> lock(g_server.mutex);
      std::erase(g_server.pending, pending);
    }
    event("browser-refused reason=no-control-link");
    write_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 15\r\n\r\nno control link");
    close(fd);
    return;
  }
  std::string reply;
  {
    std::unique_lock<std::mutex> lock(g_server.mutex);
    g_server.changed.wait_for(lock, std::chrono::milliseconds(kReplyWaitMs),
                              [&] { return pending->done || g_server.quitting; });
    if (!pending->done) std::erase(g_server.pending, pending);
    reply = pending->reply;
  }
  if (reply.empty()) reply = "HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 8\r\n\r\nno reply";
  write_all(fd, reply);
  event("browser-reply bytes=" + std::to_string(reply.size()));
  close(fd);
}

std::string run_command(const std::string& line) {
  const size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string args = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "link") {
    const size_t arg_space = args.find(' ');
    const std::string kind = args.substr(0, arg_space);
    std::string request = kDefaultRequest;
    if (arg_space != std::string::npos && !unhex(args.substr(arg_space + 1), &request)) {
      return "error bad-hex";
    }
    const std::string text = request_line(kind);
    if (text.empty()) return "error unknown-kind";
    auto pending = std::make_shared<Pending>();
    pending->request = request;
    {
      std::lock_guard<std::mutex> lock(g_server.mutex);
      g_server.pending.push_back(pending);
    }
    if (!write_control(text)) return "error no-control-link";
    return "ok link";
  }
  if (verb == "raw") {
    std::string bytes;
    if (!unhex(args, &bytes)) return "error bad-hex";
    return write_control(bytes) ? "ok raw" : "error no-control-link";
  }
  if (verb == "drop") {
    std::lock_guard<std::mutex> lock(g_server.mutex);
    if (g_server.control_fd < 0) return "error no-control-link";
    // The link's reader sees the end and closes it.
    shutdown(g_server.control_fd, SHUT_RDWR);
    g_server.control_fd = -1;
    return "ok drop";
  }
  if (verb == "account") {
    const size_t arg_space = args.find(' ');
    if (arg_space == std::string::npos) return "error usage";
    std::lock_guard<std::mutex> lock(g_server.mutex);
    g_server.account = {args.substr(0, arg_space), args.substr(arg_space + 1)};
    return "ok account";
  }
  if (verb == "after-heartbeat") {
    std::string bytes;
    if (!unhex(args, &bytes) || bytes.empty()) return "error bad-hex";
    std::lock_guard<std::mutex> lock(g_server.mutex);
    g_server.after_heartbeat = bytes;
    return "ok after-heartbeat";
  }
  if (verb == "quit") {
    event("quit");
    std::fflush(stderr);
    _exit(0);
  }
  return "error unknown-command";
}

void command_client(int fd) {
  {
    std::lock_guard<std::mutex> lock(g_server.mutex);
    g_server.listeners.push_back(fd);
    // From here on the client sees every event.
    write_all(fd, std::to_string(now_ms()) + " ready\n");
  }
  std::string buffer;
  while (read_until(fd, &buffer, "\n", -1)) {
    const size_t end = buffer.find('\n');
    const std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    const long long at = now_ms();
    event(run_command(line), at);
  }
  // The server's end of the test: its client has gone.
  event("quit");
  _exit(0);
}

int listen_tcp(const std::string& address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 16) != 0) {
    std::perror(("gw-test-relay: listen " + address + ":" + std::to_string(port)).c_str());
    std::exit(1);
  }
  return fd;
}

template <typename Handler>
void accept_loop(int listener, Handler handler) {
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(handler, fd).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string address, command_path, host;
  int control_port = 1080, browser_port = 8080, ready_fd = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--address")
      address = value;
    else if (key == "--command-socket")
      command_path = value;
    else if (key == "--host")
      host = value;
    else if (key == "--user")
      g_server.account.user_id = value;
    else if (key == "--password")
      g_server.account.password = value;
    else if (key == "--control-port")
      control_port = std::atoi(value.c_str());
    else if (key == "--browser-port")
      browser_port = std::atoi(value.c_str());
    else if (key == "--ready-fd")
      ready_fd = std::atoi(value.c_str());
  }
  if (address.empty() || command_path.empty()) {
    std::fprintf(stderr,
                 "usage: gw-test-relay --address A --command-socket PATH --user U "
                 "--password P [--host TEXT] [--control-port N] [--browser-port N] "
                 "[--ready-fd N]\n");
    return 2;
  }
  if (host.empty()) host = address;
  signal(SIGPIPE, SIG_IGN);
  const int control = listen_tcp(address, control_port);
  const int browsers = listen_tcp(address, browser_port);
  std::thread([=] { accept_loop(control, [host](int fd) { registration(fd, host); }); }).detach();
  std::thread([=] { accept_loop(browsers, browser); }).detach();

  // The command socket appears last: once a client can connect, everything listens.
  const int commands = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  if (command_path.size() >= sizeof at.sun_path) return 2;
  std::strcpy(at.sun_path, command_path.c_str());
  unlink(command_path.c_str());
  if (bind(commands, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(commands, 4) != 0) {
    std::perror("gw-test-relay: command socket");
    return 1;
  }
  if (ready_fd >= 0) write_all_fd(ready_fd, "listening\n");
  accept_loop(commands, command_client);
}
