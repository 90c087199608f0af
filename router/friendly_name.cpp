#include "router/friendly_name.h"

#include <cstring>

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool starts_with(const char* p, const char* end, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

bool only_space(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (!is_space(*p)) return false;
  }
  return true;
}

// First occurrence of marker in [p, end), or end.
const char* find(const char* p, const char* end, const char* marker) {
  const size_t n = std::strlen(marker);
  for (; static_cast<size_t>(end - p) >= n; ++p) {
    if (std::memcmp(p, marker, n) == 0) return p;
  }
  return end;
}

// Just past the first occurrence of marker in [p, end), or end when there is none.
const char* skip_past(const char* p, const char* end, const char* marker) {
  const char* at = find(p, end, marker);
  return at == end ? end : at + std::strlen(marker);
}

}  // namespace

void igd_character_data(const char* element_name, size_t name_length, const char* text,
                        size_t length, char* friendly_name, int32_t* friendly_name_set) {
  static const char kFriendlyName[] = "friendlyName";
  if (*friendly_name_set != 0) return;
  if (name_length != sizeof(kFriendlyName) - 1 ||
      std::memcmp(element_name, kFriendlyName, name_length) != 0) {
    return;
  }
  const size_t n = length < kFriendlyNameCapacity - 1 ? length : kFriendlyNameCapacity - 1;
  std::memcpy(friendly_name, text, n);
  friendly_name[n] = '\0';
  *friendly_name_set = 1;
}

int32_t capture_friendly_name(const char* description, size_t length, char* friendly_name,
                              int32_t* friendly_name_set) {
  friendly_name[0] = '\0';
  *friendly_name_set = 0;
  if (description == nullptr) return 0;
  const char* p = description;
  const char* const end = description + length;
  while (p < end && *friendly_name_set == 0) {
    if (*p != '<') {  // text not directly inside a start tag is never delivered
      ++p;
      continue;
    }
    if (starts_with(p, end, "<?")) {
      p = skip_past(p, end, "?>");
      continue;
    }
    if (starts_with(p, end, "<!--")) {
      p = skip_past(p, end, "-->");
      continue;
    }
    if (starts_with(p, end, "<![CDATA[")) {
      p = skip_past(p, end, "]]>");
      continue;
    }
    if (starts_with(p, end, "<!") || starts_with(p, end, "</")) {
      p = skip_past(p, end, ">");
      continue;
    }

    // A start tag: its name loses everything up to the last ':'.
    const char* q = p + 1;
    const char* name = q;
    while (q < end && !is_space(*q) && *q != '>' && *q != '/') {
      if (*q == ':') name = q + 1;
      ++q;
    }
    const size_t name_length = static_cast<size_t>(q - name);
    char quote = 0;
    for (; q < end; ++q) {  // attributes, whose quoted values may hold '>'
      if (quote != 0) {
        if (*q == quote) quote = 0;
      } else if (*q == '"' || *q == '\'') {
        quote = *q;
      } else if (*q == '>') {
        break;
      }
    }
    if (q >= end) break;  // the document stops inside the tag
    const bool empty_element = q[-1] == '/';
    p = q + 1;
    if (empty_element) continue;

    // The element's text runs to the next markup; it counts only when an end tag follows it.
    const char* text = p;
    while (p < end && *p != '<') ++p;
    if (p >= end) break;  // no end tag: the document was cut off
    if (p > text && starts_with(p, end, "</")) {
      igd_character_data(name, name_length, text, static_cast<size_t>(p - text), friendly_name,
                         friendly_name_set);
    } else if (starts_with(p, end, "<![CDATA[") && only_space(text, p)) {
      // Character data written as a section: its content, as it stands, is the text.
      const char* content = p + 9;
      const char* close = find(content, end, "]]>");
      if (close == end) break;
      if (close > content) {
        igd_character_data(name, name_length, content, static_cast<size_t>(close - content),
                           friendly_name, friendly_name_set);
      }
      p = close + 3;
    }
  }
  return *friendly_name_set;
}
