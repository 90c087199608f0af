/*
 * Test helpers around the shared main dialog. idle_dialog resets the dialog and the global flags
 * to an empty idle state. upnp_router and add_router put router records into g_router_devices and
 * entries into the drop-down. run_worker runs a worker routine on its own thread while this thread
 * pumps Qt events. The row helpers work on the ports list through g_main_dlg, not through a dialog
 * passed in.
 */
#include "tests/router/router_ops_dialog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "tests/ui/ui_test_support.h"
#include "ui/state_flags.h"

namespace router_ops_test {

CBrisvaneDlg* idle_dialog() {
  CBrisvaneDlg* dlg = gw_ui_test::open_main_dialog(gw_ui_test::Discovery::Recorded);
  if (dlg == nullptr) return nullptr;
  // The dialog lives for the whole process, so modal answers left by an earlier test are cleared
  // here.
  gw_ui_test::on_modal(nullptr);
  // Routers are released before the drop-down is emptied, so both start empty and their indices
  // stay in step for add_router.
  release_routers();
  dlg->m_listPorts.DeleteAllItems();
  dlg->m_comboRouter.ResetContent();
  g_port_op_busy.store(false);
  g_routers_ready.store(true);
  g_scan_finished.store(true);
  // Scan bar hidden and router and refresh controls shown: the window state that matches the flags
  // just set.
  dlg->m_progressScan.ShowWindow(SW_HIDE);
  dlg->m_comboRouter.ShowWindow(SW_SHOWNORMAL);
  dlg->m_btnInfo.ShowWindow(SW_SHOWNORMAL);
  dlg->m_btnRefreshRouters.ShowWindow(SW_SHOWNORMAL);
  dlg->m_btnRefreshPorts.ShowWindow(SW_SHOWNORMAL);
  return dlg;
}

void release_routers() {
  release_router_devices();
}

RouterDevice upnp_router(const std::string& connection_url, const std::string& interface_url) {
  RouterDevice router;
  // Zeroing first leaves every field other than the two URLs and the service types null or zero.
  std::memset(&router, 0, sizeof router);
  router.urls.controlURL = strdup(connection_url.c_str());
  router.urls.controlURL_CIF = strdup(interface_url.c_str());
  std::strcpy(router.data.first.servicetype, "urn:schemas-upnp-org:service:WANIPConnection:1");
  std::strcpy(router.data.CIF.servicetype,
              "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1");
  return router;
}

void add_router(const RouterDevice& router, const char* entry, bool select) {
  // The vector and the drop-down are appended together, so drop-down entry N names
  // g_router_devices[N] as long as both started empty.
  g_router_devices.push_back(router);
  const int index = g_main_dlg->m_comboRouter.AddString(entry);
  if (select) g_main_dlg->m_comboRouter.SetCurSel(index);
}

bool run_worker(AFX_THREADPROC routine, int timeout_ms) {
  // The flag is shared rather than a stack local, because a hung worker that is detached below
  // still writes done after this function has returned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([routine, done] {
    routine(nullptr);
    done->store(true);
  });
  // The worker's control calls wake this loop one by one; a poll with pauses between checks
  // would cost each call a pause. The dialog's 10 ms timer wakes it at the latest.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done->load() && std::chrono::steady_clock::now() < deadline) {
    // WaitForMoreEvents blocks until an event arrives instead of spinning.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  if (!done->load()) {
    worker.detach();  // hung: the test fails; the thread must not take the process with it
    return false;
  }
  worker.join();
  // A timer tick or two, as after a real worker: what the progress timer does once the flags
  // have changed is done.
  return gw_ui_test::wait_for_ticks(2);
}

void start_port_operation() {
  g_port_op_busy.store(true);
  g_main_dlg->m_btnRefreshPorts.ShowWindow(SW_HIDE);
  g_main_dlg->m_progressPorts.ShowWindow(SW_SHOWNORMAL);
}

std::vector<Row> rows() {
  std::vector<Row> result;
  CListCtrl& list = g_main_dlg->m_listPorts;
  for (int i = 0; i < list.GetItemCount(); ++i) {
    result.push_back({list.GetItemText(i, 0), list.GetItemText(i, 1), list.GetItemText(i, 2),
                      list.GetItemText(i, 3)});
  }
  return result;
}

void add_row(const Row& row) {
  CListCtrl& list = g_main_dlg->m_listPorts;
  // The row is inserted at the end with its Name. SetItem then fills Port, Protocol and Internal
  // IP in columns 1 to 3.
  const int index = list.InsertItem(list.GetItemCount(), row[0].c_str());
  for (int column = 1; column < 4; ++column) list.SetItem(index, column, row[column].c_str());
}

void select_rows(const std::vector<int>& indices) {
  CListCtrl& list = g_main_dlg->m_listPorts;
  // Every row is deselected first, so rows selected earlier do not stay selected.
  for (int i = 0; i < list.GetItemCount(); ++i) list.SetItemState(i, 0, LVIS_SELECTED);
  for (int i : indices) list.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
}

std::vector<int> selected_rows() {
  std::vector<int> result;
  CListCtrl& list = g_main_dlg->m_listPorts;
  // GetNextSelectedItem returns the current index and advances position, which becomes 0 after the
  // last selected row.
  POSITION position = list.GetFirstSelectedItemPosition();
  while (position != 0) result.push_back(list.GetNextSelectedItem(position));
  return result;
}

}  // namespace router_ops_test
