// The three state flags the UI thread, the discovery run and the port workers take turns by.
// A thread sets g_routers_ready or clears g_port_op_busy after its last change to the router list
// or the controls, with release order; readers use acquire order.
#pragma once

#include <atomic>

extern std::atomic<bool> g_routers_ready;  // the latest search found a router
extern std::atomic<bool> g_port_op_busy;   // a list or delete worker runs
extern std::atomic<bool> g_scan_finished;  // the current search has ended

// Routers ready, the search over and no port operation running: the guard of the buttons that
// start a port operation or ask the router. Reads the flags with acquire order.
bool port_operation_allowed();
