// Faults behind the web administration pages, in the lab: the router's daemon killed while a list
// page is being built and while deletions from the pages run, and the relay server killed and
// started again. The program keeps serving, every browser gets its reply or a closed connection,
// the pages say what the handlers define for a failing router, the window's list and the router's
// table agree afterwards, and no thread or socket is left behind.
#include <algorithm>
#include <fstream>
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

// Counts what the router's daemon logged after the point the watch was made.
class RouterLogWatch {
 public:
  RouterLogWatch() : from_(gw_fault::router_log().size()) {}
  int count(const std::string& needle) const {
    const std::string log = gw_fault::router_log();
    int n = 0;
    for (size_t at = log.find(needle, from_); at != std::string::npos;
         at = log.find(needle, at + needle.size())) {
      ++n;
    }
    return n;
  }

 private:
  size_t from_;
};

class WebFaults : public WebadminLab {
 protected:
  void SetUp() override {
    WebadminLab::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    browser_netns_ = gw_fault::lab_netns("net");
    ASSERT_FALSE(browser_netns_.empty());
  }

  std::vector<BrowserOutcome> Browse(const std::vector<std::string>& requests,
                                     const std::function<void()>& meanwhile = nullptr) {
    return gw_fault::browse(browser_netns_, Lab::kNet, 8080, requests, 12, kBrowserTimeoutMs,
                            meanwhile);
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
        30000);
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
  MappingsListedInTheWindow(31000, 40, "page");
  const std::vector<Row> table = RouterTable();
  const int threads = gw_fault::thread_count();
  const int sockets = gw_fault::socket_count();

  const RouterLogWatch watch;
  bool killed = false;
  const std::vector<BrowserOutcome> outcomes = Browse({gw_fault::http_get("/")}, [&] {
    // Well inside the listing: the address has been read and ten entries with it.
    if (!killed && watch.count("GetGenericPortMappingEntry: index=") >= 10) {
      killed = true;
      EXPECT_TRUE(gw_fault::kill_router());
    }
  });
  ASSERT_TRUE(killed) << "the page was built before the fault could strike";

  const BrowserOutcome& page = outcomes[0];
  EXPECT_TRUE(page.connected && !page.reset && !page.timed_out);
  EXPECT_THAT(page.reply, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(Whole(page)) << page.reply;
  // The address was read before the fault. The listing ends at the fault: a connection the
  // router cut gives a reply without "200 OK", the end of its table, and the rows read before
  // it are shown; a connection refused fails the listing, and the page has no rows.
  EXPECT_EQ(PageWanAddress(Body(page)), Lab::kRouterWan);
  const std::vector<Row> rows = PageRows(Body(page));
  ASSERT_LT(rows.size(), table.size());
  EXPECT_TRUE(std::equal(rows.begin(), rows.end(), table.begin())) << "not the table's first rows";
  EXPECT_THAT(Body(page), testing::HasSubstr("@Powered by Gatewise"));
  EXPECT_EQ(g_relay_connected.load(), 1);
  EXPECT_TRUE(ThreadsAndSocketsBackTo(threads, sockets))
      << gw_fault::thread_names() << " sockets " << gw_fault::socket_count();

  // Back up, the router's whole table is listed again.
  ASSERT_TRUE(gw_fault::restart_router());
  const std::vector<BrowserOutcome> again = Browse({gw_fault::http_get("/")});
  EXPECT_THAT(PageRows(Body(again[0])), UnorderedElementsAreArray(table));
}

TEST_F(WebFaults, RouterKilledDuringDeletionsFromThePagesKeepsWhatItDidNotDelete) {
  ASSERT_TRUE(RefreshWindow());
  std::vector<std::string> names;
  for (const Row& row : WindowRows()) {
    if (row[0].rfind("page ", 0) == 0 && names.size() < 12) names.push_back(row[0]);
  }
  if (names.size() < 12) {
    MappingsListedInTheWindow(32000, 12, "gone");
    names.clear();
    for (int i = 0; i < 12; ++i) names.push_back("gone " + std::to_string(32000 + i));
  }
  const int threads = gw_fault::thread_count();
  const int sockets = gw_fault::socket_count();

  std::vector<std::string> requests;
  for (const std::string& name : names) {
    requests.push_back(
        gw_fault::http_get("/?name=" + webadmin_url_encode_name(name) + "&action=delete"));
  }
  const RouterLogWatch watch;
  bool killed = false;
  const std::vector<BrowserOutcome> outcomes = Browse(requests, [&] {
    if (!killed && watch.count("#DeletePortMapping") >= 2) {
      killed = true;
      EXPECT_TRUE(gw_fault::kill_router());
    }
  });
  ASSERT_TRUE(killed) << "the deletions ended before the fault could strike";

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
  EXPECT_GE(deleted.size(), 1u);
  EXPECT_GE(kept.size(), 1u);
  EXPECT_EQ(g_relay_connected.load(), 1);
  EXPECT_TRUE(ThreadsAndSocketsBackTo(threads, sockets))
      << gw_fault::thread_names() << " sockets " << gw_fault::socket_count();

  // Back up: what the pages reported deleted is gone from both, what they reported kept is still
  // in the window, and apart from those the window's list is the router's table. A router killed
  // between carrying out a deletion and answering it may hold a kept name or not: nobody can know.
  ASSERT_TRUE(gw_fault::restart_router());
  auto apart_from_kept = [&kept](std::vector<Row> rows) {
    std::erase_if(rows, [&kept](const Row& row) {
      return std::find(kept.begin(), kept.end(), row[0]) != kept.end();
    });
    return rows;
  };
  const std::vector<Row> table = RouterTable();
  const std::vector<Row> window = WindowRows();
  EXPECT_THAT(apart_from_kept(window), UnorderedElementsAreArray(apart_from_kept(table)));
  for (const Row& row : table) EXPECT_THAT(deleted, Not(Contains(row[0])));
  for (const std::string& name : kept) {
    bool shown = false;
    for (const Row& row : window) shown = shown || row[0] == name;
    EXPECT_TRUE(shown) << name;
  }
}

TEST_F(WebFaults, RelayServerKilledAndStartedAgainIsReconnectedTo) {
  ASSERT_EQ(g_relay_connected.load(), 1);
  const int threads = gw_fault::thread_count();
  const int sockets = gw_fault::socket_count();
  const std::string password = RelayPassword();
  ASSERT_FALSE(password.empty());

  // The relay dies while a list page is under way.
  const RouterLogWatch watch;
  int killed = 0;
  const std::vector<BrowserOutcome> outcomes = Browse({gw_fault::http_get("/")}, [&] {
    if (killed == 0 && watch.count("GetGenericPortMappingEntry: index=") >= 1) {
      killed = gw_fault::kill_child("gw-test-relay");
    }
  });
  ASSERT_GT(killed, 0) << "the page was built before the fault could strike";
  EXPECT_FALSE(outcomes[0].timed_out);  // the browser's connection went with the server
  EXPECT_TRUE(gw_ui_test::wait_until([] { return g_relay_connected.load() == 0; }, 60000));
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
  ASSERT_TRUE(gw_ui_test::wait_until([] { return g_relay_connected.load() == 1; }, 60000));

  const std::vector<BrowserOutcome> again = Browse({gw_fault::http_get("/")});
  EXPECT_THAT(again[0].reply, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(PageRows(Body(again[0])), UnorderedElementsAreArray(RouterTable()));
  EXPECT_TRUE(ThreadsAndSocketsBackTo(threads, sockets))
      << gw_fault::thread_names() << " sockets " << gw_fault::socket_count();
}

}  // namespace
