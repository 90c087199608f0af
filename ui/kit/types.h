// The few window-system types and constants the program's code is written with.
#pragma once

#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using DWORD = uint32_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using COLORREF = uint32_t;  // 0x00BBGGRR

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;

// Message box styles and dialog results.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONERROR = 0x10;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Control notifications that reach a dialog's OnCommand.
constexpr int BN_CLICKED = 0;
constexpr int CBN_SELCHANGE = 1;

// List control.
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr int LVCFMT_LEFT = 0;
constexpr DWORD LVS_EX_GRIDLINES = 0x01;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;

// Iterator over the selected rows of a list control: 0 means none left.
using POSITION = intptr_t;

// Combo box: no selection, or an operation refused.
constexpr int CB_ERR = -1;

// Timer message, handed to a timer procedure.
constexpr UINT WM_TIMER = 0x0113;

// Fonts (CFont::CreateFont).
constexpr int FW_HEAVY = 900;
constexpr int ANSI_CHARSET = 0;
constexpr int OUT_DEFAULT_PRECIS = 0;
constexpr int CLIP_DEFAULT_PRECIS = 0;
constexpr int DEFAULT_QUALITY = 0;
constexpr int DEFAULT_PITCH = 0;
constexpr int FF_SWISS = 0x20;

// System metrics: the size of a window icon.
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;

// A rectangle in pixels; right and bottom lie just outside it.
struct CRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};
