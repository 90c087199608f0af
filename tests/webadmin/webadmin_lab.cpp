/*
 * Sets up a lab with a real router, a relay server in the "net" host, and this program logged into
 * that relay. Tests then reach the web administration through the relay with curl run from "net",
 * and read the router's table with upnpc, the window's rows and the rows of a served page. Suite
 * setup records its first failure in setup_failure_, and each test's SetUp reports it. RunIn,
 * BrowseAll and the refresh helper keep the UI thread running while they wait.
 */
#include "tests/webadmin/webadmin_lab.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "online/relay_thread.h"
#include "tests/lab/upnpc_listing.h"
#include "tests/ui/ui_test_support.h"
#include "ui/state_flags.h"

namespace {

constexpr int kWaitMs = 120000;  // searches and listings, generous for the sanitizer build

// Twelve random bytes, each written as two lowercase hex digits with the high nibble first, so
// byte 0xA7 becomes "a7" and the password is 24 characters long.
std::string random_password() {
  unsigned char bytes[12] = {};
  std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes), 12);
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Removes trailing newlines and blanks only, so "x \n" becomes "x".
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Undoes the character references of HTML text (and of XML text: the same five forms and &apos;).
std::string html_unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    static const std::pair<const char*, char> kRefs[] = {{"&amp;", '&'},  {"&lt;", '<'},
                                                         {"&gt;", '>'},   {"&quot;", '"'},
                                                         {"&#39;", '\''}, {"&apos;", '\''}};
    bool replaced = false;
    for (const auto& [ref, c] : kRefs) {
      const std::string r(ref);
      // Near the end of the text the comparison covers fewer characters than the reference and
      // fails, so a cut-off reference stays as it is.
      if (text.compare(i, r.size(), r) == 0) {
        out.push_back(c);
        // One less than the reference's length, because the loop's ++i steps past its last
        // character. The decoding is a single pass: "&amp;lt;" becomes "&lt;", not "<". References
        // not in the table, such as numeric ones other than &#39;, pass through unchanged.
        i += r.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[i]);
  }
  return out;
}

}  // namespace

// Everything after the first CRLF CRLF of the reply, or "" when there is no blank line.
std::string BrowserReply::body() const {
  const size_t blank = raw.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : raw.substr(blank + 4);
}

// Runs the whole lab setup once for the suite, in order: lab network, two mappings added by upnpc,
// the main dialog with real discovery, the relay server, the settings file and the program's
// login. Any step that fails writes setup_failure_ and returns, so later steps run only when
// earlier ones worked.
void WebadminLab::SetUpTestSuite() {
  LabTest::BringUp(LabOptions{});
  if (Lab::name().empty()) return;  // not root or no lab: every test skips with the reason
  // Two mappings for the window's first listing (no UI runs yet: upnpc is run directly).
  for (const char* args :
       {"-e 'lab web' -a 10.77.0.2 5001 5001 TCP", "-e 'lab game' -a 10.77.0.2 5002 5002 UDP"}) {
    std::string out;
    // upnpc is run directly, without RunIn, and the first mapping it fails to add ends setup.
    if (Lab::exec("host", "upnpc -u " + Lab::root_description_url(1) + " " + args, &out) != 0) {
      setup_failure_ = "upnpc could not add a mapping: " + out;
      return;
    }
  }

  gw_ui_test::declare_lab_network();
  gw_ui_test::init_app();
  // Every modal dialog is answered with OK, so none can block the UI thread during the tests.
  gw_ui_test::on_modal([](const gw_ui_test::Modal&) { return gw_ui_test::CloseWith::Ok; });
  dlg_ = gw_ui_test::open_main_dialog(gw_ui_test::Discovery::Real);
  // Setup goes on only once the scan has finished and no port operation is running.
  if (dlg_ == nullptr ||
      !gw_ui_test::wait_until([] { return g_scan_finished.load() && !g_port_op_busy.load(); },
                              kWaitMs)) {
    setup_failure_ = "the main dialog found no router";
    return;
  }

  // The relay server in the "internet" host, with an account made for this run.
  std::string net;
  // Reads the name of the "net" host's network namespace, allowing 10 seconds. trimmed then drops
  // the trailing newline.
  Lab::script({"netns", Lab::name(), "net"}, &net, 10);
  const std::string password = random_password();
  relay_ = new TestRelayServer;
  TestRelayServer::Options options;
  options.address = Lab::kNet;
  options.user_id = "demo";
  options.password = password;
  options.netns = trimmed(net);
  std::string why_not;
  if (!relay_->start(options, &why_not)) {
    setup_failure_ = "the relay server did not start: " + why_not;
    return;
  }

  // A private program folder holding only the settings, readable by the owner alone.
  char folder[] = "/tmp/gw-webadmin-lab-XXXXXX";
  // mkdtemp replaces the XXXXXX in folder itself, making the directory for the owner only.
  if (mkdtemp(folder) == nullptr) {
    setup_failure_ = "no private program folder";
    return;
  }
  program_folder_ = std::string(folder) + "/";
  const std::string settings =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<online>\n  <service user_id=\"demo\" "
      "password=\"" +
      password + "\" enabled=\"1\" server=\"" + Lab::kNet + "\"/>\n</online>\n";
  // O_EXCL makes the open fail if the file already exists, and mode 0600 keeps the password
  // readable by the owner only.
  const int fd =
      open((program_folder_ + "online.xml").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 ||
      write(fd, settings.data(), settings.size()) != static_cast<ssize_t>(settings.size())) {
    setup_failure_ = "could not write online.xml";
    if (fd >= 0) close(fd);
    return;
  }
  close(fd);
  // The program reads the settings from this folder. Setup then waits up to 30 s for
  // g_relay_connected to become 1.
  if (!relay_start_at_launch(program_folder_.c_str()) ||
      !gw_ui_test::wait_until([] { return g_relay_connected.load() == 1; }, 30000)) {
    setup_failure_ = "the program did not log in to the relay server";
  }
}

void WebadminLab::TearDownTestSuite() {
  // The program's relay stop flag is set before the server itself is stopped.
  g_relay_stop = 1;
  if (relay_ != nullptr) {
    relay_->stop();
    delete relay_;
    relay_ = nullptr;
  }
  // The folder is removed only if setup got as far as creating it.
  if (!program_folder_.empty()) std::filesystem::remove_all(program_folder_);
  LabTest::TearDownTestSuite();
}

void WebadminLab::SetUp() {
  LabTest::SetUp();
  // Skipped tests, and tests whose lab setup already failed fatally, return before the suite's
  // recorded failure is checked.
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_EQ(setup_failure_, "");
}

// Runs the command on a thread while this thread keeps the UI going. The wait allows 10 seconds
// more than the command's own limit. The thread is joined either way, so status is read only after
// it is written; -1 is left only if Lab::exec never returned a value.
int WebadminLab::RunIn(const std::string& role, const std::string& command, std::string* output,
                       int timeout_seconds) {
  std::atomic<bool> done{false};
  int status = -1;
  std::thread runner([&] {
    status = Lab::exec(role, command, output, timeout_seconds);
    done = true;
  });
  gw_ui_test::wait_until([&] { return done.load(); }, (timeout_seconds + 10) * 1000);
  runner.join();
  return status;
}

namespace {

// -i keeps the reply's headers and -m 90 limits the transfer to 90 s. A non-empty form body is
// sent with --data, which makes the request a POST.
std::string curl_command(const std::string& url, const std::string& form_body) {
  std::string command = "curl -sS -i -m 90 ";
  if (!form_body.empty()) command += "--data '" + form_body + "' ";
  return command + "'" + url + "'";
}

}  // namespace

BrowserReply WebadminLab::Browse(const std::string& path, const std::string& form_body) {
  BrowserReply reply;
  // The 100 s limit exceeds curl's 90 s, so curl ends first.
  reply.status = RunIn("net", curl_command(kRelayUrl + path, form_body), &reply.raw, 100);
  return reply;
}

// Starts every request at once, each on a thread of its own that calls Lab::exec directly. The UI
// runs for up to 110 s meanwhile, and replies stay in the order of the requests.
std::vector<BrowserReply> WebadminLab::BrowseAll(
    const std::vector<std::pair<std::string, std::string>>& requests) {
  std::vector<BrowserReply> replies(requests.size());
  std::atomic<size_t> done{0};
  std::vector<std::thread> browsers;
  for (size_t i = 0; i < requests.size(); ++i) {
    browsers.emplace_back([&, i] {
      replies[i].status =
          Lab::exec("net", curl_command(kRelayUrl + requests[i].first, requests[i].second),
                    &replies[i].raw, 100);
      ++done;
    });
  }
  gw_ui_test::wait_until([&] { return done.load() == requests.size(); }, 110000);
  for (std::thread& browser : browsers) browser.join();
  return replies;
}

std::string WebadminLab::Upnpc(const std::string& args) {
  std::string out;
  const int status =
      RunIn("host", "upnpc -u " + Lab::root_description_url(1) + " " + args, &out, 30);
  EXPECT_EQ(status, 0) << "upnpc " << args << "\n" << out;
  return out;
}

std::vector<WebadminLab::Row> WebadminLab::RouterTable() {
  std::vector<Row> table;
  // The first field of each parsed mapping is its description.
  for (const UpnpcMapping& mapping : parse_upnpc_listing(Upnpc("-l"))) {
    table.emplace_back(mapping.begin(), mapping.end());
    // upnpc prints a description as the router's XML holds it, with its references undecoded.
    table.back()[0] = html_unescape(table.back()[0]);
  }
  return table;
}

std::vector<WebadminLab::Row> WebadminLab::WindowRows() {
  std::vector<Row> rows;
  for (int i = 0; i < dlg_->m_listPorts.GetItemCount(); ++i) {
    Row row;
    for (int c = 0; c < 4; ++c) row.push_back(dlg_->m_listPorts.GetItemText(i, c));
    rows.push_back(row);
  }
  return rows;
}

// Waits for any running port operation to end, starts a refresh, then waits until none is running
// and the refresh button is visible again. It returns false if either wait times out.
bool WebadminLab::RefreshWindow() {
  if (!gw_ui_test::wait_until([] { return !g_port_op_busy.load(); }, kWaitMs)) return false;
  dlg_->OnBtnRefreshPorts();
  return gw_ui_test::wait_until(
      [] { return !g_port_op_busy.load() && dlg_->m_btnRefreshPorts.IsWindowVisible(); }, kWaitMs);
}

// Collects the first four cells of each mapping row, unescaped. A cell is taken only if it starts
// before that row's </tr>, so a row with fewer cells never borrows cells from the next row.
std::vector<WebadminLab::Row> WebadminLab::PageRows(const std::string& page) {
  std::vector<Row> rows;
  size_t at = 0;
  while ((at = page.find("<tr class=\"mapping\"", at)) != std::string::npos) {
    const size_t end = page.find("</tr>", at);
    Row row;
    size_t cell = at;
    while (row.size() < 4 && (cell = page.find("<td>", cell)) != std::string::npos && cell < end) {
      const size_t close = page.find("</td>", cell);
      row.push_back(html_unescape(page.substr(cell + 4, close - cell - 4)));
      cell = close;
    }
    rows.push_back(row);
    at = end;
  }
  return rows;
}

std::string WebadminLab::PageWanAddress(const std::string& page) {
  const std::string before = "WAN IP Address: ";
  const size_t start = page.find(before);
  if (start == std::string::npos) return "<none>";
  const size_t end = page.find(" &nbsp;|&nbsp;", start);
  return html_unescape(page.substr(start + before.size(), end - start - before.size()));
}
