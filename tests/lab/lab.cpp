// Lab: drives the lab script and moves threads into the lab's host namespace.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "tests/lab/lab_fixture.h"

#ifndef GW_LAB_SCRIPT_DEFAULT
#define GW_LAB_SCRIPT_DEFAULT "tests/lab/lab"
#endif

namespace {

std::mutex g_mutex;  // guards the lab state below
std::string g_name;
std::string g_host_netns;
std::map<std::string, std::string> g_role_netns;  // role -> namespace name, as the script says

// The namespace the process started in, opened before any thread entered the lab: children
// that run the script start from it, whatever namespace the calling thread is in.
int outside_netns_fd() {
  static const int fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  return fd;
}

// The namespace this thread came from before enter_host(); -1 when it has not entered.
thread_local int t_saved_netns = -1;

std::string script_path() {
  const char* env = std::getenv("GW_LAB_SCRIPT");
  return env != nullptr && env[0] != '\0' ? env : GW_LAB_SCRIPT_DEFAULT;
}

// Runs argv[0] with argv in network namespace netns_fd (-1: the one the process started in),
// stdout+stderr into *output, the environment with `extra_env` ("NAME=value") added; exit
// status, 128 + signal, or -1 when it could not start or ran past timeout_seconds (its process
// group is then killed).
int run_process(const std::vector<std::string>& args, std::string* output, int timeout_seconds,
                int netns_fd = -1, const std::vector<std::string>& extra_env = {}) {
  if (output != nullptr) output->clear();
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Built before fork: only async-signal-safe calls may follow it.
  std::vector<char*> envp;
  for (const std::string& entry : extra_env) envp.push_back(const_cast<char*>(entry.c_str()));
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const std::string& extra : extra_env) {
      const size_t equals = extra.find('=');
      if (text.substr(0, equals + 1) == std::string_view(extra).substr(0, equals + 1))
        replaced = true;
    }
    if (!replaced) envp.push_back(*entry);
  }
  envp.push_back(nullptr);
  const int netns = netns_fd >= 0 ? netns_fd : outside_netns_fd();

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    setpgid(0, 0);
    // Outside the lab for the script (moving back into the namespace the process started in may
    // be refused to a non-root process, which stays where it is then); into the lab for a command.
    if (netns >= 0 && setns(netns, CLONE_NEWNET) != 0 && netns_fd >= 0) _exit(126);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    execve(argv[0], argv.data(), envp.data());
    static const char kFailed[] = "lab: cannot start the command\n";
    (void)!write(2, kFailed, sizeof kFailed - 1);
    _exit(127);
  }
  close(pipe_fds[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int status = 0;
  bool exited = false;
  bool open_pipe = true;
  char buffer[4096];
  // Read until the pipe closes and the child has exited. A background process may keep the
  // pipe open after the child exits: then stop once it has been quiet for a moment.
  while (true) {
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (exited && !open_pipe) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (!open_pipe) {
      usleep(1000);  // the output has ended: the exit follows at once
      continue;
    }
    pollfd fd = {pipe_fds[0], POLLIN, 0};
    const int ready = poll(&fd, 1, exited ? 100 : 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) {
      if (exited) break;
      continue;
    }
    if (ready > 0) {
      const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n > 0) {
        if (output != nullptr) output->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        open_pipe = false;
      }
    }
  }
  close(pipe_fds[0]);
  if (!exited) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    if (output != nullptr) {
      output->append("lab: timed out after " + std::to_string(timeout_seconds) + " s\n");
    }
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Budgets of the lab commands that make and remove a whole lab. Measured with scripts/test on
// two cores while two more full runs went on beside it on other cores, making and removing labs
// of their own: up took 3 to 11 s (median), 33 s at the longest (sweeping stale labs included);
// down 2 to 5 s, 9 s at the longest. GW_LAB_UP_SECONDS and GW_LAB_DOWN_SECONDS replace them (a
// slower machine; tests of the budget).
int budget_seconds(const char* variable, int measured) {
  const char* text = std::getenv(variable);
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : measured;
}
const int kUpSeconds = budget_seconds("GW_LAB_UP_SECONDS", 240);
const int kDownSeconds = budget_seconds("GW_LAB_DOWN_SECONDS", 120);

// What a lab command's output says, without the step lines it printed on its way (GW_LAB_STEPS).
// A command that failed says itself at which step; of one that ran out of time, the last step
// line tells where it was.
std::string what_the_script_said(const std::string& output, int status, int budget) {
  static const std::string kStep = "lab: step: ";
  std::string last_step;
  std::string said;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.compare(0, kStep.size(), kStep) == 0) {
      last_step = line.substr(kStep.size());
    } else if (!line.empty() && line != "lab: timed out after " + std::to_string(budget) + " s") {
      said += (said.empty() ? "" : "\n") + line;
    }
    start = end + 1;
  }
  std::string text = status == -1 ? "ran past its budget of " + std::to_string(budget) + " s"
                                  : "failed with status " + std::to_string(status);
  if (status == -1 && !last_step.empty()) text += " in step \"" + last_step + "\"";
  if (!said.empty()) text += "; it said:\n" + said;
  return text;
}

// Inode of the namespace file, 0 when it cannot be read.
ino_t netns_inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Every lab this process makes is owned by it: once it has ended, however, the lab is stale and
// the next lab command that sweeps removes it. The script announces its steps so that a command
// that runs too long can be told where it was.
int Lab::script(const std::vector<std::string>& args, std::string* output, int timeout_seconds) {
  std::vector<std::string> argv = {script_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, output, timeout_seconds, -1,
                     {"GW_LAB_OWNER=" + std::to_string(getpid()), "GW_LAB_STEPS=1"});
}

bool Lab::up(const std::string& name, const LabOptions& options, std::string* why_not) {
  std::string reason;
  if (geteuid() != 0) {
    reason = "not root: the lab's network namespaces need root";
  } else if (access(script_path().c_str(), X_OK) != 0) {
    reason = "the lab script " + script_path() + " is missing or not executable";
  }
  if (reason.empty()) {
    down();
    std::vector<std::string> args = {"up", name};
    if (!options.upnp) args.push_back("--no-upnp");
    if (!options.natpmp) args.push_back("--no-natpmp");
    if (options.second_router) args.push_back("--second-router");
    if (options.extra_host_addresses != 0) {
      args.push_back("--extra-host-addresses");
      args.push_back(std::to_string(options.extra_host_addresses));
    }
    std::string output;
    const int status = script(args, &output, kUpSeconds);
    std::string netns;
    if (status == 0 && script({"netns", name, "host"}, &netns, 10) == 0) {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_name = name;
      g_host_netns = trimmed(netns);
      g_role_netns.clear();
      g_role_netns["host"] = g_host_netns;
      return true;
    }
    reason = status == 0
                 ? "lab up " + name + " succeeded, yet the lab has no host namespace"
                 : "lab up " + name + " " + what_the_script_said(output, status, kUpSeconds);
    // Whatever the command made before it failed or was killed goes now (its router daemon
    // outlives a kill of the command's processes).
    const int down_status = script({"down", name}, &output, kDownSeconds);
    if (down_status != 0) {
      reason +=
          "\nthen lab down " + name + " " + what_the_script_said(output, down_status, kDownSeconds);
    }
  }
  if (why_not != nullptr) *why_not = reason;
  return false;
}

void Lab::down() {
  leave_host();
  std::string name;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    name.swap(g_name);
    g_host_netns.clear();
    g_role_netns.clear();
  }
  if (name.empty()) return;
  std::string output;
  const int status = script({"down", name}, &output, kDownSeconds);
  // Nothing to fail here: what is left is stale once this process ends, and the next lab
  // command that sweeps removes it. But say where it stuck.
  if (status != 0) {
    std::fprintf(stderr, "lab down %s %s\n", name.c_str(),
                 what_the_script_said(output, status, kDownSeconds).c_str());
  }
}

std::string Lab::report() {
  const std::string lab = name();
  if (lab.empty()) return "no lab is up";
  std::string output;
  const int status = script({"report", lab}, &output, 30);
  if (status != 0)
    output += "\nlab report " + lab + " failed with status " + std::to_string(status);
  return trimmed(output);
}

// As `lab exec` does, without starting the script and `ip netns exec` for each command (lab
// tests run many): the command's shell enters the role's namespace itself.
int Lab::exec(const std::string& role, const std::string& command, std::string* output,
              int timeout_seconds) {
  const std::string lab = name();
  if (lab.empty()) {
    if (output != nullptr) *output = "lab: no lab is up\n";
    return -1;
  }
  std::string netns;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto known = g_role_netns.find(role);
    if (known != g_role_netns.end()) netns = known->second;
  }
  if (netns.empty()) {
    std::string printed;
    if (script({"netns", lab, role}, &printed, 10) != 0) {
      if (output != nullptr) *output = printed;
      return -1;
    }
    netns = trimmed(printed);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_name == lab) g_role_netns[role] = netns;
  }
  const int fd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (output != nullptr) {
      *output = "lab: lab '" + lab + "' has no namespace for role " + role + " (is it up?)\n";
    }
    return -1;
  }
  const int status = run_process({"/bin/sh", "-c", command}, output, timeout_seconds, fd);
  close(fd);
  return status;
}

bool Lab::enter_host() {
  if (t_saved_netns >= 0) return in_host();
  std::string netns;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    netns = g_host_netns;
  }
  if (netns.empty()) return false;
  outside_netns_fd();  // opened before any thread leaves the namespace the process started in
  const int saved = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  bool entered = saved >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
  if (!entered) {
    if (saved >= 0) close(saved);
    return false;
  }
  t_saved_netns = saved;
  return true;
}

bool Lab::leave_host() {
  if (t_saved_netns < 0) return true;
  const bool left = setns(t_saved_netns, CLONE_NEWNET) == 0;
  close(t_saved_netns);
  t_saved_netns = -1;
  return left;
}

bool Lab::in_host() {
  std::string netns;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    netns = g_host_netns;
  }
  if (netns.empty()) return false;
  const ino_t lab_host = netns_inode("/run/netns/" + netns);
  return lab_host != 0 && lab_host == netns_inode("/proc/thread-self/ns/net");
}

int Lab::stop_router(int which) {
  const std::string lab = name();
  if (lab.empty()) return -1;
  return script({"stop-router", lab, std::to_string(which)}, nullptr, 60);
}

int Lab::start_router(int which) {
  const std::string lab = name();
  if (lab.empty()) return -1;
  return script({"start-router", lab, std::to_string(which)}, nullptr, 60);
}

std::string Lab::router_friendly_name(int which) {
  return "Lab Router " + std::to_string(which);
}

std::string Lab::root_description_url(int which) {
  // Appended piece by piece: g++ 12 warns (falsely) of a bounds overflow in the chain of '+'.
  std::string url = "http://";
  url += which == 2 ? kRouter2Lan : kRouterLan;
  url += ":" + std::to_string(kHttpPort) + "/rootDesc.xml";
  return url;
}

std::string Lab::extra_host_address(int i) {
  return "10.77.0." + std::to_string(10 + i);
}

std::string Lab::name() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_name;
}
