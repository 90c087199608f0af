// The web administration's handlers with the main dialog open offscreen and a router with a
// table on loopback. Each handler runs on a thread of its own, as on a data link, and writes to a
// loopback connection whose other end the test reads, while the test's main thread runs the UI.
#include "online/webadmin_handlers.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCoreApplication>

#include "online/webadmin_pages.h"
#include "router/router_devices.h"
#include "router/router_snapshot.h"
#include "tests/ui/ui_test_support.h"
#include "tests/webadmin/loopback_link.h"
#include "tests/webadmin/table_router.h"
#include "ui/brisvanedlg.h"
#include "ui/kit/framework.h"
#include "ui/kit/ui_thread.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Row = std::vector<std::string>;  // Name, Port, Protocol, Internal IP

// Written into the first service slot of every UPnP router record built below.
constexpr const char* kServiceType = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Builds a router record whose description URL is control_url plus "/rootDesc.xml" and whose
// control URL is a strdup heap copy of control_url. The memset leaves every other field zero, so
// is_natpmp is 0. snprintf cuts a URL too long for the fixed buffers instead of overrunning them.
RouterDevice upnp_router(const std::string& control_url) {
  RouterDevice router;
  std::memset(&router, 0, sizeof router);
  std::snprintf(router.desc_url, sizeof router.desc_url, "%s/rootDesc.xml", control_url.c_str());
  router.urls.controlURL = strdup(control_url.c_str());
  std::snprintf(router.data.first.servicetype, sizeof router.data.first.servicetype, "%s",
                kServiceType);
  return router;
}

// A zeroed record flagged as NAT-PMP, with no URLs and its socket set to -1.
RouterDevice natpmp_gateway() {
  RouterDevice router;
  std::memset(&router, 0, sizeof router);
  router.is_natpmp = 1;
  router.natpmp.sock = -1;
  return router;
}

// The Add page as a browser must receive it: every text, name and target as fixed for the page;
// its plain markup (classes, line breaks, the viewport line, the name's maxlength) as this
// program writes it.
constexpr const char kExpectedAddPage[] =
    R"page(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">
<html>
<head>
<title>Gatewise - Easy Port Forwarding Software form Vellmark and Fernhop</title>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="stylesheet" type="text/css" href="image/style.css">
<style type="text/css">
.style1 { font-size: 11px; }
</style>
<script type="text/javascript">
function check(form)
{
  if (form.elements["port.name"].value == "") {
    alert("Invalid Name, please reenter again!");
    form.elements["port.name"].focus();
    return false;
  }
  if (form.elements["port.port_value"].value == "") {
    alert("Invalid  Port, please reenter again!");
    form.elements["port.port_value"].focus();
    return false;
  }
  if (form.elements["port.internal_ip"].value == "") {
    alert("Invalid  Internal IP address, please reenter again!");
    form.elements["port.internal_ip"].focus();
    return false;
  }
  return true;
}
</script>
</head>
<body>
<div class="page">
<div class="topbar"><a href="?action=add">Add Port Forwarding</a>
| <a href="?action=logout">Logout</a></div>
<div class="location">Your Location: <a href="?action=browse">Home</a> &gt;&gt; Add Port Forwarding</div>
<form name="PortBean" onsubmit="return check(this);" action="?action=newdone" method="post">
<table class="form">
<tr><th colspan="2">Add Port Forwarding</th></tr>
<tr><td class="label">Name</td><td><input type="text" name="port.name" maxlength="255"></td></tr>
<tr><td class="label">Port</td><td><input type="text" name="port.port_value" inputmode="numeric"></td></tr>
<tr><td class="label">Protocol</td><td><select name="port.protocol"><option value="0" selected>TCP</option><option value="1">UDP</option></select></td></tr>
<tr><td class="label">Internal IP</td><td><input type="text" name="port.internal_ip"></td></tr>
</table>
<div class="buttons"><input type="submit" value="OK" name="method">
<input type="button" value="Cancel" name="button" onclick="self.location='?action=browse'"></div>
</form>
</div>
<p align="center" class="foot"><a href="https://www.example.com/" target="_blank" class="style1">Powered by Gatewise</a></p>
</body>
</html>
)page";

// Everything after the first CRLF CRLF of an HTTP reply. A reply with no blank line, the empty
// reply included, gives "". For example "HTTP/1.1 200 OK\r\nContent-Length:2\r\n\r\nhi" gives
// "hi".
std::string body_of(const std::string& reply) {
  const size_t blank = reply.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : reply.substr(blank + 4);
}

// All tests share one dialog opened for the whole suite, and each test gets a fresh table router.
// The helpers run a handler on a thread of its own while the test thread keeps the UI going.
class WebadminHandlers : public ::testing::Test {
 protected:
  // These run once for the suite. Because the dialog is shared, SetUp must reset the drop-down and
  // list that earlier tests changed.
  static void SetUpTestSuite() {
    gw_ui_test::init_app();
    dlg_ = gw_ui_test::open_main_dialog(gw_ui_test::Discovery::Recorded);
  }

  void SetUp() override {
    // If the suite could not open the dialog, every test stops here instead of using a null
    // pointer.
    ASSERT_NE(dlg_, nullptr);
    router_ = std::make_unique<TableRouter>(std::vector<RouterPortMapping>{
        {"web", "TCP", "8080", "10.77.0.2", "8080"},
        {"game", "UDP", "27015", "10.77.0.2", "27015"},
    });
    // As a discovery run leaves it: the router in the list, its snapshot published, the
    // drop-down filled and the router chosen.
    Publish({upnp_router(router_->control_url()), natpmp_gateway()});
    // Emptying the drop-down first keeps entries left by a previous test out of it. Index 0 then
    // names the table router and index 1 the NAT-PMP gateway, in the same order as the list just
    // published.
    dlg_->m_comboRouter.ResetContent();
    dlg_->m_comboRouter.AddString("Table router");
    dlg_->m_comboRouter.AddString("AirPort Station");
    dlg_->m_comboRouter.SetCurSel(0);
    // Window rows are in the order Name, Port, Protocol, Internal IP. They mirror the table
    // router's two mappings.
    SetRows({{"web", "8080", "TCP", "10.77.0.2"}, {"game", "27015", "UDP", "10.77.0.2"}});
  }
  // Publishing an empty list leaves no record pointing at this test's table router once router_ is
  // destroyed.
  void TearDown() override { Publish({}); }

  // Releases the current router list, then appends a copy of each given record to
  // g_router_devices. The snapshot is published last, so it sees the complete list.
  static void Publish(const std::vector<RouterDevice>& routers) {
    release_router_devices();
    for (const RouterDevice& router : routers) g_router_devices.push_back(router);
    publish_router_list_snapshot();
  }

  // Replaces the window's list. Each row is appended at the end (inserted at the current item
  // count), and columns 1 to 3 are filled by SetItem. Every Row must hold four texts, since
  // columns 0 to 3 are read unchecked.
  static void SetRows(const std::vector<Row>& rows) {
    dlg_->m_listPorts.DeleteAllItems();
    for (const Row& row : rows) {
      const int index =
          dlg_->m_listPorts.InsertItem(dlg_->m_listPorts.GetItemCount(), row[0].c_str());
      for (int column = 1; column < 4; ++column) {
        dlg_->m_listPorts.SetItem(index, column, row[column].c_str());
      }
    }
  }

  // Reads back all four column texts of every row, top to bottom. The result compares directly
  // with Row literals written for SetRows.
  static std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (int row = 0; row < dlg_->m_listPorts.GetItemCount(); ++row) {
      Row texts;
      for (int column = 0; column < 4; ++column) {
        texts.push_back(dlg_->m_listPorts.GetItemText(row, column));
      }
      rows.push_back(texts);
    }
    return rows;
  }

  // handler(sock) running on a thread of its own, which closes the link after it as the data
  // link's thread does, while another thread reads the browser's end. The UI runs only while
  // the test lets it (finish(), wait_until).
  class InFlight {
   public:
    // The reader thread starts before the handler's thread, so the browser end is being read from
    // the first byte. take_program hands over the program end of the link. The worker closes it
    // after the handler returns, and that close is what ends read_until_closed. done_ is set only
    // after received_ is written, so once done_ is true received_ is complete.
    explicit InFlight(std::function<void(int sock)> handler) : handler_(std::move(handler)) {
      reader_ = std::thread([this] {
        received_ = link_.read_until_closed();
        done_ = true;
      });
      const int sock = link_.take_program();
      worker_ = std::thread([this, sock] {
        handler_(sock);
        close(sock);
      });
    }
    // Both threads capture this, so an InFlight must stay where it was built.
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    // An InFlight left unfinished, for instance after an ASSERT returned early, still joins its
    // threads here. Destroying joinable std::thread objects would call std::terminate.
    ~InFlight() { finish(); }

    // Keeps the UI running until the link is closed; what the browser received.
    std::string finish() {
      // The joinable check lets finish be called twice. The destructor's call after an explicit
      // finish() only returns received_.
      if (worker_.joinable()) {
        // The wait keeps the UI running for up to 60000 ms, so calls the handler posts to the UI
        // thread get run. A timeout records a failure, but the joins below still wait for both
        // threads to end.
        EXPECT_TRUE(gw_ui_test::wait_until([this] { return done_.load(); }, 60000));
        worker_.join();
        reader_.join();
      }
      return received_;
    }

   private:
    std::function<void(int sock)> handler_;
    LoopbackLink link_;
    std::string received_;
    std::atomic<bool> done_{false};
    std::thread reader_, worker_;
  };

  // Runs handler as InFlight does, keeps the UI running meanwhile and returns what the browser
  // received. `meanwhile` runs on the UI thread once, when `when` first holds.
  static std::string Serve(const std::function<void(int sock)>& handler,
                           const std::function<bool()>& when = nullptr,
                           const std::function<void()>& meanwhile = nullptr) {
    // If `when` is given, `meanwhile` must be too, since it is called without a check. It also
    // runs after a timed-out wait, once the failure is recorded.
    InFlight request(handler);
    if (when) {
      EXPECT_TRUE(gw_ui_test::wait_until(when, 30000));
      meanwhile();
    }
    return request.finish();
  }

  // Builds a complete POST whose Content-Length is the body's byte count; a 5-byte body gives
  // "Content-Length: 5". The handler receives the whole request text as one C string. Capturing
  // request by reference holds because Serve joins the worker before returning.
  static std::string Post(const std::string& form_body) {
    const std::string request =
        "POST /?action=newdone HTTP/1.1\r\nHost: relay\r\nContent-Length: " +
        std::to_string(form_body.size()) + "\r\n\r\n" + form_body;
    return Serve([&request](int sock) {
      WebRequest web;
      web.action = ACTION_NEWDONE;
      webadmin_on_newdone(web, sock, request.c_str());
    });
  }

  // Returns the handler instead of running it, so a test can run it inside its own InFlight. The
  // name is captured by value because the lambda outlives this call. snprintf cuts names longer
  // than web.name.
  static std::function<void(int sock)> Deleter(const std::string& name) {
    return [name](int sock) {
      WebRequest web;
      web.action = ACTION_DELETE;
      std::snprintf(web.name, sizeof web.name, "%s", name.c_str());
      webadmin_on_delete(web, sock);
    };
  }

  static std::string Delete(const std::string& name) { return Serve(Deleter(name)); }

  static std::string Browse() {
    return Serve([](int sock) {
      WebRequest web;
      web.action = ACTION_BROWSE;
      webadmin_on_browse(web, sock);
    });
  }

  // An inline static member, so every test sees the one dialog pointer set by SetUpTestSuite.
  static inline CBrisvaneDlg* dlg_ = nullptr;
  // Tests assign this to swap in another table router. The old one is destroyed at that moment, so
  // such tests publish a new record for the new router right after.
  std::unique_ptr<TableRouter> router_;
};

}  // namespace

TEST_F(WebadminHandlers, LogoutAddPageAndTheSilentActions) {
  // Replies are compared byte for byte. This one writes "Content-Length: " with a space; the Add
  // page below writes "Content-Length:" with none.
  EXPECT_EQ(Serve([](int sock) { webadmin_on_logout(sock); }),
            "HTTP/1.1 200 ok\r\nContent-Length: 114\r\n\r\n" + std::string(kLogoutText));

  const std::string add = Serve([](int sock) {
    WebRequest web;
    webadmin_on_add(web, sock);
  });
  const std::string expected_page = kExpectedAddPage;
  EXPECT_EQ(add, "HTTP/1.1 200 ok\r\nContent-Length:" + std::to_string(expected_page.size()) +
                     "\r\n\r\n" + expected_page);

  // One handler thread calls all four handlers, and together they write nothing to the link. The
  // check after it shows that no call at all, from any handler in this test, reached the table
  // router.
  EXPECT_EQ(Serve([](int sock) {
              WebRequest web;
              webadmin_on_start(web, sock);
              webadmin_on_stop(web, sock);
              webadmin_on_edit(web, sock);
              webadmin_on_updatedone(web, sock, "POST / HTTP/1.1\r\n\r\nport.name=x");
            }),
            "");
  EXPECT_TRUE(router_->calls().empty());
}

TEST_F(WebadminHandlers, ListPageShowsTheRoutersTableAndAddress) {
  // The second mapping puts markup in its name and a double quote in its internal IP, so the
  // page's escaping can be seen.
  router_ = std::make_unique<TableRouter>(std::vector<RouterPortMapping>{
      {"web", "TCP", "8080", "10.77.0.2", "8080"},
      {"<script>alert(1)</script>", "UDP", "53", "10.77.0.9\"", "53"},
  });
  Publish({upnp_router(router_->control_url())});
  const std::string reply = Browse();
  const std::string body = body_of(reply);
  // The header is compared using the length of the body actually received, so Content-Length must
  // count exactly the body bytes.
  EXPECT_EQ(reply.substr(0, reply.find("\r\n\r\n") + 4),
            "HTTP/1.1 200 OK\r\nContent-Length:" + std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_THAT(body, HasSubstr("WAN IP Address: 11.77.0.10 &nbsp;|&nbsp;"));
  EXPECT_THAT(body, HasSubstr("<td>web</td><td>8080</td><td>TCP</td><td>10.77.0.2</td>"));
  EXPECT_THAT(body, HasSubstr("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td><td>53</td>"
                              "<td>UDP</td><td>10.77.0.9&quot;</td>"));
  // In the delete link the same name appears percent-encoded rather than entity-escaped.
  EXPECT_THAT(body, HasSubstr("?name=%3Cscript%3Ealert%281%29%3C%2Fscript%3E&action=delete"));
  EXPECT_THAT(body, Not(HasSubstr("<script>")));
  // Browsing also stores the router's WAN address in g_wan_ip_address.
  EXPECT_STREQ(g_wan_ip_address, "11.77.0.10");
  // The window's list is not the page's source.
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(WebadminHandlers, ListPageWithTheRouterUnreachableHasNoRowsAndNoAddress) {
  // The only router's control URL points at the loopback port from soap_fake_closed_port, so the
  // page has to be built without any answer from a router.
  Publish(
      {upnp_router("http://127.0.0.1:" + std::to_string(soap_fake_closed_port()) + "/ctl/IPConn")});
  // A stale address is set first, so the check at the end shows the handler clears it instead of
  // keeping the last one.
  std::strcpy(g_wan_ip_address, "1.2.3.4");
  const std::string reply = Browse();
  const std::string body = body_of(reply);
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  // The empty address leaves two blanks between the label and the separator.
  EXPECT_THAT(body, HasSubstr("WAN IP Address:  &nbsp;|&nbsp;"));
  EXPECT_THAT(body, HasSubstr("&gt;&gt; All"));
  EXPECT_THAT(body, HasSubstr("<th>Name</th>"));
  EXPECT_THAT(body, HasSubstr("@Powered by Gatewise"));
  EXPECT_THAT(body, Not(HasSubstr("<tr class=\"mapping\"")));
  EXPECT_STREQ(g_wan_ip_address, "");
}

TEST_F(WebadminHandlers, AddActionPieces) {
  struct Case {
    const char* what;
    std::string form;
    std::string page_name;    // the name the page reports
    bool added;               // the added page (else the refused page)
    Row row;                  // the row appended when added
    std::string router_port;  // the port the router was asked for
  };
  // The row keeps the port text exactly as posted, while the router is asked for the number read
  // from its leading digits: "080" is asked as 80, "80+" (a blank) as 80, "9003abc" as 9003.
  const std::vector<Case> cases = {
      {"a browser's post",
       "port.name=site&port.port_value=8081&port.protocol=0&port.internal_ip=10.77.0.2&method=OK",
       "site",
       true,
       {"site", "8081", "TCP", "10.77.0.2"},
       "8081"},
      {"UDP for protocol 1; 080 means 80 and the row shows it as posted",
       "port.name=voice&port.port_value=080&port.protocol=1&port.internal_ip=10.77.0.3",
       "voice",
       true,
       {"voice", "080", "UDP", "10.77.0.3"},
       "80"},
      {"method=OK first takes OK as the name",
       "method=OK&port.port_value=9000&port.protocol=0&port.internal_ip=10.77.0.2",
       "OK",
       true,
       {"OK", "9000", "TCP", "10.77.0.2"},
       "9000"},
      {"an escaped & cuts the name",
       "port.name=a%26b&port.port_value=9001&port.protocol=0&port.internal_ip=10.77.0.2",
       "a",
       true,
       {"a", "9001", "TCP", "10.77.0.2"},
       "9001"},
      {"no protocol field: the router gets an empty protocol and refuses",
       "port.name=np&port.port_value=9002&port.internal_ip=10.77.0.2",
       "np",
       false,
       {},
       "9002"},
      {"the port ends at a blank; the row shows the text as posted",
       "port.name=blank&port.port_value=80+&port.protocol=0&port.internal_ip=10.77.0.2",
       "blank",
       true,
       {"blank", "80 ", "TCP", "10.77.0.2"},
       "80"},
      {"the port ends at the first letter",
       "port.name=letters&port.port_value=9003abc&port.protocol=1&port.internal_ip=10.77.0.2",
       "letters",
       true,
       {"letters", "9003abc", "UDP", "10.77.0.2"},
       "9003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases run one after another against the same router and window. Counts taken before each
    // case make every case check only its own add and its own row.
    const size_t adds_before = router_->calls("AddPortMapping").size();
    const std::vector<Row> rows_before = Rows();
    const std::string reply = Post(c.form);
    const std::string expected_body =
        c.added ? webadmin_added_page(c.page_name) : webadmin_refused_page(c.page_name);
    EXPECT_EQ(reply, "HTTP/1.1 200 ok\r\nContent-Length:" + std::to_string(expected_body.size()) +
                         "\r\n\r\n" + expected_body);
    const auto adds = router_->calls("AddPortMapping");
    // Every case reaches the router exactly once, the refused one included.
    ASSERT_EQ(adds.size(), adds_before + 1);
    EXPECT_EQ(adds.back().description, c.page_name);
    EXPECT_EQ(adds.back().external_port, c.router_port);
    EXPECT_EQ(adds.back().internal_port, c.router_port);
    std::vector<Row> expected_rows = rows_before;
    if (c.added) expected_rows.push_back(c.row);
    EXPECT_EQ(Rows(), expected_rows);
  }
  // Each case makes exactly one add, so index 4 is the add from the fifth case, the one without a
  // protocol field.
  EXPECT_EQ(router_->calls("AddPortMapping")[4].protocol, "");
}

TEST_F(WebadminHandlers, PortsOutsideTheRangeAndDuplicatesReachNoRouter) {
  // Outside 1 to 65535 by its leading digits; none at all reads as 0. 2^32 + 80 must not wrap
  // round to 80.
  for (const char* port : {"70000", "65536abc", "4294967376", "", "0", "abc80", "+80", "%2080"}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(body_of(Post(std::string("port.name=p&port.port_value=") + port +
                           "&port.protocol=0&port.internal_ip=10.77.0.2")),
              webadmin_refused_page("p"));
  }
  // "web" is already a name in the window's rows, so this post gets the duplicate page and the
  // router is not asked.
  EXPECT_EQ(body_of(Post("port.name=web&port.port_value=9100&port.protocol=0&port.internal_ip=1")),
            webadmin_duplicate_page("web"));
  EXPECT_TRUE(router_->calls("AddPortMapping").empty());
  EXPECT_EQ(Rows().size(), 2u);

  // A post without a blank line or without a field answers nothing.
  EXPECT_EQ(Serve([](int sock) {
              WebRequest web;
              EXPECT_EQ(webadmin_on_newdone(web, sock, "POST / HTTP/1.1\r\nHost: x\r\n"), -1);
              EXPECT_EQ(webadmin_on_newdone(web, sock, "POST / HTTP/1.1\r\n\r\n&&"), 0);
            }),
            "");
}

TEST_F(WebadminHandlers, MarkupInAPostedNameIsEscapedOnThePageAndKeptInTheRow) {
  // The name is posted percent-encoded, with '+' for the blank. The page shows the decoded name
  // escaped, while the window's row and the router's description hold it raw.
  const std::string name = "<b onmouseover=alert(1)>x</b>";
  const std::string reply =
      Post("port.name=" + std::string("%3Cb+onmouseover%3Dalert(1)%3Ex%3C/b%3E") +
           "&port.port_value=9200&port.protocol=0&port.internal_ip=10.77.0.2");
  EXPECT_EQ(body_of(reply), webadmin_added_page(name));
  EXPECT_THAT(reply, Not(HasSubstr("<b ")));
  EXPECT_EQ(Rows().back(), (Row{name, "9200", "TCP", "10.77.0.2"}));
  EXPECT_EQ(router_->table().back().description, name);
}

TEST_F(WebadminHandlers, RefusedAddChangesNoRow) {
  // With adds refused, the page says so and the window keeps its two rows.
  router_->refuse_adds = true;
  EXPECT_EQ(
      body_of(Post("port.name=r&port.port_value=9300&port.protocol=0&port.internal_ip=1.2.3.4")),
      webadmin_refused_page("r"));
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(WebadminHandlers, AddToTheFirstUpnpRouterWhileTheGatewayIsShownAddsNoRow) {
  dlg_->m_comboRouter.SetCurSel(1);  // the NAT-PMP gateway: the window shows none of its rows
  // The list is emptied to match the gateway being shown. The add still goes to the first UPnP
  // record, the table router, but no row is appended.
  SetRows({});
  EXPECT_EQ(
      body_of(Post("port.name=n&port.port_value=9400&port.protocol=0&port.internal_ip=10.77.0.2")),
      webadmin_added_page("n"));
  EXPECT_EQ(router_->table().back().description, "n");
  EXPECT_TRUE(Rows().empty());
}

TEST_F(WebadminHandlers, DeleteRemovesTheFirstRowOfTheNameOnly) {
  // Two rows share the name "dup" and differ only in protocol. The delete takes the first, TCP,
  // row, which leaves the UDP row and the router's UDP mapping in place.
  SetRows({{"dup", "7000", "TCP", "10.77.0.2"},
           {"dup", "7000", "UDP", "10.77.0.2"},
           {"web", "8080", "TCP", "10.77.0.2"}});
  router_ = std::make_unique<TableRouter>(std::vector<RouterPortMapping>{
      {"dup", "TCP", "7000", "10.77.0.2", "7000"},
      {"dup", "UDP", "7000", "10.77.0.2", "7000"},
  });
  Publish({upnp_router(router_->control_url())});
  EXPECT_EQ(body_of(Delete("dup")), webadmin_deleted_page("dup"));
  const auto deletes = router_->calls("DeletePortMapping");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].external_port, "7000");
  EXPECT_EQ(deletes[0].protocol, "TCP");
  EXPECT_EQ(Rows(), (std::vector<Row>{{"dup", "7000", "UDP", "10.77.0.2"},
                                      {"web", "8080", "TCP", "10.77.0.2"}}));
  EXPECT_EQ(router_->table().size(), 1u);
}

TEST_F(WebadminHandlers, DeleteReadsTheRowsPortByItsLeadingDigits) {
  router_ = std::make_unique<TableRouter>(std::vector<RouterPortMapping>{
      {"blank", "TCP", "7001", "10.77.0.2", "7001"},
      {"letters", "UDP", "7002", "10.77.0.2", "7002"},
  });
  Publish({upnp_router(router_->control_url())});
  struct Case {
    std::string name, port_text;
    std::string router_port;  // "" when no router may be asked
  };
  const std::vector<Case> cases = {
      {"blank", "7001 ", "7001"}, {"letters", "7002abc", "7002"},
      {"none", "abc", ""},        {"zero", "0", ""},
      {"high", "65536", ""},      {"wrapping", "4294967297", ""},  // 2^32 + 1
  };
  std::vector<Row> rows;
  // Every row is TCP except the second, "letters", which is made UDP to match its mapping on the
  // table router.
  for (const Case& c : cases) rows.push_back({c.name, c.port_text, "TCP", "10.77.0.2"});
  rows[1][2] = "UDP";
  SetRows(rows);
  // Looks a row up by its name column only.
  const auto in_window = [](const std::string& name) {
    for (const Row& row : Rows()) {
      if (row[0] == name) return true;
    }
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t deletes_before = router_->calls("DeletePortMapping").size();
    const std::string reply = Delete(c.name);
    const auto deletes = router_->calls("DeletePortMapping");
    // A port text with no digits, or digits outside 1 to 65535, gets the failed page with no
    // router call, and its row stays. The 2^32 + 1 case must not wrap round to 1.
    if (c.router_port.empty()) {
      EXPECT_EQ(body_of(reply), webadmin_delete_failed_page(c.name));
      EXPECT_EQ(deletes.size(), deletes_before);
      EXPECT_TRUE(in_window(c.name));
    } else {
      EXPECT_EQ(body_of(reply), webadmin_deleted_page(c.name));
      ASSERT_EQ(deletes.size(), deletes_before + 1);
      EXPECT_EQ(deletes.back().external_port, c.router_port);
      EXPECT_FALSE(in_window(c.name));
    }
  }
  // Both mappings the router held were deleted, and the four refused rows never reached it.
  EXPECT_TRUE(router_->table().empty());
}

TEST_F(WebadminHandlers, DeleteAsksOnlyTheRouterWhoseListShowedTheRow) {
  const std::vector<RouterPortMapping> table = {
      {"web", "TCP", "8080", "10.77.0.2", "8080"},
      {"game", "UDP", "27015", "10.77.0.2", "27015"},
  };
  struct Case {
    const char* what;
    // On the UI thread, once the delete has read the window and before it asks a router.
    std::function<void(TableRouter& shown, TableRouter& other)> between;
    bool deleted;  // by the router whose list showed the row
  };
  const std::vector<Case> cases = {
      {"the user chooses the other router, whose mappings the list then shows",
       [](TableRouter&, TableRouter&) {
         // The list shows the same rows again but now for the other router. The delete read its
         // row while the table router was shown, so it still goes there and succeeds.
         dlg_->m_comboRouter.SetCurSel(1);
         SetRows({{"web", "8080", "TCP", "10.77.0.2"}, {"game", "27015", "UDP", "10.77.0.2"}});
       },
       true},
      {"a discovery run puts the other router first",
       [](TableRouter& shown, TableRouter& other) {
         // As the routers' Refresh and the run leave the window.
         dlg_->m_listPorts.DeleteAllItems();
         // The table router is now second in the list, so the held-back delete finds no match and
         // fails. Neither router deletes "game".
         dlg_->m_comboRouter.ResetContent();
         Publish({upnp_router(other.control_url()), upnp_router(shown.control_url())});
         dlg_->m_comboRouter.AddString("Other router");
         dlg_->m_comboRouter.AddString("Table router");
         dlg_->m_comboRouter.SetCurSel(0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two routers with the same mappings: a delete sent to the other would succeed there too.
    router_ = std::make_unique<TableRouter>(table);
    TableRouter other(table);
    Publish({upnp_router(router_->control_url()), upnp_router(other.control_url())});
    dlg_->m_comboRouter.ResetContent();
    dlg_->m_comboRouter.AddString("Table router");
    dlg_->m_comboRouter.AddString("Other router");
    dlg_->m_comboRouter.SetCurSel(0);
    SetRows({{"web", "8080", "TCP", "10.77.0.2"}, {"game", "27015", "UDP", "10.77.0.2"}});

    // A first delete holds the SOAP client while its router keeps the answer back.
    router_->hold_deletes = true;
    // The first delete, of "web", is held inside the table router, and it keeps the SOAP client
    // busy (see the comment above).
    InFlight first(Deleter("web"));
    // Waits until the table router actually holds the first request.
    ASSERT_TRUE(gw_ui_test::wait_until([this] { return router_->delete_arrived.load(); }, 30000));

    // The second delete reads the window: the UI thread runs that one posted call, not the
    // calls posted while it runs.
    InFlight second(Deleter("game"));
    // Polls for up to 30 s until the second delete has posted its call to the UI thread. Exactly
    // one call may be pending.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kit::pending_call_count() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(kit::pending_call_count(), 1u);
    // Runs that posted call now, so the second delete reads the window as it stood before
    // `between` changes it.
    QCoreApplication::sendPostedEvents();
    c.between(*router_, other);
    // Releasing the first delete lets the second go on to a router.
    router_->release_delete();

    EXPECT_EQ(body_of(first.finish()), webadmin_deleted_page("web"));
    EXPECT_EQ(body_of(second.finish()),
              c.deleted ? webadmin_deleted_page("game") : webadmin_delete_failed_page("game"));
    EXPECT_TRUE(other.calls("DeletePortMapping").empty());
    EXPECT_EQ(other.table().size(), 2u);
    EXPECT_EQ(router_->table().size(), c.deleted ? 0u : 1u);
  }
}

TEST_F(WebadminHandlers, DeleteOfANameNotInTheWindowAnswersNothing) {
  // The router holds it; the window's list does not.
  SetRows({{"web", "8080", "TCP", "10.77.0.2"}});
  // The handler neither answers nor asks any router when the name is missing from the window's
  // list, even though the router holds it.
  EXPECT_EQ(Delete("game"), "");
  EXPECT_TRUE(router_->calls("DeletePortMapping").empty());
}

TEST_F(WebadminHandlers, RefusedDeleteKeepsTheRowAndSaysSo) {
  // With deletes refused, the failed page is shown and the "web" row stays first.
  router_->refuse_deletes = true;
  EXPECT_EQ(body_of(Delete("web")), webadmin_delete_failed_page("web"));
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_EQ(Rows()[0][0], "web");
}

TEST_F(WebadminHandlers, DeleteFindsItsRowAgainAfterTheListChanged) {
  router_->hold_deletes = true;
  // Once the router holds the request, one row is removed above "game" and two are inserted. The
  // list goes web, game to game, then new1, game, then new2, new1, game. The delete must find
  // "game" again by its name, not its old index, which leaves new2, new1.
  const std::string reply = Serve(
      Deleter("game"), [this] { return router_->delete_arrived.load(); },
      [this] {
        // While the router works, rows come and go above the one being deleted.
        dlg_->m_listPorts.DeleteItem(0);
        dlg_->m_listPorts.InsertItem(0, "new1");
        dlg_->m_listPorts.InsertItem(0, "new2");
        router_->release_delete();
      });
  EXPECT_EQ(body_of(reply), webadmin_deleted_page("game"));
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "new2");
  EXPECT_EQ(rows[1][0], "new1");
}

TEST_F(WebadminHandlers, FileRequestsAreServedFromTheProgramFolderOnly) {
  // The build places the style sheet beside the test binaries, in their program folder.
  const std::string folder = kit_executable_folder();
  std::ifstream file(folder + "image/style.css", std::ios::binary);
  ASSERT_TRUE(file.good()) << folder << "image/style.css";
  // The whole file is read so the reply can be compared byte for byte.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto serve = [&folder](const std::string& url) {
    return Serve([&folder, &url](int sock) {
      WebRequest web;
      web.action = ACTION_FILE;
      web.file_path = folder + url;
      webadmin_send_file(web, sock);
    });
  };
  EXPECT_EQ(serve("/image/style.css"),
            "HTTP/1.1 200 OK\r\nContent-Type:text/css\r\nContent-Length:" +
                std::to_string(bytes.size()) + "\r\n\r\n" + bytes);
  // A path climbing with "..", or naming a folder, gets no reply at all.
  EXPECT_EQ(serve("/image/../image/style.css"), "");
  EXPECT_EQ(serve("/image/"), "");
}
