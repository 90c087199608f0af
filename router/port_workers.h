// The main window's port operations on the router chosen in the router drop-down: listing its
// UPnP port mappings into the port list, and deleting the mappings of the selected rows through
// UPnP or NAT-PMP. The workers reach the controls through g_main_dlg and report their end only by
// clearing g_port_op_busy (release order) and showing the ports Refresh button again.
#pragma once

#include "router/router_devices.h"
#include "ui/kit/types.h"

// The record of g_router_devices at the router drop-down's current selection, or null when the
// drop-down has no current selection (text typed into its edit field) or the index is outside
// the list: then there is no router to act on.
RouterDevice* selected_router();

// Appends one row per mapping of the UPnP router's connection service to the port list, each row
// inserted with its sub-items in one UI block. Never clears the list; its callers do. Does
// nothing without a control URL. Blocks for the router's answers: never call it on the UI thread.
void list_router_mappings(const RouterDevice& router);

// Worker routine (param unused): lists the mappings of the router selected when it starts (none
// when no router is selected or it is the NAT-PMP gateway), then clears g_port_op_busy and shows
// m_btnRefreshPorts. Its starter has emptied the list and set g_port_op_busy. Returns 0.
UINT list_mappings_thread(void* param);

// Worker routine (param unused): for the router selected when it starts, handles the selected rows
// from the top, one request each. After each request it finds its row again by content (name,
// port, protocol, internal address): a UPnP deletion removes it only when the router accepted it;
// a refused one leaves it in place, unselected. A NAT-PMP deletion (lifetime 0, its reply not
// read) always removes it, after an "apple delete error" box when the request could not be sent
// whole. A row gone meanwhile is left alone. No selected router: nothing is deleted. Ends by
// clearing g_port_op_busy and showing m_btnRefreshPorts. Returns 0.
UINT delete_mappings_thread(void* param);
