/*
 * Defines the three shared flags, each starting false, and the guard that reads all three with
 * acquire loads.
 */
#include "ui/state_flags.h"

std::atomic<bool> g_routers_ready{false};
std::atomic<bool> g_port_op_busy{false};
std::atomic<bool> g_scan_finished{false};

bool port_operation_allowed() {
  return g_routers_ready.load(std::memory_order_acquire) &&
         !g_port_op_busy.load(std::memory_order_acquire) &&
         g_scan_finished.load(std::memory_order_acquire);
}
