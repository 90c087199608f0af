// The web administration thread: serves the one HTTP request that arrives on a relay data link,
// then closes the link.
#pragma once

#include "online/webadmin_request.h"

// Thread routine. cell is a heap int (new int) holding the data link's socket; the thread owns
// both from the start and frees the cell and closes the socket on every path. Returns 0 when a
// request was read, -1 when none could be.
int webadmin_thread(void* cell);

// Starts webadmin_thread detached on a new cell holding sock. false, with nothing started and
// the socket still the caller's, when no cell or thread could be made.
bool webadmin_start_thread(int sock);

// Runs the handler of request.action (nothing for ACTION_NONE or an unknown code). text is the
// whole request as received.
void webadmin_dispatch(WebRequest& request, int sock, const char* text);
