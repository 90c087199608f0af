#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <string>

#include "router/soap_client.h"

namespace {

// The port text's value as atoi reads it: leading blanks, an optional sign, then the leading
// digits; no digits give 0, and a value beyond the int range stops at its limit.
int port_value(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<long long>(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

bool parseUrl(const std::string& url, std::string& host, uint16_t& port, std::string& path) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return false;
  const size_t host_start = scheme_end + 3;
  const size_t slash = url.find('/', host_start);
  if (slash == std::string::npos) return false;

  // A ':' after the first '/' belongs to the path.
  const size_t colon = url.find(':', host_start);
  if (colon == std::string::npos || colon > slash) {
    port = 80;
    host = url.substr(host_start, slash - host_start);
  } else {
    host = url.substr(host_start, colon - host_start);
    port = static_cast<uint16_t>(port_value(url.substr(colon + 1, slash - colon - 1)));
  }
  path = url.substr(slash);
  return true;
}
