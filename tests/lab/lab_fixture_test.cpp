// The lab fixture's verdicts, seen from outside: this binary runs its own LabFixtureChild suite
// as a child process against lab scripts that fail, hang or run a real lab, and reads what the
// child said and how it ended.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/lab/lab_fixture.h"
#include "tests/lab/lab_processes.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The suite the child runs. Run as part of this binary, it simply has its lab.
using LabFixtureChild = LabTest;

TEST_F(LabFixtureChild, HasItsLab) {
  EXPECT_TRUE(Lab::in_host());
}

// Only in a child: a test that fails after its router died must say so in its output.
TEST_F(LabFixtureChild, DISABLED_FailsAfterTheRouterIsKilled) {
  const pid_t router = lab_router_pid(Lab::name());
  ASSERT_GT(router, 1);
  ASSERT_EQ(kill(router, SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (process_running(router) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "failed on purpose once the router was killed";
}

struct ChildRun {
  int exit_status = -1;  // -1: did not exit normally
  std::string output;
};

// Runs `command` (a shell command line) and takes its output and exit status.
ChildRun run_shell(const std::string& command) {
  ChildRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
}

// A folder of the test's own with a copy of this binary that any user may run, and a fake lab
// script.
class LabFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/gw-fixture-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    chmod(folder, 0755);
    binary_ = folder_ + "/lab_fixture_test";
    std::filesystem::copy_file("/proc/self/exe", binary_);
    chmod(binary_.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A lab script that answers `up` with `up_body` (shell), notes every `down` in a file, and
  // answers anything else with success.
  std::string FakeScript(const std::string& up_body) {
    const std::string path = folder_ + "/lab";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "case \"$1\" in\n"
                        << "  up) " << up_body << " ;;\n"
                        << "  down) echo \"down $2\" >>" << folder_ << "/downs; exit 0 ;;\n"
                        << "  *) exit 0 ;;\n"
                        << "esac\n";
    chmod(path.c_str(), 0755);
    return path;
  }

  // Runs the child suite: `environment` ("NAME=value ..."), `filter` for GoogleTest.
  ChildRun RunChild(const std::string& environment, const std::string& filter) {
    return run_shell("env " + environment + " " + binary_ +
                     " --gtest_also_run_disabled_tests --gtest_filter=" + filter);
  }

  std::string folder_;
  std::string binary_;
};

TEST_F(LabFixture, AsRootALabThatCannotBeMadeFailsEveryTestWithTheScriptsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "lab unavailable: not root: the lab needs root";
  struct Case {
    const char* what;
    std::string up_body;
    std::string environment;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"a step fails",
       "echo \"lab: step: up $2: making namespace gwl-0-host\" >&2; "
       "echo 'cannot create network namespace gwl-0-host: File exists' >&2; "
       "echo \"lab: up $2 failed at step: making namespace gwl-0-host\" >&2; "
       "echo \"lab: step: up $2: removing the half-made lab\" >&2; exit 4",
       "",
       {"the lab could not be made: lab up lab_fixture_test.LabFixtureChild.",
        "failed with status 4; it said:\ncannot create network namespace gwl-0-host: File exists\n"
        "lab: up lab_fixture_test.LabFixtureChild.",
        " failed at step: making namespace gwl-0-host\n"}},
      {"a step runs past the budget",
       "echo \"lab: step: up $2: starting router 1\" >&2; sleep 100",
       "GW_LAB_UP_SECONDS=2",
       {"ran past its budget of 2 s", ": starting router 1\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder_ + "/downs");
    const ChildRun run = RunChild("GW_LAB_SCRIPT=" + FakeScript(c.up_body) + " " + c.environment,
                                  "LabFixtureChild.HasItsLab");
    EXPECT_EQ(run.exit_status, 1) << "failed, neither passed (0) nor skipped (77)\n" << run.output;
    EXPECT_THAT(run.output, HasSubstr("[  FAILED  ] LabFixtureChild.HasItsLab"));
    EXPECT_THAT(run.output, Not(HasSubstr("SKIPPED")));
    for (const std::string& text : c.said) EXPECT_THAT(run.output, HasSubstr(text));
    // Whatever the failed up made goes at once, by a down of the same name.
    EXPECT_THAT(file_text(folder_ + "/downs"), HasSubstr("down lab_fixture_test.LabFixtureChild"));
  }
}

TEST_F(LabFixture, NotRootTheTestsAreSkippedWithTheReason) {
  std::string as_nobody;
  if (geteuid() == 0) as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
  const ChildRun run = run_shell("cd " + folder_ + " && " + as_nobody + binary_ +
                                 " --gtest_filter=LabFixtureChild.HasItsLab");
  EXPECT_EQ(run.exit_status, 77) << run.output;
  EXPECT_THAT(run.output, HasSubstr("lab unavailable: not root"));
}

TEST_F(LabFixture, AFailedTestTellsHowItsRouterEnded) {
  if (geteuid() != 0) GTEST_SKIP() << "lab unavailable: not root: the lab needs root";
  const ChildRun run = RunChild("", "LabFixtureChild.DISABLED_FailsAfterTheRouterIsKilled");
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_THAT(
      run.output,
      HasSubstr("The lab after LabFixtureChild.DISABLED_FailsAfterTheRouterIsKilled failed:"));
  EXPECT_THAT(run.output, HasSubstr("router 1: daemon was killed by signal 9 (KILL)"));
  EXPECT_THAT(run.output, HasSubstr("router 1: the last lines of its log"));
  EXPECT_THAT(run.output, HasSubstr("HTTP listening on port 5000"));
}

}  // namespace
