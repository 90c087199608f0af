// The lenient text parser behind XmlNode::parse_string: tokeniser, element parsing, decoding.
#include <cstdio>
#include <cstring>

#include "xml/xmlparser.h"
#include "xml/xmlparser_internal.h"

// Matched ignoring letter case, in table order, before any other token is considered; a DOCTYPE
// section ends at its first ">".
const XmlClearTag g_xml_clear_tags[] = {
    {"<![CDATA[", "]]>"}, {"<PRE>", "</PRE>"}, {"<Script>", "</Script>"},
    {"<!--", "-->"},      {"<!DOCTYPE", ">"},  {nullptr, nullptr},
};

enum XmlTokenType {
  eTokenText = 0,
  eTokenQuotedText = 1,
  eTokenTagStart = 2,        // "<"
  eTokenTagEnd = 3,          // "</"
  eTokenCloseTag = 4,        // ">"
  eTokenEquals = 5,          // "="
  eTokenDeclaration = 6,     // "<?"
  eTokenShortHandClose = 7,  // "/>"
  eTokenClear = 8,
  eTokenError = 9,  // end of the text
};

// nFirst is 1 only for the root's parse, which starts in content without reading a tag; lpEndTag
// points into the text just after the "</" of the unmatched end tag.
struct XmlParseState {
  const char* lpXML;
  int nIndex;
  int error;
  const char* lpEndTag;  // an end tag that did not match the element that read it
  int cbEndTag;          // 0: no end tag pending
  int nFirst;
  const XmlClearTag* pClrTags;
  int nDepth;  // nesting depth of the element being parsed; the root is 0
};

namespace {

bool is_white_space(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when text begins with the first len characters of prefix, letter case ignored. Reading
// stops at the first difference, so a shorter text (its NUL differs) is never overrun.
bool starts_with_ignoring_case(const char* text, const char* prefix, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

char xml_get_next_char(XmlParseState* state) {
  const char c = state->lpXML[state->nIndex];
  if (c != '\0') ++state->nIndex;
  return c;
}

char xml_find_non_white_space(XmlParseState* state) {
  char c;
  do {
    c = xml_get_next_char(state);
  } while (c != '\0' && is_white_space(c));
  return c;
}

void xml_find_end_of_text(const char* text, int* len) {
  while (*len > 0 && is_white_space(text[*len - 1])) --*len;
}

// The token at the position: its start, *size and *type; for a clear section also its entry.
const char* xml_get_next_token(XmlParseState* state, int* size, XmlTokenType* type,
                               const XmlClearTag** clearTag) {
  const char* text = state->lpXML;
  const char c = xml_find_non_white_space(state);
  if (c == '\0') {
    *size = 0;
    *type = eTokenError;
    return nullptr;
  }
  const int start = state->nIndex - 1;
  const char* token = text + start;

  // A clear section leaves nIndex just after its opening text; its body is read by
  // parse_clear_tag.
  for (const XmlClearTag* entry = state->pClrTags; entry->lpszOpenTag; ++entry) {
    const size_t open_length = strlen(entry->lpszOpenTag);
    if (starts_with_ignoring_case(token, entry->lpszOpenTag, open_length)) {
      *type = eTokenClear;
      *clearTag = entry;
      state->nIndex = start + static_cast<int>(open_length);
      return token;
    }
  }

  switch (c) {
    case '"':
    case '\'': {
      // Traced for 'a b' c at offset 0: i stops at the closing quote at 4, size is 5 including
      // both quotes, and nIndex moves past the blank to 6.
      int i = state->nIndex;
      while (text[i] != '\0' && text[i] != c && text[i] != '<') ++i;
      if (text[i] == c) {
        *type = eTokenQuotedText;
        *size = i + 1 - start;
        state->nIndex = i + 1;
        while (is_white_space(text[state->nIndex])) ++state->nIndex;
        return token;
      }
      // For a double quote followed by x, < and y, the scan stops at '<' and the text branch below
      // gives a two-character token, the quote and x.
      break;  // no closing quote: a text that begins with the quote
    }
    case '<':
      if (text[state->nIndex] == '/') {
        ++state->nIndex;
        *type = eTokenTagEnd;
        *size = 2;
      } else if (text[state->nIndex] == '?') {
        ++state->nIndex;
        *type = eTokenDeclaration;
        *size = 2;
      } else {
        *type = eTokenTagStart;
        *size = 1;
      }
      return token;
    case '/':
      if (text[state->nIndex] == '>') {
        ++state->nIndex;
        *type = eTokenShortHandClose;
        *size = 2;
        return token;
      }
      break;
    case '=':
      *type = eTokenEquals;
      *size = 1;
      return token;
    case '>':
      *type = eTokenCloseTag;
      *size = 1;
      return token;
    default:
      break;
  }

  *type = eTokenText;
  int end = state->nIndex;
  for (;;) {
    const char next = text[end];
    if (next == '\0' || next == '<' || next == '=' || next == '>') break;
    if (next == '/' && text[end + 1] == '>') break;
    if (is_white_space(next)) {
      state->nIndex = end + 1;  // the blank is consumed but not counted
      *size = end - start;
      return token;
    }
    ++end;
  }
  state->nIndex = end;
  *size = end - start;
  return token;
}

// Counts from the text's start to position; a line feed starts a new line at column 1, and any
// other byte, a tab included, moves one column.
void xml_count_line_column(const char* text, int position, XmlResults* results) {
  int line = 1;
  int column = 1;
  for (int i = 0; i < position && text[i] != '\0'; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  results->nLine = line;
  results->nColumn = column;
}

struct XmlEntity {
  const char* name;  // after the "&"
  char value;
};
constexpr XmlEntity kEntities[] = {
    {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'},
};

// At an "&" with remaining characters left: the length of a known reference (its "&" included)
// and its character; 0 for anything else.
int match_entity(const char* text, int remaining, char* value) {
  // Example: at &amp;x with remaining 6, amp; has length 4, 5 >= 4 holds, and the answer is 5 with
  // '&'. A reference cut by the end of the range, such as &am with remaining 3, matches nothing.
  if (text[0] != '&') return 0;
  for (const XmlEntity& entity : kEntities) {
    const int length = static_cast<int>(strlen(entity.name));
    if (remaining - 1 >= length && starts_with_ignoring_case(text + 1, entity.name, length)) {
      *value = entity.value;
      return length + 1;
    }
  }
  return 0;
}

// The characters after an unknown "&" up to and including the first ';', at most eleven.
void report_unknown_escape(const char* text, int remaining) {
  char shown[12];
  int n = 0;
  while (n < 11 && n + 1 < remaining && text[n + 1] != '\0') {
    shown[n] = text[n + 1];
    ++n;
    if (shown[n - 1] == ';') break;
  }
  shown[n] = '\0';
  printf("unknown escape character: '&%s'", shown);
}

}  // namespace

// Every byte of name must match in turn; text's terminator differs from any name byte, so a
// shorter text ends the loop there. Example: Body against body> gives 0, against Bodyx> gives 1.
int xml_tag_compare(const char* name, const char* text) {
  if (name == nullptr || text == nullptr) return 1;
  size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    if (ascii_lower(name[i]) != ascii_lower(text[i])) return 1;
  }
  const char after = text[i];
  if (is_white_space(after) || after == '/' || after == '<' || after == '=' || after == '>') {
    return 0;
  }
  return 1;
}

// Two passes over the same range: the first counts output characters so the block is exactly large
// enough, the second writes them. For a&lt;b with len 6 the count is 3 and the result a<b.
char* xml_unescape(const char* text, int len) {
  if (text == nullptr) return nullptr;
  char value;
  int count = 0;
  for (int i = 0; i < len && text[i] != '\0'; ++count) {
    const int reference = match_entity(text + i, len - i, &value);
    i += reference ? reference : 1;
  }
  char* out = static_cast<char*>(xml_alloc(static_cast<size_t>(count) + 1));
  int n = 0;
  for (int i = 0; i < len && text[i] != '\0';) {
    const int reference = match_entity(text + i, len - i, &value);
    if (reference) {
      out[n++] = value;
      i += reference;
    } else {
      // An unknown reference is copied as written, its "&" included, and reported only in this
      // second pass, so once per occurrence.
      if (text[i] == '&') report_unknown_escape(text + i, len - i);
      out[n++] = text[i++];
    }
  }
  out[n] = '\0';
  return out;
}

void XmlNode::store_pending_text(XmlParseState* state, int start, int end, bool decode) {
  if (start < 0) return;
  const char* text = state->lpXML + start;
  int len = end - start;
  xml_find_end_of_text(text, &len);
  if (len <= 0) return;
  // decode is true only for text that ends at an end tag; text ending at a child tag or a clear
  // section is stored as written.
  add_text(decode ? xml_unescape(text, len) : xml_string_dup(text, len));
}

int XmlNode::parse_clear_tag(XmlParseState* state, const XmlClearTag* clearTag) {
  const char* from = state->lpXML + state->nIndex;
  // The close text is searched for exactly, letter case included, from just after the open text.
  const char* close = strstr(from, clearTag->lpszCloseTag);
  if (close == nullptr) {
    state->error = eXmlErrorUnmatchedEndTag;
    return 0;
  }
  add_clear(xml_string_dup(from, static_cast<int>(close - from)), clearTag->lpszOpenTag,
            clearTag->lpszCloseTag);
  state->nIndex =
      static_cast<int>(close - state->lpXML) + static_cast<int>(strlen(clearTag->lpszCloseTag));
  return 1;
}

// A state machine over tokens: attribute name, equals sign, value, then content. It returns 1 once
// its element ends with an end tag or "/>", and 0 on an error or when the text runs out; for the
// root, running out is the normal finish and leaves the error at none.
int XmlNode::parse_element(XmlParseState* state) {
  enum SubState { kAttributeName, kAttributeEquals, kAttributeValue, kContent };
  SubState sub = kAttributeName;
  if (state->nFirst) {
    state->nFirst = 0;
    sub = kContent;
  }
  const char* text = state->lpXML;
  const bool declaration = d->bIsDeclaration != 0;
  const char* pending_name = nullptr;
  int pending_name_length = 0;
  int pending_text = -1;  // start of the text pending in the content, -1: none

  for (;;) {
    int size = 0;
    XmlTokenType type;
    const XmlClearTag* clear_tag = nullptr;
    const char* token = xml_get_next_token(state, &size, &type, &clear_tag);
    if (type == eTokenError) return 0;
    const int token_start = static_cast<int>(token - text);

    switch (sub) {
      case kAttributeName:
        if (type == eTokenText) {
          pending_name = token;
          pending_name_length = size;
          sub = kAttributeEquals;
        } else if (type == eTokenCloseTag) {
          sub = kContent;
        } else if (type == eTokenShortHandClose) {
          xml_compact_node_data(d);
          return 1;
        } else {
          state->error = eXmlErrorUnexpectedToken;
          return 0;
        }
        break;

      case kAttributeEquals:
        // A second word after a name makes the first a value-less attribute: <input disabled
        // name="x"> gives disabled with a null value, then name with x.
        if (type == eTokenText) {
          add_attribute(xml_string_dup(pending_name, pending_name_length), nullptr);
          pending_name = token;
          pending_name_length = size;
        } else if (type == eTokenCloseTag || type == eTokenShortHandClose) {
          int length = pending_name_length;
          // In a declaration the closing "?>" reads as a word "?" and then ">": for <?xml
          // version="1.0"?> the "?" is taken as a name and cut here to length 0, so no attribute
          // is added.
          if (declaration && length > 0 && pending_name[length - 1] == '?') --length;
          if (length > 0) add_attribute(xml_string_dup(pending_name, length), nullptr);
          if (type == eTokenShortHandClose) {
            xml_compact_node_data(d);
            return 1;
          }
          sub = kContent;
        } else if (type == eTokenEquals) {
          sub = kAttributeValue;
        } else {
          state->error = eXmlErrorUnexpectedToken;
          return 0;
        }
        break;

      case kAttributeValue:
        if (type == eTokenText || type == eTokenQuotedText) {
          const char* value = token;
          int length = size;
          // For an unquoted value written against "?>", such as a=b?>, the '?' is cut and the
          // value is b.
          if (declaration && length > 0 && value[length - 1] == '?') --length;
          if (type == eTokenQuotedText && length >= 2) {
            ++value;
            length -= 2;
          }
          add_attribute(xml_string_dup(pending_name, pending_name_length),
                        xml_unescape(value, length));
          sub = kAttributeName;
        } else {
          state->error = eXmlErrorUnexpectedToken;
          return 0;
        }
        break;

      case kContent:
        switch (type) {
          case eTokenText:
          case eTokenQuotedText:
          case eTokenEquals:
            // Only the start of the first word is kept; the stored span runs to the next tag, so
            // the blanks between words stay as written.
            if (pending_text < 0) pending_text = token_start;
            break;

          case eTokenTagStart:
          case eTokenDeclaration: {
            store_pending_text(state, pending_text, token_start, false);
            pending_text = -1;
            XmlTokenType name_type;
            const char* name = xml_get_next_token(state, &size, &name_type, &clear_tag);
            if (name_type != eTokenText) {
              state->error = eXmlErrorMissingTagName;
              return 0;
            }
            // Checked before the child is created, so no element more than kXmlMaxNestingDepth
            // levels below the root is ever made.
            if (state->nDepth >= kXmlMaxNestingDepth) {
              state->error = eXmlErrorUnexpectedToken;
              return 0;
            }
            XmlNode child = add_child(xml_string_dup(name, size), type == eTokenDeclaration);
            ++state->nDepth;
            const int result = child.parse_element(state);
            --state->nDepth;
            if (result == 0) return 0;
            // Traced for <a><b></a>: b reads </a>, sets error 1 and the pending tag, and returns
            // 1; a matches the name, clears the pending tag and returns 1, since that end tag
            // closed it as well. When no named ancestor matches, the root, having no name, ends
            // the parse with error 7.
            if (state->cbEndTag) {
              if (d->lpszName == nullptr) {
                state->error = eXmlErrorUnmatchedEndTag;
                return 0;
              }
              if (xml_tag_compare(d->lpszName, state->lpEndTag) == 0) {
                state->lpEndTag = nullptr;
                state->cbEndTag = 0;
              }
              return 1;
            }
            break;
          }

          case eTokenTagEnd: {
            store_pending_text(state, pending_text, token_start, true);
            pending_text = -1;
            XmlTokenType name_type;
            int name_size = 0;
            const char* name = xml_get_next_token(state, &name_size, &name_type, &clear_tag);
            if (name_type != eTokenText) {
              state->error = eXmlErrorMissingEndTagName;
              return 0;
            }
            XmlTokenType close_type;
            xml_get_next_token(state, &size, &close_type, &clear_tag);
            if (close_type != eTokenCloseTag) {
              state->error = eXmlErrorMissingEndTagName;
              return 0;
            }
            // Also fails for the root, whose name is null, giving error 1 for an end tag at top
            // level.
            if (xml_tag_compare(d->lpszName, name) != 0) {
              state->error = eXmlErrorMismatchedEndTag;
              state->lpEndTag = name;
              state->cbEndTag = name_size;
            }
            xml_compact_node_data(d);
            return 1;
          }

          case eTokenClear:
            store_pending_text(state, pending_text, token_start, false);
            pending_text = -1;
            if (parse_clear_tag(state, clear_tag) == 0) return 0;
            break;

          default:  // ">" or "/>"
            state->error = eXmlErrorUnexpectedToken;
            return 0;
        }
        break;
    }
  }
}

XmlNode XmlNode::parse_string(const char* text, const char* tag, XmlResults* results) {
  if (text == nullptr) {
    if (results) {
      results->nError = eXmlErrorNoXmlText;
      results->nLine = 0;
      results->nColumn = 0;
    }
    return g_empty_xml_node;
  }

  // The nameless root owns everything parsed; with nFirst 1 its parse starts in content, so
  // top-level text and elements become its entries.
  XmlNode root(nullptr, nullptr, 0);
  XmlParseState state = {text, 0, eXmlErrorNone, nullptr, 0, 1, g_xml_clear_tags, 0};
  root.parse_element(&state);

  XmlNode result;
  // Error 1 is reported but still answers a node; any other error answers the empty node.
  if (state.error != eXmlErrorNone && state.error != eXmlErrorMismatchedEndTag) {
    result = g_empty_xml_node;
  } else if (tag == nullptr || tag[0] == '\0') {
    result = root;
  } else {
    // Declarations hold everything after them, so the search descends into each one it meets.
    XmlNode current = root;
    XmlNode last;
    int i = 0;
    while (i < current.n_child_node()) {
      last = current.child_at(i);
      if (strlen(last.get_name()) == strlen(tag) &&
          starts_with_ignoring_case(last.get_name(), tag, strlen(tag))) {
        break;
      }
      if (last.is_declaration()) {
        current = last;
        i = 0;
      } else {
        ++i;
      }
    }
    result = last;
  }

  if (results) {
    results->nError = state.error;
    if (state.error != eXmlErrorNone && state.error != eXmlErrorMismatchedEndTag) {
      xml_count_line_column(text, state.nIndex, results);
    }
  }
  return result;
}
