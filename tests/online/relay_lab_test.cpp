// The relay client in the lab: the program side in `host` (10.77.0.2, behind the router), the
// test relay server in `net` (11.77.0.1), reached through the router as on the Internet.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "online/relay_settings.h"
#include "online/relay_thread.h"
#include "tests/lab/lab_fixture.h"
#include "tests/relay/test_relay_server.h"

#ifndef GW_PROGRAM_PATH
#error "GW_PROGRAM_PATH names the program"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDeadlineMs = TestRelayServer::kDeadlineMs;

// Polls a state until it holds, at most kDeadlineMs.
template <typename Condition>
bool eventually(Condition condition) {
  const auto start = Clock::now();
  while (!condition()) {
    if (Clock::now() - start > std::chrono::milliseconds(kDeadlineMs)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RelayLab : public LabTest {
 protected:
  void SetUp() override {
    LabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string netns;
    ASSERT_EQ(Lab::script({"netns", Lab::name(), "net"}, &netns, 10), 0);
    TestRelayServer::Options options;
    options.address = Lab::kNet;
    options.password = "lab-secret";
    options.netns = trimmed(netns);
    std::string why;
    ASSERT_TRUE(server_.start(options, &why)) << why;
  }
  void TearDown() override { server_.stop(); }

  TestRelayServer server_;
};

TEST_F(RelayLab, ThreadInHostLogsInAndServesABrowserThroughTheRelay) {
  relay_clear_settings();
  std::strcpy(g_relay_user_id, "demo");
  std::strcpy(g_relay_password, "lab-secret");
  std::strcpy(g_relay_enabled, "1");
  std::strcpy(g_relay_server, Lab::kNet);
  g_relay_stop = 0;
  std::thread thread([] { relay_thread(); });  // the main thread is in `host`; so is this one

  const auto login = server_.wait_for("login");
  ASSERT_TRUE(login.has_value());
  EXPECT_TRUE(eventually([] { return g_relay_connected.load() == 1; }));

  // A browser on the Internet side asks the relay; the request comes down a data link that the
  // program opened. A URL naming no known action is answered with nothing, so the relay reports
  // no reply.
  std::string output;
  EXPECT_EQ(Lab::exec("net",
                      "curl -s -m 60 -o /dev/null -w '%{http_code}' "
                      "'http://11.77.0.1:8080/?action=none'",
                      &output, 70),
            0);
  EXPECT_EQ(output, "504");
  const auto link = server_.wait_for("data-link");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->field("type"), "6");
  EXPECT_EQ(link->field("timestamp"), login->field("timestamp"));
  EXPECT_EQ(link->field("digest"), login->field("digest"));
  const auto reply = server_.wait_for("data-reply");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->field("bytes"), "0");

  EXPECT_TRUE(server_.wait_for("heartbeat").has_value());
  g_relay_stop = 1;
  thread.join();
  EXPECT_EQ(g_relay_connected.load(), 0);
  relay_clear_settings();
}

// The program itself, from a private program folder in `host`, with its own online.xml.
class ProgramRun {
 public:
  explicit ProgramRun(mode_t settings_mode) {
    char name[] = "/tmp/gw-online-program-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    folder_ = std::string(name) + "/";
    const std::string program = folder_ + "gatewise-lite";
    if (std::system(("cp '" GW_PROGRAM_PATH "' '" + program + "'").c_str()) != 0) return;
    std::ofstream(folder_ + "online.xml")
        << "<?xml version=\"1.0\"?>\n<online>\n  <service user_id=\"demo\" "
           "password=\"lab-secret\" enabled=\"1\" server=\"11.77.0.1\"/>\n</online>\n";
    chmod((folder_ + "online.xml").c_str(), settings_mode);
    const int err = open((folder_ + "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err, 2);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(err);
  }
  ~ProgramRun() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) != pid_; ++i) usleep(100000);
      if (kill(pid_, 0) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  bool started() const { return pid_ > 0; }
  std::string error_output() const { return file_text(folder_ + "stderr.txt"); }

 private:
  std::string folder_;
  pid_t pid_ = -1;
};

TEST_F(RelayLab, ProgramStartsTheServiceFromItsOnlineXml) {
  ProgramRun run(0600);
  ASSERT_TRUE(run.started());
  const auto login = server_.wait_for("login");
  ASSERT_TRUE(login.has_value()) << run.error_output();
  EXPECT_EQ(login->field("type"), "5");
  EXPECT_EQ(run.error_output().find("lab-secret"), std::string::npos);
}

TEST_F(RelayLab, ProgramRefusesASettingsFileOthersCanRead) {
  ProgramRun run(0644);
  ASSERT_TRUE(run.started());
  // Start-up reads the settings and refuses them in one step with starting the service: a
  // thread started all the same would log in right after the line, well within a few seconds.
  EXPECT_TRUE(eventually([&] {
    return run.error_output().find("online.xml refused") != std::string::npos;
  })) << run.error_output();
  EXPECT_FALSE(server_.wait_for("login", 3000).has_value());
  EXPECT_FALSE(server_.wait_for("refused", 0).has_value());
  const std::string errors = run.error_output();
  EXPECT_EQ(errors.find("lab-secret"), std::string::npos);
}

}  // namespace
