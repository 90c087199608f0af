// The Error dialog: its texts, and how it is closed when a worker runs it over the main dialog;
// then the whole no-router round with real discovery in a network of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <thread>

#include "tests/ui/ui_test_support.h"
#include "ui/brisvanedlg.h"
#include "ui/error_dlg.h"
#include "ui/state_flags.h"

namespace {

using gw_ui_test::CloseWith;
using gw_ui_test::Discovery;
using gw_ui_test::Modal;

const char kErrorText[] =
    "Failed to find your router. Please try to login your router, then enable UPnP or NAT-PMP "
    "option and try again.\n"
    "If the UPnP or NAT-PMP option is enabled and you still see the problem, please try to "
    "disable the firewall of your computer and try again. \n"
    "If you still see the problem, that means our tool can not detect your router due to some "
    "network configuration reason. \n"
    "Pls click OK button to rescan your router again";

struct Showing {
  Modal modal;
  bool modal_over_main = false;
  QSize size;
  INT_PTR result = -9;
};

// A worker runs the Error dialog as discovery does; the handler looks at it and closes it.
Showing show_error_from_worker(CloseWith how) {
  Showing s;
  gw_ui_test::on_modal([&](const Modal& m) {
    s.modal = m;
    s.size = m.widget->size();
    s.modal_over_main = m.widget->parentWidget() == gw_ui_test::main_window() &&
                        m.widget->isModal() && QApplication::activeModalWidget() == m.widget;
    return how;
  });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Error dlg(g_main_dlg);
    s.result = dlg.DoModal();
    done = true;
  });
  const bool ended =
      gw_ui_test::wait_until([&] { return done.load(); }, gw_ui_test::kEventDeadlineMs);
  if (ended) {
    worker.join();
  } else {
    worker.detach();
  }
  gw_ui_test::on_modal(nullptr);
  EXPECT_TRUE(ended);
  return s;
}

TEST(ErrorDialog, ShowsItsTextsOverTheMainDialogAndEndsHoweverClosed) {
  ASSERT_NE(gw_ui_test::open_main_dialog(Discovery::Recorded), nullptr);
  const struct {
    CloseWith how;
    INT_PTR result;
  } cases[] = {{CloseWith::Ok, IDOK},
               {CloseWith::Enter, IDOK},
               {CloseWith::Escape, IDCANCEL},
               {CloseWith::CloseBox, IDCANCEL}};
  for (const auto& c : cases) {
    const Showing s = show_error_from_worker(c.how);
    EXPECT_EQ(s.result, c.result) << static_cast<int>(c.how);
    EXPECT_EQ(s.modal.title, "Error");
    EXPECT_EQ(s.modal.text, kErrorText);
    EXPECT_TRUE(s.modal_over_main);
    EXPECT_EQ(s.size, QSize(408, 304));
  }
  EXPECT_TRUE(g_main_dlg->IsWindowVisible());
  EXPECT_FALSE(kit_is_closing());
}

// No router in an empty network: the Error dialog comes up with the scan bar resting at 0 and the
// router controls hidden; once it is closed, the bar moves and a new search runs.
TEST(NoRouter, ErrorDialogThenANewSearch) {
  if (!gw_ui_test::isolate_network()) GTEST_SKIP() << "needs root for a network of its own";
  CBrisvaneDlg* dlg = gw_ui_test::open_main_dialog(Discovery::Real);
  ASSERT_NE(dlg, nullptr);
  int errors = 0, first_look_tick = -1;
  bool bar_rested = false, controls_hidden = false;
  std::string picture;
  gw_ui_test::on_modal([&](const Modal& m) {
    if (m.title != "Error") return CloseWith::Leave;
    if (errors == 0) {
      // The timer rests the bar at its next tick after the search ended; two ticks leave no doubt.
      if (first_look_tick < 0) first_look_tick = gw_ui_test::timer_ticks();
      if (dlg->m_progressScan.GetPos() != 0 && gw_ui_test::timer_ticks() < first_look_tick + 2) {
        return CloseWith::Leave;
      }
      bar_rested = g_scan_finished && dlg->m_progressScan.IsWindowVisible() &&
                   dlg->m_progressScan.GetPos() == 0;
      controls_hidden = !dlg->m_comboRouter.IsWindowVisible() &&
                        !dlg->m_btnInfo.IsWindowVisible() &&
                        !dlg->m_btnRefreshRouters.IsWindowVisible();
      picture = gw_ui_test::save_main_window_png("main-dialog-no-router");
    }
    ++errors;
    if (errors == 1) return CloseWith::Ok;
    // The end: closing the main dialog ends the Error dialog too, and no search follows.
    dlg->EndDialog(IDCANCEL);
    return CloseWith::Leave;
  });
  // A search that nobody answers runs its full waits: generous for the sanitizer build.
  ASSERT_TRUE(gw_ui_test::wait_until([&] { return errors >= 1; }, 2 * gw_ui_test::kEventDeadlineMs));
  EXPECT_TRUE(bar_rested);
  EXPECT_TRUE(controls_hidden);
  EXPECT_FALSE(picture.empty());
  // The next search: the flag is cleared, the bar moves, and it ends in the Error dialog again.
  const int rest = dlg->m_progressScan.GetPos();
  EXPECT_TRUE(gw_ui_test::wait_until(
      [&] { return errors >= 2 || dlg->m_progressScan.GetPos() != rest; },
      gw_ui_test::kEventDeadlineMs));
  ASSERT_TRUE(gw_ui_test::wait_until([&] { return errors >= 2; }, 2 * gw_ui_test::kEventDeadlineMs));
  // The search thread clears the flag on its way out and starts no successor.
  EXPECT_TRUE(
      gw_ui_test::wait_until([&] { return !g_scan_finished && !gw_ui_test::modal_up(); },
                             gw_ui_test::kEventDeadlineMs));
  EXPECT_TRUE(kit_is_closing());
  gw_ui_test::on_modal(nullptr);
}

}  // namespace
