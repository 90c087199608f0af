// The element records behind XmlNode handles: building, compaction, release and look-ups.
#include "xml/xmlparser.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "net/trace.h"
#include "xml/xmlparser_internal.h"

// The shared empty handle; its record pointer is null, so copying or destroying it touches no
// count.
XmlNode g_empty_xml_node;
XmlAttribute g_empty_xml_attribute = {nullptr, nullptr};
XmlClear g_empty_xml_clear = {nullptr, nullptr, nullptr};

namespace {

// Growth steps: 50 entries for children, attributes, texts and clear sections; 150 for the order
// list, which holds all four kinds.
constexpr int kArrayStep = 50;
constexpr int kOrderListStep = 150;
// Room for the part of a child's name after its prefix; longer parts never match.
constexpr size_t kPrefixFreeNameCapacity = 1024;

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The loop stops at the shorter string, so equality also needs both to end there: Body and BODY
// match, Body and Bodyx do not.
bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  return *a == *b;
}

// No array yet: room for step entries. Otherwise it grows by step whenever newCount reaches a
// multiple of step, which keeps room for one entry more than the count while an element is built.
void xml_grow_array(void** array, int newCount, int step, size_t entrySize) {
  // With step 50: the first add (newCount 1) allocates 50 entries, the 50th (newCount 50) grows
  // the array to 100, the 100th to 150.
  if (*array == nullptr) {
    *array = xml_alloc(static_cast<size_t>(step) * entrySize);
  } else if (newCount % step == 0) {
    *array = xml_realloc(*array, static_cast<size_t>(newCount + step) * entrySize);
  }
}

void shrink_array(void** array, int count, size_t entrySize) {
  if (*array == nullptr) return;
  // An empty kind loses its array entirely, and the pointer becomes null so that later frees see
  // no block.
  if (count <= 0) {
    free(*array);
    *array = nullptr;
  } else {
    *array = xml_realloc(*array, static_cast<size_t>(count) * entrySize);
  }
}

}  // namespace

void* xml_alloc(size_t size) {
  void* block = malloc(size == 0 ? 1 : size);
  if (block == nullptr) abort();
  return block;
}

void* xml_realloc(void* block, size_t size) {
  void* grown = realloc(block, size == 0 ? 1 : size);
  if (grown == nullptr) abort();
  return grown;
}

// Copies exactly len bytes, so the caller must supply that many; a negative len gives an empty
// string.
char* xml_string_dup(const char* text, int len) {
  if (text == nullptr) return nullptr;
  if (len < 0) len = 0;
  char* copy = static_cast<char*>(xml_alloc(static_cast<size_t>(len) + 1));
  memcpy(copy, text, static_cast<size_t>(len));
  copy[len] = '\0';
  return copy;
}

int xml_element_count(const XmlNodeData* record) {
  return record->nChildCount + record->nTextCount + record->nClearCount + record->nAttributeCount;
}

void xml_compact_node_data(XmlNodeData* record) {
  shrink_array(reinterpret_cast<void**>(&record->pOrderList), xml_element_count(record),
               sizeof(int32_t));
  shrink_array(reinterpret_cast<void**>(&record->pChildren), record->nChildCount, sizeof(XmlNode));
  shrink_array(reinterpret_cast<void**>(&record->pAttributes), record->nAttributeCount,
               sizeof(XmlAttribute));
  shrink_array(reinterpret_cast<void**>(&record->pTexts), record->nTextCount, sizeof(char*));
  shrink_array(reinterpret_cast<void**>(&record->pClears), record->nClearCount, sizeof(XmlClear));
}

// Example: order list 0, 1, 4, 8 (child 0, attribute 0, child 1, child 2) with child 1 removed
// after the child count fell to 2: count is 4, entry 4 is found at position 2, and child 2's entry
// 8 moves there as 4. The last slot keeps its old value outside the new count.
void xml_remove_order_entry(XmlNodeData* record, int kind, int index) {
  const int count = xml_element_count(record) + 1;  // the caller has already lowered its count
  const int32_t entry = index * 4 + kind;
  int i = 0;
  while (i < count && record->pOrderList[i] != entry) ++i;
  if (i == count) return;
  for (int j = i; j + 1 < count; ++j) {
    int32_t next = record->pOrderList[j + 1];
    if ((next & 3) == kind) next -= 4;
    record->pOrderList[j] = next;
  }
}

void xml_release_data(XmlNodeData* record) {
  if (record == nullptr) return;
  // Only the last reference frees; until then the record, its subtree and its strings stay in
  // place.
  if (--record->nRefCount > 0) return;

  XmlNodeData* parent = record->pParentNode;
  // memmove shifts the later handles down as raw bytes, running no copy or destructor, so their
  // reference counts stay unchanged.
  if (parent != nullptr) {
    for (int i = 0; i < parent->nChildCount; ++i) {
      if (parent->pChildren[i].d != record) continue;
      memmove(static_cast<void*>(&parent->pChildren[i]), &parent->pChildren[i + 1],
              sizeof(XmlNode) * static_cast<size_t>(parent->nChildCount - i - 1));
      --parent->nChildCount;
      xml_remove_order_entry(parent, eNodeChild, i);
      break;
    }
  }

  // Each child's parent pointer is cleared before its reference is dropped, so a freed child never
  // searches this record's arrays; a child still held by another handle survives as a root.
  for (int i = 0; i < record->nChildCount; ++i) {
    XmlNodeData* child = record->pChildren[i].d;
    child->pParentNode = nullptr;
    xml_release_data(child);
  }
  free(record->pChildren);
  for (int i = 0; i < record->nTextCount; ++i) free(record->pTexts[i]);
  free(record->pTexts);
  for (int i = 0; i < record->nClearCount; ++i) free(record->pClears[i].lpszText);
  free(record->pClears);
  for (int i = 0; i < record->nAttributeCount; ++i) {
    free(record->pAttributes[i].lpszName);
    free(record->pAttributes[i].lpszValue);
  }
  free(record->pAttributes);
  free(record->pOrderList);
  free(record->lpszName);
  free(record);
}

XmlNode::XmlNode(XmlNodeData* parent, char* name, int isDeclaration) {
  d = static_cast<XmlNodeData*>(xml_alloc(sizeof(XmlNodeData)));
  memset(static_cast<void*>(d), 0, sizeof(XmlNodeData));
  d->lpszName = name;
  d->bIsDeclaration = isDeclaration;
  d->pParentNode = parent;
  d->nRefCount = 1;
}

XmlNode::XmlNode(const XmlNode& other) : d(other.d) {
  if (d != nullptr) ++d->nRefCount;
}

// Drops the old record before taking the new one; the self check keeps a handle from freeing the
// record it is about to share again.
XmlNode& XmlNode::operator=(const XmlNode& other) {
  if (this == &other) return *this;
  xml_release_data(d);
  d = other.d;
  if (d != nullptr) ++d->nRefCount;
  return *this;
}

XmlNode::~XmlNode() {
  xml_release_data(d);
}

// position is the element count before the caller raises its own count, so the new entry is
// appended; this is why each caller raises its count only after this call.
void XmlNode::add_order_entry(int index, XmlEntryKind kind) {
  const int position = n_element();
  xml_grow_array(reinterpret_cast<void**>(&d->pOrderList), position + 1, kOrderListStep,
                 sizeof(int32_t));
  d->pOrderList[position] = index * 4 + kind;
}

XmlNode XmlNode::add_child(char* name, int isDeclaration) {
  if (name == nullptr) return g_empty_xml_node;
  const int index = d->nChildCount;
  xml_grow_array(reinterpret_cast<void**>(&d->pChildren), index + 1, kArrayStep, sizeof(XmlNode));
  // Placement new builds the handle in the raw array slot; that slot holds the record's first
  // reference, and the returned copy adds a second.
  new (&d->pChildren[index]) XmlNode(d, name, isDeclaration);
  add_order_entry(index, eNodeChild);
  ++d->nChildCount;
  return d->pChildren[index];
}

XmlAttribute* XmlNode::add_attribute(char* name, char* value) {
  if (name == nullptr) return &g_empty_xml_attribute;
  const int index = d->nAttributeCount;
  xml_grow_array(reinterpret_cast<void**>(&d->pAttributes), index + 1, kArrayStep,
                 sizeof(XmlAttribute));
  XmlAttribute* attribute = &d->pAttributes[index];
  attribute->lpszName = name;
  attribute->lpszValue = value;
  add_order_entry(index, eNodeAttribute);
  ++d->nAttributeCount;
  return attribute;
}

char* XmlNode::add_text(char* text) {
  if (text == nullptr) return nullptr;
  const int index = d->nTextCount;
  xml_grow_array(reinterpret_cast<void**>(&d->pTexts), index + 1, kArrayStep, sizeof(char*));
  d->pTexts[index] = text;
  add_order_entry(index, eNodeText);
  ++d->nTextCount;
  return text;
}

XmlClear* XmlNode::add_clear(char* text, const char* openTag, const char* closeTag) {
  if (text == nullptr) return &g_empty_xml_clear;
  const int index = d->nClearCount;
  xml_grow_array(reinterpret_cast<void**>(&d->pClears), index + 1, kArrayStep, sizeof(XmlClear));
  XmlClear* clear = &d->pClears[index];
  clear->lpszOpenTag = openTag;
  clear->lpszText = text;
  clear->lpszCloseTag = closeTag;
  add_order_entry(index, eNodeClear);
  ++d->nClearCount;
  return clear;
}

// Example: children s:Body and Header, *index 0 and name body: s:Body compares as Body, matches,
// and *index becomes 1. A negative *index runs no iteration.
XmlNode XmlNode::get_child_node(const char* name, int* index) const {
  if (d == nullptr || name == nullptr) return g_empty_xml_node;
  for (int i = index ? *index : 0; i >= 0 && i < d->nChildCount; ++i) {
    const char* child_name = d->pChildren[i].d->lpszName;
    log_trace("pc->d->lpszName is %s\n", child_name);
    const char* compared = child_name;
    char temp[kPrefixFreeNameCapacity];
    if (const char* colon = strchr(child_name, ':')) {
      const size_t length = strlen(colon + 1);
      // A part after the colon of 1024 bytes or more is skipped rather than cut, so it never
      // matches.
      if (length >= sizeof temp) continue;
      memcpy(temp, colon + 1, length + 1);
      log_trace("temp is %s\n", temp);
      compared = temp;
    }
    if (equal_ignoring_case(compared, name)) {
      if (index) *index = i + 1;
      return d->pChildren[i];
    }
  }
  return g_empty_xml_node;
}

// Each of the first j calls moves index past one match; once a call finds none, index stays put
// and every later call finds none either, so too few matches give the empty node.
XmlNode XmlNode::get_nth_child_node(const char* name, int j) const {
  if (d == nullptr || j < 0) return g_empty_xml_node;
  int index = 0;
  for (int k = 0; k < j; ++k) get_child_node(name, &index);
  return get_child_node(name, &index);
}

XmlNode XmlNode::child_at(int i) const {
  if (d == nullptr || i < 0 || i >= d->nChildCount) return g_empty_xml_node;
  return d->pChildren[i];
}

const char* XmlNode::get_text(int i) const {
  if (d == nullptr || i < 0 || i >= d->nTextCount) return nullptr;
  return d->pTexts[i];
}

int XmlNode::n_child_node() const {
  return d ? d->nChildCount : 0;
}

const char* XmlNode::get_name() const {
  return d ? d->lpszName : nullptr;
}

bool XmlNode::is_declaration() const {
  return d != nullptr && d->bIsDeclaration != 0;
}

int XmlNode::n_element() const {
  return d ? xml_element_count(d) : 0;
}
