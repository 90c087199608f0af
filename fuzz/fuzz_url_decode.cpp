// The URL decoder against a plain reading of its rule, the request parser on a request line
// built around the input, and a mapping name carried through the list page's Delete link and
// parsed back, which must give the same name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "online/webadmin_pages.h"
#include "online/webadmin_parse.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" becomes a blank, then "%" with two hexadecimal digits that byte; any other "%" is dropped.
// Both texts end at their first zero byte.
std::string reference_decode(const std::string& text) {
  std::string plus = text.substr(0, text.find('\0'));
  for (char& c : plus) {
    if (c == '+') c = ' ';
  }
  std::string out;
  for (size_t i = 0; i < plus.size();) {
    if (plus[i] != '%') {
      out += plus[i++];
      continue;
    }
    if (i + 2 < plus.size() && hex_digit(plus[i + 1]) >= 0 && hex_digit(plus[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(plus[i + 1]) * 16 + hex_digit(plus[i + 2]));
      i += 3;
    } else {
      ++i;
    }
  }
  return out.substr(0, out.find('\0'));
}

void check_decoder(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  memcpy(copy.get(), text.c_str(), text.size() + 1);
  fuzz_check(webadmin_url_decode(copy.get()) == copy.get());
  fuzz_check(reference_decode(text) == copy.get());
}

void check_request_line(const std::string& url) {
  WebRequest request;
  const std::string line = "GET " + url + " HTTP/1.1\r\nHost: relay\r\n\r\n";
  if (webadmin_parse_request(request, line.c_str(), "/program/") != 0) return;
  fuzz_check(strnlen(request.name, kWebNameCapacity) < static_cast<size_t>(kWebNameCapacity));
  if (request.action == ACTION_FILE) fuzz_check(request.file_path.rfind("/program/", 0) == 0);
}

// A mapping's name in the Delete link comes back whole, unless it holds what the parser reads
// before the name: "image" (a file request), "action", "name=", or an "&" (which the parser
// decodes before it splits).
void check_delete_link_round_trip(const std::string& name) {
  if (name.empty() || name.size() >= static_cast<size_t>(kWebNameCapacity)) return;
  if (name.find('\0') != std::string::npos || name.find('&') != std::string::npos) return;
  const std::string url = "/?action=delete&name=" + webadmin_url_encode_name(name) + "&";
  if (url.find("image") != std::string::npos || name.find("action") != std::string::npos ||
      name.find("name=") != std::string::npos || url.size() >= static_cast<size_t>(kWebUrlCapacity))
    return;
  WebRequest request;
  const std::string line = "GET " + url + " HTTP/1.1\r\n\r\n";
  fuzz_check(webadmin_parse_request(request, line.c_str(), "/program/") == 0);
  fuzz_check(request.action == ACTION_DELETE);
  fuzz_check(name == request.name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_decoder(text);
  check_request_line(text);
  check_delete_link_round_trip(text);
  return 0;
}
