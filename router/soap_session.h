// One use of g_soap_client, as the web administration pages make it: a page or action runs all
// its requests, and its reading of `entries`, inside one session, so that they ask one router and
// no other thread's request comes between them.
//
// Contract for callers:
// - Read the router drop-down's selection through the window kit first, with no application lock
//   held, and pass it (-1 when nothing is selected). Never call this on the UI thread: it waits
//   for the client's lock, which a request may hold for seconds (a listing for minutes).
// - `work` runs with the client's application lock held: it makes no control call (read what it
//   needs from the window before, write to the window after) and does not start another session
//   (the lock is not recursive). What it reads from the client stays valid only until it returns.
// Lock order: the client's lock is taken before the router list's lock, never while holding it.
#pragma once

#include <functional>

#include "router/soap_client.h"

// Takes the client's lock, sets g_soap_client's settings from the router list's latest snapshot
// and runs work(g_soap_client). The router is the snapshot's entry at selected_router_index when
// that is a UPnP router, else the first UPnP router; control_url and control_url_text are its WAN
// connection service's control URL, service_type that service's type, connect_attempts 3. With
// no UPnP router the texts are emptied, so every request fails to split its URL.
void soap_client_session(int selected_router_index,
                         const std::function<void(UpnpSoapClient&)>& work);
