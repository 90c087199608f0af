// The web administration end to end in the lab: the program (its main dialog, offscreen, with
// real discovery) in `host`, miniupnpd as the router, and the test relay server in `net`, where
// the "browser" is too. The program logs in to the relay with settings from a private program
// folder's online.xml (mode 600), as a user's program would.
#pragma once

#include <string>
#include <vector>

#include "tests/lab/lab_fixture.h"
#include "tests/relay/test_relay_server.h"
#include "ui/brisvanedlg.h"

// A reply as the browser received it.
struct BrowserReply {
  int status = -1;  // curl's exit status (0 when a whole reply came)
  std::string raw;  // status line, header lines, blank line, body
  std::string body() const;
};

class WebadminLab : public LabTest {
 public:
  using Row = std::vector<std::string>;  // Name, Port, Protocol, Internal IP

 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // One request from the `net` host through the relay's browser port (path begins with "/"),
  // with form_body posted when given. The UI runs meanwhile.
  static BrowserReply Browse(const std::string& path, const std::string& form_body = "");
  // Several requests at once, each from its own process in `net`: paths, each with the form it
  // posts ("" for a GET).
  static std::vector<BrowserReply> BrowseAll(
      const std::vector<std::pair<std::string, std::string>>& requests);
  // Runs a shell command in `net` (or another role) with the UI running meanwhile.
  static int RunIn(const std::string& role, const std::string& command, std::string* output,
                   int timeout_seconds);

  static std::string Upnpc(const std::string& args);
  static std::vector<Row> RouterTable();
  static std::vector<Row> WindowRows();
  // Lists the chosen router's mappings again with the ports Refresh button and waits for the end.
  static bool RefreshWindow();
  // The rows of a list page: [name, port, protocol, internal IP], texts unescaped.
  static std::vector<Row> PageRows(const std::string& page);
  static std::string PageWanAddress(const std::string& page);

  static constexpr const char* kRelayUrl = "http://11.77.0.1:8080";
  static inline CBrisvaneDlg* dlg_ = nullptr;
  static inline TestRelayServer* relay_ = nullptr;
  static inline std::string program_folder_;
  static inline std::string setup_failure_;
};
