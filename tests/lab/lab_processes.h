// Reading a lab's processes from /proc and its folder: files, whether a process runs, a router's
// daemon.
#pragma once

#include <sys/types.h>

#include <string>

// The whole text of a file, empty when it cannot be read.
std::string file_text(const std::string& path);
// True while pid runs; a zombie counts as ended.
bool process_running(pid_t pid);
// The pid of router `which`'s daemon in lab `lab` (its pid file), 0 when there is none.
pid_t lab_router_pid(const std::string& lab, int which = 1);
