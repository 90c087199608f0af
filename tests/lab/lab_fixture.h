// The lab for tests: a simulated home network of network namespaces with miniupnpd as the
// router (see tests/lab/lab). Lab drives one lab at a time for a test binary; LabTest is the
// GoogleTest base fixture that brings a lab up per suite and skips when that is impossible.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct LabOptions {
  bool upnp = true;
  bool natpmp = true;
  bool second_router = false;
  // More IPv4 addresses of the host on the LAN beside its own (0 to 9): extra_host_address(1)
  // and on, listed by the host after its own address, in this order.
  int extra_host_addresses = 0;
};

class Lab {
 public:
  // Brings lab `name` up (namespaces derived from it; a leftover of the same name goes first),
  // owned by this process: once the process has ended the lab is stale (see tests/lab/lab).
  // false with the reason in *why_not when it cannot (not root, no namespaces, daemon did not
  // start, a step ran past the budget), and then whatever the attempt made is removed.
  static bool up(const std::string& name, const LabOptions& options, std::string* why_not);
  // Brings down the lab brought up last; idempotent. Leaves the host namespace first.
  static void down();
  // Runs `command` (a shell command line) in namespace role "host", "router", "router2" or
  // "net"; returns its exit status (128 + signal when killed), -1 when it could not run or ran
  // past timeout_seconds (then it is killed). stdout+stderr in *output when given. Servers
  // started in the background must redirect their output: the pipe closes when exec returns.
  static int exec(const std::string& role, const std::string& command,
                  std::string* output = nullptr, int timeout_seconds = 30);
  // Moves the calling thread into the lab's host namespace (threads it starts afterwards
  // inherit it); leave_host() returns it to the namespace it came from. true on success.
  static bool enter_host();
  static bool leave_host();
  // True when the calling thread is in the host namespace of the lab that is up.
  static bool in_host();
  static int stop_router(int which = 1);   // 0 on success
  static int start_router(int which = 1);  // 0 on success; waits until the router answers
  static std::string router_friendly_name(int which = 1);
  // The router's root description, e.g. "http://10.77.0.1:5000/rootDesc.xml".
  static std::string root_description_url(int which = 1);
  // The host's i-th extra address (i from 1, LabOptions::extra_host_addresses): "10.77.0.1<i>".
  static std::string extra_host_address(int i);
  // The name of the lab that is up, empty when none.
  static std::string name();
  // What the lab's routers are doing (lab report): whether each daemon runs, how it ended if not,
  // the last lines of its log. For a failed test's output.
  static std::string report();
  // Runs the lab script with `args` (e.g. {"up", "other"}), from the namespace the process
  // started in; exit status as for exec. For tests that need a second lab of their own.
  static int script(const std::vector<std::string>& args, std::string* output = nullptr,
                    int timeout_seconds = 120);

  static constexpr const char* kRouterLan = "10.77.0.1";
  static constexpr const char* kRouter2Lan = "10.77.0.3";
  static constexpr const char* kHost = "10.77.0.2";
  static constexpr const char* kRouterWan = "11.77.0.10";
  static constexpr const char* kRouter2Wan = "11.77.1.10";
  static constexpr const char* kNet = "11.77.0.1";
  static constexpr int kHttpPort = 5000;
  static constexpr int kNatpmpPort = 5351;
};

// Base fixture: SetUpTestSuite brings a lab up named after the test binary and suite, with
// the options of the derived suite, and enters the host namespace on the main thread;
// TearDownTestSuite leaves it and brings the lab down. Not root, the lab cannot exist: every
// test of the suite is skipped with a message that says so, and a binary whose tests were all
// skipped that way exits with 77 (CTest shows it as skipped). As root, a lab that cannot be made
// fails every test of the suite with the lab script's reason. A test that fails while the lab is
// up gets the lab's report (Lab::report) in its output.
//
//   class MyLabTest : public LabTest {
//    protected:
//     static void SetUpTestSuite() { BringUp({.natpmp = false}); }  // default: BringUp({})
//     void SetUp() override {
//       LabTest::SetUp();
//       if (IsSkipped() || HasFatalFailure()) return;
//       ...
//     }
//   };
class LabTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BringUp(LabOptions{}); }
  static void BringUp(const LabOptions& options);  // call from a derived SetUpTestSuite
  static void TearDownTestSuite();
  // Skips (not root) or fails (root) when the lab is not up. A derived SetUp calls it first and
  // returns if IsSkipped() || HasFatalFailure().
  void SetUp() override;
  // The lab name for the running suite: binary and suite name, plus a hash of the binary's
  // path and the case filter, so that the same test from two build folders, or two cases of one
  // binary run side by side, get two labs.
  static std::string SuiteLabName();
};
