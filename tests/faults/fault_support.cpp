#include "tests/faults/fault_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/lab/lab_fixture.h"
#include "tests/ui/ui_test_support.h"

namespace gw_fault {

namespace {

std::string lab_folder() {
  return "/tmp/gw-lab-" + Lab::name();
}

// Entries of a /proc folder; for fd/ only sockets, for task/ only threads other than Qt's global
// pool's, which Qt starts on its own and ends after 30 s idle.
int count_entries(const char* folder, bool sockets_only) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string(folder) + "/" + entry->d_name;
    if (sockets_only) {
      char target[64] = "";
      const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      if (n <= 0 || std::strncmp(target, "socket:", 7) != 0) continue;
    } else {
      std::string name;
      std::getline(std::ifstream(path + "/comm"), name);
      if (name == "Thread (pooled)") continue;
    }
    ++count;
  }
  closedir(dir);
  return count;
}

std::string upnpc(const std::string& args) {
  std::string out;
  Lab::exec("host", "upnpc -u " + Lab::root_description_url(1) + " " + args, &out, 120);
  return out;
}

// The router's connection service, as the UPnP client library reaches it.
struct Igd {
  UPNPUrls urls;
  IGDdatas data;
  bool ok = false;
  Igd() {
    std::memset(&urls, 0, sizeof urls);
    std::memset(&data, 0, sizeof data);
    char lan_address[64] = "";
    ok = UPNP_GetIGDFromUrl(Lab::root_description_url(1).c_str(), &urls, &data, lan_address,
                            sizeof lan_address) == 1;
  }
  ~Igd() { FreeUPNPUrls(&urls); }
};

int router_pid() {
  int pid = 0;
  std::ifstream(lab_folder() + "/router1.pid") >> pid;
  return pid;
}

// The state letter of a process (R, S, T, Z, ...), or 0 when it is gone.
char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  return stat && close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

// Polls `done` every few milliseconds until it holds (true) or timeout_ms have passed.
bool poll_until(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(20000);
  }
}

constexpr int kProcessWaitMs = 30000;  // a signalled process on a loaded machine

}  // namespace

bool kill_router() {
  // Signalled from here, not through a shell in the router's namespace, so that the fault
  // strikes at once (the lab shares the process space).
  const int pid = router_pid();
  if (pid <= 1 || kill(pid, SIGKILL) != 0) return false;
  // Gone, or a zombie whose parent has yet to reap it: either way it serves nothing.
  return poll_until(
      [pid] {
        const char state = process_state(pid);
        return state == 0 || state == 'Z';
      },
      kProcessWaitMs);
}

bool restart_router() {
  // A daemon that was killed leaves its own pid file behind, and a new one would refuse to start
  // while it exists.
  Lab::exec("router", "rm -f " + lab_folder() + "/router1.miniupnpd.pid");
  return Lab::start_router(1) == 0;
}

bool silence_natpmp() {
  return Lab::exec("router",
                   "nft add table inet gw_fault && "
                   "nft add chain inet gw_fault input "
                   "'{ type filter hook input priority -200; policy accept; }' && "
                   "nft add rule inet gw_fault input udp dport 5351 drop") == 0;
}

bool unsilence_natpmp() {
  return Lab::exec("router", "nft delete table inet gw_fault") == 0;
}

namespace {

// The hold: a rule that counts the connecting packets (SYN without ACK) to the router's UPnP
// port and drops those past the count. Its counter says how many it dropped.
int held_attempts() {
  std::string out;
  if (Lab::exec("router", "nft list chain inet gw_hold input", &out) != 0) return -1;
  std::smatch packets;
  return std::regex_search(out, packets, std::regex("counter packets ([0-9]+)"))
             ? std::stoi(packets[1])
             : -1;
}

// True when the router's namespace holds a connection to the UPnP port that the kernel has
// accepted and whose request waits unread (the daemon, stopped, has not taken it).
bool request_waits_at_router(int pid) {
  std::ifstream tcp("/proc/" + std::to_string(pid) + "/net/tcp");
  char port[8];
  std::snprintf(port, sizeof port, ":%04X", Lab::kHttpPort);
  std::string line;
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const size_t colon = queues.find(':');
    if (local.size() > 5 && local.compare(local.size() - 5, 5, port) == 0 && state == "01" &&
        colon != std::string::npos && std::stoul(queues.substr(colon + 1), nullptr, 16) > 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool hold_router_port_after(int passing) {
  release_router_port();
  return Lab::exec("router",
                   "nft add table inet gw_hold && "
                   "nft add chain inet gw_hold input "
                   "'{ type filter hook input priority -200; policy accept; }' && "
                   "nft add rule inet gw_hold input tcp dport " +
                       std::to_string(Lab::kHttpPort) +
                       " 'tcp flags & (syn | ack) == syn' numgen inc mod 1000000 '>=' " +
                       std::to_string(passing) + " counter drop") == 0;
}

bool release_router_port() {
  return Lab::exec("router",
                   "nft delete table inet gw_hold 2>/dev/null; "
                   "! nft list table inet gw_hold >/dev/null 2>&1") == 0;
}

bool wait_for_held_connection(int timeout_ms) {
  return poll_until([] { return held_attempts() > 0; }, timeout_ms);
}

bool kill_router_at_held_connection(RouterDeath how, int timeout_ms) {
  bool struck = wait_for_held_connection(timeout_ms);
  const int pid = router_pid();
  if (struck && how == RouterDeath::kWithARequestUnread) {
    struck = pid > 1 && kill(pid, SIGSTOP) == 0 &&
             poll_until([pid] { return process_state(pid) == 'T'; }, kProcessWaitMs) &&
             release_router_port() &&
             // The client's kernel sends its connecting packet again a second after the first.
             poll_until([pid] { return request_waits_at_router(pid); }, timeout_ms);
    // Killed with the connection in its queue, the daemon's end resets it.
    struck = kill_router() && struck;
  } else if (struck) {
    struck = kill_router();
  }
  return release_router_port() && struck;
}

int add_mappings(int first_port, int count, const std::string& prefix) {
  Igd igd;
  if (!igd.ok) return 0;
  UPNPUrls& urls = igd.urls;
  IGDdatas& data = igd.data;
  int added = 0;
  for (int i = 0; i < count; ++i) {
    const std::string port = std::to_string(first_port + i);
    const std::string description = prefix + " " + port;
    if (UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, port.c_str(), port.c_str(),
                            Lab::kHost, description.c_str(), i % 2 == 0 ? "TCP" : "UDP", nullptr,
                            "0") == UPNPCOMMAND_SUCCESS) {
      ++added;
    }
  }
  return added;
}

std::vector<UpnpcMapping> router_table() {
  return parse_upnpc_listing(upnpc("-l"));
}

void clear_router_table() {
  Igd igd;
  if (!igd.ok) return;
  for (const UpnpcMapping& mapping : router_table()) {
    UPNP_DeletePortMapping(igd.urls.controlURL, igd.data.first.servicetype, mapping[1].c_str(),
                           mapping[2].c_str(), nullptr);
  }
}

int thread_count() {
  return count_entries("/proc/self/task", false);
}

std::string thread_names() {
  std::string names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char name[64] = "";
    if (FILE* comm =
            fopen((std::string("/proc/self/task/") + entry->d_name + "/comm").c_str(), "r")) {
      if (fgets(name, sizeof name, comm) == nullptr) name[0] = '\0';
      fclose(comm);
    }
    names += std::string(entry->d_name) + ":" + name;
  }
  closedir(dir);
  return names;
}

int socket_count() {
  return count_entries("/proc/self/fd", true);
}

int kill_child(const std::string& name_part) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int killed = -1;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.' || killed > 0) continue;
    std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
    for (int pid; killed < 0 && children >> pid;) {
      std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
      if (text.find(name_part) != std::string::npos && kill(pid, SIGKILL) == 0) killed = pid;
    }
  }
  closedir(tasks);
  return killed;
}

std::string http_get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + Lab::kNet +
         ":8080\r\nUser-Agent: gw-load\r\nAccept: */*\r\n\r\n";
}

std::string http_post(const std::string& path, const std::string& form_body) {
  return "POST " + path + " HTTP/1.1\r\nHost: " + Lab::kNet +
         ":8080\r\nUser-Agent: gw-load\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(form_body.size()) + "\r\n\r\n" + form_body;
}

std::string lab_netns(const std::string& role) {
  std::string name;
  Lab::script({"netns", Lab::name(), role}, &name, 10);
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

BrowserOutcome browse_one(const sockaddr_in& server, const std::string& request, int timeout_ms) {
  BrowserOutcome outcome;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return outcome;
  if (connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    close(s);
    return outcome;
  }
  outcome.connected = true;
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  char buffer[16384];
  for (;;) {
    pollfd p{s, POLLIN, 0};
    const int wait = ms_left(deadline);
    if (wait == 0 || poll(&p, 1, wait) <= 0) {
      outcome.timed_out = true;
      break;
    }
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      outcome.reset = true;
      break;
    }
    outcome.reply.append(buffer, static_cast<size_t>(n));
  }
  close(s);
  return outcome;
}

}  // namespace

std::vector<BrowserOutcome> browse(const std::string& netns, const std::string& address, int port,
                                   const std::vector<std::string>& requests, int concurrency,
                                   int timeout_ms) {
  std::vector<BrowserOutcome> outcomes(requests.size());
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &server.sin_addr);
  std::atomic<size_t> next{0};
  std::atomic<int> running{0};
  std::vector<std::thread> browsers;
  for (int b = 0; b < concurrency; ++b) {
    ++running;
    browsers.emplace_back([&] {
      // This thread alone moves into the browser's namespace.
      const int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
      const bool entered = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
      if (ns >= 0) close(ns);
      for (size_t i; entered && (i = next++) < requests.size();) {
        outcomes[i] = browse_one(server, requests[i], timeout_ms);
      }
      --running;
    });
  }
  gw_ui_test::wait_until([&] { return running.load() == 0; },
                         timeout_ms * static_cast<int>(requests.size() / concurrency + 2));
  for (std::thread& browser : browsers) browser.join();
  return outcomes;
}

}  // namespace gw_fault
