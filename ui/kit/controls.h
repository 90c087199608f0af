// The controls of a dialog, with the operations the program calls on them. Each control is bound to
// a native widget by its dialog (DDX_Control). Every operation may be called from any thread: off
// the UI thread it is carried out by the UI thread while the caller waits; once the main dialog is
// closing, calls from other threads return at once with the "nothing" result (0, -1, empty text).
#pragma once

#include <string>

#include "ui/kit/types.h"

namespace kit {
class NativeWindow;  // the kit's own handle on a native widget
}

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // SW_HIDE or SW_SHOWNORMAL; returns whether the window was visible before.
  BOOL ShowWindow(int show_command);
  BOOL IsWindowVisible() const;
  // The client area: left and top 0, right and bottom the width and height in pixels.
  void GetClientRect(CRect* rect) const;

  kit::NativeWindow* native() const { return native_; }
  void attach_native(kit::NativeWindow* native) { native_ = native; }

 protected:
  kit::NativeWindow* native_ = nullptr;
};

class CStatic : public CWnd {};

class CButton : public CWnd {};

// Range 0 to 100; StepIt past the upper end starts over from the lower end.
class CProgressCtrl : public CWnd {
 public:
  int SetPos(int position);  // returns the previous position
  int GetPos() const;
  int SetStep(int step);  // returns the previous step
  int StepIt();           // returns the previous position
};

// Drop-down with an edit field; never sorted: AddString appends.
class CComboBox : public CWnd {
 public:
  int AddString(const char* text);  // index of the new entry, or CB_ERR
  int SetCurSel(int index);         // index selected, or CB_ERR (-1 clears the selection)
  int GetCurSel() const;            // selected index, or CB_ERR when none
  void ResetContent();
  int GetCount() const;
  std::string GetLBText(int index) const;
};

// Report-view list with several rows selectable at once.
class CListCtrl : public CWnd {
 public:
  int InsertColumn(int column, const char* heading, int format = LVCFMT_LEFT, int width = -1);
  int GetColumnWidth(int column) const;
  std::string GetColumnHeading(int column) const;
  int GetItemCount() const;
  int InsertItem(int row, const char* text);  // index of the new row, or -1
  BOOL SetItem(int row, int column, const char* text);
  std::string GetItemText(int row, int column) const;
  // The selected rows top to bottom: POSITION 0 means no (further) selected row.
  POSITION GetFirstSelectedItemPosition() const;
  int GetNextSelectedItem(POSITION& position) const;
  UINT GetSelectedCount() const;
  BOOL SetItemState(int row, UINT state, UINT mask);
  UINT GetItemState(int row, UINT mask) const;
  BOOL DeleteItem(int row);  // later rows move up and keep their selection
  BOOL DeleteAllItems();
  DWORD GetExtendedStyle() const;
  DWORD SetExtendedStyle(DWORD style);  // returns the previous style
};

// The skinned kit's list: adds the read-modify-write of the extended style.
class CXTListCtrl : public CListCtrl {
 public:
  // Removes then adds bits; writes the style back only when it changed.
  void ModifyExtendedStyle(DWORD remove, DWORD add);
};

// A static text that acts as a link. It is never given an address, so it opens nothing itself:
// a click reaches the dialog's OnCommand as a click of its id.
class CXTHyperLink : public CStatic {
 public:
  void EnableShellOpen(BOOL enable);  // nothing to open: a click reaches the dialog either way
  void SetUnderline(BOOL underline);
  void SetColors(COLORREF link, COLORREF visited, COLORREF hover);
};

// A logical font; applied to a control with SetControlFont of its dialog.
class CFont {
 public:
  BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BOOL italic,
                  BOOL underline, BOOL strike_out, int char_set, int out_precision,
                  int clip_precision, int quality, int pitch_and_family, const char* face_name);
  int height = 0;  // negative: character height in pixels
  int weight = 0;
  std::string face_name;
  bool created = false;
};
