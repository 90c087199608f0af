// The configuration reader: loads an XML file through Expat into a tree of fixed-size records and
// answers look-ups by element path and attribute name. Results: 0 success, XCFG_ERR_* below, -1
// when the parser cannot be made or the file is not well-formed XML, or the errno of a failed
// open, read or allocation. Names, values and texts keep at most 128 bytes and compare exactly.
// The document owns its tree until xcfg_release; one load belongs to one thread.
#pragma once

#include <cstdint>

constexpr uint32_t XCFG_MAGIC = 0x20050524;

constexpr int XCFG_ERR_NOT_FOUND = 2010;    // no such element or attribute
constexpr int XCFG_ERR_NO_ROOT = 2024;      // the document has no root element
constexpr int XCFG_ERR_ROOT_MISMATCH = 22;  // the root element has another name

constexpr int XCFG_TEXT_CAPACITY = 129;  // 128 bytes and the terminator

struct XcfgAttribute {
  uint32_t magic;
  char name[XCFG_TEXT_CAPACITY];
  char value[XCFG_TEXT_CAPACITY];
};

struct XcfgNode {
  uint32_t magic;
  char name[XCFG_TEXT_CAPACITY];
  char text[XCFG_TEXT_CAPACITY];  // the last non-blank piece of character data, trimmed
  XcfgAttribute* attributes;      // attribute_count entries, document order
  int32_t attribute_count;
  XcfgNode* next;  // following sibling
  XcfgNode* first_child;
};

struct XcfgDocument {
  uint32_t magic;
  XcfgNode* root;
};

// Loads the file at path into document, which forgets (does not free) any tree it held. On
// failure the document may hold part of a tree; release it all the same.
int xcfg_load(XcfgDocument* document, const char* path);

// 0 when the root is named name (first 128 bytes), XCFG_ERR_ROOT_MISMATCH for another root,
// XCFG_ERR_NO_ROOT without one.
int xcfg_check_root(const XcfgDocument* document, const char* name);

// count 0: the first of node and its following siblings named by the one name given. count > 0:
// descends from node through count names, each matching a child of the node reached so far (node's
// own name is not compared). *found is the node, or null with XCFG_ERR_NOT_FOUND.
int xcfg_find_path(XcfgNode** found, XcfgNode* node, int count, ...);

// The value of node's first attribute named name, pointing into the tree; null and
// XCFG_ERR_NOT_FOUND when there is none.
int xcfg_find_attribute(XcfgNode* node, const char* name, const char** value);

// Copies the named attribute's value (or node's text when attribute is null) into exactly size
// bytes of out, padded with NULs; a value of size bytes or more fills out with no terminator.
// XCFG_ERR_NOT_FOUND, out untouched, when the attribute is missing.
int xcfg_read_value(XcfgNode* node, const char* attribute, char* out, int size);

// Frees every node of the document's tree with its attributes; root becomes null.
void xcfg_release(XcfgDocument* document);
