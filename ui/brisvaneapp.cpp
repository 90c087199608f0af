#include "ui/brisvaneapp.h"

#include "platform/winsock.h"
#include "ui/brisvanedlg.h"

CBrisvaneApp g_app;

BOOL CBrisvaneApp::InitInstance() {
  InitCommonControls();
  CWinApp::InitInstance();

  if (!AfxSocketInit()) {
    AfxMessageBox(kSocketsInitFailed, MB_OK);
    return FALSE;
  }

  AfxEnableControlContainer();

  WSADATA wsaData;
  if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) AfxMessageBox("init socket eror", MB_OK);

  CBrisvaneDlg dlg(nullptr);
  m_pMainWnd = &dlg;
  g_main_dlg = &dlg;
  dlg.DoModal();
  return FALSE;
}
