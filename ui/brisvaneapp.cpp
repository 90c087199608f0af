#include "ui/brisvaneapp.h"

#include "platform/winsock.h"
#include "ui/brisvanedlg.h"
#include "ui/kit/framework.h"

CBrisvaneApp g_app;

BOOL CBrisvaneApp::InitInstance() {
  InitCommonControls();
  CWinApp::InitInstance();

  if (!AfxSocketInit()) {
    AfxMessageBox("Windows sockets initialization failed.", MB_OK);  // string 103
    return FALSE;
  }

  AfxEnableControlContainer();

  WSADATA wsaData;
  if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) AfxMessageBox("init socket eror", MB_OK);

  CBrisvaneDlg dlg(nullptr);
  m_pMainWnd = &dlg;
  g_main_dlg = &dlg;
  dlg.DoModal();
  // Workers that are still running reach the dialog through g_main_dlg: the process ends while
  // dlg is still alive rather than after it has gone out of scope.
  kit_end_process();
}
