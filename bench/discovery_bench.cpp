// Start-up against the reference client: in a lab whose router holds 20 mappings, the program's
// screenshot run (search, first listing, picture, exit) beside `upnpc -l` (one search and the
// same listing), with the host holding 1 and then 4 addresses. Rounds alternate the two; the
// medians and their ratio are printed. Needs root (the lab). Exit status 0 when the ratio with 4
// addresses is at most 1.15, 1 when it is above, 2 when the bench could not run.
//
//   discovery_bench [--rounds N]      (N from 1 to 50, 7 by default)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/lab/lab_fixture.h"
#include "tests/lab/upnpc_listing.h"

namespace {

constexpr int kMappings = 20;
constexpr double kTargetRatio = 1.15;

struct Figures {
  int addresses = 0;
  double program_median = 0;
  double upnpc_median = 0;
  double ratio() const { return program_median / upnpc_median; }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs command in the lab's host; its wall time in seconds, or a negative value when it failed
// (its output then on stderr).
double timed(const std::string& command, std::string* output) {
  const auto start = std::chrono::steady_clock::now();
  const int status = Lab::exec("host", command, output, 120);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (status != 0) {
    std::fprintf(stderr, "discovery_bench: '%s' failed (status %d):\n%s\n", command.c_str(), status,
                 output->c_str());
    return -1;
  }
  return took.count();
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One lab with `addresses` host addresses; false when something did not work as it should.
bool measure(int addresses, int rounds, const std::string& program, const std::string& scratch,
             Figures* figures) {
  std::string why_not;
  const std::string lab = "discovery-bench-" + std::to_string(addresses);
  if (!Lab::up(lab, {.extra_host_addresses = addresses - 1}, &why_not)) {
    std::fprintf(stderr, "discovery_bench: %s\n", why_not.c_str());
    return false;
  }
  const std::string url = Lab::root_description_url(1);
  std::string output;
  const std::string add_mappings = "for i in $(seq 1 " + std::to_string(kMappings) +
                                   "); do upnpc -u " + url +
                                   " -e \"bench $i\" -a 10.77.0.2 $((6000 + i)) $((6000 + i)) TCP "
                                   "0 >/dev/null || exit 1; done";
  bool ok = Lab::exec("host", add_mappings, &output, 120) == 0;
  if (!ok)
    std::fprintf(stderr, "discovery_bench: adding the mappings failed:\n%s\n", output.c_str());

  const std::string picture = scratch + "/window.png";
  const std::string run_program = "env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" + scratch +
                                  " GW_SCREENSHOT=" + picture + " " + program;
  std::vector<double> program_times;
  std::vector<double> upnpc_times;
  for (int round = 0; ok && round < rounds; ++round) {
    std::filesystem::remove(picture);
    const double program_time = timed(run_program, &output);
    // The run searched on every address, found the router and photographed its window.
    ok = program_time >= 0 && count_of(output, "Address ") == static_cast<size_t>(addresses) &&
         output.find(" desc: " + url + "\n") != std::string::npos &&
         output.find("screenshot: " + picture) != std::string::npos;
    if (!ok) {
      std::fprintf(stderr, "discovery_bench: the program's run was not as expected:\n%s\n",
                   output.c_str());
      break;
    }
    const double upnpc_time = timed("upnpc -l", &output);
    ok = upnpc_time >= 0 && parse_upnpc_listing(output).size() == static_cast<size_t>(kMappings);
    if (!ok) {
      std::fprintf(stderr, "discovery_bench: upnpc -l did not list %d mappings:\n%s\n", kMappings,
                   output.c_str());
      break;
    }
    program_times.push_back(program_time);
    upnpc_times.push_back(upnpc_time);
    std::printf("  %d address%s, round %d: program %.2f s, upnpc -l %.2f s\n", addresses,
                addresses == 1 ? "" : "es", round + 1, program_time, upnpc_time);
    std::fflush(stdout);
  }
  Lab::down();
  if (!ok) return false;
  figures->addresses = addresses;
  figures->program_median = median(program_times);
  figures->upnpc_median = median(upnpc_times);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      rounds = 0;
    }
  }
  if (rounds < 1 || rounds > 50) {
    std::fprintf(stderr, "usage: discovery_bench [--rounds N]   (N from 1 to 50)\n");
    return 2;
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "discovery_bench: needs root for the lab's network namespaces\n");
    return 2;
  }
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string program = (exe.parent_path() / "gatewise-lite").string();
  if (error || access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "discovery_bench: no program at %s\n", program.c_str());
    return 2;
  }
  char scratch[] = "/tmp/gw-discovery-bench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    std::perror("discovery_bench: mkdtemp");
    return 2;
  }

  std::printf("discovery_bench: %d rounds, %d mappings, program %s\n", rounds, kMappings,
              program.c_str());
  std::vector<Figures> results;
  bool ok = true;
  for (int addresses : {1, 4}) {
    Figures figures;
    ok = measure(addresses, rounds, program, scratch, &figures);
    if (!ok) break;
    results.push_back(figures);
  }
  std::filesystem::remove_all(scratch, error);
  if (!ok) return 2;

  std::printf("\nhost addresses   program median   upnpc -l median   ratio\n");
  for (const Figures& figures : results) {
    std::printf("%14d   %12.2f s   %13.2f s   %5.2f\n", figures.addresses, figures.program_median,
                figures.upnpc_median, figures.ratio());
  }
  const double ratio = results.back().ratio();
  const bool met = ratio <= kTargetRatio;
  std::printf("target: ratio at most %.2f with 4 addresses: %s (%.2f)\n", kTargetRatio,
              met ? "met" : "NOT met", ratio);
  return met ? 0 : 1;
}
