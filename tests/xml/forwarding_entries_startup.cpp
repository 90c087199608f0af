// The main dialog's start-up run from the folder this program lies in: opens the dialog (no
// thread is started) and prints what start-up read from config.xml and showed. Copied into a
// private program folder by forwarding_entries_test.
#include <QMessageBox>
#include <cstdio>
#include <string>

#include "tests/ui/ui_test_support.h"
#include "ui/brisvanedlg.h"
#include "ui/forwarding_entries.h"
#include "ui/kit/framework.h"
#include "ui/ssl_locks.h"

int main() {
  gw_ui_test::on_modal([](const gw_ui_test::Modal& m) {
    auto* box = qobject_cast<QMessageBox*>(m.widget);
    printf("modal %s|%s|%s\n", m.title.c_str(), m.text.c_str(),
           box && box->icon() == QMessageBox::Critical ? "error" : "other");
    return gw_ui_test::CloseWith::Ok;
  });
  if (gw_ui_test::open_main_dialog(gw_ui_test::Discovery::Recorded) == nullptr) return 1;
  printf("folder %s\n", kit_executable_folder().c_str());
  for (const ForwardingEntry& e : g_forwarding_entries) {
    printf("entry %s|%s|%.128s|%s\n", e.name, e.port, e.protocol, e.internal_ip);
  }
  printf("ssl_locks %s\n", g_ssl_locks != nullptr ? "made" : "missing");
  fflush(stdout);
  return 0;
}
