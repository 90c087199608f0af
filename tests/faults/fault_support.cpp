#include "tests/faults/fault_support.h"

#include <dirent.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/lab/lab_fixture.h"

namespace gw_fault {

namespace {

std::string lab_folder() {
  return "/tmp/gw-lab-" + Lab::name();
}

int count_entries(const char* folder, bool sockets_only) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (sockets_only) {
      const std::string path = std::string(folder) + "/" + entry->d_name;
      char target[64] = "";
      const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      if (n <= 0 || std::strncmp(target, "socket:", 7) != 0) continue;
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

}  // namespace

bool kill_router() {
  const std::string pid_file = lab_folder() + "/router1.pid";
  // Bounded wait (5 s) for the process to be gone after the signal.
  const std::string command = "pid=$(cat " + pid_file +
                              ") && kill -KILL \"$pid\" && i=0 && "
                              "while kill -0 \"$pid\" 2>/dev/null && [ $i -lt 100 ]; do "
                              "sleep 0.05; i=$((i+1)); done; ! kill -0 \"$pid\" 2>/dev/null";
  return Lab::exec("router", command) == 0;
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

}  // namespace gw_fault
