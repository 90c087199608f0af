// Framework services: the application object, message boxes, threads, the program folder, the
// skin and the shell. Everything here may be called from any thread unless it says otherwise.
#pragma once

#include <string>

#include "ui/kit/types.h"

class CWnd;

class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  // Called once on the UI thread by kit_main; the process ends when it returns.
  virtual BOOL InitInstance();
  // The icon resource's handle (its id), or 0 when the program has no such icon.
  int LoadIcon(int resource_id) const;
  CWnd* m_pMainWnd = nullptr;
};

CWinApp* AfxGetApp();

// The program's entry: starts the window system on the calling (main) thread (using a QApplication
// that exists already, or making one) and runs the one application object's InitInstance. Then it
// ends the process with status 0 without returning: see kit_main's definition for why.
int kit_main(int argc, char** argv);

// Ends the process at once with status 0, its output flushed, while every object the workers may
// still reach is alive: for the end of the main dialog's modal run.
[[noreturn]] void kit_end_process();

// Start-up services: the kit's controls need no registration and no container support, so these
// do nothing. AfxSocketInit starts the socket layer at version 1.1: FALSE when that fails.
void InitCommonControls();
void AfxEnableControlContainer();
BOOL AfxSocketInit();

// A modal box owned by the main window, titled with the application's title (the executable's
// name); from a worker the UI thread shows it while the worker waits. Returns IDOK once closed;
// once the main dialog is closing it shows nothing and returns 0 (also to a worker whose box
// had not been shown yet).
int AfxMessageBox(const char* text, UINT type = MB_OK);

// Starts routine(param) at once on a new detached thread; nobody waits for it.
using AFX_THREADPROC = UINT (*)(void* param);
void AfxBeginThread(AFX_THREADPROC routine, void* param);

// The running executable's folder, ending with "/".
std::string kit_executable_folder();

// Opens a web page in the desktop's browser; the result is not reported.
void kit_shell_open(const char* url);

// True once the main dialog has begun to close: workers' control calls return at once, and
// AfxBeginThread starts nothing more.
bool kit_is_closing();

// True while a modal window (a dialog run modally, a message box) is shown. UI thread only.
bool kit_modal_is_up();

// For runs without a display: when the environment names a file in GW_SCREENSHOT, the main
// window is saved there as PNG as soon as ready() holds (or after a minute) and the event loop
// has taken one pass, its path is printed, and the main window is closed. Set before kit_main.
void kit_set_screenshot_ready(bool (*ready)());

// Test seam: forgets a previous closing, so one test process can open another main dialog.
void kit_reset_closing_for_tests();

// Test seam: while set, AfxBeginThread hands the routine and its argument to starter instead of
// starting a thread (a dialog test records what a handler would start). nullptr restores threads.
void kit_set_thread_starter_for_tests(void (*starter)(AFX_THREADPROC routine, void* param));

// The skin manager: loads the skin file (our own style sheet); missing or unreadable leaves the
// windows unskinned, silently.
class CXTPSkinManager {
 public:
  // What the skin covers: window frames, scroll bars, system colours; all three by default.
  static constexpr UINT xtpSkinApplyFrame = 1;
  static constexpr UINT xtpSkinApplyScrollBars = 2;
  static constexpr UINT xtpSkinApplyColors = 4;
  UINT GetApplyOptions() const { return apply_options_; }
  void SetApplyOptions(UINT options) { apply_options_ = options; }
  BOOL LoadSkin(const char* path, const char* scheme);
  const std::string& style_sheet() const { return style_sheet_; }

 private:
  UINT apply_options_ = xtpSkinApplyFrame | xtpSkinApplyScrollBars | xtpSkinApplyColors;
  std::string style_sheet_;
};
CXTPSkinManager* XTPSkinManager();
