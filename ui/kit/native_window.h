// Kit-internal: what the kit keeps for each native window, and the services the kit's own sources
// share. Qt types are only named here, never included: every user of them is a kit source.
#pragma once

#include <string>

#include "ui/kit/dialog.h"
#include "ui/kit/types.h"

class QWidget;
class QIcon;
class QPixmap;

namespace kit {

class NativeWindow {
 public:
  QWidget* widget = nullptr;
  CDialog* dialog = nullptr;  // the dialog the window belongs to (or is)
  int id = -1;
  // Progress bar state (the native bar only shows the position); the range is fixed.
  static constexpr int kBarLower = 0, kBarUpper = 100;
  int position = 0, step = 10;
  // Drop-down: text typed into the edit field since the last choice; there is no current
  // selection then, as with the native control.
  bool edited = false;
  // List control extended style.
  DWORD extended_style = 0;
  bool is_link = false;  // a static text bound to a hyperlink member
};

// Resources: icon id -> all its sizes; bitmap by its resource name. Empty when absent.
QIcon icon_resource(int id);
QPixmap bitmap_resource(const std::string& name);

// The main window's widget while it exists, else null.
QWidget* main_window_widget();
// The application's title: the executable's file name without its extension.
std::string application_title();

// A modal box with one OK button; Enter, Esc and the close box close it too. On the UI thread.
// Its icon is the one type names, else the warning icon when warning_by_default. Returns IDOK, or
// 0 without showing anything once the main dialog is closing.
int show_message_box(QWidget* owner, const std::string& text, const std::string& title, UINT type,
                     bool warning_by_default);

// Modal windows the kit runs, innermost last; closing ends them all. UI thread only.
void push_modal(QWidget* modal);
void pop_modal(QWidget* modal);
void end_all_modals();

// Sets up the window system on the calling thread once a QApplication exists: style, skin.
void init_window_system();
// The skin's style sheet, applied to the application (UI thread).
void apply_style_sheet(const std::string& style_sheet);

// The main dialog (the parentless dialog whose window exists), or null.
CDialog* main_dialog();
// The main window as drawn now, with the modal window over it (framed) when one is up; empty
// without a main window. UI thread.
QPixmap grab_main_window();

// Creates the widget of one template control inside parent, placed and shown as the template says
// (geometry in pixels already converted), and wires its clicks to the dialog's OnCommand.
QWidget* create_control(const DialogControlTemplate& control, NativeWindow* native,
                        QWidget* parent);

}  // namespace kit
