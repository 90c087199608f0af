// Bounded, seeded mutation of request texts through the parser and the URL decoder: whatever the
// bytes, no read or write leaves the buffers (the sanitizer build watches), the name stays within
// its field and the action is a known one.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "online/webadmin_parse.h"

namespace {

const std::vector<std::string> kSeeds = {
    "GET /?name=web&action=delete HTTP/1.1\r\nHost: relay\r\n\r\n",
    "GET /image/style.css HTTP/1.1\r\n\r\n",
    "POST /?action=newdone&name=%41%2&x HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1",
    "GET /?name=&x&action=edit HTTP/1.1\r\n\r\n",
    "GET /a+b%41%zz%2B?name=n% HTTP/1.1\r\n\r\n",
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

TEST(WebadminParseFuzz, MutatedRequestsStayWithinTheirFields) {
  std::mt19937 random(20261214);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = mutate(kSeeds[round % kSeeds.size()], random);
    WebRequest request;
    const int result = webadmin_parse_request(request, text.c_str(), "/opt/gw/");
    ASSERT_TRUE(result == 0 || result == -1);
    ASSERT_LT(strnlen(request.name, sizeof request.name), sizeof request.name);
    ASSERT_GE(request.action, ACTION_NONE);
    ASSERT_LE(request.action, ACTION_UPDATEDONE);
    if (result == 0 && request.action == ACTION_FILE) {
      ASSERT_EQ(request.file_path.rfind("/opt/gw/", 0), 0u);
      ASSERT_NE(request.file_path.find("image"), std::string::npos);
    }

    // The decoder in a buffer of exactly the text's size: never longer than its input.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    const size_t before = std::strlen(buffer.data());
    webadmin_url_decode(buffer.data());
    ASSERT_LE(std::strlen(buffer.data()), before);
  }
}

}  // namespace
