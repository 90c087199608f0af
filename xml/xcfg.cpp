// The configuration reader: Expat's element and character events build the record tree.
#include "xml/xcfg.h"

#include <expat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/trace.h"

namespace {

// The longest name, value or text a record keeps: the field capacity less one byte for the
// terminator, so 128; copy_text cuts longer input there.
constexpr size_t kXcfgTextMax = XCFG_TEXT_CAPACITY - 1;
constexpr size_t kReadBufferSize = 1024;

// One element still reachable for linking: its node and the depth at which it started. End events
// pop nothing, so entries for deeper levels stay until a shallower element starts or the load
// ends.
struct XcfgStackEntry {
  XcfgStackEntry* next;
  XcfgNode* node;
  int32_t depth;
};

// State shared by the three callbacks through Expat's user data. depth counts the elements open
// now (1 inside the root), root_slot receives the first element, and a non-zero error is sticky:
// every later callback returns at once.
struct XcfgParseContext {
  XcfgStackEntry* top;
  int32_t depth;
  XcfgNode** root_slot;
  int32_t error;
  char buffer[kReadBufferSize];
};

// errno after a failed call; some C libraries leave it 0, which would read as success.
int failure_errno(int fallback) {
  return errno != 0 ? errno : fallback;
}

void copy_text(char* field, const char* text, size_t length) {
  if (length > kXcfgTextMax) length = kXcfgTextMax;
  memcpy(field, text, length);
  field[length] = '\0';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

void XMLCALL xcfg_on_start_element(void* user_data, const XML_Char* name,
                                   const XML_Char** attributes) {
  XcfgParseContext* context = static_cast<XcfgParseContext*>(user_data);
  if (context->error) return;
  ++context->depth;

  errno = 0;
  XcfgNode* node = static_cast<XcfgNode*>(calloc(1, sizeof(XcfgNode)));
  if (node == nullptr) {
    context->error = failure_errno(ENOMEM);
    log_trace("[QMB.XCFG] 分配新 TAG 结点失败[errno: %d]!\n", context->error);
    return;
  }
  node->magic = XCFG_MAGIC;
  copy_text(node->name, name, strlen(name));
  int count = 0;
  while (attributes[2 * count] != nullptr) ++count;
  node->attribute_count = count;

  errno = 0;
  // An element without attributes still gets its (empty) array.
  node->attributes =
      static_cast<XcfgAttribute*>(calloc(count > 0 ? count : 1, sizeof(XcfgAttribute)));
  if (node->attributes == nullptr) {
    context->error = failure_errno(ENOMEM);
    log_trace("[QMB.XCFG] 分配结点属性列表失败[errno: %d]!\n", context->error);
    // The node is not linked into the tree yet, so freeing it here leaves no pointer to it behind.
    free(node);
    return;
  }
  for (int i = 0; i < count; ++i) {
    XcfgAttribute& attribute = node->attributes[i];
    attribute.magic = XCFG_MAGIC;
    copy_text(attribute.name, attributes[2 * i], strlen(attributes[2 * i]));
    copy_text(attribute.value, attributes[2 * i + 1], strlen(attributes[2 * i + 1]));
  }

  // Linking by depth, traced for <a><b><x/></b><c/></a>: a finds no top and becomes the root; b
  // (depth 2) above a (depth 1) becomes a's first child, and x likewise b's; c at depth 2 meets x
  // (depth 3) on top, pops it and becomes b's next sibling.
  XcfgStackEntry* top = context->top;
  if (top == nullptr) {
    *context->root_slot = node;
  } else if (top->depth == context->depth) {
    top->node->next = node;
  } else if (top->depth < context->depth) {
    top->node->first_child = node;
  } else {
    while (top != nullptr && top->depth > context->depth) {
      context->top = top->next;
      free(top);
      top = context->top;
    }
    // Expat reports one root, whose entry (depth 1) is never popped, so top is the element
    // started last at this depth.
    if (top != nullptr) top->node->next = node;
  }

  errno = 0;
  XcfgStackEntry* entry = static_cast<XcfgStackEntry*>(malloc(sizeof(XcfgStackEntry)));
  if (entry == nullptr) {
    context->error = failure_errno(ENOMEM);
    log_trace("[QMB.XCFG] 标签栈分配新结点失败[errno: %d]!\n", context->error);
    return;
  }
  entry->next = context->top;
  entry->node = node;
  entry->depth = context->depth;
  context->top = entry;
}

// Only lowers depth; the ended element's entry stays on top, so the next start at the same depth
// finds it there and links after it.
void XMLCALL xcfg_on_end_element(void* user_data, const XML_Char* /*name*/) {
  XcfgParseContext* context = static_cast<XcfgParseContext*>(user_data);
  if (context->error == 0) --context->depth;
}

// Expat hands text over in pieces (a line break, a reference, the end of one read); each
// non-blank piece replaces the text of the element started last.
void XMLCALL xcfg_on_character_data(void* user_data, const XML_Char* characters, int length) {
  XcfgParseContext* context = static_cast<XcfgParseContext*>(user_data);
  if (context->error) return;
  int start = 0;
  while (start < length && is_blank(characters[start])) ++start;
  if (start == length) return;
  // Trailing blanks are cut as well: a piece of a line feed, two spaces, abc, a space and a line
  // feed (length 8) gives start 3 and end 6, so abc is stored.
  int end = length;
  while (end > start && is_blank(characters[end - 1])) --end;
  if (context->top == nullptr) return;
  copy_text(context->top->node->text, characters + start, static_cast<size_t>(end - start));
}

void free_stack(XcfgParseContext* context) {
  while (context->top != nullptr) {
    XcfgStackEntry* below = context->top->next;
    free(context->top);
    context->top = below;
  }
}

}  // namespace

// Reads the file in chunks and feeds each to one Expat parser with the callbacks above; the loop
// ends at a read error, a parse error, an error a callback recorded, or the final chunk. The
// callbacks cannot stop Expat, so their error is seen once the chunk's call returns.
int xcfg_load(XcfgDocument* document, const char* path) {
  document->root = nullptr;
  document->magic = XCFG_MAGIC;
  // The context holds the read buffer; keep it off the caller's stack.
  XcfgParseContext* context = static_cast<XcfgParseContext*>(calloc(1, sizeof(XcfgParseContext)));
  if (context == nullptr) return ENOMEM;
  context->root_slot = &document->root;

  errno = 0;
  FILE* file = fopen(path, "r");
  if (file == nullptr) {
    const int error = failure_errno(ENOENT);
    log_trace("[QMB.XCFG] 打开文件[%s]失败[errno: %d]!\n", path, error);
    free(context);
    return error;
  }

  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) {
    log_trace("[QMB.XCFG] 创建 XML_Parser 失败!\n");
    fclose(file);
    free(context);
    return -1;
  }
  XML_SetUserData(parser, context);
  XML_SetElementHandler(parser, xcfg_on_start_element, xcfg_on_end_element);
  XML_SetCharacterDataHandler(parser, xcfg_on_character_data);

  int result = 0;
  for (;;) {
    errno = 0;
    const size_t got = fread(context->buffer, 1, sizeof context->buffer, file);
    if (ferror(file)) {
      result = failure_errno(EIO);
      log_trace("[QMB.XCFG] 读文件[%s]失败[errno: %d]!\n", path, result);
      break;
    }
    // feof is set by the short read that reaches the end; a file whose size is a multiple of 1024
    // ends with one more pass where got is 0 and done is 1, which still tells Expat the document
    // is complete.
    const int done = feof(file) ? 1 : 0;
    if (XML_Parse(parser, context->buffer, static_cast<int>(got), done) == XML_STATUS_ERROR) {
      const XML_Error code = XML_GetErrorCode(parser);
      log_trace("[QMB.XCFG] 解析失败! 错误信息: `%s' at %d, %d: %s\n", path,
                static_cast<int>(XML_GetCurrentLineNumber(parser)),
                static_cast<int>(XML_GetCurrentColumnNumber(parser)), XML_ErrorString(code));
      result = -1;
      break;
    }
    if (context->error) {
      result = context->error;
      break;
    }
    if (done) break;
  }

  fclose(file);
  XML_ParserFree(parser);
  free_stack(context);
  free(context);
  return result;
}

// Compares at most 128 bytes, the length a stored name can have, so a given name longer than that
// matches a root whose stored name is its first 128 bytes.
int xcfg_check_root(const XcfgDocument* document, const char* name) {
  if (document->root == nullptr) return XCFG_ERR_NO_ROOT;
  return strncmp(document->root->name, name, kXcfgTextMax) == 0 ? 0 : XCFG_ERR_ROOT_MISMATCH;
}

// Example: with count 2 and the names net and port, the search takes node's first child named net,
// then that child's first child named port.
int xcfg_find_path(XcfgNode** found, XcfgNode* node, int count, ...) {
  *found = nullptr;
  if (count < 0) return XCFG_ERR_NOT_FOUND;
  va_list names;
  va_start(names, count);
  int result = XCFG_ERR_NOT_FOUND;
  // count 0 still reads one name; the walk starts with node itself, and a null node finds nothing.
  if (count == 0) {
    const char* name = va_arg(names, const char*);
    for (XcfgNode* n = node; n != nullptr; n = n->next) {
      if (strcmp(n->name, name) == 0) {
        *found = n;
        result = 0;
        break;
      }
    }
  } else if (node != nullptr) {
    XcfgNode* current = node;
    int k = 0;
    for (; k < count; ++k) {
      const char* name = va_arg(names, const char*);
      XcfgNode* child = current->first_child;
      while (child != nullptr && strcmp(child->name, name) != 0) child = child->next;
      if (child == nullptr) break;
      current = child;
    }
    if (k == count) {
      *found = current;
      result = 0;
    }
  }
  va_end(names);
  return result;
}

int xcfg_find_attribute(XcfgNode* node, const char* name, const char** value) {
  *value = nullptr;
  if (node == nullptr) return XCFG_ERR_NOT_FOUND;
  for (int i = 0; i < node->attribute_count; ++i) {
    if (strcmp(node->attributes[i].name, name) == 0) {
      *value = node->attributes[i].value;
      return 0;
    }
  }
  return XCFG_ERR_NOT_FOUND;
}

int xcfg_read_value(XcfgNode* node, const char* attribute, char* out, int size) {
  const char* source = nullptr;
  if (attribute == nullptr) {
    if (node == nullptr) return XCFG_ERR_NOT_FOUND;
    source = node->text;
  } else {
    const int result = xcfg_find_attribute(node, attribute, &source);
    if (result != 0) return result;
  }
  // A size of 0 or less copies nothing yet still reports success; with size 5 and the value abc,
  // out receives a, b, c and two NULs.
  if (size > 0) strncpy(out, source, static_cast<size_t>(size));
  return 0;
}

void xcfg_release(XcfgDocument* document) {
  // Iterative, so that a deeply nested file cannot exhaust the stack.
  std::vector<XcfgNode*> pending;
  if (document->root != nullptr) pending.push_back(document->root);
  document->root = nullptr;
  // Each node is reached once, through its parent's first_child or its previous sibling's next;
  // both of its links are pushed before it is freed, since its fields cannot be read afterwards.
  while (!pending.empty()) {
    XcfgNode* node = pending.back();
    pending.pop_back();
    if (node->next != nullptr) pending.push_back(node->next);
    if (node->first_child != nullptr) pending.push_back(node->first_child);
    free(node->attributes);
    free(node);
  }
}
