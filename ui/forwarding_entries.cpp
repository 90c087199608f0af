/*
 * Loads config.xml's forwarding elements into one global list; the loader owns and releases the
 * parsed document, and the walker only reads it.
 */
#include "ui/forwarding_entries.h"

#include <cstring>

#include "ui/kit/dialog.h"
#include "xml/xcfg.h"

std::vector<ForwardingEntry> g_forwarding_entries;

void release_forwarding_entries() {
  // Swapping with an empty vector frees the capacity too, which clear() would keep.
  std::vector<ForwardingEntry>().swap(g_forwarding_entries);
}

namespace {

// Walks the loaded document; the caller releases it afterwards on every path.
void walk_mappings(XcfgDocument* xcfg, CDialog* owner) {
  if (xcfg_check_root(xcfg, "mappings") != 0) return;
  XcfgNode* tag = nullptr;
  // The walk starts at the first forwarding child and steps through its later siblings.
  if (xcfg_find_path(&tag, xcfg->root, 1, "forwarding") != 0) return;

  for (XcfgNode* node = tag; node != nullptr; node = node->next) {
    // Siblings with any other element name are skipped, not treated as errors.
    if (strcmp(node->name, tag->name) != 0) continue;
    ForwardingEntry forwarding;
    // Zeroing first leaves each field terminated unless a read fills it completely.
    memset(&forwarding, 0, sizeof forwarding);
    if (xcfg_read_value(node, "name", forwarding.name, sizeof forwarding.name) != 0 ||
        xcfg_read_value(node, "port", forwarding.port, sizeof forwarding.port) != 0 ||
        xcfg_read_value(node, "protocol", forwarding.protocol, sizeof forwarding.protocol) != 0 ||
        xcfg_read_value(node, "internal_ip", forwarding.internal_ip,
                        sizeof forwarding.internal_ip) != 0) {
      owner->MessageBox("invalid config file!", "ERROR!", MB_ICONERROR);
      return;
    }
    // The entry is copied in only after all four reads succeed, so a bad element adds nothing.
    g_forwarding_entries.push_back(forwarding);
  }
}

}  // namespace

void read_forwarding_entries(const char* config_file, CDialog* owner) {
  XcfgDocument xcfg;
  const int loaded = xcfg_load(&xcfg, config_file);
  if (loaded == 0) walk_mappings(&xcfg, owner);
  xcfg_release(&xcfg);  // a failed load may have left part of a tree
}
