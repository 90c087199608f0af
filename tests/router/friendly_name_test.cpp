/*
 * Tests capture_friendly_name, which takes a description's text with its length and writes a name
 * and a set flag, and igd_character_data, the handler that takes one element's text. capture()
 * wraps every call so that each case also checks that the result equals the flag, that the name
 * buffer holds a terminator, and that nothing past the text is read. The cases pin down which text
 * counts as the name: the first non-empty friendlyName element's own text, kept as written, with
 * any namespace prefix dropped, and with comments, processing instructions and mixed content
 * skipped. Cut-off and malformed texts must give no name.
 */
#include "router/friendly_name.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Captured {
  std::string name;
  int32_t set;
};

Captured capture(const std::string& description) {
  char name[kFriendlyNameCapacity];
  std::memset(name, 'X', sizeof name);  // a name left unterminated would show
  int32_t set = -1;
  // A heap buffer of exactly the text's size, so the sanitizer build sees any read past it.
  std::unique_ptr<char[]> text(new char[description.size()]);
  std::memcpy(text.get(), description.data(), description.size());
  // The text carries no terminator, so the length is all that bounds the reading.
  const int32_t result = capture_friendly_name(text.get(), description.size(), name, &set);
  // The cases expect both to be 1 when a name was found and 0 otherwise.
  EXPECT_EQ(result, set);
  EXPECT_NE(std::memchr(name, '\0', sizeof name), nullptr);
  return {name, set};
}

// An Internet Gateway Device description around the given root and embedded device names.
std::string igd(const std::string& root_name_element, const std::string& embedded_name_element) {
  // The root device's name element goes right after its deviceType, and the embedded WANDevice's
  // goes inside deviceList. A case can therefore show which of the two is taken when both or only
  // one carries a name.
  return "<?xml version=\"1.0\"?>\r\n"
         "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\r\n"
         "<specVersion><major>1</major><minor>0</minor></specVersion>\r\n"
         "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</"
         "deviceType>\r\n" +
         root_name_element +
         "<manufacturer>Maker</manufacturer>\r\n"
         "<deviceList><device>"
         "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>" +
         embedded_name_element +
         "<serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
         "<controlURL>/ctl/CmnIfCfg</controlURL></service></serviceList>"
         "</device></deviceList>"
         "<presentationURL>http://10.77.0.1/</presentationURL>\r\n"
         "</device></root>\r\n";
}

TEST(FriendlyName, TakesTheFirstNonEmptyNameAsWritten) {
  // At 200 characters the text is longer than the 127 the cases expect to keep, so the cut shows.
  const std::string long_name(200, 'n');
  const struct {
    const char* what;
    std::string description;
    std::string name;
    int32_t set;
  } cases[] = {
      {"root name before the embedded one",
       igd("<friendlyName>Home Gateway</friendlyName>", "<friendlyName>WANDevice</friendlyName>"),
       "Home Gateway", 1},
      {"no friendlyName at all", igd("", ""), "", 0},
      {"200 characters keep the first 127",
       igd("<friendlyName>" + long_name + "</friendlyName>", ""), long_name.substr(0, 127), 1},
      {"exactly 127 characters",
       igd("<friendlyName>" + long_name.substr(0, 127) + "</friendlyName>", ""),
       long_name.substr(0, 127), 1},
      {"empty root name gives the embedded device's",
       igd("<friendlyName></friendlyName>", "<friendlyName>WAN Device</friendlyName>"),
       "WAN Device", 1},
      {"self-closed root name gives the embedded device's",
       igd("<friendlyName/>", "<friendlyName>WAN Device</friendlyName>"), "WAN Device", 1},
      {"entity references stay undecoded",
       igd("<friendlyName>Tom &amp; Jerry&#39;s &lt;box&gt;</friendlyName>", ""),
       "Tom &amp; Jerry&#39;s &lt;box&gt;", 1},
      {"white space is kept", igd("<friendlyName>\r\n  My  Router\t</friendlyName>", ""),
       "\r\n  My  Router\t", 1},
      {"white space alone is a name",
       igd("<friendlyName> </friendlyName>", "<friendlyName>B</friendlyName>"), " ", 1},
      {"namespace prefix removed",
       igd("<ns:friendlyName xmlns:ns=\"urn:x\">Prefixed</ns:friendlyName>", ""), "Prefixed", 1},
      {"name compared exactly",
       igd("<FriendlyName>Wrong case</FriendlyName><friendlyNameX>Longer</friendlyNameX>"
           "<friendly>Shorter</friendly>",
           "<friendlyName>Right</friendlyName>"),
       "Right", 1},
      {"attributes with '>' in quotes",
       igd("<friendlyName lang='a>b' x=\"/>\">Quoted</friendlyName>", ""), "Quoted", 1},
      {"names in comments and instructions are not names",
       igd("<!-- <friendlyName>Comment</friendlyName> --><?pi <friendlyName>PI</friendlyName> ?>",
           "<friendlyName>Real</friendlyName>"),
       "Real", 1},
      {"character data section", igd("<friendlyName><![CDATA[A <b> & c]]></friendlyName>", ""),
       "A <b> & c", 1},
      {"text followed by a child element is not the element's text",
       igd("<friendlyName>Mixed<b>bold</b></friendlyName>", "<friendlyName>Next</friendlyName>"),
       "Next", 1},
  };
  for (const auto& c : cases) {
    const Captured got = capture(c.description);
    EXPECT_EQ(got.name, c.name) << c.what;
    EXPECT_EQ(got.set, c.set) << c.what;
  }
}

TEST(FriendlyName, LabRoutersOwnDescriptionGivesTheRootDevicesName) {
  // As the lab's miniupnpd serves it: the root device named before its two embedded devices.
  std::ifstream file(GW_ROUTER_TEST_DATA "/lab_router_root_desc.xml", std::ios::binary);
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(capture(text.str()).name, "Lab Router 1");
}

TEST(FriendlyName, CutOffOrMalformedDocumentsNeverReadPastTheirEnd) {
  const std::string whole = igd("<friendlyName>Home Gateway</friendlyName>", "");
  const size_t name_end = whole.find("</friendlyName>");
  // Every prefix of the document: a name appears only once its end tag has begun.
  for (size_t n = 0; n <= whole.size(); ++n) {
    std::string cut = whole.substr(0, n);
    const Captured got = capture(cut);
    // name_end is the index of the end tag's '<'. With n = name_end + 1 the text ends on that '<'
    // and must give no name. From n = name_end + 2 it includes '</', and the whole name is
    // expected already.
    if (n > name_end + 1) {
      EXPECT_EQ(got.name, "Home Gateway") << n;
    } else {
      EXPECT_EQ(got.set, 0) << n;
    }
  }
  // Each of these ends inside a tag, comment, CDATA section or name, starts with an end tag, or
  // has an element whose local name is empty. Each must leave set at 0 and the name empty.
  const char* const malformed[] = {
      "",
      "<",
      "<<<<",
      ">>>",
      "<friendlyName",
      "<friendlyName>",
      "<friendlyName>abc",
      "<friendlyName attr=\"unclosed>abc</friendlyName>",
      "<!--",
      "<![CDATA[",
      "<?",
      "<friendlyName><![CDATA[abc",
      "<friendlyName>abc<",
      "</friendlyName>abc</friendlyName>",
      "<:>x</:>",
      "<friendlyName:>x</x>",
  };
  for (const char* text : malformed) {
    const Captured got = capture(text);
    EXPECT_EQ(got.set, 0) << text;
    EXPECT_EQ(got.name, "") << text;
  }
  // The length 27 counts the trailing NUL (18 + 4 + 4 + 1), so the NUL is part of the text. The
  // expected "deep" shows that both prefixes are dropped and that the end tag's name is not
  // matched against the start tag's.
  EXPECT_EQ(capture(std::string("<a:b:friendlyName>deep</x>\0", 27)).name, "deep");

  // A null text with a non-zero length must return 0 and clear a name that held "old" before.
  char name[kFriendlyNameCapacity] = "old";
  int32_t set = 1;
  EXPECT_EQ(capture_friendly_name(nullptr, 10, name, &set), 0);
  EXPECT_STREQ(name, "");
}

TEST(FriendlyName, HandlerKeepsTheFirstNameAndIgnoresOtherElements) {
  char name[kFriendlyNameCapacity] = "";
  int32_t set = 0;
  igd_character_data("URLBase", 7, "http://x/", 9, name, &set);
  EXPECT_EQ(set, 0);
  // Element names and texts are passed with their lengths. Once set is 1 after the first
  // friendlyName, the next call is expected to leave the name as it is.
  igd_character_data("friendlyName", 12, "First", 5, name, &set);
  igd_character_data("friendlyName", 12, "Second", 6, name, &set);
  EXPECT_EQ(set, 1);
  EXPECT_STREQ(name, "First");
}

}  // namespace
