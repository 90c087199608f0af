// The web pages end to end: a browser's requests from the lab's "internet" host go through the
// test relay server and its data links to the program in `host`, which answers from miniupnpd.
// The reference client upnpc and the main window are the witnesses. The tests run in order on one
// program and one router.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"
#include "tests/webadmin/webadmin_lab.h"
#include "ui/state_flags.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

namespace {

// Entries of a /proc/self folder whose link target starts with prefix ("" counts them all).
int count_entries(const char* folder, const std::string& prefix) {
  // A folder that cannot be opened gives -1, not 0.
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and ".."; under /proc/self/task and /proc/self/fd the other entries are numbers.
    if (entry->d_name[0] == '.') continue;
    if (prefix.empty()) {
      ++count;
      continue;
    }
    // The buffer is zeroed and readlink is given one byte less than its size, because readlink
    // writes no terminator.
    char target[256] = {};
    const std::string path = std::string(folder) + "/" + entry->d_name;
    // rfind(prefix, 0) == 0 is a starts-with test; for example "socket:[4711]" matches the prefix
    // "socket:".
    if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).rfind(prefix, 0) == 0) {
      ++count;
    }
  }
  closedir(dir);
  return count;
}

// Each entry of /proc/self/task is one thread of this process, the UI thread included.
int thread_count() {
  return count_entries("/proc/self/task", "");
}
// Descriptors that are sockets are links named "socket:[inode]", so this counts the process's open
// sockets, the data links among them.
int socket_count() {
  return count_entries("/proc/self/fd", "socket:");
}

}  // namespace

// The list page must show the router's WAN address and exactly the rows upnpc lists, in the same
// order, and the style sheet must be served as a file.
TEST_F(WebadminLab, ListPageShowsWhatTheRouterHolds) {
  const BrowserReply reply = Browse("/");
  ASSERT_EQ(reply.status, 0) << reply.raw;
  // The list page's header has Content-Length right after the status line, with no Content-Type,
  // unlike the style sheet checked below.
  EXPECT_THAT(reply.raw, StartsWith("HTTP/1.1 200 OK\r\nContent-Length:"));
  EXPECT_EQ(PageWanAddress(reply.body()), Lab::kRouterWan);
  const std::vector<Row> table = RouterTable();
  // At least two mappings are required, so the row comparison cannot pass on two empty lists.
  ASSERT_GE(table.size(), 2u);
  EXPECT_EQ(PageRows(reply.body()), table);

  // Paths under /image/ are file requests, and their reply carries a Content-Type line before the
  // length.
  const BrowserReply style = Browse("/image/style.css");
  ASSERT_EQ(style.status, 0) << style.raw;
  EXPECT_THAT(style.raw, StartsWith("HTTP/1.1 200 OK\r\nContent-Type:text/css\r\nContent-Length:"));
  EXPECT_THAT(style.body(), HasSubstr(".topbar"));
}

TEST_F(WebadminLab, AddCreatesTheMappingOnTheRouterAndARowInTheWindow) {
  // Posts the Add form as a browser would; protocol 0 stands for TCP, and method=OK is the form's
  // submit button.
  const BrowserReply reply = Browse("/?action=newdone",
                                    "port.name=web-add&port.port_value=18081&port.protocol=0&port."
                                    "internal_ip=10.77.0.2&method=OK");
  ASSERT_EQ(reply.status, 0) << reply.raw;
  EXPECT_EQ(reply.body(),
            "<html>You have successfully added port forwarding entry web-add. Click <a "
            "href=\"?action=browse\">Home</a></html>");
  const Row added = {"web-add", "18081", "TCP", "10.77.0.2"};
  EXPECT_THAT(RouterTable(), Contains(added));
  // A mapping added through the page becomes the window's last row, so back() is checked rather
  // than a search.
  EXPECT_EQ(WindowRows().back(), added);
}

// The tests run in order, so this one normally deletes the previous test's mapping; when that row
// is absent, upnpc creates it first.
TEST_F(WebadminLab, DeleteRemovesTheMappingFromTheRouterAndTheWindow) {
  const Row added = {"web-add", "18081", "TCP", "10.77.0.2"};
  if (std::find(WindowRows().begin(), WindowRows().end(), added) == WindowRows().end()) {
    Upnpc("-e web-add -a 10.77.0.2 18081 18081 TCP");
    // Makes the window list the router again, so a mapping made by upnpc behind its back shows up
    // as a row.
    ASSERT_TRUE(RefreshWindow());
  }
  // The same GET that a row's Delete link sends.
  const BrowserReply reply = Browse("/?name=web-add&action=delete");
  ASSERT_EQ(reply.status, 0) << reply.raw;
  EXPECT_EQ(reply.body(),
            "<html>You have successfully deleted the port forwarding entry web-add. Click <a "
            "href=\"?action=browse\">Home</a></html>");
  EXPECT_THAT(RouterTable(), Not(Contains(added)));
  EXPECT_THAT(WindowRows(), Not(Contains(added)));
}

TEST_F(WebadminLab, ManyBrowsersAtOnceWhileTheWindowListsAndDeletes) {
  // A fresh listing first, so the baseline thread and socket counts are taken while no port
  // operation is in flight.
  ASSERT_TRUE(RefreshWindow());
  const int threads_before = thread_count();
  const int sockets_before = socket_count();

  // Reading pages while the window lists the router's mappings again.
  dlg_->OnBtnRefreshPorts();
  std::vector<std::pair<std::string, std::string>> reads;
  for (const char* path :
       {"/", "/", "/", "/", "/", "/", "/?action=add", "/?action=add", "/image/style.css",
        "/image/style.css", "/?action=logout", "/?action=logout"}) {
    reads.emplace_back(path, "");
  }
  std::vector<BrowserReply> replies = BrowseAll(reads);
  for (size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i].status, 0) << reads[i].first << "\n" << replies[i].raw;
    EXPECT_THAT(replies[i].raw, StartsWith("HTTP/1.1 200 ")) << reads[i].first;
  }
  // g_port_op_busy is checked to be cleared before the next phase reads the window's rows, so they
  // are settled; the wait gives up after 120 seconds.
  ASSERT_TRUE(gw_ui_test::wait_until([] { return !g_port_op_busy.load(); }, 120000));

  // Adding and deleting through the pages while the window deletes a row of its own.
  const std::vector<Row> rows = WindowRows();
  // The row's index in WindowRows() is its index in the list control, which is used below to
  // select it.
  const auto game =
      std::find(rows.begin(), rows.end(), Row{"lab game", "5002", "UDP", "10.77.0.2"});
  ASSERT_NE(game, rows.end());
  dlg_->m_listPorts.SetItemState(static_cast<int>(game - rows.begin()), LVIS_SELECTED,
                                 LVIS_SELECTED);
  // Deletes the selected row while the browsers below post their changes.
  dlg_->OnBtnDelete();
  // burst-b posts protocol=1, which is UDP; the space in "lab web" is sent as %20.
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"/?action=newdone",
       "port.name=burst-a&port.port_value=18100&port.protocol=0&port.internal_ip=10.77.0.2"},
      {"/?action=newdone",
       "port.name=burst-b&port.port_value=18101&port.protocol=1&port.internal_ip=10.77.0.2"},
      {"/?name=lab%20web&action=delete", ""},
      {"/", ""},
      {"/", ""},
      {"/", ""},
      {"/", ""}};
  replies = BrowseAll(changes);
  for (size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i].status, 0) << changes[i].first << "\n" << replies[i].raw;
    EXPECT_THAT(replies[i].raw, StartsWith("HTTP/1.1 200 ")) << changes[i].first;
  }
  ASSERT_TRUE(gw_ui_test::wait_until([] { return !g_port_op_busy.load(); }, 120000));

  // No web administration thread and no data link is left behind.
  EXPECT_TRUE(gw_ui_test::wait_until(
      [&] { return thread_count() <= threads_before && socket_count() <= sockets_before; }, 30000))
      << "threads " << thread_count() << " (before " << threads_before << "), sockets "
      << socket_count() << " (before " << sockets_before << ")";

  // The router's table and the window's list agree.
  const std::vector<Row> table = RouterTable();
  // Compared without order, because concurrent adds may land on the router in either order.
  EXPECT_THAT(WindowRows(), UnorderedElementsAreArray(table));
  EXPECT_THAT(table, Not(Contains(Row{"lab game", "5002", "UDP", "10.77.0.2"})));
  EXPECT_THAT(table, Not(Contains(Row{"lab web", "5001", "TCP", "10.77.0.2"})));
  EXPECT_THAT(table, Contains(Row{"burst-a", "18100", "TCP", "10.77.0.2"}));
  EXPECT_THAT(table, Contains(Row{"burst-b", "18101", "UDP", "10.77.0.2"}));
}

// The router is stopped for this one request only.
TEST_F(WebadminLab, WithTheRouterStoppedTheListPageHasNoRowsAndNoAddress) {
  ASSERT_EQ(Lab::stop_router(1), 0);
  const BrowserReply reply = Browse("/");
  // Restarted before the first ASSERT, so a failure that returns early still leaves the router
  // running for the tests after it.
  EXPECT_EQ(Lab::start_router(1), 0);
  ASSERT_EQ(reply.status, 0) << reply.raw;
  EXPECT_THAT(reply.raw, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(PageWanAddress(reply.body()), "");
  EXPECT_TRUE(PageRows(reply.body()).empty());
  // The list page's footer, with its "@", is still sent when the router gives no rows.
  EXPECT_THAT(reply.body(), HasSubstr("@Powered by Gatewise"));
}
