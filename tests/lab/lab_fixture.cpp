// LabTest: one lab per test suite; skipped when it cannot exist here (not root), failed with
// the reason when it cannot be made.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/lab/lab_fixture.h"

namespace {

bool g_lab_up = false;
std::string g_skip_reason;  // not root: the suite's tests skip
std::string g_fail_reason;  // root, yet no lab: the suite's tests fail

// A binary whose tests were all skipped for want of a lab exits with CTest's skip status.
// Test program end comes after the summary and the XML report are written.
class SkipStatusListener : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit_test) override {
    if (unit_test.failed_test_count() == 0 && unit_test.successful_test_count() == 0 &&
        unit_test.skipped_test_count() > 0) {
      std::fflush(nullptr);
      std::exit(77);
    }
  }
};

void report_skip_status_at_end() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipStatusListener);
}

// A test that failed with its lab up: what were the routers doing? A router that died or hung
// looks from the program's side like an empty list; the report says which it was.
class LabReportListener : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test_info) override {
    if (!test_info.result()->Failed() || Lab::name().empty()) return;
    std::fprintf(stderr, "The lab after %s.%s failed:\n%s\n", test_info.test_suite_name(),
                 test_info.name(), Lab::report().c_str());
  }
};

void report_lab_on_failure() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  ::testing::UnitTest::GetInstance()->listeners().Append(new LabReportListener);
}

uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Lab names allow letters, digits, '_', '.', '-'.
std::string sanitized(const std::string& text, size_t max_length) {
  std::string out;
  for (char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    out.push_back(allowed ? c : '_');
    if (out.size() == max_length) break;
  }
  return out;
}

}  // namespace

std::string LabTest::SuiteLabName() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  const std::string suite_name = suite != nullptr ? suite->name() : "suite";
  char hash[16];
  // The case filter tells apart the runs of one binary that CTest starts side by side.
  const std::string filter = ::testing::GTEST_FLAG(filter);
  std::snprintf(hash, sizeof hash, "%06llx",
                static_cast<unsigned long long>(
                    fnv1a(exe.string() + "/" + suite_name + "/" + filter) & 0xffffff));
  return sanitized(exe.filename().string(), 32) + "." + sanitized(suite_name, 32) + "." + hash;
}

void LabTest::BringUp(const LabOptions& options) {
  g_lab_up = false;
  g_skip_reason.clear();
  g_fail_reason.clear();
  report_lab_on_failure();
  std::string why_not;
  if (geteuid() != 0) {
    // The one case where no lab can exist on this machine: skipped, not failed.
    g_skip_reason = "lab unavailable: not root: the lab's network namespaces need root";
    std::fprintf(stderr, "%s\n", g_skip_reason.c_str());
    report_skip_status_at_end();
  } else if (!Lab::up(SuiteLabName(), options, &why_not)) {
    g_fail_reason = "the lab could not be made: " + why_not;
  } else if (!Lab::enter_host()) {
    g_fail_reason = "the lab could not be made: cannot enter the lab's host namespace";
    Lab::down();
  } else {
    g_lab_up = true;
    return;
  }
  if (!g_fail_reason.empty()) std::fprintf(stderr, "%s\n", g_fail_reason.c_str());
}

void LabTest::TearDownTestSuite() {
  if (g_lab_up) Lab::down();
  g_lab_up = false;
}

void LabTest::SetUp() {
  if (g_lab_up) return;
  if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
  GTEST_FAIL() << (g_fail_reason.empty() ? "the suite did not bring a lab up" : g_fail_reason);
}
