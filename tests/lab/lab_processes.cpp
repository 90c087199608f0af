// Lab processes from /proc and the lab's folder.
#include "tests/lab/lab_processes.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the State line of /proc/<pid>/status; no such file means ended, and Z (zombie) or X (dead)
// count as ended, e.g. "State:\tS (sleeping)" gives true.
bool process_running(pid_t pid) {
  const std::string status = file_text("/proc/" + std::to_string(pid) + "/status");
  const size_t state = status.find("State:");
  if (state == std::string::npos) return false;
  const size_t letter = status.find_first_not_of(" \t", state + 6);
  return letter != std::string::npos && status[letter] != 'Z' && status[letter] != 'X';
}

// A missing pid file reads as empty text, and atoi of it gives 0.
pid_t lab_router_pid(const std::string& lab, int which) {
  const std::string path = "/tmp/gw-lab-" + lab + "/router" + std::to_string(which) + ".pid";
  return static_cast<pid_t>(std::atoi(file_text(path).c_str()));
}
