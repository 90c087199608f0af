// The dialog's discovery run: the search (discovery.h), then the routers presented in the main
// dialog.
#pragma once

#include "ui/kit/types.h"

// A framework worker's routine (param unused): one discovery run. It publishes the router list's
// snapshot (router_snapshot.h) before it touches the drop-down. With routers found it fills the
// router drop-down in list order, selects the first entry, lists the first router's mappings,
// shows the router controls and sets g_routers_ready and g_scan_finished. With none it sets
// g_scan_finished, shows the Error dialog modally, clears the flag again and starts a new run.
// Returns 0.
UINT discovery_thread(void* param);
