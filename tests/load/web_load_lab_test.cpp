// Load in the lab: a burst of a hundred browser requests through the test relay server to the
// program, against the lab's router: list pages, the Add page, adds, deletes, the style sheet,
// logouts and actions that answer nothing, mixed and eight at a time. Every request is answered
// as its action defines (or, for those that answer nothing, cleanly closed), the router's table
// and the main window's list agree afterwards, and the process holds no more threads or sockets
// than before.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <regex>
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
using testing::HasSubstr;
using testing::StartsWith;
using testing::UnorderedElementsAreArray;

constexpr int kBrowsers = 8;
// What the test relay server tells a browser whose request the program closed without a reply.
constexpr const char* kRelayNoReply =
    "HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 8\r\n\r\nno reply";
constexpr int kBrowserTimeoutMs = 240000;

enum class Kind { kListPage, kAddPage, kAdd, kDelete, kStyleSheet, kLogout, kNoReply };

struct Request {
  Kind kind;
  std::string wire;  // as sent
  std::string name;  // the mapping's name for adds and deletes
};

std::string Body(const std::string& reply) {
  const size_t blank = reply.find("\r\n\r\n");
  return blank == std::string::npos ? "" : reply.substr(blank + 4);
}

bool Whole(const std::string& reply) {
  std::smatch length;
  if (!std::regex_search(reply, length, std::regex("Content-Length: ?([0-9]+)\r\n"))) return false;
  return Body(reply).size() == std::stoul(length[1]);
}

std::string MappingName(int i) {
  return "load-" + std::to_string(i);
}

Request Add(int i) {
  const std::string form =
      "port.name=" + MappingName(i) + "&port.port_value=" + std::to_string(22000 + i) +
      "&port.protocol=" + std::to_string(i % 2) + "&port.internal_ip=10.77.0.2&method=OK";
  return {Kind::kAdd, gw_fault::http_post("/?action=newdone", form), MappingName(i)};
}

Request Delete(int i) {
  return {Kind::kDelete, gw_fault::http_get("/?name=" + MappingName(i) + "&action=delete"),
          MappingName(i)};
}

// The requests of one wave: the given adds and deletes among the pages, files and logouts,
// shuffled the same way on every run.
std::vector<Request> Wave(int first_add, int adds, int first_delete, int deletes, int pages,
                          unsigned seed) {
  std::vector<Request> wave;
  for (int i = 0; i < adds; ++i) wave.push_back(Add(first_add + i));
  for (int i = 0; i < deletes; ++i) wave.push_back(Delete(first_delete + i));
  for (int i = 0; i < pages; ++i) {
    wave.push_back({Kind::kListPage, gw_fault::http_get(i % 2 ? "/" : "/?action=browse"), ""});
  }
  for (int i = 0; i < 10; ++i) {
    wave.push_back({Kind::kStyleSheet, gw_fault::http_get("/image/style.css"), ""});
  }
  for (int i = 0; i < 6; ++i)
    wave.push_back({Kind::kAddPage, gw_fault::http_get("/?action=add"), ""});
  for (int i = 0; i < 4; ++i)
    wave.push_back({Kind::kLogout, gw_fault::http_get("/?action=logout"), ""});
  for (const char* path : {"/?action=start", "/?action=stop", "/?action=edit",
                           "/?action=updatedone", "/?name=nobody-holds-this&action=delete"}) {
    wave.push_back({Kind::kNoReply, gw_fault::http_get(path), ""});
  }
  std::shuffle(wave.begin(), wave.end(), std::mt19937(seed));
  return wave;
}

class WebLoad : public WebadminLab {};

TEST_F(WebLoad, ABurstOfMixedRequestsIsAnsweredAndLeavesListAndRouterInAgreement) {
  ASSERT_TRUE(RefreshWindow());
  const std::vector<Row> table_before = RouterTable();
  ASSERT_THAT(WindowRows(), UnorderedElementsAreArray(table_before));
  const std::string netns = gw_fault::lab_netns("net");
  ASSERT_FALSE(netns.empty());
  const int threads = gw_fault::thread_count();
  const int sockets = gw_fault::socket_count();

  // Adds come a wave before the deletes of the same names; the middle wave adds and deletes at
  // once. Every list page lists the whole table, one connection per entry, so the table stays
  // small.
  const std::vector<std::vector<Request>> waves = {
      Wave(0, 8, 0, 0, 4, 1),
      Wave(8, 4, 0, 8, 4, 2),
      Wave(0, 0, 8, 4, 4, 3),
  };
  size_t total = 0, answered = 0, closed_without_reply = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t w = 0; w < waves.size(); ++w) {
    std::vector<std::string> wire;
    for (const Request& request : waves[w]) wire.push_back(request.wire);
    const std::vector<BrowserOutcome> outcomes =
        gw_fault::browse(netns, Lab::kNet, 8080, wire, kBrowsers, kBrowserTimeoutMs);
    for (size_t i = 0; i < outcomes.size(); ++i) {
      const Request& request = waves[w][i];
      const BrowserOutcome& outcome = outcomes[i];
      SCOPED_TRACE("wave " + std::to_string(w) + ": " + request.wire.substr(0, 60));
      ++total;
      ASSERT_TRUE(outcome.connected);
      EXPECT_FALSE(outcome.reset);
      EXPECT_FALSE(outcome.timed_out);
      if (outcome.reply.empty() || outcome.reply == kRelayNoReply) {
        ++closed_without_reply;
      } else {
        ++answered;
      }
      switch (request.kind) {
        case Kind::kListPage:
          EXPECT_THAT(outcome.reply, StartsWith("HTTP/1.1 200 OK\r\n"));
          EXPECT_TRUE(Whole(outcome.reply));
          EXPECT_EQ(PageWanAddress(Body(outcome.reply)), Lab::kRouterWan);
          EXPECT_THAT(Body(outcome.reply), HasSubstr("@Powered by Gatewise"));
          break;
        case Kind::kStyleSheet:
          EXPECT_THAT(outcome.reply, StartsWith("HTTP/1.1 200 OK\r\nContent-Type:text/css\r\n"));
          EXPECT_TRUE(Whole(outcome.reply));
          break;
        case Kind::kAddPage:
          EXPECT_EQ(outcome.reply, webadmin_html_reply(webadmin_add_page()));
          break;
        case Kind::kLogout:
          EXPECT_EQ(outcome.reply, webadmin_logout_reply());
          break;
        case Kind::kAdd:
          EXPECT_EQ(outcome.reply, webadmin_html_reply(webadmin_added_page(request.name)));
          break;
        case Kind::kDelete:
          EXPECT_EQ(outcome.reply, webadmin_html_reply(webadmin_deleted_page(request.name)));
          break;
        case Kind::kNoReply:
          EXPECT_EQ(outcome.reply, kRelayNoReply);
          break;
      }
    }
  }
  const long long elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
  std::printf(
      "web load: %zu requests, %zu answered, %zu closed without a reply (as defined), "
      "%d at a time, %lld ms\n",
      total, answered, closed_without_reply, kBrowsers, elapsed_ms);

  // Every mapping the burst added it also deleted: the router holds what it held, and the window
  // lists just that.
  const std::vector<Row> table_after = RouterTable();
  EXPECT_THAT(table_after, UnorderedElementsAreArray(table_before));
  EXPECT_THAT(WindowRows(), UnorderedElementsAreArray(table_after));
  EXPECT_EQ(g_relay_connected.load(), 1);
  EXPECT_FALSE(g_port_op_busy.load());
  EXPECT_TRUE(gw_ui_test::wait_until(
      [&] { return gw_fault::thread_count() <= threads && gw_fault::socket_count() <= sockets; },
      120000))
      << "threads " << gw_fault::thread_count() << " (before " << threads << "), sockets "
      << gw_fault::socket_count() << " (before " << sockets << ")";
}

}  // namespace
