// Bounded, seeded mutation of request texts through the parser and the URL decoder, each result
// compared with a plain reference written here from the request rules (std::string, no fixed
// buffers): whatever the bytes, the action, the name and the file path are the reference's, and no
// read or write leaves the buffers (the sanitizer build watches).
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "online/webadmin_parse.h"

namespace {

bool is_hex_digit(char c) {
  return std::string("0123456789abcdefABCDEF").find(c) != std::string::npos;
}

// "+" becomes a blank first; then "%" with two hexadecimal digits becomes that byte, and a "%"
// without them is dropped.
std::string reference_decode(std::string text) {
  for (char& c : text) {
    if (c == '+') c = ' ';
  }
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      out += text[i++];
    } else if (i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 3;
    } else {
      ++i;
    }
  }
  return out;
}

// What a C string holding text reads as: up to its first zero byte.
std::string as_c_string(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

struct Expected {
  int result = -1;
  int action = ACTION_NONE;
  std::string name;
  std::string file_path;
};

Expected reference_parse(const std::string& text, const std::string& folder) {
  Expected e;
  const size_t first = text.find(' ');
  const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
  if (text.find("\r\n") == std::string::npos || second == std::string::npos) return e;
  const std::string url = text.substr(first + 1, second - first - 1);
  if (url.size() > 1023) return e;  // longer than its field: refused
  if (url.find("image") != std::string::npos) {
    e.result = 0;
    e.action = ACTION_FILE;
    e.file_path = folder + url;
    return e;
  }
  const std::string decoded = as_c_string(reference_decode(url));
  const size_t key = decoded.find("name=");
  std::string name;
  if (key != std::string::npos) {
    const size_t value = key + 5;
    // The end is the first "&" from the value's second character on.
    const size_t end = value < decoded.size() ? decoded.find('&', value + 1) : std::string::npos;
    if (end == std::string::npos || end - value > 255) return e;
    name = decoded.substr(value, end - value);
  }
  const auto has = [&decoded](const char* part) { return decoded.find(part) != std::string::npos; };
  int action = ACTION_NONE;
  if (has("action=browse") || !has("action")) {
    action = ACTION_BROWSE;
  } else if (has("action=add")) {
    action = ACTION_ADD;
  } else if (has("action=start")) {
    action = ACTION_START;
  } else if (has("action=stop")) {
    action = ACTION_STOP;
  } else if (has("action=edit")) {
    action = ACTION_EDIT;
  } else if (has("action=delete")) {
    action = ACTION_DELETE;
  } else if (has("action=newdone")) {
    action = ACTION_NEWDONE;
  } else if (has("action=updatedone")) {
    action = ACTION_UPDATEDONE;
  } else if (has("action=logout")) {
    action = ACTION_LOGOUT;
  }
  e.result = 0;
  e.action = action;
  e.name = name;
  return e;
}

const std::vector<std::string> kSeeds = {
    "GET /?name=web&action=delete HTTP/1.1\r\nHost: relay\r\n\r\n",
    "GET /image/style.css HTTP/1.1\r\n\r\n",
    "POST /?action=newdone&name=%41%2&x HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1",
    "GET /?name=&x&action=edit HTTP/1.1\r\n\r\n",
    "GET /a+b%41%zz%2B?name=n% HTTP/1.1\r\n\r\n",
    "GET /?name=a+b%26c&action=updatedone HTTP/1.1\r\n\r\n",
    "GET /?action=stop&name=x&action=start HTTP/1.1\r\n\r\n",
    "GET /?action=logout&action=add%3D HTTP/1.1\r\n\r\n",
    "GET /?action=add&x=action=browse HTTP/1.1\r\n\r\n",
};

const char kAlphabet[] = " %+&=?/\r\nname=action=image0123456789abcdefABCDEF";

std::string mutate(std::string text, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 8);
  for (int i = 0; i < edits; ++i) {
    const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    switch (random() % 4) {
      case 0:  // insert
        text.insert(at, 1, kAlphabet[random() % (sizeof kAlphabet - 1)]);
        break;
      case 1:  // delete
        if (at < text.size()) text.erase(at, 1);
        break;
      case 2:  // any byte
        if (at < text.size()) text[at] = static_cast<char>(1 + random() % 255);
        break;
      default:  // a long run, to reach the field limits
        text.insert(at, random() % 1400, kAlphabet[random() % (sizeof kAlphabet - 1)]);
        break;
    }
  }
  return text;
}

TEST(WebadminParseFuzz, MutatedRequestsParseAsTheReferenceDoes) {
  std::mt19937 random(20261214);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = mutate(kSeeds[round % kSeeds.size()], random);
    const auto shown = [&text] { return testing::PrintToString(text); };
    const Expected expected = reference_parse(text, "/opt/gw/");
    WebRequest request;
    request.action = ACTION_LOGOUT;  // whatever was there before is replaced
    std::strcpy(request.name, "stale");
    ASSERT_EQ(webadmin_parse_request(request, text.c_str(), "/opt/gw/"), expected.result)
        << shown();
    ASSERT_EQ(request.action, expected.action) << shown();
    ASSERT_LT(strnlen(request.name, sizeof request.name), sizeof request.name) << shown();
    ASSERT_EQ(std::string(request.name), expected.name) << shown();
    if (expected.action == ACTION_FILE) {
      ASSERT_EQ(request.file_path, expected.file_path) << shown();
    }

    // The decoder in a buffer of exactly the text's size.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    webadmin_url_decode(buffer.data());
    ASSERT_EQ(std::string(buffer.data()), as_c_string(reference_decode(text))) << shown();
  }
}

}  // namespace
