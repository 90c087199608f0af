// Page texts, replies and the Add form's reading, the replies checked byte for byte as a browser
// receives them over a loopback connection.
#include "online/webadmin_pages.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "online/webadmin_parse.h"
#include "tests/webadmin/loopback_link.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// What a browser shows of a reply: the body after the blank line.
std::string body_of(const std::string& reply) {
  // A reply without a blank line has no body, so an empty string is returned.
  const size_t blank = reply.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : reply.substr(blank + 4);
}

}  // namespace

TEST(WebadminReplies, LogoutBytes) {
  // Pins the text's length, so the literal "Content-Length: 114" below agrees with it; this reply
  // has a space after the colon, while the HTML replies do not.
  static_assert(kLogoutText.size() == 114);
  // serve runs the lambda on a socket and returns what was received, which the test compares byte
  // for byte.
  LoopbackLink link;
  const std::string received =
      link.serve([](int sock) { webadmin_send_reply(sock, webadmin_logout_reply()); });
  // The status reason here is "ok" in lower case, while the list reply below uses "OK".
  EXPECT_EQ(received,
            "HTTP/1.1 200 ok\r\nContent-Length: 114\r\n\r\n"
            "You have successfully logout form online port forwarding service, please close your "
            "internet browser for security.");
}

TEST(WebadminReplies, MessagePagesAreExactWithTheNameEscaped) {
  struct Case {
    // A page builder that takes the entry name.
    std::string (*page)(std::string_view);
    std::string name;
    std::string body;
  };
  // The last case puts every HTML special character into a name: < > & " ' become &lt; &gt; &amp;
  // &quot; &#39;.
  const std::vector<Case> cases = {
      {webadmin_deleted_page, "web",
       "<html>You have successfully deleted the port forwarding entry web. Click <a "
       "href=\"?action=browse\">Home</a></html>"},
      {webadmin_duplicate_page, "web",
       "<html>port forwarding entry web has already exist, click <a href=\"?action=add\">here</a> "
       "to add another.</html>"},
      {webadmin_added_page, "web",
       "<html>You have successfully added port forwarding entry web. Click <a "
       "href=\"?action=browse\">Home</a></html>"},
      {webadmin_refused_page, "web",
       "<html>Failed to port forwarding entry web. It might conflict with others entry. Click <a "
       "href=\"?action=browse\">Home</a></html>"},
      {webadmin_delete_failed_page, "web",
       "<html>Failed to delete the port forwarding entry web. Click <a "
       "href=\"?action=browse\">Home</a></html>"},
      {webadmin_added_page, "<script>alert('x')</script> & \"q\"",
       "<html>You have successfully added port forwarding entry "
       "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;. Click <a "
       "href=\"?action=browse\">Home</a></html>"},
  };
  for (const Case& c : cases) {
    // A new link for each case, so each reply is read on its own.
    LoopbackLink link;
    const std::string body = c.page(c.name);
    const std::string received =
        link.serve([&body](int sock) { EXPECT_EQ(webadmin_send_html(sock, body), 0); });
    // Content-Length has no space after the colon and counts the body's bytes.
    EXPECT_EQ(received, "HTTP/1.1 200 ok\r\nContent-Length:" + std::to_string(c.body.size()) +
                            "\r\n\r\n" + c.body);
  }
}

// A 700000-byte name exceeds any socket buffer, so the sender must keep writing until every byte
// is out; a short send would show as a smaller received size.
TEST(WebadminReplies, AMessagePageOfAnySizeIsSentWhole) {
  // Larger than the 200000-byte buffers the pages once had, and than any socket buffer.
  const std::string name(700000, 'n');
  const std::string body = webadmin_deleted_page(name);
  LoopbackLink link;
  const std::string received = link.serve([&body](int sock) { webadmin_send_html(sock, body); });
  // The expected size is the header text, plus the digits of the length, plus 4 for the blank line
  // "\r\n\r\n", plus the body.
  EXPECT_EQ(received.size(), std::string("HTTP/1.1 200 ok\r\nContent-Length:").size() +
                                 std::to_string(body.size()).size() + 4 + body.size());
  EXPECT_EQ(body_of(received), body);
}

TEST(WebadminAddPage, StatusLineScriptAndForm) {
  LoopbackLink link;
  const std::string received = link.serve(
      [](int sock) { webadmin_send_reply(sock, webadmin_html_reply(webadmin_add_page())); });
  // The same page text the reply was built from, so the length and bytes can be compared with it.
  const std::string& page = webadmin_add_page();
  EXPECT_EQ(received,
            "HTTP/1.1 200 ok\r\nContent-Length:" + std::to_string(page.size()) + "\r\n\r\n" + page);
  // Each text must appear somewhere in the page, in any order; these are the head, the check
  // script's alerts, the links, every form field and the footer.
  for (const char* text : {
           "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">",
           "<title>Gatewise - Easy Port Forwarding Software form Vellmark and Fernhop</title>",
           "content=\"text/html; charset=utf-8\"",
           "href=\"image/style.css\"",
           ".style1",
           "function check(form)",
           "form.elements[\"port.name\"].value",
           "alert(\"Invalid Name, please reenter again!\")",
           "alert(\"Invalid  Port, please reenter again!\")",
           "alert(\"Invalid  Internal IP address, please reenter again!\")",
           "<a href=\"?action=add\">Add Port Forwarding</a>",
           "| <a href=\"?action=logout\">Logout</a>",
           "Your Location: <a href=\"?action=browse\">Home</a> &gt;&gt; Add Port Forwarding",
           "<form name=\"PortBean\" onsubmit=\"return check(this);\" action=\"?action=newdone\" "
           "method=\"post\">",
           "name=\"port.name\"",
           "name=\"port.port_value\"",
           "<select name=\"port.protocol\"><option value=\"0\" selected>TCP</option><option "
           "value=\"1\">UDP</option></select>",
           "name=\"port.internal_ip\"",
           "<input type=\"submit\" value=\"OK\" name=\"method\">",
           "<input type=\"button\" value=\"Cancel\" name=\"button\" "
           "onclick=\"self.location='?action=browse'\">",
           "target=\"_blank\" class=\"style1\">Powered by Gatewise</a>",
       }) {
    EXPECT_THAT(page, HasSubstr(text));
  }
  // The Add page shows no WAN address, and its footer link lacks the "@" that the list page's has.
  EXPECT_THAT(page, Not(HasSubstr("WAN IP Address")));
  EXPECT_THAT(page, Not(HasSubstr("@Powered")));
}

// A list body is built in three parts with webadmin_put: the head with the WAN address, one part
// per row, and the foot.
TEST(WebadminListPage, HeadRowsAndFootInOrder) {
  std::string body;
  webadmin_put(body, webadmin_list_page_head("11.77.0.10"));
  webadmin_put(body, webadmin_list_page_row("web", "8080", "TCP", "10.77.0.2"));
  webadmin_put(body, webadmin_list_page_foot());
  // The header is checked only up to the blank line; Content-Length must count the whole assembled
  // body.
  const std::string reply = webadmin_list_reply(body);
  EXPECT_EQ(reply.substr(0, reply.find("\r\n\r\n") + 4),
            "HTTP/1.1 200 OK\r\nContent-Length:" + std::to_string(body.size()) + "\r\n\r\n");

  std::vector<std::string> in_order = {
      "<title>Gatewise - Easy Port Forwarding Software from Vellmark and Fernhop</title>",
      "href=\"/image/style.css\"",
      "WAN IP Address: 11.77.0.10 &nbsp;|&nbsp;",
      "<a href=\"?action=add\">Add Port Forwarding</a>",
      "| <a href=\"?action=logout\">Logout</a>",
      "Your Location: <a href=\"?action=browse\">Home</a> &gt;&gt; All",
      "<th>Name</th><th>Port</th><th>Protocol</th><th>Internal IP</th><th><b>Operation</b></th>",
      "onmouseover=\"this.style.backgroundColor='#33FFCC'\"",
      "onmouseout=\"this.style.backgroundColor='#AED9EF'\"",
      "<td>web</td><td>8080</td><td>TCP</td><td>10.77.0.2</td>",
      "<a href=\"?name=web&action=delete\" onclick=\"return confirm('Do you want to delete the "
      "port "
      "forwarding entry?');\">Delete</a>",
      "</table>",
      "target=\"_blank\" class=\"style1\">@Powered by Gatewise</a>",
  };
  // Each search starts where the previous text ended, so a text that appears only before its
  // predecessor fails the test.
  size_t at = 0;
  for (const std::string& text : in_order) {
    const size_t found = body.find(text, at);
    ASSERT_NE(found, std::string::npos) << text;
    at = found + text.size();
  }
  // The footer links to the site URL.
  EXPECT_THAT(body, HasSubstr(std::string("href=\"") + kMakerSiteUrl + "\""));
}

TEST(WebadminListPage, TextsFromTheRouterAreEscapedAndTheDeleteNameEncoded) {
  // Every field holds characters that would break the HTML if written as they are.
  const std::string row = webadmin_list_page_row("<img src=x onerror=alert(1)> a&b \"#?=%+", "80<",
                                                 "T'CP", "10.0.0.1\"><script>");
  EXPECT_THAT(row, Not(HasSubstr("<img")));
  EXPECT_THAT(row, Not(HasSubstr("<script>")));
  EXPECT_THAT(row, HasSubstr("<td>&lt;img src=x onerror=alert(1)&gt; a&amp;b &quot;#?=%+</td>"
                             "<td>80&lt;</td><td>T&#39;CP</td>"
                             "<td>10.0.0.1&quot;&gt;&lt;script&gt;</td>"));
  // The Delete link's name is percent-encoded, so each special byte becomes a code: space %20, <
  // %3C, = %3D, ( %28, ) %29, > %3E, & %26, " %22, # %23, ? %3F, % %25, + %2B.
  EXPECT_THAT(
      row, HasSubstr("?name=%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E%20a%26b%20%22%23%3F%3D%25"
                     "%2B&action=delete\""));
  // The WAN address in the head is escaped as well.
  EXPECT_THAT(webadmin_list_page_head("1.2.3.4<b>"),
              HasSubstr("WAN IP Address: 1.2.3.4&lt;b&gt; "));
}

// What the program reads back when a browser follows a row's Delete link.
WebRequest follow_delete_link(const std::string& description) {
  // Builds a row around the name and takes its first href, which is the Delete link.
  const std::string row = webadmin_list_page_row(description, "1", "TCP", "10.0.0.1");
  // Adding 6 skips `href="`; the target runs up to the next quote.
  const size_t start = row.find("href=\"") + 6;
  const std::string target = row.substr(start, row.find('"', start) - start);
  // The link is relative ("?name=..."), so "/" is put before it, as a browser resolves it on the
  // list page.
  const std::string request = "GET /" + target + " HTTP/1.1\r\nHost: relay\r\n\r\n";
  WebRequest parsed;
  // The parser returns 0 when it reads the request.
  EXPECT_EQ(webadmin_parse_request(parsed, request.c_str(), "/prog/"), 0) << target;
  return parsed;
}

TEST(WebadminListPage, TheDeleteLinkCarriesTheNameBackExactly) {
  // Names with blanks, percent signs, reserved characters, non-ASCII bytes and markup must all
  // come back byte for byte.
  for (const std::string name :
       {"web", "My Game", "100% + a=b#?;/", "caf\xC3\xA9", "<img src=x onerror=alert(1)>"}) {
    const WebRequest parsed = follow_delete_link(name);
    EXPECT_EQ(parsed.action, ACTION_DELETE) << name;
    EXPECT_EQ(std::string(parsed.name), name);
  }
  // The parser's limits, which no encoding can lift: it decodes before it splits, so a name
  // holding "&" is cut there, a URL holding "image" is a file request, and one holding
  // "action=browse" is the list page.
  EXPECT_EQ(std::string(follow_delete_link("a&b").name), "a");
  EXPECT_EQ(follow_delete_link("my image").action, ACTION_FILE);
  EXPECT_EQ(follow_delete_link("action=browse").action, ACTION_BROWSE);
}

// Unreserved bytes (letters, digits, "-", "_", ".", "~") are kept; every other byte becomes "%"
// and two upper-case hex digits, and an empty name stays empty.
TEST(WebadminUrlEncodeName, EveryByteOutsideTheUnreservedSetIsEscaped) {
  struct Case {
    std::string name, encoded;
  };
  const std::vector<Case> cases = {
      {"web", "web"},
      {"My Game-1_x.y~", "My%20Game-1_x.y~"},
      {"100% + a&b=c#d?e", "100%25%20%2B%20a%26b%3Dc%23d%3Fe"},
      {"caf\xC3\xA9\t\x7F", "caf%C3%A9%09%7F"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(webadmin_url_encode_name(c.name), c.encoded) << c.name;
}

TEST(WebadminForm, ValueIsTheTextAfterTheFirstEquals) {
  // Only the first "=" separates, so "a=b" stays whole.
  EXPECT_EQ(webadmin_form_value("port.name=a=b"), "a=b");
  EXPECT_EQ(webadmin_form_value("method=OK"), "OK");
  EXPECT_EQ(webadmin_form_value("empty="), "");
  // A piece without "=" has an empty value.
  EXPECT_EQ(webadmin_form_value("no-equals"), "");
}

TEST(WebadminForm, SplittingThePostedBody) {
  struct Case {
    const char* what;
    std::string body;
    WebAddForm form;
  };
  // Rules shown by the cases: "+" decodes to a blank and "%2B" to a plus; the first piece is the
  // name whatever its key; a later piece overwrites an earlier one; protocol "0" is TCP and any
  // other value is UDP; a missing field stays empty; empty pieces are skipped.
  const std::vector<Case> cases = {
      {"a browser's post",
       "port.name=web&port.port_value=8080&port.protocol=0&port.internal_ip=10.77.0.2&method=OK",
       {"web", "8080", "TCP", "10.77.0.2"}},
      {"blanks as + and escapes",
       "port.name=My+Game%21&port.port_value=080&port.protocol=1&port.internal_ip=10.77.0.2",
       {"My Game!", "080", "UDP", "10.77.0.2"}},
      {"method=OK as the first field is the name",
       "method=OK&port.port_value=1&port.protocol=0",
       {"OK", "1", "TCP", ""}},
      {"an escaped & cuts the name; the rest is a piece of its own",
       "port.name=a%26port.port_value%3D99&port.port_value=7&port.protocol=0",
       {"a", "7", "TCP", ""}},
      {"a later piece overwrites",
       "port.name=x&port.port_value=1&port.port_value=2&port.protocol=0&port.protocol=5",
       {"x", "2", "UDP", ""}},
      {"protocol value other than exactly 0 is UDP",
       "port.name=x&port.protocol=00",
       {"x", "", "UDP", ""}},
      {"no protocol field: empty protocol", "port.name=x&port.port_value=5", {"x", "5", "", ""}},
      {"empty pieces skipped",
       "&&port.name=x&&&port.internal_ip=1.2.3.4&",
       {"x", "", "", "1.2.3.4"}},
      {"%2B stays a plus", "port.name=a%2Bb", {"a+b", "", "", ""}},
      {"a decoded NUL ends the body", "port.name=ab%00cd&port.port_value=9", {"ab", "", "", ""}},
  };
  for (const Case& c : cases) {
    WebAddForm form;
    // The body goes after a request's blank line, where the splitter looks for it.
    const std::string request = "POST /?action=newdone HTTP/1.1\r\nHost: x\r\n\r\n" + c.body;
    ASSERT_EQ(webadmin_split_add_form(request.c_str(), &form), WEB_FORM_READ) << c.what;
    EXPECT_EQ(form.name, c.form.name) << c.what;
    EXPECT_EQ(form.port_text, c.form.port_text) << c.what;
    EXPECT_EQ(form.protocol, c.form.protocol) << c.what;
    EXPECT_EQ(form.internal_ip, c.form.internal_ip) << c.what;
  }
}

TEST(WebadminForm, NoBlankLineOrNoFields) {
  WebAddForm form;
  // Without a blank line there is no body; a blank line followed by nothing, or only separators
  // and a decoded "&", gives no fields.
  EXPECT_EQ(webadmin_split_add_form("POST / HTTP/1.1\r\nHost: x\r\n", &form), WEB_FORM_NO_BODY);
  EXPECT_EQ(webadmin_split_add_form("POST / HTTP/1.1\r\n\r\n", &form), WEB_FORM_NO_FIELDS);
  EXPECT_EQ(webadmin_split_add_form("POST / HTTP/1.1\r\n\r\n&&%26", &form), WEB_FORM_NO_FIELDS);
}

TEST(WebadminForm, PortIsTheLeadingDigitsAndMustLieFrom1To65535) {
  struct Case {
    const char* text;
    bool valid;
    uint16_t port;
  };
  const std::vector<Case> cases = {
      {"80", true, 80},
      {"080", true, 80},
      {"0000000000000000000000000080", true, 80},
      {"1", true, 1},
      {"65535", true, 65535},
      // Reading stops at the first character that is not a digit.
      {"80 ", true, 80},
      {"80abc", true, 80},
      {"8o", true, 8},
      {"443/tcp", true, 443},
      {"1e3", true, 1},
      {"65535x", true, 65535},
      // Outside 1 to 65535, no leading digit (which reads as 0) included.
      {"", false, 0},
      {"0", false, 0},
      {"000", false, 0},
      {"0x50", false, 0},
      {"abc80", false, 0},
      {" 80", false, 0},
      {"-1", false, 0},
      {"+80", false, 0},
      {"65536", false, 0},
      {"65536abc", false, 0},
      {"70000", false, 0},
      // Far beyond the range: 2^32 + 80 and 2^64 + 80 must not wrap round to 80.
      {"4294967376", false, 0},
      {"18446744073709551696", false, 0},
      {"99999999999999999999999999999999999999999999999999", false, 0},
  };
  // The port is compared only when the text is valid.
  for (const Case& c : cases) {
    uint16_t port = 0;
    EXPECT_EQ(webadmin_port_number(c.text, &port), c.valid) << '"' << c.text << '"';
    if (c.valid) {
      EXPECT_EQ(port, c.port) << '"' << c.text << '"';
    }
  }
}
