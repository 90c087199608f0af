// One web administration request: the action its URL names and the parameter it carries.
// Filled by webadmin_parse_request; read by the handlers. Plain per-thread data.
#pragma once

#include <string>

enum WebAction : int {
  ACTION_NONE = 0,
  ACTION_ADD = 1,
  ACTION_START = 2,
  ACTION_STOP = 3,
  ACTION_EDIT = 4,
  ACTION_DELETE = 5,
  ACTION_FILE = 6,
  ACTION_BROWSE = 7,
  ACTION_LOGOUT = 8,
  ACTION_NEWDONE = 9,
  ACTION_UPDATEDONE = 10,
};

// Capacity of the decoded "name=" value: 255 characters and the terminator.
constexpr int kWebNameCapacity = 256;

struct WebRequest {
  int action = ACTION_NONE;
  char name[kWebNameCapacity] = {};
  // For ACTION_FILE: the program folder followed by the URL as received (not decoded).
  std::string file_path;
};
