#include "ui/state_flags.h"

std::atomic<bool> g_routers_ready{false};
std::atomic<bool> g_port_op_busy{false};
std::atomic<bool> g_scan_finished{false};
