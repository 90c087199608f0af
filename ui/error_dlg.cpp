/*
 * Builds the "no router found" dialog from a fixed template of one default OK button and four
 * static texts, with nothing bound to its controls.
 */
#include "ui/error_dlg.h"

namespace {

// Every static text has id -1, so none of them can turn into a link; only OK, the default button,
// takes Enter.
const DialogTemplate kErrorTemplate = {
    IDD_ERROR,
    "Error",
    272,
    187,
    {
        {IDOK, ControlKind::DefaultPushButton, "OK", 114, 150, 50, 14, true, true},
        {-1, ControlKind::StaticText,
         "Failed to find your router. Please try to login your router, then enable UPnP or "
         "NAT-PMP option and try again.",
         18, 17, 235, 24, true, false},
        {-1, ControlKind::StaticText,
         "If the UPnP or NAT-PMP option is enabled and you still see the problem, please try to "
         "disable the firewall of your computer and try again. ",
         18, 48, 237, 25, true, false},
        {-1, ControlKind::StaticText,
         "If you still see the problem, that means our tool can not detect your router due to "
         "some network configuration reason. ",
         18, 80, 234, 27, true, false},
        {-1, ControlKind::StaticText, "Pls click OK button to rescan your router again", 66, 131,
         149, 8, true, false},
    }};

}  // namespace

Error::Error(CWnd* parent) : CDialog(kErrorTemplate, parent) {}

// m_link is not bound here, so it never reaches a template control.
void Error::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
}
