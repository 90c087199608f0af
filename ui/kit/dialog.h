// Dialogs built from a template (controls placed in dialog units), run modally. DoModal may be
// called from any thread: the UI thread runs the dialog while the calling thread waits.
#pragma once

#include <string>
#include <vector>

#include "ui/kit/controls.h"

enum class ControlKind {
  PushButton,
  DefaultPushButton,
  StaticText,
  StaticBitmap,  // shows the picture named by the control's text (a resource name)
  ProgressBar,
  ListReport,    // report-view list, several rows selectable
  ComboDropDown  // drop-down with an edit field, not sorted
};

struct DialogControlTemplate {
  int id;  // -1 for controls without id
  ControlKind kind;
  const char* text;
  int x, y, cx, cy;  // dialog units
  bool visible;
  bool tab_stop;
};

struct DialogTemplate {
  int id;
  const char* caption;
  int cx, cy;                                   // dialog units
  std::vector<DialogControlTemplate> controls;  // in tab order
};

// Dialog units to pixels, by the base units of the 8-point shell font.
int dlu_to_px_x(int units);
int dlu_to_px_y(int units);

class CDataExchange;
namespace kit {
class DialogWindow;
}

using TIMERPROC = void (*)(void* window, UINT message, UINT_PTR id, DWORD time);

class CDialog : public CWnd {
 public:
  CDialog(const DialogTemplate& dialog_template, CWnd* parent);
  ~CDialog() override;

  // Runs the dialog modally (the parent disabled meanwhile); returns IDOK, IDCANCEL or the value
  // given to EndDialog. From a worker thread the UI thread runs it and the worker waits; if the
  // main dialog closes meanwhile, returns IDCANCEL at once.
  virtual INT_PTR DoModal();
  void EndDialog(int result);
  // A modeless window: created (OnInitDialog runs) and shown; EndDialog hides it. TRUE when the
  // window exists. DestroyWindow destroys it. Both on any thread, carried out by the UI thread.
  BOOL Create();
  void DestroyWindow();

  // Called once the window and its controls exist; the base runs DoDataExchange. TRUE.
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange* dx);
  // The message map: a click or selection change of control id. TRUE when handled.
  virtual BOOL OnCommand(int id, int notify_code);
  virtual void OnOK();      // Enter; the base ends the dialog with IDOK
  virtual void OnCancel();  // Esc, the close box, IDCANCEL; the base ends it with IDCANCEL
  // Called after the window has painted itself; draw extra with a CPaintDC. The base does nothing.
  virtual void OnPaint();

  CWnd* GetDlgItem(int id) const;
  // A modal box owned by this dialog; returns IDOK when closed.
  int MessageBox(const char* text, const char* caption, UINT type);
  // The procedure runs on the UI thread about every elapse_ms while the window exists.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse_ms, TIMERPROC procedure);
  void SetControlFont(int id, const CFont& font);
  void SetIcon(int icon_resource, BOOL big);
  BOOL IsIconic() const;

 private:
  friend class CDataExchange;
  friend class kit::DialogWindow;
  void create_window();
  void destroy_window();
  const DialogTemplate& template_;
  CWnd* parent_;
  kit::DialogWindow* window_ = nullptr;  // while the window exists; UI thread only
  int result_ = IDCANCEL;
};

// A paint context on a window, valid only inside that window's OnPaint.
class CPaintDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  // Draws the icon (a resource id) at its system size with its top-left corner at (x, y).
  void DrawIcon(int x, int y, int icon);

 private:
  void* painter_;
};

// SM_CXICON, SM_CYICON: the size of a window icon in pixels; 0 for anything else.
int GetSystemMetrics(int index);

// Binds a member control to the template's control id (subclassing it).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
