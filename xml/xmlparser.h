// A small lenient XML reader for SOAP replies: XmlNode::parse_string turns one NUL-terminated text
// into a tree of elements and picks one element by name. Handles share reference-counted records;
// a tree and every handle onto it belong to one thread at a time (no locks). Look-ups that find
// nothing answer with the empty node. Running out of memory ends the process.
#pragma once

#include <cstdint>

class XmlNode;
struct XmlNodeData;
struct XmlParseState;

// Result codes of a parse (XmlResults::nError). A later error overwrites an earlier one.
enum XmlError {
  eXmlErrorNone = 0,
  eXmlErrorMismatchedEndTag = 1,   // an end tag closed elements outward, or stood at top level
  eXmlErrorMissingTagName = 4,     // "<" or "<?" not followed by a name
  eXmlErrorMissingEndTagName = 5,  // "</" not followed by a name and ">"
  eXmlErrorUnmatchedEndTag = 7,    // end tag of no open element, or an unclosed clear section
  eXmlErrorUnexpectedToken = 8,    // a token where it cannot stand; also nesting past the limit
  eXmlErrorNoXmlText = 10,         // no text was given
};

// Elements nested deeper than this end the parse with eXmlErrorUnexpectedToken, so that a hostile
// reply cannot exhaust the parsing thread's stack.
constexpr int kXmlMaxNestingDepth = 1000;

struct XmlResults {
  int32_t nError;
  int32_t nLine;    // from 1; set only for errors other than 0 and 1
  int32_t nColumn;  // from 1; set only for errors other than 0 and 1
};

// The kinds recorded in XmlNodeData::pOrderList (entry = index * 4 + kind).
enum XmlEntryKind { eNodeChild = 0, eNodeAttribute = 1, eNodeText = 2, eNodeClear = 3 };

struct XmlAttribute {
  char* lpszName;
  char* lpszValue;  // null for an attribute written without a value
};

struct XmlClear {
  const char* lpszOpenTag;  // from g_xml_clear_tags, not owned
  char* lpszText;
  const char* lpszCloseTag;  // from g_xml_clear_tags, not owned
};

struct XmlClearTag {
  const char* lpszOpenTag;
  const char* lpszCloseTag;
};

// Sections taken over unparsed, ended by an entry of two nulls.
extern const XmlClearTag g_xml_clear_tags[];

// A handle on an element. Copies share the record; the record and its subtree live while any
// handle (its parent's included) shares it. Returned names and texts point into the record.
class XmlNode {
 public:
  constexpr XmlNode() : d(nullptr) {}
  XmlNode(const XmlNode& other);
  XmlNode& operator=(const XmlNode& other);
  ~XmlNode();

  // Parses text (null gives error 10). Without a tag, answers the nameless document root. With
  // one, answers the first element named exactly tag (letter case ignored) among the root's
  // children, descending into each declaration met on the way; else the last element examined.
  // Errors 4, 5, 7, 8 and 10 give the empty node; results (optional) receive the error and, for
  // those errors, the line and column where the parse stopped. text must stay unchanged meanwhile.
  static XmlNode parse_string(const char* text, const char* tag, XmlResults* results);

  // The first child from *index on whose name, less anything up to its first ':', equals name
  // ignoring letter case; *index then points past it. Empty node when none matches.
  XmlNode get_child_node(const char* name, int* index = nullptr) const;
  // Match number j (from 0) under the rule of get_child_node.
  XmlNode get_nth_child_node(const char* name, int j) const;
  XmlNode child_at(int i) const;
  const char* get_text(int i) const;  // null past the end
  int n_child_node() const;
  const char* get_name() const;  // null for a document root
  bool is_declaration() const;
  bool is_empty() const { return d == nullptr; }
  int n_element() const;  // children + attributes + texts + clear sections

  XmlNodeData* d;

 private:
  XmlNode(XmlNodeData* parent, char* name, int isDeclaration);

  // Building, used only by the parser on the element being parsed, before it is compacted.
  XmlNode add_child(char* name, int isDeclaration);
  XmlAttribute* add_attribute(char* name, char* value);
  char* add_text(char* text);
  XmlClear* add_clear(char* text, const char* openTag, const char* closeTag);
  void add_order_entry(int index, XmlEntryKind kind);

  int parse_element(XmlParseState* state);
  int parse_clear_tag(XmlParseState* state, const XmlClearTag* clearTag);
  void store_pending_text(XmlParseState* state, int start, int end, bool decode);
};

// One element. Owns its name, texts, clear-section texts, attribute names and values, and arrays.
struct XmlNodeData {
  char* lpszName;  // as written, prefix and case kept; null for the document root
  int32_t nChildCount;
  int32_t nTextCount;
  int32_t nClearCount;
  int32_t nAttributeCount;
  int32_t bIsDeclaration;    // opened by "<?"
  XmlNodeData* pParentNode;  // null for a root and once the parent has been freed
  XmlNode* pChildren;        // each entry holds one reference
  char** pTexts;
  XmlClear* pClears;
  XmlAttribute* pAttributes;
  int32_t* pOrderList;  // document order of all entries
  int32_t nRefCount;
};

// The empty handle that every failed look-up copies.
extern XmlNode g_empty_xml_node;
extern XmlAttribute g_empty_xml_attribute;
extern XmlClear g_empty_xml_clear;

// A new NUL-terminated copy of the first len bytes of text; null for a null text.
char* xml_string_dup(const char* text, int len);
// A new NUL-terminated copy of at most len bytes of text (stopping at a NUL) with the references
// lt, gt, amp, apos and quot decoded (letter case ignored); any other "&" is kept and reported on
// standard output. Null for a null text.
char* xml_unescape(const char* text, int len);
// 0 when text begins with name (letter case ignored) followed by white space, '/', '<', '=' or
// '>'; else 1, also for a null name.
int xml_tag_compare(const char* name, const char* text);
int xml_element_count(const XmlNodeData* record);
