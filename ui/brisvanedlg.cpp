#include "ui/brisvanedlg.h"

#include <string>

#include "net/trace.h"
#include "online/relay_thread.h"
#include "platform/winsock.h"
#include "router/discovery_thread.h"
#include "router/port_workers.h"
#include "router/router_devices.h"
#include "ui/forwarding_entries.h"
#include "ui/kit/framework.h"
#include "ui/service_link.h"
#include "ui/ssl_locks.h"
#include "ui/state_flags.h"

CBrisvaneDlg* g_main_dlg = nullptr;

namespace {

constexpr UINT_PTR kProgressTimer = 1;

// The drop-down index of the router that the running port operation works on; UI thread only.
int g_port_op_router = CB_ERR;

// The drop-down index of the chosen router (its index in the router list), or CB_ERR when there
// is none to act on.
int selected_router_index() {
  const RouterDevice* router = selected_router();
  return router != nullptr ? static_cast<int>(router - g_router_devices.data()) : CB_ERR;
}

// Set here, on the UI thread, before the worker exists: a second press that arrives before the
// worker has begun finds the flag set, so no two port operations run at once.
void mark_port_operation(int router) {
  g_port_op_router = router;
  g_port_op_busy.store(true, std::memory_order_release);
}

// Icon 139, loaded anew through the application object; 0 without one.
int load_program_icon() {
  const CWinApp* app = AfxGetApp();
  return app != nullptr ? app->LoadIcon(IDR_MAINFRAME) : 0;
}

// Dialog template 102. The scan bar shares its row with the drop-down and the Info and Refresh
// buttons shown once routers are found; the port bar lies on the ports Refresh button.
const DialogTemplate kMainTemplate = {
    IDD_BRISVANE_DIALOG,
    "Gatewise Lite",
    345,
    270,
    {
        {IDCANCEL, ControlKind::PushButton, "Close", 256, 247, 43, 16, true, true},
        {IDC_ROUTER_LABEL, ControlKind::StaticText, "Router: ", 39, 99, 47, 13, true, false},
        {IDC_PROGRESS_SCAN, ControlKind::ProgressBar, "", 90, 96, 220, 14, true, false},
        {IDC_ROUTER_NAME, ControlKind::StaticText, "router name", 11, 91, 8, 8, false, false},
        {IDC_PORT_LIST, ControlKind::ListReport, "", 39, 137, 273, 91, true, true},
        {IDC_BTN_DELETE, ControlKind::PushButton, "Delete", 152, 247, 43, 16, true, true},
        {-1, ControlKind::StaticBitmap, "144", 25, 8, 304, 78, true, false},
        {IDC_SERVICE_LINK, ControlKind::StaticText, "Online Routeneer Wizard Service", 181, 232,
         147, 8, true, false},
        {IDC_ROUTER_COMBO, ControlKind::ComboDropDown, "", 91, 97, 106, 30, false, true},
        {IDC_BTN_INFO, ControlKind::PushButton, "Info", 201, 97, 40, 12, false, true},
        {IDC_BTN_REFRESH_ROUTERS, ControlKind::PushButton, "Refresh", 271, 97, 40, 12, false, true},
        {-1, ControlKind::StaticText, "Ports in router: ", 39, 123, 57, 8, true, false},
        {IDC_PROGRESS_PORTS, ControlKind::ProgressBar, "", 102, 120, 80, 14, false, false},
        {IDC_BTN_REFRESH_PORTS, ControlKind::PushButton, "Refresh", 102, 121, 40, 12, false, true},
    }};

}  // namespace

CBrisvaneDlg::CBrisvaneDlg(CWnd* parent) : CDialog(kMainTemplate, parent) {
  m_hIcon = load_program_icon();

  CXTPSkinManager* skin = XTPSkinManager();
  skin->SetApplyOptions(skin->GetApplyOptions() | CXTPSkinManager::xtpSkinApplyFrame);
  // The folder ends with "/" and the name begins with one: the file system reads "//" as "/".
  const std::string skin_file = kit_executable_folder() + "/skin/Vista.cjstyles";
  skin->LoadSkin(skin_file.c_str(), "");
}

void CBrisvaneDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_ROUTER_NAME, m_routerName);
  DDX_Control(dx, IDC_ROUTER_COMBO, m_comboRouter);
  DDX_Control(dx, IDC_BTN_INFO, m_btnInfo);
  DDX_Control(dx, IDC_BTN_REFRESH_ROUTERS, m_btnRefreshRouters);
  DDX_Control(dx, IDC_BTN_REFRESH_PORTS, m_btnRefreshPorts);
  DDX_Control(dx, IDC_PROGRESS_SCAN, m_progressScan);
  DDX_Control(dx, IDC_PROGRESS_PORTS, m_progressPorts);
  DDX_Control(dx, IDC_SERVICE_LINK, m_linkService);
  DDX_Control(dx, IDC_PORT_LIST, m_listPorts);

  // The link never opens anything itself and is never shown.
  m_linkService.EnableShellOpen(FALSE);
  m_linkService.SetUnderline(TRUE);
  m_linkService.SetColors(0xFF0000, 0xFF0000, 0x0000FF);
  m_linkService.ShowWindow(SW_HIDE);
}

BOOL CBrisvaneDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  WSADATA wsaData;
  if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) AfxMessageBox("WSAStartup() failed.", MB_OK);

  release_router_devices();
  release_forwarding_entries();

  m_btnRefreshPorts.ShowWindow(SW_HIDE);

  SetIcon(load_program_icon(), TRUE);
  SetIcon(load_program_icon(), FALSE);

  m_listPorts.InsertColumn(0, "Name", LVCFMT_LEFT, 110);
  m_listPorts.InsertColumn(1, "Port", LVCFMT_LEFT, 80);
  m_listPorts.InsertColumn(2, "Protocol", LVCFMT_LEFT, 80);
  m_listPorts.InsertColumn(3, "Internal IP", LVCFMT_LEFT, 120);

  const std::string log_file = kit_executable_folder() + "/quayline.log";
  log_open(log_file.c_str());

  const std::string config_file = kit_executable_folder() + "config.xml";

  g_relay_stop = 0;
  g_relay_started = 0;
  g_relay_connected = 0;

  m_listPorts.ModifyExtendedStyle(0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);

  read_forwarding_entries(config_file.c_str(), this);

  m_font.CreateFont(-15, 0, 0, 0, FW_HEAVY, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
  SetControlFont(IDC_ROUTER_LABEL, m_font);

  m_progressScan.SetPos(1);
  m_progressScan.SetStep(1);
  m_progressPorts.SetStep(2);

  AfxBeginThread(discovery_thread, nullptr);

  SetTimer(kProgressTimer, 10, progress_timer_proc);

  ssl_start_library();
  ssl_init_locks();

  // The online service: online.xml in the program folder; nothing starts without it.
  relay_start_at_launch(kit_executable_folder().c_str());
  return TRUE;
}

BOOL CBrisvaneDlg::OnCommand(int id, int notify_code) {
  if (notify_code == BN_CLICKED) {
    switch (id) {
      case IDCANCEL:
        OnBtnClose();
        return TRUE;
      case IDC_SERVICE_LINK:
        OnClickServiceLink();
        return TRUE;
      case IDC_BTN_INFO:
        OnBtnInfo();
        return TRUE;
      case IDC_BTN_REFRESH_ROUTERS:
        OnBtnRefreshRouters();
        return TRUE;
      case IDC_BTN_DELETE:
        OnBtnDelete();
        return TRUE;
      case IDC_BTN_REFRESH_PORTS:
        OnBtnRefreshPorts();
        return TRUE;
      default:
        break;
    }
  } else if (notify_code == CBN_SELCHANGE && id == IDC_ROUTER_COMBO) {
    OnSelchangeRouter();
    return TRUE;
  }
  return CDialog::OnCommand(id, notify_code);
}

// Enter sends the OK command; the dialog ends only through IDCANCEL.
void CBrisvaneDlg::OnOK() {}

void CBrisvaneDlg::OnCancel() {
  CDialog::OnCancel();
}

void CBrisvaneDlg::OnBtnClose() {
  OnCancel();
}

void CBrisvaneDlg::OnBtnRefreshRouters() {
  if (g_port_op_busy.load(std::memory_order_acquire) ||
      !g_scan_finished.load(std::memory_order_acquire)) {
    return;
  }
  m_listPorts.DeleteAllItems();
  m_comboRouter.ResetContent();
  g_routers_ready.store(false, std::memory_order_release);
  g_port_op_busy.store(false, std::memory_order_release);
  g_scan_finished.store(false, std::memory_order_release);
  m_progressScan.ShowWindow(SW_SHOWNORMAL);
  m_comboRouter.ShowWindow(SW_HIDE);
  m_btnInfo.ShowWindow(SW_HIDE);
  m_btnRefreshRouters.ShowWindow(SW_HIDE);
  m_btnRefreshPorts.ShowWindow(SW_HIDE);
  AfxBeginThread(discovery_thread, nullptr);
}

void CBrisvaneDlg::OnBtnDelete() {
  if (!port_operation_allowed() || m_listPorts.GetSelectedCount() == 0) return;
  const int router = selected_router_index();
  if (router == CB_ERR) return;
  mark_port_operation(router);
  AfxBeginThread(delete_mappings_thread, nullptr);
}

void CBrisvaneDlg::OnSelchangeRouter() {
  if (!g_routers_ready.load(std::memory_order_acquire)) return;
  if (g_port_op_busy.load(std::memory_order_acquire)) {
    // One port operation at a time. The running one keeps its router, and the drop-down keeps
    // showing it: the workers take their router from the drop-down's selection.
    m_comboRouter.SetCurSel(g_port_op_router);
    return;
  }
  const int router = selected_router_index();
  if (router == CB_ERR) return;
  m_listPorts.DeleteAllItems();
  // The NAT-PMP gateway cannot list its mappings: the list stays empty, without a word.
  if (g_router_devices[static_cast<size_t>(router)].is_natpmp != 0) return;
  mark_port_operation(router);
  m_btnRefreshPorts.ShowWindow(SW_HIDE);
  m_progressPorts.ShowWindow(SW_SHOWNORMAL);
  AfxBeginThread(list_mappings_thread, nullptr);
}

void CBrisvaneDlg::OnBtnRefreshPorts() {
  if (!port_operation_allowed()) return;
  const int router = selected_router_index();
  if (router == CB_ERR) return;
  m_listPorts.DeleteAllItems();
  if (g_router_devices[static_cast<size_t>(router)].is_natpmp != 0) {
    AfxMessageBox("Apple router does not support view ports in router.", MB_OK);
    return;
  }
  m_btnRefreshPorts.ShowWindow(SW_HIDE);
  m_progressPorts.ShowWindow(SW_SHOWNORMAL);
  mark_port_operation(router);
  AfxBeginThread(list_mappings_thread, nullptr);
}

void CBrisvaneDlg::OnClickServiceLink() {
  kit_shell_open(kServicePageUrl);
}

int CBrisvaneDlg::OnQueryDragIcon() {
  return m_hIcon;
}

void CBrisvaneDlg::OnCustomdrawScanProgress(void* /*notify_header*/, long* result) {
  *result = 0;  // default drawing
}

void* CBrisvaneDlg::OnCtlColor(void* /*device_context*/, CWnd* /*control*/, UINT /*control_kind*/) {
  return nullptr;  // the skin's own colours
}

void CBrisvaneDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  // Minimised: the icon in the middle of the client area (the background is already erased).
  CPaintDC dc(this);
  const int cx_icon = GetSystemMetrics(SM_CXICON);
  const int cy_icon = GetSystemMetrics(SM_CYICON);
  CRect rect;
  GetClientRect(&rect);
  const int x = (rect.Width() - cx_icon + 1) / 2;
  const int y = (rect.Height() - cy_icon + 1) / 2;
  dc.DrawIcon(x, y, m_hIcon);
}

void progress_timer_proc(void* /*window*/, UINT /*message*/, UINT_PTR /*timer_id*/,
                         DWORD /*time*/) {
  if (g_main_dlg == nullptr) return;
  if (!g_routers_ready.load(std::memory_order_acquire)) {
    if (g_scan_finished.load(std::memory_order_acquire)) {
      g_main_dlg->m_progressScan.SetPos(0);
    } else {
      g_main_dlg->m_progressScan.StepIt();
    }
  }
  if (g_port_op_busy.load(std::memory_order_acquire)) {
    g_main_dlg->m_progressPorts.StepIt();
    g_main_dlg->m_progressPorts.ShowWindow(SW_SHOWNORMAL);
    g_main_dlg->m_btnRefreshPorts.ShowWindow(SW_HIDE);
  } else {
    g_main_dlg->m_progressPorts.SetPos(0);
    g_main_dlg->m_progressPorts.ShowWindow(SW_HIDE);
  }
}
