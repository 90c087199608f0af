// The main dialog's Info button: the router information text of the chosen router.
#include "router/port_workers.h"
#include "router/router_devices.h"
#include "router/router_info.h"
#include "ui/brisvanedlg.h"
#include "ui/kit/framework.h"
#include "ui/state_flags.h"

void CBrisvaneDlg::OnBtnInfo() {
  char info[kRouterInfoCapacity];
  info[0] = '\0';
  if (!port_operation_allowed()) return;
  RouterDevice* router = selected_router();
  if (router == nullptr) return;  // the drop-down names no router
  if (router->is_natpmp != 0) {
    AfxMessageBox("Apple router does not support view info.", MB_OK);
    return;
  }
  format_router_info(&router->urls, &router->data, info, sizeof info);
  MessageBox(info, "Router Info", MB_OK);
}
