#include "router/discovery_thread.h"

#include <atomic>

#include "router/discovery.h"
#include "router/port_workers.h"
#include "router/router_devices.h"
#include "router/router_snapshot.h"
#include "ui/brisvanedlg.h"
#include "ui/error_dlg.h"
#include "ui/kit/framework.h"
#include "ui/kit/ui_thread.h"
#include "ui/state_flags.h"

namespace {

constexpr char kNatpmpEntry[] = "AirPort Station";

// The drop-down, the first router's mappings, the router controls and the flags of a run that
// found routers.
void present_routers() {
  // One UI block: nobody sees the drop-down half filled or without its selection.
  kit::run_on_ui([] {
    for (size_t i = 0; i < g_router_devices.size(); ++i) {
      const RouterDevice& router = g_router_devices[i];
      const int index = g_main_dlg->m_comboRouter.AddString(
          router.is_natpmp == 1 ? kNatpmpEntry : router.friendly_name);
      if (i == 0) g_main_dlg->m_comboRouter.SetCurSel(index);
    }
  });
  // The first router's mappings, listed on this thread before the controls appear. The
  // gateway cannot list its own: the list stays empty then.
  list_router_mappings(g_router_devices.front());
  g_main_dlg->m_progressScan.ShowWindow(SW_HIDE);
  g_main_dlg->m_comboRouter.ShowWindow(SW_SHOWNORMAL);
  g_main_dlg->m_btnInfo.ShowWindow(SW_SHOWNORMAL);
  g_main_dlg->m_btnRefreshRouters.ShowWindow(SW_SHOWNORMAL);
  g_main_dlg->m_btnRefreshPorts.ShowWindow(SW_SHOWNORMAL);
  g_routers_ready.store(true, std::memory_order_release);
  g_scan_finished.store(true, std::memory_order_release);
}

}  // namespace

UINT discovery_thread(void* /*param*/) {
  const size_t found = find_routers();
  // Before the drop-down is filled: an index read from it then always has its entry.
  publish_router_list_snapshot();
  if (found > 0) {
    present_routers();
    return 0;
  }
  g_scan_finished.store(true, std::memory_order_release);
  Error dlg(g_main_dlg);
  dlg.DoModal();  // OK, Enter, Esc and the close box all lead on
  g_scan_finished.store(false, std::memory_order_release);
  AfxBeginThread(discovery_thread, nullptr);  // starts nothing once the main dialog is closing
  return 0;
}
