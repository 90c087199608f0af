// The configured forwarding entries: config.xml in the program folder, read once at start-up on
// the UI thread and then held unchanged. Only the UI thread touches the list.
#pragma once

#include <vector>

class CDialog;

// One forwarding element's attributes, as text just as the file gives them. protocol may fill its
// field with no terminator (a 128-byte value); the other fields always end inside theirs.
struct ForwardingEntry {
  char name[1024];
  char port[1024];
  char protocol[128];
  char internal_ip[1024];
};

extern std::vector<ForwardingEntry> g_forwarding_entries;

// Empties g_forwarding_entries and releases its storage.
void release_forwarding_entries();

// Appends an entry for each forwarding element under the root mappings of config_file. A missing,
// unreadable or malformed file, another root or no forwarding child: nothing, silently. An
// element without name, port, protocol or internal_ip shows "invalid config file!" owned by owner
// and ends the walk, keeping the entries before it.
void read_forwarding_entries(const char* config_file, CDialog* owner);
