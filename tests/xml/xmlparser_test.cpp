/*
 * Tests XmlNode, a reference-counted handle on parsed nodes, together with the helpers
 * xml_unescape and xml_tag_compare. XmlNode::parse_string takes the whole text, an optional tag to
 * search for and an optional XmlResults that receives an error code with line and column. It
 * returns either the unnamed root, which holds the leading text and the top nodes while each
 * declaration holds what follows it, or the node the tag search found. Captured SOAP replies from
 * a data folder, status line and headers included, drive the cases, next to hand-made texts
 * probing look-up by name, error positions, the order list, clear sections, reference counts and
 * the limits on nesting and size.
 */
#include "xml/xmlparser.h"

#include <pthread.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Reads the whole file in binary mode so the headers' "\r\n" line ends stay as received; a missing
// file gives an empty string, which callers assert against.
std::string read_data(const std::string& name) {
  std::ifstream in(std::string(GW_XML_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Follows up to three child names and returns the first text of the last node; a missing step
// yields an empty node, whose text is null, so a wrong path shows up as a null comparison.
const char* text_of(const XmlNode& node, const char* path0, const char* path1 = nullptr,
                    const char* path2 = nullptr) {
  XmlNode n = node.get_child_node(path0);
  if (path1) n = n.get_child_node(path1);
  if (path2) n = n.get_child_node(path2);
  return n.get_text(0);
}

// Replies captured from miniupnpd in the lab: status line and headers, then the body.
TEST(XmlParserSoap, RepliesOfTheLabRouterGiveTheirEnvelope) {
  struct Case {
    const char* file;
    const char* action;
    const char* field;
    const char* value;
  };
  const Case cases[] = {
      {"get_external_ip_address.http", "GetExternalIPAddressResponse", "NewExternalIPAddress",
       "11.77.0.10"},
      {"get_generic_port_mapping_entry.http", "GetGenericPortMappingEntryResponse",
       "NewPortMappingDescription", "xml & test"},
      {"get_generic_port_mapping_entry.http", "GetGenericPortMappingEntryResponse",
       "NewInternalClient", "10.77.0.2"},
      {"add_port_mapping.http", "AddPortMappingResponse", nullptr, nullptr},
      {"delete_port_mapping.http", "DeletePortMappingResponse", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string reply = read_data(c.file);
    ASSERT_FALSE(reply.empty());
    // nLine and nColumn start at -7 so the check below shows that a successful parse leaves them
    // unchanged.
    XmlResults results = {-1, -7, -7};
    // The search name "Envelope" matches "s:Envelope" because the prefix up to the first colon is
    // ignored.
    XmlNode envelope = XmlNode::parse_string(reply.c_str(), "Envelope", &results);
    EXPECT_EQ(results.nError, 0);
    EXPECT_EQ(results.nLine, -7);  // left alone without an error
    ASSERT_FALSE(envelope.is_empty());
    EXPECT_STREQ(envelope.get_name(), "s:Envelope");
    XmlNode action = envelope.get_child_node("Body").get_child_node(c.action);
    ASSERT_FALSE(action.is_empty());
    if (c.field) {
      EXPECT_STREQ(text_of(action, c.field), c.value);
    } else {
      // A reply without output fields has an action element with no children.
      EXPECT_EQ(action.n_child_node(), 0);
    }
  }
}

TEST(XmlParserSoap, DeclarationHoldsTheEnvelopeAndHeadersBecomeRootText) {
  const std::string reply = read_data("get_external_ip_address.http");
  // Without a tag the unnamed root comes back: the status line and headers before the first markup
  // become its text.
  XmlNode root = XmlNode::parse_string(reply.c_str(), nullptr, nullptr);
  ASSERT_FALSE(root.is_empty());
  EXPECT_EQ(root.get_name(), nullptr);
  ASSERT_NE(root.get_text(0), nullptr);
  EXPECT_EQ(std::string(root.get_text(0)).rfind("HTTP/1.1 200 OK\r\nContent-Type:", 0), 0u);
  // The last header line, trimmed of its trailing blanks, ends the root's text with "Ext:".
  EXPECT_EQ(std::string(root.get_text(0)).substr(strlen(root.get_text(0)) - 4), "Ext:");
  ASSERT_EQ(root.n_child_node(), 1);
  XmlNode declaration = root.child_at(0);
  EXPECT_TRUE(declaration.is_declaration());
  EXPECT_STREQ(declaration.get_name(), "xml");
  ASSERT_EQ(declaration.n_child_node(), 1);
  EXPECT_STREQ(declaration.child_at(0).get_name(), "s:Envelope");
  // The declaration keeps version and makes no attribute of the closing "?".
  EXPECT_EQ(declaration.d->nAttributeCount, 1);  // version, and nothing made of the "?"
  EXPECT_STREQ(declaration.d->pAttributes[0].lpszName, "version");
  EXPECT_STREQ(declaration.d->pAttributes[0].lpszValue, "1.0");
}

TEST(XmlParserSoap, FaultReplyWithoutDeclarationGivesTheSameEnvelope) {
  const std::string reply = read_data("get_generic_port_mapping_entry_713.http");
  // Without a declaration the envelope is a direct child of the root.
  XmlNode envelope = XmlNode::parse_string(reply.c_str(), "Envelope", nullptr);
  EXPECT_STREQ(envelope.get_name(), "s:Envelope");
  XmlNode fault = envelope.get_child_node("Body").get_child_node("Fault");
  EXPECT_STREQ(text_of(fault, "faultstring"), "UPnPError");
  EXPECT_STREQ(text_of(fault, "detail", "UPnPError", "errorCode"), "713");

  // The same reply with a declaration inserted before the envelope finds the same element.
  std::string declared = reply;
  // Inserted right before the envelope, the declaration now holds the envelope, and the tag search
  // still reaches it by descending into the declaration.
  declared.insert(declared.find("<s:Envelope"), "<?xml version=\"1.0\"?>\r\n");
  XmlNode again = XmlNode::parse_string(declared.c_str(), "Envelope", nullptr);
  EXPECT_STREQ(again.get_name(), "s:Envelope");
  EXPECT_STREQ(text_of(again, "Body", "Fault", "faultcode"), "s:Client");
}

// A reply cut anywhere, as a router that stops writing leaves it: the parse never reads past the
// end (the sanitizer build watches), fails only in the ways a cut can cause, keeps the tree
// exactly when it succeeds, and finds the envelope once its name has arrived.
TEST(XmlParserSoap, EveryTruncationOfARealReplyIsHandled) {
  const std::string reply = read_data("get_generic_port_mapping_entry.http");
  // Offset just past the envelope's name; from this length onward a successful tagged parse must
  // return the envelope.
  const size_t envelope_named = reply.find("<s:Envelope") + strlen("<s:Envelope");
  ASSERT_GT(envelope_named, strlen("<s:Envelope"));
  // Every length from 0 to the full size, both ends included, is tried.
  for (size_t length = 0; length <= reply.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string cut = reply.substr(0, length);
    XmlResults results = {-1, 0, 0};
    XmlNode node = XmlNode::parse_string(cut.c_str(), "Envelope", &results);
    // The only codes a cut may cause; the inputs that give each are listed in
    // HugeAndUnterminatedInput and CodesWithLineAndColumn.
    EXPECT_TRUE(results.nError == 0 || results.nError == 4 || results.nError == 5 ||
                results.nError == 8)
        << results.nError;
    if (results.nError == 0 && length >= envelope_named) {
      EXPECT_STREQ(node.get_name(), "s:Envelope");
    }
    // Without a tag the whole tree comes back, or nothing when the parse failed.
    XmlResults plain = {-1, 0, 0};
    XmlNode root = XmlNode::parse_string(cut.c_str(), nullptr, &plain);
    // The tagged and the untagged parse must agree on the error, and the root is empty exactly
    // when the parse failed.
    EXPECT_EQ(plain.nError, results.nError);
    EXPECT_EQ(root.is_empty(), plain.nError != 0);
  }
}

TEST(XmlParserTagSearch, Cases) {
  struct Case {
    const char* text;
    const char* tag;
    const char* found;  // null: the empty node
  };
  // Names match regardless of case and of a prefix. A miss returns the last child examined rather
  // than an empty node, and a text without markup has no child, so it gives the empty node.
  const Case cases[] = {
      {"<ENVELOPE><a/></ENVELOPE>", "Envelope", "ENVELOPE"},
      {"<x/><envelope/>", "Envelope", "envelope"},
      {"<x/><y/>", "Envelope", "y"},  // not found: the last child examined
      {"just text", "Envelope", nullptr},
      {"<?xml?><s:Envelope/>", "Envelope", "s:Envelope"},
      {"<?a?><b/><?c?><d/>", "b", "b"},
      {"<?a?><b/><?c?><d/>", "d", "d"},  // reached by descending into each declaration
      {"<?a?><b/><?c?><d/>", "zz", "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XmlResults results = {-1, 0, 0};
    XmlNode node = XmlNode::parse_string(c.text, c.tag, &results);
    EXPECT_EQ(results.nError, 0);
    if (c.found) {
      EXPECT_STREQ(node.get_name(), c.found);
    } else {
      EXPECT_TRUE(node.is_empty());
    }
  }
  // An empty tag returns the unnamed root itself.
  XmlNode root = XmlNode::parse_string("just text", "", nullptr);
  ASSERT_FALSE(root.is_empty());
  EXPECT_EQ(root.get_name(), nullptr);
  // The text is not followed by markup, so nothing at all is stored and the root has no entries.
  EXPECT_EQ(root.n_element(), 0);  // a text that no markup follows is never stored
}

TEST(XmlParserLookUp, PrefixIsCutAtTheFirstColon) {
  XmlNode a = XmlNode::parse_string(
      "<a><Body/><s:Body/><SOAP-ENV:BODY/><x:y:Body/><p:q/><s:p:q/><other/></a>", "a", nullptr);
  struct Case {
    const char* name;
    std::vector<int> matches;  // child positions, in order
  };
  const Case cases[] = {
      {"Body", {0, 1, 2}}, {"body", {0, 1, 2}},
      {"y:Body", {3}},  // everything after the first colon, second colon included
      {"p:q", {5}},     // a prefixed search name matches only one more prefix in front
      {"q", {4}},          {"missing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // get_child_node starts at *index and leaves it one past the match, so index - 1 is the
    // position of the match.
    int index = 0;
    std::vector<int> found;
    for (XmlNode n = a.get_child_node(c.name, &index); !n.is_empty();
         n = a.get_child_node(c.name, &index)) {
      found.push_back(index - 1);
    }
    EXPECT_EQ(found, c.matches);
    // The final miss leaves the index where the last match put it, or at 0 when nothing matched.
    EXPECT_EQ(index, c.matches.empty() ? 0 : c.matches.back() + 1);  // a miss keeps the index
    // j runs one past the last match, so the nth look-up beyond the matches must come back empty.
    for (size_t j = 0; j <= c.matches.size(); ++j) {
      XmlNode nth = a.get_nth_child_node(c.name, static_cast<int>(j));
      if (j < c.matches.size()) {
        // The nth match must share d with child_at of its recorded position.
        EXPECT_EQ(nth.d, a.child_at(c.matches[j]).d);
      } else {
        EXPECT_TRUE(nth.is_empty());
      }
    }
  }
  int negative = -1;
  // A negative start index or a negative n both give the empty node.
  EXPECT_TRUE(a.get_child_node("Body", &negative).is_empty());
  EXPECT_TRUE(a.get_nth_child_node("Body", -1).is_empty());
}

TEST(XmlParserLookUp, PartAfterThePrefixMustFitTheWorkingBuffer) {
  // After the "p:" prefix the names are 1023 and 1024 bytes long.
  const std::string fits = "p:" + std::string(1023, 'n');
  const std::string too_long = "p:" + std::string(1024, 'm');
  const std::string text = "<a><" + fits + "/><" + too_long + "/></a>";
  XmlNode a = XmlNode::parse_string(text.c_str(), "a", nullptr);
  // Both children are stored; only the look-up by the 1024-byte name fails.
  ASSERT_EQ(a.n_child_node(), 2);
  EXPECT_FALSE(a.get_child_node(std::string(1023, 'n').c_str()).is_empty());
  EXPECT_TRUE(a.get_child_node(std::string(1024, 'm').c_str()).is_empty());
}

TEST(XmlParserLookUp, EmptyNodeAndOutOfRangeQueries) {
  // A default-constructed node is empty, and every query below answers it with an empty node,
  // null, 0 or false.
  XmlNode empty;
  EXPECT_TRUE(empty.is_empty());
  EXPECT_TRUE(empty.get_child_node("a").is_empty());
  EXPECT_TRUE(empty.get_nth_child_node("a", 0).is_empty());
  EXPECT_TRUE(empty.child_at(0).is_empty());
  EXPECT_EQ(empty.get_text(0), nullptr);
  EXPECT_EQ(empty.n_child_node(), 0);
  EXPECT_EQ(empty.get_name(), nullptr);
  EXPECT_FALSE(empty.is_declaration());
  EXPECT_EQ(empty.n_element(), 0);

  XmlNode a = XmlNode::parse_string("<a x='1' y><b/>t</a>", "a", nullptr);
  // Four entries: attributes x and y, child b and text t.
  EXPECT_EQ(a.n_element(), 4);
  // There is only one child and one text, so index 1 and index -1 are both out of range.
  EXPECT_TRUE(a.child_at(1).is_empty());
  EXPECT_TRUE(a.child_at(-1).is_empty());
  EXPECT_EQ(a.get_text(1), nullptr);
  EXPECT_EQ(a.get_text(-1), nullptr);
  EXPECT_EQ(a.child_at(0).get_text(0), nullptr);
}

TEST(XmlParserErrors, CodesWithLineAndColumn) {
  struct Case {
    const char* text;
    int error, line, column;
  };
  // Line and column are 1-based and point just past the character where the parse stopped: "<>"
  // reports column 3, just after the ">".
  const Case cases[] = {
      {"<>", 4, 1, 3},
      {"<?", 4, 1, 3},
      {"</>", 5, 1, 4},
      {"<a></a", 5, 1, 7},
      {"<a></a b>", 5, 1, 9},
      {"<a>x > y</a>", 8, 1, 7},
      {"<a/>/>", 8, 1, 7},
      {"<a =x>", 8, 1, 5},
      {"<a \"x\">", 8, 1, 7},
      {"<a href=\"x<y\">", 8, 1, 12},  // the "<" inside the unclosed quote stands in the tag
      {"<a b=>", 8, 1, 7},
      {"<a></b>", 7, 1, 8},
      {"<a><!-- open", 7, 1, 8},
      {"<a><pre>x</pre></a>", 7, 1, 9},  // the close string is searched exactly: "</PRE>"
      {"HTTP/1.1 200 OK\r\n\r\n<s:Envelope>\n<a>\n< >", 4, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XmlResults results = {-1, -1, -1};
    EXPECT_TRUE(XmlNode::parse_string(c.text, nullptr, &results).is_empty());
    EXPECT_EQ(results.nError, c.error);
    EXPECT_EQ(results.nLine, c.line);
    EXPECT_EQ(results.nColumn, c.column);
  }
  XmlResults results = {-1, -1, -1};
  // A null text gives code 10 with line and column 0.
  EXPECT_TRUE(XmlNode::parse_string(nullptr, "Envelope", &results).is_empty());
  EXPECT_EQ(results.nError, 10);
  EXPECT_EQ(results.nLine, 0);
  EXPECT_EQ(results.nColumn, 0);
  // Without an XmlResults the parse still returns the empty node.
  EXPECT_TRUE(XmlNode::parse_string(nullptr, nullptr, nullptr).is_empty());
}

TEST(XmlParserErrors, EndTagsCloseOutwardOrEndTheParse) {
  XmlResults results = {};
  // "</a>" closes c and b on its way out to a. The parse then ends with code 1 but keeps the tree
  // built so far, so "<d/>" is never read.
  XmlNode a = XmlNode::parse_string("<a><b><c>t</a><d/>", "a", &results);
  EXPECT_EQ(results.nError, 1);
  ASSERT_FALSE(a.is_empty());
  ASSERT_EQ(a.n_child_node(), 1);
  XmlNode b = a.child_at(0);
  EXPECT_STREQ(b.get_name(), "b");
  EXPECT_STREQ(b.child_at(0).get_name(), "c");
  EXPECT_STREQ(b.child_at(0).get_text(0), "t");

  // "</A>" closes a too: end tags ignore letter case and match the whole name.
  XmlNode root = XmlNode::parse_string("<p:a><b></P:A><c/>", nullptr, &results);
  EXPECT_EQ(results.nError, 1);
  // The root holds p:a and b; "<c/>" is never read.
  EXPECT_EQ(root.n_child_node(), 2);

  // A stray end tag at top level ends the parse: what follows is not read.
  root = XmlNode::parse_string("<a/></b><c/>", nullptr, &results);
  EXPECT_EQ(results.nError, 1);
  ASSERT_EQ(root.n_child_node(), 1);
  EXPECT_STREQ(root.child_at(0).get_name(), "a");

  // An element left open at the end keeps no trailing text.
  a = XmlNode::parse_string("<a><b/>tail", "a", &results);
  EXPECT_EQ(results.nError, 0);
  EXPECT_EQ(a.n_child_node(), 1);
  EXPECT_EQ(a.get_text(0), nullptr);
}

TEST(XmlParserContent, TextsAttributesAndDeclarations) {
  // Unquoted values are allowed, a name without "=" gets a null value and references in quoted
  // values are decoded.
  XmlNode a = XmlNode::parse_string("<a u=1 v w=\"x &amp; y\" k='q' z/>", "a", nullptr);
  ASSERT_EQ(a.d->nAttributeCount, 5);
  const char* expected[][2] = {
      {"u", "1"}, {"v", nullptr}, {"w", "x & y"}, {"k", "q"}, {"z", nullptr}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(a.d->pAttributes[i].lpszName, expected[i][0]);
    EXPECT_STREQ(a.d->pAttributes[i].lpszValue, expected[i][1]);
  }

  // The search name "xml?" finds the declaration "<?xml?>", which gets no attribute from its "?".
  XmlNode decl = XmlNode::parse_string("<?xml?>", "xml?", nullptr);
  EXPECT_TRUE(decl.is_declaration());
  EXPECT_EQ(decl.d->nAttributeCount, 0);
  decl = XmlNode::parse_string("<?xml version=1.0?>", nullptr, nullptr).child_at(0);
  ASSERT_EQ(decl.d->nAttributeCount, 1);
  EXPECT_STREQ(decl.d->pAttributes[0].lpszValue, "1.0");

  struct TextCase {
    const char* text;
    const char* stored;
  };
  // A text ended by an end tag is decoded; one ended by a start tag is stored raw. Reference names
  // ignore letter case.
  const TextCase texts[] = {
      {"<a>x &amp; y</a>", "x & y"},          // ended by an end tag: decoded
      {"<a>x &amp; y<b/></a>", "x &amp; y"},  // ended by a start tag: raw
      {"<a>  lead\t and\r\n trail \n</a>", "lead\t and\r\n trail"},
      {"<a>&LT;b&Gt; &aPoS;&QUOT;</a>", "<b> '\""},
      {"<a>k=\"v\" = w</a>", "k=\"v\" = w"},
  };
  for (const TextCase& c : texts) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(XmlNode::parse_string(c.text, "a", nullptr).get_text(0), c.stored);
  }
}

TEST(XmlParserContent, OrderListRecordsDocumentOrder) {
  XmlNode a = XmlNode::parse_string("<a x=\"1\">t<b/>u<!--c--><d/></a>", "a", nullptr);
  ASSERT_EQ(a.n_element(), 6);
  // Each entry is an index times 4 plus the entry's kind, in document order: "u" is the second
  // text, so 1 * 4 + eNodeText, and the comment is the first clear section, so 0 * 4 + eNodeClear.
  const int32_t expected[] = {0 * 4 + eNodeAttribute, 0 * 4 + eNodeText,  0 * 4 + eNodeChild,
                              1 * 4 + eNodeText,      0 * 4 + eNodeClear, 1 * 4 + eNodeChild};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a.d->pOrderList[i], expected[i]) << i;
}

TEST(XmlParserContent, ManyEntriesGrowPastEveryStep) {
  std::string text = "<a";
  // 160 entries of each kind take the arrays through their growth steps.
  for (int i = 0; i < 160; ++i) text += " k" + std::to_string(i) + "=" + std::to_string(i);
  text += ">";
  for (int i = 0; i < 160; ++i) text += "t" + std::to_string(i) + "<c" + std::to_string(i) + "/>";
  text += "<!--x-->end</a>";
  XmlNode a = XmlNode::parse_string(text.c_str(), "a", nullptr);
  ASSERT_EQ(a.n_child_node(), 160);
  // 160 attributes, 160 children, 161 texts (one per child plus "end") and one comment make 482
  // entries.
  EXPECT_EQ(a.n_element(), 160 + 160 + 161 + 1);
  for (int i = 0; i < 160; ++i) {
    EXPECT_EQ(std::string(a.child_at(i).get_name()), "c" + std::to_string(i));
    EXPECT_EQ(std::string(a.get_text(i)), "t" + std::to_string(i));
    EXPECT_EQ(std::string(a.d->pAttributes[i].lpszValue), std::to_string(i));
  }
  EXPECT_STREQ(a.get_text(160), "end");
}

TEST(XmlParserContent, ClearSections) {
  struct Case {
    const char* text;
    const char* open;
    const char* inside;
  };
  // The open tag is stored in the listed spelling, whatever case the text used, while the close
  // string is searched exactly, so "</pre>" stays inside until "</PRE>". The contents are kept
  // raw.
  const Case cases[] = {
      {"<a><!----></a>", "<!--", ""},
      {"<a><![CDATA[<b>&amp;]]></a>", "<![CDATA[", "<b>&amp;"},
      {"<a><pre>x</pre></PRE></a>", "<PRE>", "x</pre>"},
      {"<a><SCRIPT>if (a<b) f();</Script></a>", "<Script>", "if (a<b) f();"},
      {"<a><!doctype html></a>", "<!DOCTYPE", " html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XmlResults results = {};
    XmlNode a = XmlNode::parse_string(c.text, "a", &results);
    EXPECT_EQ(results.nError, 0);
    ASSERT_EQ(a.d->nClearCount, 1);
    EXPECT_STREQ(a.d->pClears[0].lpszOpenTag, c.open);
    EXPECT_STREQ(a.d->pClears[0].lpszText, c.inside);
    EXPECT_EQ(a.n_element(), 1);
  }
}

TEST(XmlParserUnescape, KnownAndUnknownReferences) {
  struct Case {
    const char* text;
    int len;
    const char* decoded;
    const char* printed;
  };
  // Five named references are decoded regardless of case within the first len bytes; any other
  // reference stays as it is and a diagnostic is printed to stdout. Example: with len 7
  // "&amp;&amp;" decodes to "&" and keeps the cut "&a". The text ends at a NUL byte.
  const Case cases[] = {
      {"a &amp; b", 9, "a & b", ""},
      {"&lt;&GT;&Amp;&apos;&quot;", 25, "<>&'\"", ""},
      {"x&#38;y", 7, "x&#38;y", "unknown escape character: '&#38;'"},
      {"&", 1, "&", "unknown escape character: '&'"},
      {"&verylongname;", 14, "&verylongname;", "unknown escape character: '&verylongnam'"},
      {"&amp;&amp;", 7, "&&a", "unknown escape character: '&a'"},  // bounded by len
      {"ab\0cd", 5, "ab", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStdout();
    char* decoded = xml_unescape(c.text, c.len);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_STREQ(decoded, c.decoded);
    // Each result is freed with free by the caller.
    free(decoded);
  }
  // A null text gives a null result.
  EXPECT_EQ(xml_unescape(nullptr, 3), nullptr);

  // In a parse the diagnostic appears once per unknown reference and the parse succeeds.
  testing::internal::CaptureStdout();
  XmlResults results = {};
  XmlNode a = XmlNode::parse_string("<a>&#60; &nbsp;</a>", "a", &results);
  // One diagnostic per unknown reference, with no line break between them.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "unknown escape character: '&#60;'unknown escape character: '&nbsp;'");
  EXPECT_EQ(results.nError, 0);
  EXPECT_STREQ(a.get_text(0), "&#60; &nbsp;");
}

TEST(XmlParserUnescape, TagCompare) {
  // 0 means the name matches regardless of case and is followed by ">", a blank, "/", "=" or "<";
  // anything else gives 1, including text that ends right after the name and a null name.
  EXPECT_EQ(xml_tag_compare("a", "a>"), 0);
  EXPECT_EQ(xml_tag_compare("A", "a b"), 0);
  EXPECT_EQ(xml_tag_compare("a", "a/"), 0);
  EXPECT_EQ(xml_tag_compare("a", "a="), 0);
  EXPECT_EQ(xml_tag_compare("a", "a<"), 0);
  EXPECT_EQ(xml_tag_compare("a", "ab>"), 1);
  EXPECT_EQ(xml_tag_compare("a", "a"), 1);  // text ends right after the name
  EXPECT_EQ(xml_tag_compare("ab", "a>"), 1);
  EXPECT_EQ(xml_tag_compare(nullptr, "a>"), 1);
}

TEST(XmlParserMemory, SurvivingSubtreeStaysReadable) {
  XmlNode b;
  {
    XmlNode root = XmlNode::parse_string("<a><b x='1'>text<c>inner</c></b></a>", nullptr, nullptr);
    // b shares the grandchild with the tree, hence a count of 2 until root leaves the scope.
    b = root.child_at(0).child_at(0);
    EXPECT_EQ(b.d->nRefCount, 2);
  }
  ASSERT_FALSE(b.is_empty());
  // Freeing the root drops the count to 1 and unlinks the parent, while b and its subtree stay
  // readable.
  EXPECT_EQ(b.d->nRefCount, 1);
  EXPECT_EQ(b.d->pParentNode, nullptr);
  EXPECT_STREQ(b.get_name(), "b");
  EXPECT_STREQ(b.get_text(0), "text");
  EXPECT_STREQ(b.child_at(0).get_text(0), "inner");
  EXPECT_EQ(b.child_at(0).d->pParentNode, b.d);

  // The result of a tag search keeps its subtree; the root and declaration above it are freed.
  XmlNode envelope = XmlNode::parse_string("<?xml?><e><f/></e>", "e", nullptr);
  // The tag search hands back its result alone: count 1 and no parent.
  EXPECT_EQ(envelope.d->nRefCount, 1);
  EXPECT_EQ(envelope.d->pParentNode, nullptr);
  EXPECT_STREQ(envelope.child_at(0).get_name(), "f");
}

TEST(XmlParserMemory, AssignmentCountsReferences) {
  XmlNode a = XmlNode::parse_string("<a/>", "a", nullptr);
  const XmlNode& alias = a;
  // Assigning a node to itself leaves the count at 1.
  a = alias;
  EXPECT_EQ(a.d->nRefCount, 1);
  XmlNode copy = a;
  EXPECT_EQ(a.d->nRefCount, 2);
  // Assigning the same node again does not add a reference; assigning the empty node drops one.
  copy = a;
  EXPECT_EQ(a.d->nRefCount, 2);
  copy = XmlNode();
  EXPECT_EQ(a.d->nRefCount, 1);
  EXPECT_TRUE(copy.is_empty());
}

TEST(XmlParserHostile, NestingIsCappedWithoutExhaustingTheStack) {
  struct Case {
    int depth;
    int error;
  };
  // The limit itself still parses, one level more gives code 8 and an empty root, and so does a
  // far deeper text.
  const Case cases[] = {{kXmlMaxNestingDepth, 0}, {kXmlMaxNestingDepth + 1, 8}, {300000, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    const std::string text = repeat("<a>", c.depth);
    XmlResults results = {};
    XmlNode root = XmlNode::parse_string(text.c_str(), nullptr, &results);
    EXPECT_EQ(results.nError, c.error);
    EXPECT_EQ(root.is_empty(), c.error != 0);
  }
  // Declarations nest too: each holds everything after it.
  XmlResults results = {};
  // Each declaration holds everything after it, so 5000 of them in a row exceed the limit.
  XmlNode::parse_string(repeat("<?x?>", 5000).c_str(), nullptr, &results);
  EXPECT_EQ(results.nError, 8);

  // A closed document at the limit parses and is freed from its top without trouble.
  const std::string closed =
      repeat("<a>", kXmlMaxNestingDepth) + "x" + repeat("</a>", kXmlMaxNestingDepth);
  XmlNode root = XmlNode::parse_string(closed.c_str(), nullptr, &results);
  EXPECT_EQ(results.nError, 0);
  XmlNode n = root;
  // kXmlMaxNestingDepth steps of child_at(0) reach the innermost a, whose text is "x".
  for (int i = 0; i < kXmlMaxNestingDepth; ++i) n = n.child_at(0);
  EXPECT_STREQ(n.get_text(0), "x");
}

// A reply may arrive on any worker thread; even a small stack holds a parse at the limit.
TEST(XmlParserHostile, ParseAtTheLimitFitsASmallThreadStack) {
  struct Job {
    std::string text;
    int error = -1;
  } job;
  // 400000 nested elements, each with an attribute and text, reach well past the limit, which must
  // stop the parse with code 8 before the 1 MiB stack (1 << 20 bytes) runs out.
  job.text = repeat("<s:a x='1'>t", 400000);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1 << 20);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    Job* j = static_cast<Job*>(argument);
    XmlResults results = {};
    XmlNode::parse_string(j->text.c_str(), "Envelope", &results);
    j->error = results.nError;
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
  // Joining before the check below makes the worker's write to job.error visible here.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(job.error, 8);
}

TEST(XmlParserHostile, HugeAndUnterminatedInput) {
  const std::string value(1 << 20, 'v');
  XmlNode a = XmlNode::parse_string(("<a k=\"" + value + "\"/>").c_str(), "a", nullptr);
  ASSERT_EQ(a.d->nAttributeCount, 1);
  // Unlike the xcfg loader, a 1 MiB attribute value is kept whole.
  EXPECT_EQ(strlen(a.d->pAttributes[0].lpszValue), value.size());

  // Texts that end where a token or a section is still open. The end of the text ends the parse
  // without an error, except where a name, an end tag or a section's close string must follow.
  struct Case {
    const char* text;
    int error;
  };
  const Case cases[] = {
      {"<a k=\"unterminated", 0},  // the value is read as text beginning with the quote
      {"<a k='x", 0},
      {"<a><!-- never", 7},  // a clear section whose close string never comes
      {"<a><![CDATA[x", 7},
      {"<!DOCTYPE", 7},
      {"<", 4},  // "<" or "<?" not followed by a name
      {"<?", 4},
      {"<? ", 4},
      {"</", 5},  // "</" not followed by a name
      {"<a></", 5},
      {"<a", 0},
      {"<a k", 0},
      {"<a k=", 0},
      {"<a>&", 0},
      {"<a>&am", 0},
      {"\"", 0},
      {"'", 0},
      {"<a/><b x=\"1\"/", 0},
      {"<a>\r\n\t ", 0},
      {"", 0},
      {"<a b='<'>", 8},  // the "<" inside the unclosed quote stands in the start tag
  };
  // Each text is parsed with and without a tag; both must give the same code, and the untagged
  // root is empty exactly when that code is non-zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XmlResults tagged = {-1, 0, 0};
    XmlNode::parse_string(c.text, "Envelope", &tagged);
    EXPECT_EQ(tagged.nError, c.error);
    XmlResults plain = {-1, 0, 0};
    XmlNode root = XmlNode::parse_string(c.text, nullptr, &plain);
    EXPECT_EQ(plain.nError, c.error);
    EXPECT_EQ(root.is_empty(), c.error != 0);
  }
}

}  // namespace
