// The online-service settings from online.xml in a private program folder, and the start-up
// decision made from them.
#include "online/relay_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "online/relay_thread.h"
#include "tests/lab/empty_network.h"
#include "tests/relay/test_relay_server.h"

namespace {

// Serves as the server's password in the start-up test and as a marker that must never appear in
// captured standard output or standard error.
constexpr const char* kPassword = "s3cret-Pw";

// A temporary program folder, removed with everything in it.
class ProgramFolder {
 public:
  ProgramFolder() {
    // mkdtemp replaces the six X characters in this array in place; on failure path_ stays empty,
    // which the tests check before use.
    char name[] = "/tmp/gw-online-settings-XXXXXX";
    // The trailing slash lets file() append the name directly and hands relay_start_at_launch a
    // folder path ending in a separator.
    path_ = mkdtemp(name) != nullptr ? std::string(name) + "/" : "";
  }
  ~ProgramFolder() {
    // An empty path is skipped, so a failed mkdtemp never leads to a removal command.
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  std::string file() const { return path_ + "online.xml"; }
  void write(const std::string& text, mode_t mode) const {
    // The temporary stream is flushed and closed at the end of this statement, before chmod sets
    // the exact mode.
    std::ofstream(file()) << text;
    chmod(file().c_str(), mode);
  }

 private:
  std::string path_;
};

// The root parameter lets a case put the same service element under another root element, which
// the "other_root" case expects to be refused.
std::string service_xml(const std::string& attributes, const std::string& root = "online") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n  <service " + attributes +
         "/>\n</" + root + ">\n";
}

std::string attributes(const std::string& user, const std::string& password,
                       const std::string& enabled, const std::string& server) {
  return "user_id=\"" + user + "\" password=\"" + password + "\" enabled=\"" + enabled +
         "\" server=\"" + server + "\"";
}

// One row of the parameter table; each row names the file content and mode, and the outcome
// expected from loading them.
struct SettingsCase {
  const char* what;
  std::string content;  // empty: no file
  mode_t mode;
  // In the table, 0 means the file was read, 1 means it was absent or refused for its content, and
  // -1 means it was refused for its mode.
  int result;
  bool present;      // the start condition afterwards
  std::string user;  // expected user id ("" when the settings stay empty)
  bool error_line;   // one line on standard error
};

// gtest calls this to print a parameter, so a failure shows the case name instead of raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.what;
}

class RelaySettings : public ::testing::TestWithParam<SettingsCase> {
 protected:
  // The relay flags are process-wide, so each case starts from zero; TearDown empties the settings
  // so a case never sees the one before.
  void SetUp() override {
    g_relay_stop = 0;
    g_relay_started = 0;
    g_relay_connected = 0;
  }
  void TearDown() override { relay_clear_settings(); }
};

TEST_P(RelaySettings, ReadsOrRefusesAndNeverShowsThePassword) {
  const SettingsCase& c = GetParam();
  ProgramFolder folder;
  ASSERT_FALSE(folder.path().empty());
  if (!c.content.empty()) folder.write(c.content, c.mode);

  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // The load and the presence check run while both streams are captured, so anything either one
  // prints is examined below.
  const int result = relay_load_settings(folder.file().c_str());
  const bool present = relay_settings_present();
  // Nothing of these cases may start the service.
  const bool started = c.present ? false : relay_start_at_launch(folder.path().c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(present, c.present);
  EXPECT_STREQ(g_relay_user_id, c.user.c_str());
  if (c.result != 0) {
    EXPECT_STREQ(g_relay_password, "");
    EXPECT_STREQ(g_relay_enabled, "");
    EXPECT_STREQ(g_relay_server, "");
  }
  EXPECT_FALSE(started);
  // A sum of zero shows that no start flag, stop request or connection was set by any of these
  // calls.
  EXPECT_EQ(g_relay_started.load() + g_relay_stop.load() + g_relay_connected.load(), 0);
  if (c.error_line) {
    // Said twice: by the load and by the start-up that reads the file again.
    EXPECT_NE(err.find(folder.file()), std::string::npos) << err;
    EXPECT_NE(err.find("mode"), std::string::npos) << err;
    // Every error case in the table has present false, so start-up runs and reads the file again,
    // giving two lines; a present case would give one.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.present ? 1 : 2) << err;
  } else {
    EXPECT_EQ(err, "");
  }
  // Neither stream may contain the password, even in an error line.
  EXPECT_EQ(out.find(kPassword), std::string::npos);
  EXPECT_EQ(err.find(kPassword), std::string::npos);
}

// A complete, enabled set of settings; its server is never contacted, because the parameterized
// test skips start-up when settings are present.
const std::string kGood = attributes("demo", kPassword, "1", "11.77.0.1");

// The rows pin the limits: 99 characters are accepted and 100 refused for the user id, the
// password and the server; "enabled" is accepted at 7 characters and refused at 8; a leading
// nonzero number counts as enabled ("2x"), while "0" and "yes" do not; any group or other
// permission bit is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelaySettings,
    ::testing::Values(
        SettingsCase{"complete", service_xml(kGood), 0600, 0, true, "demo", false},
        SettingsCase{"owner_read_only", service_xml(kGood), 0400, 0, true, "demo", false},
        SettingsCase{"no_file", "", 0600, 1, false, "", false},
        SettingsCase{"empty_password", service_xml(attributes("demo", "", "1", "h")), 0600, 0,
                     false, "demo", false},
        SettingsCase{"empty_user", service_xml(attributes("", kPassword, "1", "h")), 0600, 0, false,
                     "", false},
        SettingsCase{"enabled_0", service_xml(attributes("demo", kPassword, "0", "h")), 0600, 0,
                     false, "demo", false},
        SettingsCase{"enabled_not_a_number", service_xml(attributes("demo", kPassword, "yes", "h")),
                     0600, 0, false, "demo", false},
        SettingsCase{"enabled_number_first", service_xml(attributes("demo", kPassword, "2x", "h")),
                     0600, 0, true, "demo", false},
        SettingsCase{"missing_server",
                     service_xml("user_id=\"demo\" password=\"" + std::string(kPassword) +
                                 "\" enabled=\"1\""),
                     0600, 1, false, "", false},
        SettingsCase{"other_root", service_xml(kGood, "mappings"), 0600, 1, false, "", false},
        SettingsCase{"not_xml", "<online><service user_id=", 0600, 1, false, "", false},
        SettingsCase{"user_99", service_xml(attributes(std::string(99, 'u'), kPassword, "1", "h")),
                     0600, 0, true, std::string(99, 'u'), false},
        SettingsCase{"user_100_refused",
                     service_xml(attributes(std::string(100, 'u'), kPassword, "1", "h")), 0600, 1,
                     false, "", false},
        SettingsCase{"password_100_refused",
                     service_xml(attributes("demo", std::string(100, 'p'), "1", "h")), 0600, 1,
                     false, "", false},
        SettingsCase{"server_100_refused",
                     service_xml(attributes("demo", kPassword, "1", std::string(100, 's'))), 0600,
                     1, false, "", false},
        SettingsCase{"enabled_7", service_xml(attributes("demo", kPassword, "0000001", "h")), 0600,
                     0, true, "demo", false},
        SettingsCase{"enabled_8_refused",
                     service_xml(attributes("demo", kPassword, "00000001", "h")), 0600, 1, false,
                     "", false},
        SettingsCase{"mode_644_refused", service_xml(kGood), 0644, -1, false, "", true},
        SettingsCase{"mode_640_refused", service_xml(kGood), 0640, -1, false, "", true},
        SettingsCase{"mode_602_refused", service_xml(kGood), 0602, -1, false, "", true},
        SettingsCase{"mode_610_refused", service_xml(kGood), 0610, -1, false, "", true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(RelaySettingsFile, AFolderNamedLikeTheFileIsNoSettings) {
  ProgramFolder folder;
  // A directory at the file's path is refused with 1, as a missing file is.
  ASSERT_EQ(mkdir(folder.file().c_str(), 0700), 0);
  EXPECT_EQ(relay_load_settings(folder.file().c_str()), 1);
  EXPECT_FALSE(relay_settings_present());
}

TEST(RelaySettingsFile, EarlierSettingsDoNotSurviveARefusedFile) {
  ProgramFolder folder;
  folder.write(service_xml(kGood), 0600);
  ASSERT_EQ(relay_load_settings(folder.file().c_str()), 0);
  // The server of 150 characters is over the limit, so this second load is refused.
  folder.write(service_xml(attributes("demo", kPassword, "1", std::string(150, 's'))), 0600);
  EXPECT_EQ(relay_load_settings(folder.file().c_str()), 1);
  // A refused load clears the values loaded earlier instead of keeping them.
  EXPECT_STREQ(g_relay_user_id, "");
  EXPECT_STREQ(g_relay_password, "");
}

// With the settings present, start-up sets the state and the thread logs in.
TEST(RelayStartAtLaunch, StartsTheThreadThatLogsIn) {
  if (!enter_empty_network()) GTEST_SKIP() << "needs root for a network namespace of its own";
  TestRelayServer server;
  TestRelayServer::Options options;
  options.password = kPassword;
  std::string why;
  ASSERT_TRUE(server.start(options, &why)) << why;
  ProgramFolder folder;
  folder.write(service_xml(attributes("demo", kPassword, "1", "127.0.0.1")), 0600);
  // Setting stop and connected beforehand shows that start-up resets the stop request itself.
  g_relay_stop = 1;  // start-up clears it before the thread starts
  g_relay_connected = 1;

  ASSERT_TRUE(relay_start_at_launch(folder.path().c_str()));
  EXPECT_EQ(g_relay_started.load(), 1);
  EXPECT_EQ(g_relay_stop.load(), 0);
  // The server only sees a login if the settings were read from the folder and the password
  // matches the server's.
  ASSERT_TRUE(server.wait_for("login").has_value());

  // The thread is detached: it has ended once it has cleared the stop request (a cycle, then
  // 5 s). The deadline only catches a thread that never ends.
  g_relay_stop = 1;
  const auto start = std::chrono::steady_clock::now();
  while (g_relay_stop.load() != 0 && std::chrono::steady_clock::now() - start <
                                         std::chrono::milliseconds(TestRelayServer::kDeadlineMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(g_relay_stop.load(), 0);
  // Once the thread has ended it must no longer be marked as connected.
  EXPECT_EQ(g_relay_connected.load(), 0);
  EXPECT_EQ(g_relay_started.load(), 1);
  // This test has no fixture teardown, so it empties the settings itself.
  relay_clear_settings();
}

}  // namespace
