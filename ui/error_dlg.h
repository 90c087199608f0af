// The dialog that says no router was found; however it is closed, the caller searches again.
#pragma once

#include "ui/kit/controls.h"
#include "ui/kit/dialog.h"

constexpr int IDD_ERROR = 135;

class Error : public CDialog {
 public:
  explicit Error(CWnd* parent);
  CXTHyperLink m_link;  // constructed with the dialog, bound to nothing

 protected:
  void DoDataExchange(CDataExchange* dx) override;
};
