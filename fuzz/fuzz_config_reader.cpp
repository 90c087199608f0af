// The configuration reader on a file of any content, followed by the look-ups the program makes:
// config.xml's forwarding entries and online.xml's service settings. The file is a memory file
// reached through its /proc path, so nothing touches the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xml/xcfg.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

int memory_file() {
  static const int fd = [] {
    const int made = memfd_create("fuzz_config", 0);
    if (made < 0) {
      perror("memfd_create");
      abort();
    }
    return made;
  }();
  return fd;
}

// A record's fixed text fields always hold a terminator within their capacity.
void check_node(const XcfgNode* node) {
  check(node->magic == XCFG_MAGIC);
  check(memchr(node->name, '\0', XCFG_TEXT_CAPACITY) != nullptr);
  check(memchr(node->text, '\0', XCFG_TEXT_CAPACITY) != nullptr);
  check(node->attribute_count >= 0);
  check(node->attributes != nullptr);
  for (int i = 0; i < node->attribute_count; ++i) {
    check(node->attributes[i].magic == XCFG_MAGIC);
    check(memchr(node->attributes[i].name, '\0', XCFG_TEXT_CAPACITY) != nullptr);
    check(memchr(node->attributes[i].value, '\0', XCFG_TEXT_CAPACITY) != nullptr);
  }
}

void walk(const XcfgDocument& document) {
  std::vector<const XcfgNode*> pending;
  if (document.root != nullptr) pending.push_back(document.root);
  while (!pending.empty()) {
    const XcfgNode* node = pending.back();
    pending.pop_back();
    check_node(node);
    if (node->next != nullptr) pending.push_back(node->next);
    if (node->first_child != nullptr) pending.push_back(node->first_child);
  }
}

// The start-up walk of config.xml: each forwarding element's four attributes, in the sizes the
// program copies them with (wider than the stored values, so the padding is exercised).
void read_forwarding_entries(XcfgDocument* document) {
  if (xcfg_check_root(document, "mappings") != 0) return;
  XcfgNode* tag = nullptr;
  if (xcfg_find_path(&tag, document->root, 1, "forwarding") != 0) return;
  for (; tag != nullptr; tag = tag->next) {
    char name[1024], port[1024], protocol[128], internal_ip[1024];
    xcfg_read_value(tag, "name", name, sizeof name);
    xcfg_read_value(tag, "port", port, sizeof port);
    xcfg_read_value(tag, "protocol", protocol, sizeof protocol);
    xcfg_read_value(tag, "internal_ip", internal_ip, sizeof internal_ip);
  }
}

void read_online_settings(XcfgDocument* document) {
  if (xcfg_check_root(document, "online") != 0) return;
  XcfgNode* service = nullptr;
  if (xcfg_find_path(&service, document->root, 1, "service") != 0) return;
  for (const char* attribute : {"user_id", "password", "enabled", "server"}) {
    const char* value = nullptr;
    if (xcfg_find_attribute(service, attribute, &value) == 0) check(strlen(value) < 129);
    char out[129];
    xcfg_read_value(service, attribute, out, sizeof out - 1);
  }
  char text[16];
  xcfg_read_value(service, nullptr, text, sizeof text);
  XcfgNode* deeper = nullptr;
  xcfg_find_path(&deeper, document->root, 3, "service", "service", "service");
  xcfg_find_path(&deeper, document->root, 0, "online");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memory_file();
  check(ftruncate(fd, 0) == 0);
  check(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  XcfgDocument document = {0, nullptr};
  const int result = xcfg_load(&document, path.c_str());
  check(result == 0 || result == -1 || result == ENOMEM);
  walk(document);  // a failed load may hold part of a tree: it is still well-formed
  if (result == 0) {
    read_forwarding_entries(&document);
    read_online_settings(&document);
  }
  xcfg_release(&document);
  check(document.root == nullptr);
  return 0;
}
