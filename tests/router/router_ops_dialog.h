// The main dialog as the port operations' tests need it: opened once per process with thread
// starts recorded (no discovery runs), its router list and drop-down filled by the test, and the
// workers run on a thread of their own while the test thread keeps the UI thread going.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "router/router_devices.h"
#include "ui/brisvanedlg.h"
#include "ui/kit/framework.h"

namespace router_ops_test {

using Row = std::array<std::string, 4>;  // Name, Port, Protocol, Internal IP

// Opens the dialog (once) and brings it to Idle with nothing listed: empty list and drop-down, no
// routers, flags ready and finished, not busy, no modal answers. nullptr when it cannot open.
CBrisvaneDlg* idle_dialog();
// Releases the routers a test added (their urls and sockets).
void release_routers();

// A UPnP record whose connection and interface services are at the given control URLs.
RouterDevice upnp_router(const std::string& connection_url, const std::string& interface_url);
// Appends the record to g_router_devices and its entry to the drop-down; selects it when asked.
void add_router(const RouterDevice& router, const char* entry, bool select);

// Runs routine on a new thread as the framework would, the test thread pumping the UI thread
// meanwhile; true when it ended within timeout_ms (the thread is then joined) and the dialog's
// timer has ticked after it.
bool run_worker(AFX_THREADPROC routine, int timeout_ms = 60000);
// The port operation as its starters leave it: busy set, ports Refresh hidden, port bar shown.
void start_port_operation();

std::vector<Row> rows();
void add_row(const Row& row);
void select_rows(const std::vector<int>& indices);  // only these rows selected
std::vector<int> selected_rows();

}  // namespace router_ops_test
