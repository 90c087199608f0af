// Support for tests that drive the real windows on Qt's offscreen platform (gw_ui_test_support).
//
// A test process makes its QApplication with init_app(), opens the main dialog with
// open_main_dialog() and then lets the UI thread run with wait_until()/pump_events(). The main
// dialog is created non-modally (OnInitDialog runs, the 10 ms timer runs) and lives until the
// process ends; CTest runs every case in a process of its own.
//
// Discovery: the dialog starts discovery_thread from OnInitDialog. With Discovery::Recorded no
// thread the program starts (AfxBeginThread) runs: the routines are recorded (started_threads()).
// With Discovery::Real they run: only allowed once the process is in a network of its own,
// isolate_network() (an empty namespace, needs root) or, in a lab test, after it has entered the
// lab's home namespace and said so with declare_lab_network().
//
// Modal windows (message boxes, the Error dialog) run their own event loop on the UI thread; a
// test cannot return from wait_until while one is up. Answer them with on_modal(): the handler
// runs inside the modal's loop every 20 ms while it is up and says how to close it (or to leave
// it up for now). Every modal seen is kept, in order, in modals_seen().
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/brisvanedlg.h"
#include "ui/kit/framework.h"

class QWidget;

namespace gw_ui_test {

// How long a wait for an event may take before the test calls the event lost: generous enough for
// a sanitizer build on a loaded two-core machine, so that it fires only when something is broken.
constexpr int kEventDeadlineMs = 60000;

// Moves this process into a new network namespace holding only its loopback (brought up, with a
// default route over it so searches have somewhere to go; nothing leaves the namespace). Call
// before init_app and before any thread starts. False when not root (skip the test then).
bool isolate_network();
// For lab tests: the calling process already runs inside a lab namespace.
void declare_lab_network();

// The process's QApplication (offscreen unless QT_QPA_PLATFORM says otherwise); made once.
void init_app();

enum class Discovery { Recorded, Real };
// Sets g_main_dlg and the application's main window to a new CBrisvaneDlg and opens it
// non-modally. nullptr when Real is asked in a network that is not isolated or a lab. Once per
// process: a second call returns the same dialog.
CBrisvaneDlg* open_main_dialog(Discovery discovery);
// The routines AfxBeginThread was asked to start while recording, in order.
std::vector<AFX_THREADPROC> started_threads();

// Lets the UI thread run until pred() holds (true) or timeout_ms have passed (false).
bool wait_until(const std::function<bool()>& pred, int timeout_ms);
void pump_events(int ms);
// The main dialog's timer ticks since it opened, counted after each tick's procedure has run.
int timer_ticks();
// Lets the UI thread run until the main dialog's timer has ticked n more times: what the progress
// timer does at its next ticks has then been done. False when it did not tick within timeout_ms.
bool wait_for_ticks(int n, int timeout_ms = kEventDeadlineMs);
// Runs fn on the UI thread after ms, inside whatever event loop runs then.
void after_ms(int ms, std::function<void()> fn);

struct Modal {
  std::string title;
  std::string text;  // a message box's text, or a dialog's static texts joined by "\n"
  bool message_box = false;
  bool warning_icon = false;
  QWidget* widget = nullptr;
};
enum class CloseWith { Leave, Ok, Enter, Escape, CloseBox };

// The innermost modal window other than the main dialog, if one is up.
bool modal_up();
Modal current_modal();
// Closes the innermost modal as the user would: its OK button, the Enter or Esc key, or the close
// box. False when none is up.
bool close_modal(CloseWith how);
// Answers modals as they come (see above); nullptr leaves them up.
void on_modal(std::function<CloseWith(const Modal&)> handler);
std::vector<Modal> modals_seen();

enum class Key { Enter, Escape };
void press(const CWnd& window, Key key);
void click(const CWnd& window);            // a left click in the middle of the control
void click_close_box(const CWnd& window);  // the window manager's close request
// The user picks entry index from the drop-down's list; the kit reports it as a selection change.
void choose(const CComboBox& combo, int index);

// The native widget of a window or control (kit internals, for assertions).
QWidget* widget_of(const CWnd& window);
QWidget* main_window();

// Pictures: a window as drawn now, to a PNG file. save_main_window_png writes
// <build folder>/screenshots/<name>.png (the modal window over it included) and returns that
// path, or "" on failure.
bool save_png(const CWnd& window, const std::string& path);
std::string save_main_window_png(const std::string& name);

}  // namespace gw_ui_test
