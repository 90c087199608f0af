/*
 * Builds the web administration's HTML pages and HTTP replies as growing strings, sends them, and
 * reads the posted Add form. Pages are put together by appending fixed fragments with
 * webadmin_put. Router or browser text goes through webadmin_html_escape, and a name inside a
 * Delete link goes through webadmin_url_encode_name. reply() wraps any body in a status line, a
 * length header and the blank line, and webadmin_send_reply sends it in one call. The Add form is
 * read by finding the first blank line, decoding the body with the request parser's decoder, then
 * splitting it at "&".
 */
#include "online/webadmin_pages.h"

#include <cstring>

#include "net/sockets.h"
#include "online/webadmin_parse.h"

// Static storage starts it empty; the browse handler clears and refills it inside the SOAP session
// before the list head reads it.
char g_wan_ip_address[kWanAddressCapacity] = {};

namespace {

// Only the list head and the Add page start with this; the message pages are sent without a
// document type.
constexpr std::string_view kDocumentType =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n";

// Shared by both pages' heads: content type, phone-sized viewport and the foot's small class.
constexpr std::string_view kHeadCommon =
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
// Defines the class that page_foot gives the foot link.
constexpr std::string_view kStyleOne =
    "<style type=\"text/css\">\n"
    ".style1 { font-size: 11px; }\n"
    "</style>\n";

// The closing div ends the topbar that both heads open just before putting this.
constexpr std::string_view kTopLinks =
    "<a href=\"?action=add\">Add Port Forwarding</a>\n"
    "| <a href=\"?action=logout\">Logout</a></div>\n";

// Closes the page div opened in the head, then adds a centred link to kMakerSiteUrl and closes
// body and html. The URL is escaped because it sits in an attribute; link_text goes in as it is,
// so callers pass fixed text.
std::string page_foot(std::string_view link_text) {
  std::string foot;
  webadmin_put(foot, "</div>\n<p align=\"center\" class=\"foot\"><a href=\"");
  webadmin_put(foot, webadmin_html_escape(kMakerSiteUrl));
  webadmin_put(foot, "\" target=\"_blank\" class=\"style1\">");
  webadmin_put(foot, link_text);
  webadmin_put(foot, "</a></p>\n</body>\n</html>\n");
  return foot;
}

// Runs once, through webadmin_add_page. webadmin_split_add_form takes the first posted field as
// the name whatever its key, so "port.name" must stay the form's first field.
std::string build_add_page() {
  std::string page;
  webadmin_put(page, kDocumentType);
  webadmin_put(
      page,
      "<html>\n<head>\n"
      "<title>Gatewise - Easy Port Forwarding Software form Vellmark and Fernhop</title>\n");
  webadmin_put(page, kHeadCommon);
  // The request parser serves any URL holding "image" as a file, so this sheet is answered by
  // webadmin_send_file.
  webadmin_put(page, "<link rel=\"stylesheet\" type=\"text/css\" href=\"image/style.css\">\n");
  webadmin_put(page, kStyleOne);
  // check() only stops the browser from posting empty fields; the port is still tested on the
  // server by webadmin_port_number.
  webadmin_put(page,
               "<script type=\"text/javascript\">\n"
               "function check(form)\n"
               "{\n"
               "  if (form.elements[\"port.name\"].value == \"\") {\n"
               "    alert(\"Invalid Name, please reenter again!\");\n"
               "    form.elements[\"port.name\"].focus();\n"
               "    return false;\n"
               "  }\n"
               "  if (form.elements[\"port.port_value\"].value == \"\") {\n"
               "    alert(\"Invalid  Port, please reenter again!\");\n"
               "    form.elements[\"port.port_value\"].focus();\n"
               "    return false;\n"
               "  }\n"
               "  if (form.elements[\"port.internal_ip\"].value == \"\") {\n"
               "    alert(\"Invalid  Internal IP address, please reenter again!\");\n"
               "    form.elements[\"port.internal_ip\"].focus();\n"
               "    return false;\n"
               "  }\n"
               "  return true;\n"
               "}\n"
               "</script>\n"
               "</head>\n<body>\n<div class=\"page\">\n<div class=\"topbar\">");
  webadmin_put(page, kTopLinks);
  // The protocol options post "0" or "1"; webadmin_split_add_form reads "0" as TCP and any other
  // value as UDP.
  webadmin_put(
      page,
      "<div class=\"location\">Your Location: <a href=\"?action=browse\">Home</a>"
      " &gt;&gt; Add Port Forwarding</div>\n"
      "<form name=\"PortBean\" onsubmit=\"return check(this);\" action=\"?action=newdone\""
      " method=\"post\">\n"
      "<table class=\"form\">\n"
      "<tr><th colspan=\"2\">Add Port Forwarding</th></tr>\n"
      "<tr><td class=\"label\">Name</td>"
      "<td><input type=\"text\" name=\"port.name\" maxlength=\"255\"></td></tr>\n"
      "<tr><td class=\"label\">Port</td>"
      "<td><input type=\"text\" name=\"port.port_value\" inputmode=\"numeric\"></td></tr>\n"
      "<tr><td class=\"label\">Protocol</td><td><select name=\"port.protocol\">"
      "<option value=\"0\" selected>TCP</option>"
      "<option value=\"1\">UDP</option></select></td></tr>\n"
      "<tr><td class=\"label\">Internal IP</td>"
      "<td><input type=\"text\" name=\"port.internal_ip\"></td></tr>\n"
      "</table>\n"
      "<div class=\"buttons\"><input type=\"submit\" value=\"OK\" name=\"method\">\n"
      "<input type=\"button\" value=\"Cancel\" name=\"button\""
      " onclick=\"self.location='?action=browse'\"></div>\n"
      "</form>\n");
  webadmin_put(page, page_foot("Powered by Gatewise"));
  return page;
}

// Example: status "HTTP/1.1 200 OK\r\n", name "Content-Length:" and body "abc" give "HTTP/1.1 200
// OK\r\nContent-Length:3\r\n\r\nabc".
std::string reply(std::string_view status_line, std::string_view length_name,
                  std::string_view body) {
  std::string text;
  // The 24 covers the length's decimal digits (at most 20 for a 64-bit size) plus the four bytes
  // of the blank line, so the text is allocated once.
  text.reserve(status_line.size() + length_name.size() + 24 + body.size());
  webadmin_put(text, status_line);
  webadmin_put(text, length_name);
  webadmin_put(text, std::to_string(body.size()));
  webadmin_put(text, "\r\n\r\n");
  webadmin_put(text, body);
  return text;
}

// The form body decoded as the request parser decodes a URL; it is C text, so a decoded NUL ends
// it.
std::string decode_form(const char* text) {
  std::string decoded(text);
  webadmin_url_decode(decoded.data());
  // Decoding never lengthens the text, and it writes a terminator at the new end; resizing to
  // strlen drops the stale tail. Example: "a%26b" becomes "a&b", so five bytes shrink to three,
  // and "%00" would end the text right there.
  decoded.resize(std::strlen(decoded.c_str()));
  return decoded;
}

}  // namespace

void webadmin_put(std::string& page, std::string_view text) {
  page.append(text);
}

std::string webadmin_html_escape(std::string_view text) {
  std::string escaped;
  // Each replaced character grows, so the input size is only a lower bound.
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

std::string webadmin_url_encode_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(name.size() * 3);
  for (char c : name) {
    // Going through unsigned char lets a high byte index kHex within 0 to 15 for both digits: byte
    // 0xE9 gives "%E9", and a blank gives "%20".
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~';
    if (plain) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 15]);
    }
  }
  return encoded;
}

std::string webadmin_list_page_head(std::string_view wan_ip_address) {
  std::string head;
  webadmin_put(head, kDocumentType);
  webadmin_put(
      head,
      "<html>\n<head>\n"
      "<title>Gatewise - Easy Port Forwarding Software from Vellmark and Fernhop</title>\n");
  webadmin_put(head, kHeadCommon);
  // An absolute path, unlike the Add page's relative one; both contain "image", so both are served
  // as files.
  webadmin_put(head, "<link rel=\"stylesheet\" type=\"text/css\" href=\"/image/style.css\">\n");
  webadmin_put(head, kStyleOne);
  webadmin_put(head,
               "</head>\n<body>\n<div class=\"page\">\n<div class=\"topbar\">WAN IP Address: ");
  // The address comes from the router, so it is escaped like every other router text.
  webadmin_put(head, webadmin_html_escape(wan_ip_address));
  webadmin_put(head, " &nbsp;|&nbsp;");
  webadmin_put(head, kTopLinks);
  webadmin_put(head, "<div class=\"location\">Your Location: <a href=\"?action=browse\">Home</a>");
  // The table head's placeholder, always "All", ends the location line.
  webadmin_put(head,
               " &gt;&gt; All</div>\n"
               "<table class=\"mappings\">\n"
               "<tr><th>Name</th><th>Port</th><th>Protocol</th><th>Internal IP</th>"
               "<th><b>Operation</b></th></tr>\n");
  return head;
}

// Each text is escaped for its cell; the description is also percent-encoded for the link.
std::string webadmin_list_page_row(std::string_view description, std::string_view external_port,
                                   std::string_view protocol, std::string_view internal_client) {
  std::string row;
  webadmin_put(row,
               "<tr class=\"mapping\" onmouseover=\"this.style.backgroundColor='#33FFCC'\""
               " onmouseout=\"this.style.backgroundColor='#AED9EF'\"><td>");
  webadmin_put(row, webadmin_html_escape(description));
  webadmin_put(row, "</td><td>");
  webadmin_put(row, webadmin_html_escape(external_port));
  webadmin_put(row, "</td><td>");
  webadmin_put(row, webadmin_html_escape(protocol));
  webadmin_put(row, "</td><td>");
  webadmin_put(row, webadmin_html_escape(internal_client));
  // The name must come before "&action": the parser ends a name value at the next "&" and refuses
  // a request without one.
  webadmin_put(row, "</td><td><a href=\"?name=");
  webadmin_put(row, webadmin_url_encode_name(description));
  webadmin_put(row,
               "&action=delete\" onclick=\"return confirm("
               "'Do you want to delete the port forwarding entry?');\">Delete</a></td></tr>\n");
  return row;
}

std::string webadmin_list_page_foot() {
  // Closes the table that webadmin_list_page_head opened, before the common foot.
  return "</table>\n" + page_foot("@Powered by Gatewise");
}

const std::string& webadmin_add_page() {
  // A function-local static is built on the first call, and C++ makes that first build happen once
  // even when several threads call it.
  static const std::string page = build_add_page();
  return page;
}

std::string webadmin_deleted_page(std::string_view name) {
  return "<html>You have successfully deleted the port forwarding entry " +
         webadmin_html_escape(name) + ". Click <a href=\"?action=browse\">Home</a></html>";
}

std::string webadmin_delete_failed_page(std::string_view name) {
  return "<html>Failed to delete the port forwarding entry " + webadmin_html_escape(name) +
         ". Click <a href=\"?action=browse\">Home</a></html>";
}

std::string webadmin_duplicate_page(std::string_view name) {
  return "<html>port forwarding entry " + webadmin_html_escape(name) +
         " has already exist, click <a href=\"?action=add\">here</a> to add another.</html>";
}

std::string webadmin_added_page(std::string_view name) {
  return "<html>You have successfully added port forwarding entry " + webadmin_html_escape(name) +
         ". Click <a href=\"?action=browse\">Home</a></html>";
}

std::string webadmin_refused_page(std::string_view name) {
  return "<html>Failed to port forwarding entry " + webadmin_html_escape(name) +
         ". It might conflict with others entry. Click <a href=\"?action=browse\">Home</a></html>";
}

std::string webadmin_list_reply(std::string_view body) {
  return reply("HTTP/1.1 200 OK\r\n", "Content-Length:", body);
}

std::string webadmin_html_reply(std::string_view body) {
  return reply("HTTP/1.1 200 ok\r\n", "Content-Length:", body);
}

std::string webadmin_logout_reply() {
  return reply("HTTP/1.1 200 ok\r\n", "Content-Length: ", kLogoutText);
}

void webadmin_send_reply(int sock, std::string_view reply_text) {
  sock_send_all(sock, reply_text.data(), static_cast<int>(reply_text.size()), nullptr,
                kWebSendTimeoutUs);
}

int webadmin_send_html(int sock, std::string_view body) {
  webadmin_send_reply(sock, webadmin_html_reply(body));
  return 0;
}

std::string webadmin_form_value(std::string_view field) {
  const size_t equals = field.find('=');
  if (equals == std::string_view::npos) return {};
  // Everything after the first "=" is kept: "port.name=a=b" gives "a=b".
  return std::string(field.substr(equals + 1));
}

WebAddFormResult webadmin_split_add_form(const char* request_text, WebAddForm* form) {
  *form = WebAddForm{};
  const char* blank_line = std::strstr(request_text, "\r\n\r\n");
  if (blank_line == nullptr) return WEB_FORM_NO_BODY;
  const std::string body = decode_form(blank_line + 4);

  bool first = true;
  size_t start = 0;
  // The "<=" still reads the piece after the last "&" when it is empty. An empty body yields one
  // empty piece, skips it and leaves first true, giving WEB_FORM_NO_FIELDS.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string_view piece = std::string_view(body).substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // The first non-empty piece is the name even without an "=": "web&port.port_value=80" leaves
    // the name empty but still returns WEB_FORM_READ.
    if (first) {
      form->name = webadmin_form_value(piece);
      first = false;
    } else if (piece.find("port.protocol=") != std::string_view::npos) {
      form->protocol = webadmin_form_value(piece) == "0" ? "TCP" : "UDP";
    } else if (piece.find("port.port_value=") != std::string_view::npos) {
      form->port_text = webadmin_form_value(piece);
    } else if (piece.find("port.internal_ip=") != std::string_view::npos) {
      form->internal_ip = webadmin_form_value(piece);
    }
  }
  // first turns false once any piece has been read, which is then the name.
  return first ? WEB_FORM_NO_FIELDS : WEB_FORM_READ;
}

bool webadmin_port_number(std::string_view text, uint16_t* port) {
  // The value stops growing once past the range, so no run of digits can wrap back into it.
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Returning at the first value above 65535 keeps the largest value ever formed at 655359, far
    // inside uint32_t. Example: "70000" passes 7000, reaches 70000 on the fifth digit, and is
    // refused.
    if (value > 65535) return false;
  }
  // "0", "000" and "abc" all end here: the first two are digit runs worth 0, and the last has no
  // digits at all.
  if (value == 0) return false;  // no digits at all reads as 0 too
  *port = static_cast<uint16_t>(value);
  return true;
}
