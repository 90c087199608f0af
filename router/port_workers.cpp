#include "router/port_workers.h"

#include <atomic>
#include <string>

#include "router/natpmp.h"
#include "router/port_mappings.h"
#include "ui/brisvanedlg.h"
#include "ui/kit/framework.h"
#include "ui/kit/ui_thread.h"
#include "ui/state_flags.h"

namespace {

// What identifies a row of the port list: its four columns.
struct RowContent {
  std::string name;
  std::string port;
  std::string protocol;
  std::string internal_client;
};

// UI thread only (inside a run_on_ui block).
RowContent row_content(const CListCtrl& list, int row) {
  return {list.GetItemText(row, 0), list.GetItemText(row, 1), list.GetItemText(row, 2),
          list.GetItemText(row, 3)};
}

bool same_content(const RowContent& a, const RowContent& b) {
  return a.name == b.name && a.port == b.port && a.protocol == b.protocol &&
         a.internal_client == b.internal_client;
}

// The row that holds content now, preferring a selected one (rows may repeat); -1 when none does.
// UI thread only.
int find_row(const CListCtrl& list, const RowContent& content) {
  int unselected_match = -1;
  const int count = list.GetItemCount();
  for (int row = 0; row < count; ++row) {
    if (!same_content(row_content(list, row), content)) continue;
    if (list.GetItemState(row, LVIS_SELECTED) != 0) return row;
    if (unselected_match < 0) unselected_match = row;
  }
  return unselected_match;
}

// Clears the busy flag after the worker's last change to the port list, then shows the ports
// Refresh button. In this order: while the flag is set the progress timer hides the button at
// every tick, so a button shown first could be hidden again for good.
void end_port_operation() {
  g_port_op_busy.store(false, std::memory_order_release);
  g_main_dlg->m_btnRefreshPorts.ShowWindow(SW_SHOWNORMAL);
}

// Appends row with its sub-items in one UI block; false once the window is closing.
bool append_port_row(const PortMappingRow& mapping) {
  bool appended = false;
  kit::run_on_ui([&mapping, &appended] {
    CListCtrl& list = g_main_dlg->m_listPorts;
    const int row = list.InsertItem(list.GetItemCount(), mapping.description.c_str());
    if (row < 0) return;
    list.SetItem(row, 1, mapping.external_port.c_str());
    list.SetItem(row, 2, mapping.protocol.c_str());
    list.SetItem(row, 3, mapping.internal_client.c_str());
    appended = true;
  });
  return appended;
}

// The topmost selected row's content, read in one UI block; false when no row is selected or the
// window is closing.
bool read_top_selected_row(RowContent* content) {
  bool found = false;
  kit::run_on_ui([content, &found] {
    const CListCtrl& list = g_main_dlg->m_listPorts;
    POSITION position = list.GetFirstSelectedItemPosition();
    if (position == 0) return;
    const int row = list.GetNextSelectedItem(position);
    if (row < 0) return;
    *content = row_content(list, row);
    found = true;
  });
  return found;
}

// After the request: finds the row again and removes it or unselects it, in one UI block. A row
// gone meanwhile is left alone. False when the window is closing.
bool settle_row(const RowContent& content, bool remove) {
  bool settled = false;
  kit::run_on_ui([&content, remove, &settled] {
    CListCtrl& list = g_main_dlg->m_listPorts;
    const int row = find_row(list, content);
    if (row < 0) {
      settled = true;
      return;
    }
    settled =
        remove ? list.DeleteItem(row) != FALSE : list.SetItemState(row, 0, LVIS_SELECTED) != FALSE;
  });
  return settled;
}

}  // namespace

RouterDevice* selected_router() {
  const int index = g_main_dlg->m_comboRouter.GetCurSel();
  if (index < 0 || static_cast<size_t>(index) >= g_router_devices.size()) return nullptr;
  return &g_router_devices[static_cast<size_t>(index)];
}

void list_router_mappings(const RouterDevice& router) {
  if (router.is_natpmp != 0 || router.urls.controlURL == nullptr) return;
  list_port_mappings(router.urls.controlURL, router.data.first.servicetype, append_port_row);
}

UINT list_mappings_thread(void* /*param*/) {
  const RouterDevice* router = selected_router();
  if (router != nullptr) list_router_mappings(*router);
  end_port_operation();
  return 0;
}

UINT delete_mappings_thread(void* /*param*/) {
  // One router serves the whole pass, whatever the drop-down shows meanwhile.
  RouterDevice* router = selected_router();
  g_port_op_busy.store(true, std::memory_order_release);
  g_main_dlg->m_btnRefreshPorts.ShowWindow(SW_HIDE);
  g_main_dlg->m_progressPorts.ShowWindow(SW_SHOWNORMAL);

  // Every turn removes or unselects the topmost selected row (or finds it gone), so the pass
  // ends; a row that can be neither (the window is closing) ends it at once.
  RowContent content;
  while (router != nullptr && read_top_selected_row(&content)) {
    bool removed = true;
    if (router->is_natpmp == 0) {
      // A refused deletion keeps its row: the list must not claim a mapping gone that the
      // router still holds.
      removed = delete_port_mapping(router->urls.controlURL, router->data.first.servicetype,
                                    content.port, content.protocol);
    } else if (!send_natpmp_deletion(&router->natpmp, content.port, content.protocol)) {
      AfxMessageBox("apple delete error", MB_OK);
    }
    if (!settle_row(content, removed)) break;
  }
  end_port_operation();
  return 0;
}
