// The web administration's handlers. They run on the data links' threads, several at once, beside
// the UI thread and the window's workers, so they follow the thread rules of ui/kit/ui_thread.h:
// what they need of the window is read through the kit before the SOAP client's lock is taken,
// nothing touches a control while the lock is held, and a row is found again by its content (never
// by an index read before a network request) in the same run_on_ui block that changes it.
#include "online/webadmin_handlers.h"

#include <cstring>
#include <memory>
#include <string>

#include "online/webadmin_files.h"
#include "online/webadmin_pages.h"
#include "router/router_snapshot.h"
#include "router/soap_session.h"
#include "ui/brisvanedlg.h"
#include "ui/kit/framework.h"
#include "ui/kit/ui_thread.h"

namespace {

// One row of the main dialog's port list: Name, Port, Protocol, Internal IP.
struct PortRow {
  std::string name, port, protocol, internal_ip;
};

// The router drop-down's selection, read through the kit with no lock held; CB_ERR without a
// main dialog.
int selected_router_index() {
  if (g_main_dlg == nullptr) return CB_ERR;
  return g_main_dlg->m_comboRouter.GetCurSel();
}

// Runs fn(list) on the UI thread; false when there is no main dialog or it is closing.
template <typename F>
bool with_port_list(F&& fn) {
  CBrisvaneDlg* dlg = g_main_dlg;
  if (dlg == nullptr) return false;
  return kit::run_on_ui([&] { fn(dlg->m_listPorts); });
}

// On the UI thread: the first row whose column 0 is name, or -1.
int find_row_named(CListCtrl& list, const std::string& name) {
  const int count = list.GetItemCount();
  for (int row = 0; row < count; ++row) {
    if (list.GetItemText(row, 0) == name) return row;
  }
  return -1;
}

// On the UI thread: the first row holding exactly these four texts, or -1.
int find_row(CListCtrl& list, const PortRow& wanted) {
  const int count = list.GetItemCount();
  for (int row = 0; row < count; ++row) {
    if (list.GetItemText(row, 0) == wanted.name && list.GetItemText(row, 1) == wanted.port &&
        list.GetItemText(row, 2) == wanted.protocol &&
        list.GetItemText(row, 3) == wanted.internal_ip) {
      return row;
    }
  }
  return -1;
}

// The port list shows the mappings of the router at the drop-down's selection when that is a
// UPnP router; the SOAP client worked on `control_url`. True when the two are the same router.
bool window_shows_router(int selected, const std::string& control_url) {
  if (control_url.empty() || selected < 0) return false;
  const std::shared_ptr<const RouterSnapshot> routers = router_list_snapshot();
  if (static_cast<size_t>(selected) >= routers->size()) return false;
  const RouterSnapshotEntry& shown = (*routers)[static_cast<size_t>(selected)];
  return !shown.is_natpmp && shown.control_url == control_url;
}

}  // namespace

int webadmin_on_browse(WebRequest& /*request*/, int sock) {
  const int selected = selected_router_index();
  std::string body;
  soap_client_session(selected, [&body](UpnpSoapClient& client) {
    // The address text and `entries` belong to this session: both are read before it ends.
    std::memset(g_wan_ip_address, 0, sizeof g_wan_ip_address);
    client.get_external_ip_address(g_wan_ip_address);
    webadmin_put(body, webadmin_list_page_head(g_wan_ip_address));
    if (client.get_port_mappings()) {
      for (const RouterPortMapping& entry : client.entries) {
        webadmin_put(body, webadmin_list_page_row(entry.description, entry.external_port,
                                                  entry.protocol, entry.internal_client));
      }
    }
  });
  if (body.empty()) webadmin_put(body, webadmin_list_page_head(""));
  webadmin_put(body, webadmin_list_page_foot());
  webadmin_send_reply(sock, webadmin_list_reply(body));
  return 0;
}

int webadmin_on_add(WebRequest& /*request*/, int sock) {
  webadmin_send_reply(sock, webadmin_html_reply(webadmin_add_page()));
  return 0;
}

int webadmin_on_start(WebRequest& /*request*/, int /*sock*/) {
  return 0;
}

int webadmin_on_stop(WebRequest& /*request*/, int /*sock*/) {
  return 0;
}

int webadmin_on_edit(WebRequest& /*request*/, int /*sock*/) {
  return 0;
}

int webadmin_on_updatedone(WebRequest& /*request*/, int /*sock*/, const char* /*request_text*/) {
  return 0;
}

int webadmin_on_logout(int sock) {
  webadmin_send_reply(sock, webadmin_logout_reply());
  return 0;
}

int webadmin_send_file(WebRequest& request, int sock) {
  return webadmin_send_file_from(kit_executable_folder(), request.file_path, sock);
}

int webadmin_on_delete(WebRequest& request, int sock) {
  const std::string name = request.name;
  // The router list as it stands before the window is read. The drop-down and the port list are
  // emptied before a discovery run publishes a new list and filled only after it, so while this
  // list is still the latest, the drop-down read below shows this list (or nothing).
  const std::shared_ptr<const RouterSnapshot> routers = router_list_snapshot();
  PortRow row;
  int selected = CB_ERR;
  bool found = false;
  with_port_list([&](CListCtrl& list) {
    const int index = find_row_named(list, name);
    if (index < 0) return;
    row = {list.GetItemText(index, 0), list.GetItemText(index, 1), list.GetItemText(index, 2),
           list.GetItemText(index, 3)};
    // The router whose mappings the list shows, read in the same block as the row.
    selected = g_main_dlg->m_comboRouter.GetCurSel();
    found = true;
  });
  if (!found) return 0;  // no such row: no reply

  bool deleted = false;
  uint16_t port = 0;
  if (webadmin_port_number(row.port, &port)) {
    soap_client_session(selected, [&](UpnpSoapClient& client) {
      // A discovery run since the window was read may have put another router at `selected`
      // (waiting for this lock can take long): the row's port goes to no router then.
      if (router_list_snapshot() != routers) return;
      deleted = client.delete_port_mapping(port, row.protocol);
    });
  }
  if (!deleted) {
    // The router kept its mapping: so does the list.
    webadmin_send_html(sock, webadmin_delete_failed_page(name));
    return 0;
  }
  with_port_list([&row](CListCtrl& list) {
    const int index = find_row(list, row);
    if (index < 0) return;  // gone meanwhile (a refresh, the user's own Delete)
    list.SetItemState(index, LVIS_SELECTED, LVIS_SELECTED);
    list.DeleteItem(index);
  });
  webadmin_send_html(sock, webadmin_deleted_page(name));
  return 0;
}

int webadmin_on_newdone(WebRequest& /*request*/, int sock, const char* request_text) {
  WebAddForm form;
  const WebAddFormResult read = webadmin_split_add_form(request_text, &form);
  if (read == WEB_FORM_NO_BODY) return -1;
  if (read == WEB_FORM_NO_FIELDS) return 0;

  // Two adds of one name at once may both pass this test: the router takes both mappings when
  // their ports differ.
  bool duplicate = false;
  with_port_list([&](CListCtrl& list) { duplicate = find_row_named(list, form.name) >= 0; });
  if (duplicate) {
    webadmin_send_html(sock, webadmin_duplicate_page(form.name));
    return 0;
  }

  uint16_t port = 0;
  bool added = false;
  std::string router_control_url;
  if (webadmin_port_number(form.port_text, &port)) {
    const int selected = selected_router_index();
    soap_client_session(selected, [&](UpnpSoapClient& client) {
      added = client.add_port_mapping(form.name, form.internal_ip, port, port, form.protocol);
      router_control_url = client.control_url;
    });
  }
  if (!added) {
    webadmin_send_html(sock, webadmin_refused_page(form.name));
    return 0;
  }

  // The new row belongs in the window only when the window shows the router that took it.
  const int shown = selected_router_index();
  if (window_shows_router(shown, router_control_url)) {
    with_port_list([&](CListCtrl& list) {
      if (g_main_dlg->m_comboRouter.GetCurSel() != shown) return;
      const int index = list.InsertItem(list.GetItemCount(), form.name.c_str());
      if (index < 0) return;
      list.SetItem(index, 1, form.port_text.c_str());
      list.SetItem(index, 2, form.protocol.c_str());
      list.SetItem(index, 3, form.internal_ip.c_str());
    });
  }
  webadmin_send_html(sock, webadmin_added_page(form.name));
  return 0;
}
