// Benchmark of the SOAP client's listing (not a test): 50 mappings listed from the lab's router
// by the SOAP client and by the reference client `upnpc -l`, side by side in one run, and 1000
// entries listed from an instant fake router on loopback. Needs root for the lab part; without
// it that part is skipped with a message.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <miniupnpc/miniupnpc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "router/soap_client.h"
#include "tests/lab/lab_fixture.h"
#include "tests/router/soap_fake_router.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLabMappings = 50;
constexpr int kRounds = 5;
constexpr int kFakeEntries = 1000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sends the process's standard output (the listing's "mapping[...]" lines, upnpc's listing) to
// /dev/null while it lives.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

// Runs upnpc with args from the calling thread's network namespace; its exit status.
int run_upnpc(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string name = "upnpc";
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "upnpc", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// 50 mappings on the lab router, listed by both clients in alternating rounds.
bool bench_lab() {
  if (geteuid() != 0) {
    std::printf("lab: skipped (needs root to make the lab's network namespaces)\n");
    return true;
  }
  std::string why;
  if (!Lab::up("soap_listing_bench", LabOptions{}, &why)) {
    std::printf("lab: skipped (%s)\n", why.c_str());
    return true;
  }
  bool ok = false;
  if (Lab::enter_host()) {
    const std::string desc_url = Lab::root_description_url(1);
    UPNPUrls urls;
    IGDdatas data;
    char lan_address[64] = "";
    if (UPNP_GetIGDFromUrl(desc_url.c_str(), &urls, &data, lan_address, sizeof lan_address) == 1) {
      UpnpSoapClient client;
      client.control_url = urls.controlURL;
      client.control_url_text = client.control_url;
      client.service_type = data.first.servicetype;
      client.connect_attempts = 3;
      FreeUPNPUrls(&urls);
      int added = 0;
      for (int i = 0; i < kLabMappings; ++i) {
        const uint16_t port = static_cast<uint16_t>(6000 + i);
        added += client.add_port_mapping("bench " + std::to_string(i), Lab::kHost, port, port,
                                         i % 2 == 0 ? "TCP" : "UDP")
                     ? 1
                     : 0;
      }
      std::vector<double> soap_times;
      std::vector<double> upnpc_times;
      size_t listed = 0;
      int upnpc_status = 0;
      for (int round = 0; round < kRounds; ++round) {
        QuietStdout quiet;
        Clock::time_point start = Clock::now();
        client.get_port_mappings();
        soap_times.push_back(seconds_since(start));
        listed = client.entries.size();
        start = Clock::now();
        upnpc_status |= run_upnpc({"-u", desc_url, "-l"});
        upnpc_times.push_back(seconds_since(start));
      }
      const double soap = median(soap_times);
      const double upnpc = median(upnpc_times);
      std::printf("lab: %d mappings added, SOAP client listed %zu\n", added, listed);
      std::printf("lab: SOAP client listing  %8.1f ms (median of %d)\n", soap * 1000, kRounds);
      std::printf("lab: upnpc -l             %8.1f ms (median of %d)%s\n", upnpc * 1000, kRounds,
                  upnpc_status == 0 ? "" : " (upnpc failed)");
      std::printf("lab: ratio SOAP / upnpc   %8.2f (target at most 1.10)\n", soap / upnpc);
      ok = listed == static_cast<size_t>(kLabMappings) && upnpc_status == 0;
    } else {
      std::printf("lab: the router's description could not be read\n");
    }
    Lab::leave_host();
  }
  Lab::down();
  return ok;
}

// 1000 entries from a fake router on loopback that answers each request at once and closes.
bool bench_fake() {
  std::vector<std::string> replies;
  for (int i = 0; i < kFakeEntries; ++i) {
    const std::string port = std::to_string(10000 + i);
    replies.push_back(
        soap_fake_entry(port, "TCP", port, "127.0.0.2", "instant " + std::to_string(i)));
  }
  SoapFakeRouter fake([&replies](const SoapFakeRequest& request) {
    return soap_fake_now(request.index >= 0 && request.index < kFakeEntries
                             ? replies[static_cast<size_t>(request.index)]
                             : soap_fake_past_table());
  });
  if (!fake.ready()) {
    std::printf("fake: could not listen on 127.0.0.1\n");
    return false;
  }
  UpnpSoapClient client;
  client.control_url = fake.control_url();
  client.control_url_text = client.control_url;
  client.service_type = kSoapFakeServiceType;
  client.connect_attempts = 3;
  double elapsed = 0;
  {
    QuietStdout quiet;
    const Clock::time_point start = Clock::now();
    client.get_port_mappings();
    elapsed = seconds_since(start);
  }
  const size_t listed = client.entries.size();
  std::printf("fake: %zu entries in %.3f s: %.0f entries per second (target at least 1000)\n",
              listed, elapsed, static_cast<double>(listed) / elapsed);
  return listed == static_cast<size_t>(kFakeEntries);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool fake_ok = bench_fake();
  const bool lab_ok = bench_lab();
  return fake_ok && lab_ok ? 0 : 1;
}
