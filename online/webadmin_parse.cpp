#include "online/webadmin_parse.h"

#include <cstring>

namespace {

bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The first substring test that holds names the action.
int action_of(const char* url) {
  if (std::strstr(url, "action=browse") != nullptr || std::strstr(url, "action") == nullptr) {
    return ACTION_BROWSE;
  }
  static const struct {
    const char* test;
    int action;
  } kActions[] = {
      {"action=add", ACTION_ADD},
      {"action=start", ACTION_START},
      {"action=stop", ACTION_STOP},
      {"action=edit", ACTION_EDIT},
      {"action=delete", ACTION_DELETE},
      {"action=newdone", ACTION_NEWDONE},
      {"action=updatedone", ACTION_UPDATEDONE},
      {"action=logout", ACTION_LOGOUT},
  };
  for (const auto& entry : kActions) {
    if (std::strstr(url, entry.test) != nullptr) return entry.action;
  }
  return ACTION_NONE;
}

}  // namespace

int webadmin_hex_to_byte(char high, char low) {
  return hex_value(high) * 16 + hex_value(low);
}

char* webadmin_url_decode(char* text) {
  for (char* c = text; *c != '\0'; ++c) {
    if (*c == '+') *c = ' ';
  }
  char* out = text;
  for (const char* in = text; *in != '\0';) {
    if (*in == '%') {
      const auto high = static_cast<unsigned char>(in[1]);
      // The second digit is looked at only when the first is one, so the terminator is never
      // passed.
      if (is_hex(high) && is_hex(static_cast<unsigned char>(in[2]))) {
        *out++ = static_cast<char>(webadmin_hex_to_byte(in[1], in[2]));
        in += 3;
      } else {
        ++in;
      }
      continue;
    }
    *out++ = *in++;
  }
  *out = '\0';
  return text;
}

int webadmin_parse_request(WebRequest& request, const char* text,
                           const std::string& program_folder) {
  request.action = ACTION_NONE;
  request.name[0] = '\0';

  const char* first_blank = std::strchr(text, ' ');
  const char* second_blank = first_blank != nullptr ? std::strchr(first_blank + 1, ' ') : nullptr;
  if (std::strstr(text, "\r\n") == nullptr || second_blank == nullptr) return -1;

  // A longer URL would have to be cut, which could change what it asks for: refused.
  const size_t url_length = static_cast<size_t>(second_blank - (first_blank + 1));
  if (url_length > kWebUrlCapacity - 1) return -1;
  char temp_req_url[kWebUrlCapacity] = {};
  std::memcpy(temp_req_url, first_blank + 1, url_length);

  if (std::strstr(temp_req_url, "image") != nullptr) {
    request.file_path = program_folder + temp_req_url;
    request.action = ACTION_FILE;
    return 0;
  }

  webadmin_url_decode(temp_req_url);

  const char* name = std::strstr(temp_req_url, "name=");
  if (name != nullptr) {
    const char* value = name + 5;
    // The end is searched from the value's second character on; an empty last value has none.
    const char* end = *value != '\0' ? std::strchr(value + 1, '&') : nullptr;
    if (end == nullptr) return -1;
    // A cut name could name another row: refused like a malformed request.
    const size_t name_length = static_cast<size_t>(end - value);
    if (name_length > kWebNameCapacity - 1) return -1;
    std::memcpy(request.name, value, name_length);
    request.name[name_length] = '\0';
  }

  request.action = action_of(temp_req_url);
  return 0;
}
