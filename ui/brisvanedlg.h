// The main dialog: router drop-down, port list, progress bars and buttons. Its handlers and timer
// run on the UI thread; workers reach its member controls through g_main_dlg, whose operations
// the kit carries over to the UI thread.
#pragma once

#include "ui/kit/controls.h"
#include "ui/kit/dialog.h"

// Control ids of the main dialog's template.
constexpr int IDD_BRISVANE_DIALOG = 102;
constexpr int IDC_ROUTER_LABEL = 1000;
constexpr int IDC_BTN_DELETE = 1012;
constexpr int IDC_PROGRESS_SCAN = 1021;
constexpr int IDC_ROUTER_NAME = 1023;
constexpr int IDC_PORT_LIST = 1026;
constexpr int IDC_ROUTER_COMBO = 1028;
constexpr int IDC_SERVICE_LINK = 1031;
constexpr int IDC_BTN_INFO = 1038;
constexpr int IDC_BTN_REFRESH_ROUTERS = 1039;
constexpr int IDC_PROGRESS_PORTS = 1040;
constexpr int IDC_BTN_REFRESH_PORTS = 1041;

// Resources: the program's icon and the banner bitmap.
constexpr int IDR_MAINFRAME = 139;
constexpr int IDB_BANNER = 144;

class CBrisvaneDlg : public CDialog {
 public:
  explicit CBrisvaneDlg(CWnd* parent = nullptr);

  CFont m_font;
  CProgressCtrl m_progressScan;
  CProgressCtrl m_progressPorts;
  CStatic m_routerName;
  CComboBox m_comboRouter;
  CButton m_btnInfo;
  CButton m_btnRefreshRouters;
  CButton m_btnRefreshPorts;
  CXTListCtrl m_listPorts;
  CXTHyperLink m_linkService;
  int m_hIcon = 0;

  // Info button: the router information text (brisvanedlg_info.cpp).
  void OnBtnInfo();

  // Handlers of the message map.
  void OnBtnDelete();
  void OnBtnClose();
  void OnBtnRefreshRouters();
  void OnSelchangeRouter();
  void OnBtnRefreshPorts();
  void OnClickServiceLink();
  int OnQueryDragIcon();
  void OnCustomdrawScanProgress(void* notify_header, long* result);
  void* OnCtlColor(void* device_context, CWnd* control, UINT control_kind);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL OnCommand(int id, int notify_code) override;
  void OnOK() override;
  void OnCancel() override;
  void OnPaint() override;
};

// Timer 1 of the main dialog, every 10 ms on the UI thread: moves the scan bar while a search
// runs (rests it at 0 once the search ended without routers), and moves and shows the port bar
// while a port operation runs. Its arguments are ignored.
void progress_timer_proc(void* window, UINT message, UINT_PTR timer_id, DWORD time);

// The one main dialog, set before its window exists; reached by the workers.
extern CBrisvaneDlg* g_main_dlg;
