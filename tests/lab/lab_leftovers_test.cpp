// What is left of a lab whose test crashed or ran out of time, and of lab commands killed on
// their way, goes with the next lab command that sweeps (up, sweep); a lab whose owner runs
// stays. lab report tells how a router ended.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/lab/lab_fixture.h"
#include "tests/lab/lab_processes.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

template <typename Done>
void wait_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void wait_until_ended(pid_t pid) {
  wait_until([pid] { return !process_running(pid); });
}

std::string lab_script() {
  const char* env = std::getenv("GW_LAB_SCRIPT");
  return env != nullptr && env[0] != '\0' ? env : "tests/lab/lab";
}

// Runs a shell command line from the namespace the test started in; its exit status, output in
// *output.
int run_outside(const std::string& command, std::string* output) {
  Lab::leave_host();
  output->clear();
  int status = -1;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, n);
    status = pclose(pipe);
  }
  Lab::enter_host();
  return status;
}

// What a lab leaves on the machine, by its name.
struct Traces {
  std::string name;
  std::string hash;  // the namespaces' and the lock's "gwl-xxxxxx"

  explicit Traces(const std::string& lab_name) : name(lab_name) {
    std::string netns;
    Lab::script({"netns", name, "host"}, &netns, 10);
    hash = netns.substr(0, netns.find("-host"));
  }
  std::string folder() const { return "/tmp/gw-lab-" + name; }
  std::string lock_file() const { return "/run/gw-lab/" + hash + ".lock"; }
  std::string netns(const std::string& role) const { return "/run/netns/" + hash + "-" + role; }
  pid_t router() const { return lab_router_pid(name); }
  // Labs brought up beside this test (other tests, a second test run) sweep too: one of them may
  // have removed these leftovers first, or be removing them. Waits until nothing is left; true
  // when `said` (the output of this test's own sweeping command) says this test's command
  // removed them with `why`, or it does not say so and another command did.
  bool swept(const std::string& said, const std::string& label, const std::string& why) const {
    wait_until([this] { return left().empty(); });
    const std::string line = "lab: removing stale lab " + label + ": ";
    const size_t at = said.find(line);
    if (at == std::string::npos) {
      std::printf("%s was removed by a lab command beside this test\n", label.c_str());
      return true;
    }
    return said.compare(at + line.size(), why.size(), why) == 0;
  }
  // Empty when nothing is left; else what is.
  std::string left() const {
    std::string out;
    for (const char* role : {"host", "rt1", "net", "sw"}) {
      if (exists(netns(role))) out += "namespace " + netns(role) + "\n";
    }
    if (exists(folder())) out += "folder " + folder() + "\n";
    if (exists(lock_file())) out += "lock file " + lock_file() + "\n";
    return out;
  }
};

using LabLeftovers = LabTest;

// The owner of a lab made this way is the shell that ran up: it has ended once this returns.
int up_with_an_owner_that_ends(const std::string& name, std::string* output) {
  return run_outside("sh -c 'GW_LAB_OWNER=$$ " + lab_script() + " up " + name + "'", output);
}

TEST_F(LabLeftovers, ALabWhoseOwnerEndedGoesWithTheNextUpOrSweep) {
  const std::string own_folder = "/tmp/gw-lab-" + Lab::name();
  struct Case {
    const char* what;
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {"sweep", {"sweep"}},
      {"up of another lab", {"up", Lab::name() + "-next"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Traces stale(Lab::name() + "-stale");
    std::string out;
    ASSERT_EQ(up_with_an_owner_that_ends(stale.name, &out), 0) << out;
    const pid_t router = stale.router();
    ASSERT_GT(router, 1);
    ASSERT_TRUE(process_running(router));
    ASSERT_NE(stale.left(), "");

    ASSERT_EQ(Lab::script(c.command, &out), 0) << out;
    EXPECT_TRUE(stale.swept(out, stale.name, "its owner, process ")) << out;
    EXPECT_EQ(stale.left(), "");
    wait_until_ended(router);
    EXPECT_FALSE(process_running(router));

    // The lab whose owner (this process) runs is left alone.
    EXPECT_THAT(out, Not(HasSubstr("stale lab " + Lab::name() + ":")));
    EXPECT_TRUE(exists(own_folder));
    EXPECT_EQ(Lab::exec("host", "natpmpc -g 10.77.0.1", &out), 0) << out;
    if (c.command[0] == "up") {
      ASSERT_EQ(Lab::script({"down", c.command[1]}, &out), 0) << out;
    }
  }
}

// Lab commands killed on their way leave a lab without a folder, a folder without its
// configuration, a lock file alone: each is stale at once.
TEST_F(LabLeftovers, WhatAKilledLabCommandLeftGoesWithTheNextSweep) {
  const Traces no_folder(Lab::name() + "-nofolder");
  const Traces unfinished(Lab::name() + "-unfinished");
  const Traces lock_only(Lab::name() + "-lockonly");
  std::string out;
  ASSERT_EQ(run_outside("ip netns add " + no_folder.hash + "-rt1 && ip netns add " +
                            no_folder.hash + "-sw && mkdir -p " + unfinished.folder() +
                            " && touch " + lock_only.lock_file(),
                        &out),
            0)
      << out;

  ASSERT_EQ(Lab::script({"sweep"}, &out), 0) << out;
  EXPECT_TRUE(no_folder.swept(out, no_folder.hash, "its namespaces are left without its folder"))
      << out;
  EXPECT_TRUE(unfinished.swept(out, unfinished.name, "it was never finished")) << out;
  EXPECT_TRUE(lock_only.swept(out, lock_only.hash, "only its lock file is left")) << out;
  EXPECT_EQ(no_folder.left(), "");
  EXPECT_EQ(unfinished.left(), "");
  EXPECT_EQ(lock_only.left(), "");
}

// Up and down leave no lock file behind, nor do commands on a lab that is not up.
TEST_F(LabLeftovers, DownLeavesNoLockFile) {
  const Traces other(Lab::name() + "-locks");
  std::string out;
  ASSERT_EQ(Lab::script({"up", other.name}, &out), 0) << out;
  EXPECT_TRUE(exists(other.lock_file()));
  ASSERT_EQ(Lab::script({"down", other.name}, &out), 0) << out;
  EXPECT_EQ(other.left(), "");
  EXPECT_NE(Lab::script({"stop-router", other.name}, &out), 0) << out;
  EXPECT_EQ(other.left(), "");
}

TEST_F(LabLeftovers, ReportTellsWhetherTheRouterRunsAndHowItEnded) {
  const Traces other(Lab::name() + "-report");
  std::string out;
  ASSERT_EQ(Lab::script({"up", other.name}, &out), 0) << out;
  ASSERT_EQ(Lab::script({"report", other.name}, &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("router 1: daemon runs, pid " + std::to_string(other.router())));
  EXPECT_THAT(out, HasSubstr("router 1: the last lines of its log"));
  EXPECT_THAT(out, HasSubstr("HTTP listening on port 5000"));

  ASSERT_EQ(Lab::script({"stop-router", other.name}, &out), 0) << out;
  ASSERT_EQ(Lab::script({"report", other.name}, &out), 0) << out;
  EXPECT_THAT(out,
              ::testing::ContainsRegex("router 1: daemon [a-z0-9 ()]+ \\(stopped by the lab\\)"));

  ASSERT_EQ(Lab::script({"start-router", other.name}, &out), 0) << out;
  const pid_t router = other.router();
  ASSERT_GT(router, 1);
  ASSERT_EQ(kill(router, SIGKILL), 0);
  wait_until_ended(router);
  // The starting shell writes the status once it has reaped the daemon.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!exists(other.folder() + "/router1.ended") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(Lab::script({"report", other.name}, &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("router1 not running: it was killed by signal 9 (KILL)"));
  EXPECT_THAT(out, HasSubstr("router 1: daemon was killed by signal 9 (KILL)"));
  EXPECT_THAT(out, Not(HasSubstr("stopped by the lab")));
  ASSERT_EQ(Lab::script({"down", other.name}, &out), 0) << out;
}

}  // namespace
