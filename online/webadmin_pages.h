// The web administration's page texts, message pages and replies, and the splitting of the Add
// form. Pure text work apart from the two senders; no Qt, no window, no router.
//
// Every text that comes from the router or the browser is inserted HTML-escaped, and a mapping's
// name inside the Delete link is percent-encoded, so a description cannot put markup or script
// into the administrator's browser. Pages are built in growing strings: any size is sent whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Capacity of the router's external address text: 255 characters and the terminator.
constexpr int kWanAddressCapacity = 256;

// The router's external address as the last list page obtained it. Each list page empties and
// refills it while it holds the SOAP client's lock; nothing else may touch it then.
extern char g_wan_ip_address[kWanAddressCapacity];

// The maker's web site behind the pages' foot link: a setting; the default points nowhere in
// particular.
constexpr const char kMakerSiteUrl[] = "https://www.example.com/";

// Time-out of every reply's send, in microseconds.
constexpr int32_t kWebSendTimeoutUs = 30000000;

// Appends text to the page being built.
void webadmin_put(std::string& page, std::string_view text);

// text with &, <, >, " and ' replaced by their character references.
std::string webadmin_html_escape(std::string_view text);

// A mapping's name as the value of the Delete link's "name=" parameter: every byte other than
// letters, digits, "-", ".", "_" and "~" as %XX, so the request parser decodes it back exactly.
// (A name holding "&" still cannot survive: the parser decodes before it splits.)
std::string webadmin_url_encode_name(std::string_view name);

// The list page, in pieces: the head up to and including the table's heading row (WAN address
// escaped), one table row per mapping (all escaped, the name encoded in the Delete link), and the
// foot.
std::string webadmin_list_page_head(std::string_view wan_ip_address);
std::string webadmin_list_page_row(std::string_view description, std::string_view external_port,
                                   std::string_view protocol, std::string_view internal_client);
std::string webadmin_list_page_foot();

// The stored Add page with its form and its check() script.
const std::string& webadmin_add_page();

// Bodies of the message pages; name is inserted escaped.
std::string webadmin_deleted_page(std::string_view name);
std::string webadmin_delete_failed_page(std::string_view name);
std::string webadmin_duplicate_page(std::string_view name);
std::string webadmin_added_page(std::string_view name);
std::string webadmin_refused_page(std::string_view name);

// The logout text (114 characters, plain text).
constexpr std::string_view kLogoutText =
    "You have successfully logout form online port forwarding service, please close your "
    "internet browser for security.";

// Whole replies: status line, "Content-Length:" with no blank and the body's length, the blank
// line, the body. The list page's status is "HTTP/1.1 200 OK", the Add page's and the message
// pages' "HTTP/1.1 200 ok"; the logout reply has one blank after "Content-Length:".
std::string webadmin_list_reply(std::string_view body);
std::string webadmin_html_reply(std::string_view body);
std::string webadmin_logout_reply();

// Sends `reply` in one whole send with kWebSendTimeoutUs; the result is not examined.
void webadmin_send_reply(int sock, std::string_view reply);

// Sends body as a message page (webadmin_html_reply). Returns 0.
int webadmin_send_html(int sock, std::string_view body);

// The text after the first "=" of a form field; empty when the field has none.
std::string webadmin_form_value(std::string_view field);

// The posted Add form, as the add action reads it.
struct WebAddForm {
  std::string name;         // the value of the first field, whatever its key
  std::string port_text;    // "port.port_value=", as posted
  std::string protocol;     // "TCP" for protocol value "0", "UDP" for any other, "" when absent
  std::string internal_ip;  // "port.internal_ip="
};

// Results of webadmin_split_add_form.
enum WebAddFormResult : int {
  WEB_FORM_NO_BODY = -1,   // the request has no blank line
  WEB_FORM_NO_FIELDS = 0,  // the body holds no field (only "&"s, or nothing)
  WEB_FORM_READ = 1,
};

// Splits the posted body of `request_text` (after the first "\r\n\r\n"): decoded first ("+" as a
// blank, %XX), so an escaped "&" separates too, then split at every "&", empty pieces skipped.
// The first piece is the name; later pieces set the protocol, port and internal IP by substring
// tests in that order; a later piece overwrites an earlier one; other pieces are ignored.
WebAddFormResult webadmin_split_add_form(const char* request_text, WebAddForm* form);

// A port text (posted, or a port list row's) as a port number: the decimal digits from its start
// up to the first character that is not one ("080" is 80, "80 " and "80abc" are 80). False when
// that number lies outside 1 to 65535: no leading digit at all reads as 0.
bool webadmin_port_number(std::string_view text, uint16_t* port);
