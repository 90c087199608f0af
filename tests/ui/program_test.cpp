// The program as a whole, each run in a child process: start-up failures of the socket layer,
// and closing the main dialog while discovery is searching.
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QImage>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsock.h"
#include "router/discovery.h"
#include "tests/ui/ui_test_support.h"
#include "ui/brisvanedlg.h"
#include "ui/state_flags.h"

namespace {

using gw_ui_test::CloseWith;
using gw_ui_test::Modal;

int g_report = -1;  // the child's end of the pipe

long long monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void report(const std::string& line) {
  const std::string text = line + "\n";
  if (write(g_report, text.data(), text.size()) < 0) _exit(98);
}

std::atomic<int> g_threads_started{0};
void count_thread(AFX_THREADPROC, void*) {
  ++g_threads_started;
}

// Every modal is reported and answered with OK.
void report_modals() {
  gw_ui_test::on_modal([](const Modal& m) {
    report("modal " + m.title + "|" + m.text + (m.warning_icon ? "|warning" : ""));
    return CloseWith::Ok;
  });
}

// Holds the search that has ended its wait for answers, as if it were still waiting, for longer
// than the parent waits for the program: a program that waits for discovery before it ends never
// ends then, whatever the machine's speed. The search's start is reported and seen by the window.
std::atomic<bool> g_search_began{false};
void hold_search(bool began, const char* /*interface_addr*/) {
  if (began) {
    g_search_began = true;
    report("search_began");
    return;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  report("search_released");
}

// Once the main window shows and the search has begun: reports the flag and clicks Close.
void close_main_window_while_searching() {
  gw_ui_test::after_ms(20, [] {
    QWidget* main = gw_ui_test::main_window();
    if (main == nullptr || !main->isVisible() || !g_search_began) {
      close_main_window_while_searching();
      return;
    }
    report(std::string("scan_finished=") + (g_scan_finished ? "1" : "0"));
    report("closing " + std::to_string(monotonic_ns()));
    QTest::mouseClick(gw_ui_test::widget_of(*g_main_dlg->GetDlgItem(IDCANCEL)), Qt::LeftButton);
  });
}

// Once the main window shows: reports it, waits delay_ms, then clicks its Close button.
void close_main_window_when_shown(int delay_ms) {
  gw_ui_test::after_ms(20, [delay_ms] {
    QWidget* main = gw_ui_test::main_window();
    if (main == nullptr || !main->isVisible()) {
      close_main_window_when_shown(delay_ms);
      return;
    }
    report("main_shown threads=" + std::to_string(g_threads_started.load()));
    gw_ui_test::after_ms(delay_ms, [] {
      report(std::string("scan_finished=") + (g_scan_finished ? "1" : "0"));
      report("closing " + std::to_string(monotonic_ns()));
      QTest::mouseClick(gw_ui_test::widget_of(*g_main_dlg->GetDlgItem(IDCANCEL)), Qt::LeftButton);
    });
  });
}

struct ProgramRun {
  bool ended = false;
  int status = -1;
  std::vector<std::string> lines;
  long long ended_ns = 0;
};

// Forks; the child runs prepare() and then the program's entry, which never returns.
ProgramRun run_program(const std::function<void()>& prepare) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_report = fds[1];
    prepare();
    static char name[] = "gatewise-lite";
    static char* argv[] = {name, nullptr};
    kit_main(1, argv);
    _exit(99);
  }
  close(fds[1]);
  ProgramRun run;
  std::string buffer;
  // Generous for a sanitizer build on a loaded machine; only a program that does not end meets it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.ended_ns = monotonic_ns();
      run.ended = true;
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 2) > 0) {
      char chunk[512];
      const ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
    }
  }
  char chunk[512];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) buffer.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  std::istringstream in(buffer);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  return run;
}

std::string find_line(const ProgramRun& run, const std::string& prefix) {
  for (const std::string& line : run.lines) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return "";
}

// The search is held (hold_search) until long after the parent has given up on the program: it
// ends only if closing does not wait for discovery, and then promptly.
TEST(Program, ClosingWhileDiscoverySearchesEndsTheProcessPromptly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network of its own";
  const ProgramRun run = run_program([] {
    if (!gw_ui_test::isolate_network()) _exit(77);
    gw_ui_test::init_app();
    report_modals();
    set_search_observer_for_tests(&hold_search);
    close_main_window_while_searching();
  });
  ASSERT_TRUE(run.ended) << "the program did not end while discovery was searching";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(find_line(run, "scan_finished="), "0");
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "search_began"), 1);
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "search_released"), 0);
  EXPECT_EQ(find_line(run, "modal "), "");
  const std::string closing = find_line(run, "closing ");
  ASSERT_FALSE(closing.empty());
  // Prompt: what remains is the process's own exit (a sanitizer's leak check included) on a
  // machine that may be busy; waiting for the search would never end at all.
  const long long elapsed_ms = (run.ended_ns - std::stoll(closing)) / 1000000;
  EXPECT_LT(elapsed_ms, 10000);
}

TEST(Program, FailingSocketSupportShowsItsMessageAndNoWindow) {
  const ProgramRun run = run_program([] {
    kit_set_thread_starter_for_tests(&count_thread);  // no search, whatever happens
    wsa_fail_startup_for_tests(MAKEWORD(1, 1), WSASYSNOTREADY);
    gw_ui_test::init_app();
    report_modals();
    close_main_window_when_shown(0);
  });
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{
                "modal ui_program_test|Windows sockets initialization failed.|warning"}));
}

TEST(Program, FailingVersionTwoStartsAreReportedAndTheWindowStillOpens) {
  const ProgramRun run = run_program([] {
    kit_set_thread_starter_for_tests(&count_thread);
    wsa_fail_startup_for_tests(MAKEWORD(2, 2), WSASYSNOTREADY);
    gw_ui_test::init_app();
    report_modals();
    close_main_window_when_shown(50);
  });
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], "modal ui_program_test|init socket eror|warning");
  EXPECT_EQ(run.lines[1], "modal ui_program_test|WSAStartup() failed.|warning");
  EXPECT_EQ(run.lines[2], "main_shown threads=1");  // discovery was started
}

TEST(Program, WithoutADisplayItPhotographsItsWindowAfterTheSearchAndEnds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network of its own";
  const std::string picture = "/tmp/gw-program-test-" + std::to_string(getpid()) + ".png";
  std::remove(picture.c_str());
  const std::string program = kit_executable_folder() + "gatewise-lite";
  const ProgramRun run = run_program([&] {
    // The program itself, in an empty network: its search fails at once and ends in the Error
    // dialog, which is when the picture is taken.
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    dup2(g_report, STDOUT_FILENO);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("GW_SCREENSHOT", picture.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(78);
  });
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(find_line(run, "screenshot: "), picture);
  const QImage image(QString::fromStdString(picture));
  EXPECT_EQ(image.size(), QSize(518, 439));
  std::remove(picture.c_str());
}

}  // namespace
