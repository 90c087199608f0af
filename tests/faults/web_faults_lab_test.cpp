// Faults behind the web administration pages, in the lab: the router's daemon killed while a list
// page is being built and while deletions from the pages run, and the relay server killed and
// started again. The program keeps serving, every browser gets its reply or a closed connection,
// the pages say what the handlers define for a failing router, the window's list and the router's
// table agree afterwards, and no thread or socket is left behind. The faults strike at a
// connection to the router chosen by count (gw_fault::hold_router_port_after), so they land in
// the middle of the work however slow the machine; each case has a process and a lab of its own.
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "online/relay_thread.h"
#include "online/webadmin_pages.h"
#include "tests/faults/fault_support.h"
#include "tests/ui/ui_test_support.h"
#include "tests/webadmin/webadmin_lab.h"
#include "ui/state_flags.h"

namespace {

using gw_fault::BrowserOutcome;
using testing::Contains;
using testing::Not;
using testing::StartsWith;
using testing::UnorderedElementsAreArray;

constexpr int kBrowserTimeoutMs = 180000;
constexpr int kWaitMs = 120000;  // generous for the sanitizer build on a busy machine

class WebFaults : public WebadminLab {
 protected:
  void SetUp() override {
    WebadminLab::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    browser_netns_ = gw_fault::lab_netns("net");
    ASSERT_FALSE(browser_netns_.empty());
  }
  void TearDown() override {
    if (!Lab::name().empty()) gw_fault::release_router_port();  // whatever a failed test left
  }

  std::vector<BrowserOutcome> Browse(const std::vector<std::string>& requests) {
    return gw_fault::browse(browser_netns_, Lab::kNet, 8080, requests, 12, kBrowserTimeoutMs);
  }
  // The router holds `count` mappings "<prefix> <port>" besides what it held, and the window
  // lists exactly the router's table.
  void MappingsListedInTheWindow(int first_port, int count, const std::string& prefix) {
    ASSERT_EQ(gw_fault::add_mappings(first_port, count, prefix), count);
    ASSERT_TRUE(RefreshWindow());
    ASSERT_THAT(WindowRows(), UnorderedElementsAreArray(RouterTable()));
  }
  static bool ThreadsAndSocketsBackTo(int threads, int sockets) {
    return gw_ui_test::wait_until(
        [&] { return gw_fault::thread_count() <= threads && gw_fault::socket_count() <= sockets; },
        kWaitMs);
  }
  static std::string Body(const BrowserOutcome& outcome) {
    const size_t blank = outcome.reply.find("\r\n\r\n");
    return blank == std::string::npos ? "" : outcome.reply.substr(blank + 4);
  }
  // A reply whose body is as long as its header says.
  static bool Whole(const BrowserOutcome& outcome) {
    std::smatch length;
    if (!std::regex_search(outcome.reply, length, std::regex("Content-Length: ?([0-9]+)\r\n"))) {
      return false;
    }
    return Body(outcome).size() == std::stoul(length[1]);
  }
  static std::string RelayPassword() {
    std::ifstream in(program_folder_ + "online.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch password;
    const std::string settings = text.str();
    return std::regex_search(settings, password, std::regex("password=\"([^\"]*)\""))
               ? password[1].str()
               : "";
  }

  std::string browser_netns_;
};

TEST_F(WebFaults, RouterKilledWhileAListPageIsBuiltGivesAWholePage) {
  MappingsListedInTheWindow(31000, 2, "page");
  const std::vector<Row> table = RouterTable();
  constexpr int kRowsRead = 2;  // entries read before the router dies
  ASSERT_GT(table.size(), static_cast<size_t>(kRowsRead));
  const int threads = gw_fault::thread_count();
  const int sockets = gw_fault::socket_count();

  // A page costs a connection for the address, then one per entry. Dying with the request for the
  // next entry unread, the router cuts that connection: a reply without "200 OK" ends the listing
  // and the entries read are shown. Dead before that connection, it refuses it: the listing fails
  // and the page has no rows. The address was read before the fault either way.
  const struct {
    gw_fault::RouterDeath how;
    const char* what;
    size_t rows;
  } kCases[] = {
      {gw_fault::RouterDeath::kWithARequestUnread, "request unread", kRowsRead},
      {gw_fault::RouterDeath::kBeforeTheConnection, "connection refused", 0},
  };
  for (const auto& fault_case : kCases) {
    SCOPED_TRACE(fault_case.what);
    ASSERT_TRUE(gw_fault::hold_router_port_after(1 + kRowsRead));
    std::future<bool> fault = std::async(
        std::launch::async, gw_fault::kill_router_at_held_connection, fault_case.how, kWaitMs);
    const std::vector<BrowserOutcome> outcomes = Browse({gw_fault::http_get("/")});
    ASSERT_TRUE(fault.get()) << "the router did not die in the middle of the page";

    const BrowserOutcome& page = outcomes[0];
    EXPECT_TRUE(page.connected && !page.reset && !page.timed_out);
    EXPECT_THAT(page.reply, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(Whole(page)) << page.reply;
    EXPECT_EQ(PageWanAddress(Body(page)), Lab::kRouterWan);
    EXPECT_EQ(PageRows(Body(page)),
              std::vector<Row>(table.begin(), table.begin() + fault_case.rows));
    EXPECT_THAT(Body(page), testing::HasSubstr("@Powered by Gatewise"));
    EXPECT_EQ(g_relay_connected.load(), 1);
    ASSERT_TRUE(gw_fault::restart_router());
  }
  EXPECT_TRUE(ThreadsAndSocketsBackTo(threads, sockets))
      << gw_fault::thread_names() << " sockets " << gw_fault::socket_count();

  // Back up, the router's whole table is listed again.
  const std::vector<BrowserOutcome> again = Browse({gw_fault::http_get("/")});
  EXPECT_THAT(PageRows(Body(again[0])), UnorderedElementsAreArray(table));
}

TEST_F(WebFaults, RouterKilledDuringDeletionsFromThePagesKeepsWhatItDidNotDelete) {
  constexpr int kDeletions = 5;
  constexpr size_t kDeletedBeforeFault = 2;
  MappingsListedInTheWindow(32000, kDeletions, "gone");
  std::vector<std::string> names;
  for (int i = 0; i < kDeletions; ++i) names.push_back("gone " + std::to_string(32000 + i));
  const int threads = gw_fault::thread_count();
  const int sockets = gw_fault::socket_count();

  std::vector<std::string> requests;
  for (const std::string& name : names) {
    requests.push_back(
        gw_fault::http_get("/?name=" + webadmin_url_encode_name(name) + "&action=delete"));
  }
  // The deletions take the router one at a time, a connection each. It dies with the third
  // request unread: that deletion and the later ones, refused, are not carried out, and the pages
  // say so.
  ASSERT_TRUE(gw_fault::hold_router_port_after(kDeletedBeforeFault));
  std::future<bool> fault =
      std::async(std::launch::async, gw_fault::kill_router_at_held_connection,
                 gw_fault::RouterDeath::kWithARequestUnread, kWaitMs);
  const std::vector<BrowserOutcome> outcomes = Browse(requests);
  ASSERT_TRUE(fault.get()) << "the router did not die in the middle of the deletions";

  std::vector<std::string> deleted, kept;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(outcomes[i].connected && !outcomes[i].reset && !outcomes[i].timed_out);
    EXPECT_THAT(outcomes[i].reply, StartsWith("HTTP/1.1 200 ok\r\n"));
    const std::string body = Body(outcomes[i]);
    if (body == webadmin_deleted_page(names[i])) {
      deleted.push_back(names[i]);
    } else {
      EXPECT_EQ(body, webadmin_delete_failed_page(names[i]));
      kept.push_back(names[i]);
    }
  }
  EXPECT_EQ(deleted.size(), kDeletedBeforeFault);
  EXPECT_EQ(g_relay_connected.load(), 1);
  EXPECT_TRUE(ThreadsAndSocketsBackTo(threads, sockets))
      << gw_fault::thread_names() << " sockets " << gw_fault::socket_count();

  // Back up: what the pages reported deleted is gone from both, what they reported kept is in
  // both, and the window's list is the router's table.
  ASSERT_TRUE(gw_fault::restart_router());
  const std::vector<Row> table = RouterTable();
  EXPECT_THAT(WindowRows(), UnorderedElementsAreArray(table));
  std::vector<std::string> held;
  for (const Row& row : table) held.push_back(row[0]);
  for (const std::string& name : deleted) EXPECT_THAT(held, Not(Contains(name)));
  for (const std::string& name : kept) EXPECT_THAT(held, Contains(name));
}

TEST_F(WebFaults, RelayServerKilledAndStartedAgainIsReconnectedTo) {
  ASSERT_EQ(g_relay_connected.load(), 1);
  const int threads = gw_fault::thread_count();
  const int sockets = gw_fault::socket_count();
  const std::string password = RelayPassword();
  ASSERT_FALSE(password.empty());

  // The relay dies while a list page is under way: the page's listing waits at the router (its
  // address read, its first entry held) until the relay is gone.
  ASSERT_TRUE(gw_fault::hold_router_port_after(1));
  std::future<int> fault = std::async(std::launch::async, [] {
    const int killed =
        gw_fault::wait_for_held_connection(kWaitMs) ? gw_fault::kill_child("gw-test-relay") : -1;
    gw_fault::release_router_port();
    return killed;
  });
  const std::vector<BrowserOutcome> outcomes = Browse({gw_fault::http_get("/")});
  ASSERT_GT(fault.get(), 0) << "the relay server did not die in the middle of the page";
  EXPECT_FALSE(outcomes[0].timed_out);  // the browser's connection went with the server
  EXPECT_TRUE(gw_ui_test::wait_until([] { return g_relay_connected.load() == 0; }, kWaitMs));
  EXPECT_EQ(g_relay_started.load(), 1);

  relay_->stop();
  delete relay_;
  relay_ = new TestRelayServer;
  TestRelayServer::Options options;
  options.address = Lab::kNet;
  options.user_id = "demo";
  options.password = password;
  options.netns = browser_netns_;
  std::string why_not;
  ASSERT_TRUE(relay_->start(options, &why_not)) << why_not;
  ASSERT_TRUE(gw_ui_test::wait_until([] { return g_relay_connected.load() == 1; }, kWaitMs));

  const std::vector<BrowserOutcome> again = Browse({gw_fault::http_get("/")});
  EXPECT_THAT(again[0].reply, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(PageRows(Body(again[0])), UnorderedElementsAreArray(RouterTable()));
  EXPECT_TRUE(ThreadsAndSocketsBackTo(threads, sockets))
      << gw_fault::thread_names() << " sockets " << gw_fault::socket_count();
}

}  // namespace
