// The main dialog on the offscreen platform: its start-up state, how it closes, the progress
// timer and the routers Refresh button. Where the process can have a network of its own (root),
// discovery runs for real inside it and finds nothing; otherwise the threads are only recorded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTableWidget>

#include "router/discovery_thread.h"
#include "tests/ui/ui_test_support.h"
#include "ui/brisvanedlg.h"
#include "ui/kit/native_window.h"
#include "ui/state_flags.h"

namespace {

using gw_ui_test::CloseWith;
using gw_ui_test::Discovery;
using gw_ui_test::Modal;

// EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
// return void. Callers therefore assert on the null result again.
CBrisvaneDlg* open_dialog(Discovery discovery) {
  CBrisvaneDlg* dlg = gw_ui_test::open_main_dialog(discovery);
  EXPECT_NE(dlg, nullptr);
  return dlg;
}

// Real discovery in a network of its own when the process may make one.
CBrisvaneDlg* open_dialog_isolated_if_possible() {
  // Uses real discovery only when isolate_network() gives the process its own network. Otherwise
  // thread starts are only recorded, and no search runs.
  return open_dialog(gw_ui_test::isolate_network() ? Discovery::Real : Discovery::Recorded);
}

// Returns the first label of the main window whose text matches exactly, or null if no label does.
QLabel* label_with_text(const char* text) {
  for (QLabel* label : gw_ui_test::main_window()->findChildren<QLabel*>()) {
    if (label->text() == text) return label;
  }
  return nullptr;
}

bool visible(CBrisvaneDlg* dlg, int id) {
  // IsWindowVisible returns a BOOL, so comparing it with FALSE turns it into a bool for EXPECT_EQ.
  return dlg->GetDlgItem(id)->IsWindowVisible() != FALSE;
}

TEST(MainDialog, StartsWithOnlyTheSearchControlsVisible) {
  CBrisvaneDlg* dlg = open_dialog_isolated_if_possible();
  ASSERT_NE(dlg, nullptr);
  // Only the search controls and the port list show at start. The router combo, the info and
  // refresh buttons and the port progress bar wait for a finished search.
  const struct {
    int id;
    bool shown;
  } controls[] = {
      {IDCANCEL, true},
      {IDC_ROUTER_LABEL, true},
      {IDC_PROGRESS_SCAN, true},
      {IDC_ROUTER_NAME, false},
      {IDC_PORT_LIST, true},
      {IDC_BTN_DELETE, true},
      {IDC_SERVICE_LINK, false},
      {IDC_ROUTER_COMBO, false},
      {IDC_BTN_INFO, false},
      {IDC_BTN_REFRESH_ROUTERS, false},
      {IDC_PROGRESS_PORTS, false},
      {IDC_BTN_REFRESH_PORTS, false},
  };
  for (const auto& c : controls) EXPECT_EQ(visible(dlg, c.id), c.shown) << "control " << c.id;

  QLabel* banner = nullptr;
  for (QLabel* label : gw_ui_test::main_window()->findChildren<QLabel*>()) {
    // Takes the last label that carries a pixmap as the banner. Equal geometry and pixmap sizes
    // show the image is drawn unscaled.
    if (!label->pixmap().isNull()) banner = label;
  }
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->geometry(), QRect(38, 13, 456, 127));
  EXPECT_EQ(banner->pixmap().size(), QSize(456, 127));
  QLabel* ports = label_with_text("Ports in router: ");
  ASSERT_NE(ports, nullptr);
  EXPECT_TRUE(ports->isVisible());

  // The scan bar starts at position 1, and no router has been listed yet.
  EXPECT_EQ(dlg->m_progressScan.GetPos(), 1);
  EXPECT_EQ(dlg->m_comboRouter.GetCount(), 0);
  const std::string picture = gw_ui_test::save_main_window_png("main-dialog-start");
  EXPECT_FALSE(picture.empty());
}

TEST(MainDialog, PortListHasFourLeftAlignedColumnsGridLinesAndWholeRowSelection) {
  CBrisvaneDlg* dlg = open_dialog_isolated_if_possible();
  ASSERT_NE(dlg, nullptr);
  const struct {
    const char* heading;
    int width;
  } columns[] = {{"Name", 110}, {"Port", 80}, {"Protocol", 80}, {"Internal IP", 120}};
  // The Qt table behind the list control, used to check the Qt side of the list's styles.
  auto* table = qobject_cast<QTableWidget*>(gw_ui_test::widget_of(dlg->m_listPorts));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->columnCount(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dlg->m_listPorts.GetColumnHeading(i), columns[i].heading);
    EXPECT_EQ(dlg->m_listPorts.GetColumnWidth(i), columns[i].width);
    EXPECT_TRUE(table->horizontalHeaderItem(i)->textAlignment() & Qt::AlignLeft);
  }
  EXPECT_EQ(dlg->m_listPorts.GetItemCount(), 0);
  // The two list-view extended styles correspond to the Qt checks below: a visible grid and
  // whole-row selection.
  EXPECT_EQ(dlg->m_listPorts.GetExtendedStyle(), LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  EXPECT_TRUE(table->showGrid());
  EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST(MainDialog, WindowFrameFontsTabOrderAndIcon) {
  CBrisvaneDlg* dlg = open_dialog(Discovery::Recorded);
  ASSERT_NE(dlg, nullptr);
  QWidget* window = gw_ui_test::main_window();
  EXPECT_EQ(window->windowTitle(), "Gatewise Lite");
  EXPECT_EQ(window->size(), QSize(518, 439));
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(window->windowIcon().isNull());
  EXPECT_EQ(dlg->m_hIcon, IDR_MAINFRAME);

  const QFont router_font = gw_ui_test::widget_of(*dlg->GetDlgItem(IDC_ROUTER_LABEL))->font();
  EXPECT_EQ(router_font.pixelSize(), 15);
  EXPECT_EQ(router_font.weight(), QFont::Black);
  EXPECT_EQ(router_font.families().value(0), "Arial");

  // Tab order: the template's order of its tab stops; the focus starts on the first.
  std::vector<int> order;
  QWidget* first = gw_ui_test::widget_of(*dlg->GetDlgItem(IDCANCEL));
  QWidget* w = first;
  const int ids[] = {IDCANCEL,     IDC_PORT_LIST,           IDC_BTN_DELETE,       IDC_ROUTER_COMBO,
                     IDC_BTN_INFO, IDC_BTN_REFRESH_ROUTERS, IDC_BTN_REFRESH_PORTS};
  do {
    for (int id : ids) {
      if (gw_ui_test::widget_of(*dlg->GetDlgItem(id)) == w) order.push_back(id);
    }
    w = w->nextInFocusChain();
  } while (w != first && order.size() < 20);
  EXPECT_EQ(order, std::vector<int>(std::begin(ids), std::end(ids)));
  EXPECT_EQ(window->focusWidget(), first);
}

enum class CloseBy { EscapeKey, CloseBox, CloseButton };

class MainDialogCloses : public ::testing::TestWithParam<CloseBy> {};

TEST_P(MainDialogCloses, ButEnterDoesNothing) {
  CBrisvaneDlg* dlg = open_dialog_isolated_if_possible();
  ASSERT_NE(dlg, nullptr);
  // Enter on the focused Close button and Enter on the list must leave the window open and closing
  // not started, even after two timer ticks.
  gw_ui_test::press(*dlg, gw_ui_test::Key::Enter);  // on the focused Close button
  gw_ui_test::press(dlg->m_listPorts, gw_ui_test::Key::Enter);
  ASSERT_TRUE(gw_ui_test::wait_for_ticks(2));
  EXPECT_TRUE(dlg->IsWindowVisible());
  EXPECT_FALSE(kit_is_closing());

  // Each parameter closes the dialog a different way. All three must start closing and hide the
  // window.
  switch (GetParam()) {
    case CloseBy::EscapeKey:
      gw_ui_test::press(dlg->m_listPorts, gw_ui_test::Key::Escape);
      break;
    case CloseBy::CloseBox:
      gw_ui_test::click_close_box(*dlg);
      break;
    case CloseBy::CloseButton:
      gw_ui_test::click(*dlg->GetDlgItem(IDCANCEL));
      break;
  }
  EXPECT_TRUE(kit_is_closing());
  EXPECT_FALSE(dlg->IsWindowVisible());
}

INSTANTIATE_TEST_SUITE_P(Each, MainDialogCloses,
                         ::testing::Values(CloseBy::EscapeKey, CloseBy::CloseBox,
                                           CloseBy::CloseButton),
                         [](const ::testing::TestParamInfo<CloseBy>& info) {
                           switch (info.param) {
                             case CloseBy::EscapeKey:
                               return "EscapeKey";
                             case CloseBy::CloseBox:
                               return "CloseBox";
                             case CloseBy::CloseButton:
                               return "CloseButton";
                           }
                           return "Unknown";
                         });

TEST(ProgressTimer, MovesTheBarsAsTheFlagsSay) {
  CBrisvaneDlg* dlg = open_dialog(Discovery::Recorded);
  ASSERT_NE(dlg, nullptr);
  CProgressCtrl& scan = dlg->m_progressScan;
  CProgressCtrl& ports = dlg->m_progressPorts;

  // Searching: the scan bar moves, the port bar stays hidden at 0.
  const int start = scan.GetPos();
  // While the search runs, the timer advances the scan bar by more than 3 within the deadline.
  EXPECT_TRUE(
      gw_ui_test::wait_until([&] { return scan.GetPos() > start + 3; }, gw_ui_test::kEventDeadlineMs));
  EXPECT_FALSE(ports.IsWindowVisible());

  // The search ended without routers: the bar rests at 0.
  g_scan_finished = true;
  EXPECT_TRUE(
      gw_ui_test::wait_until([&] { return scan.GetPos() == 0; }, gw_ui_test::kEventDeadlineMs));
  ASSERT_TRUE(gw_ui_test::wait_for_ticks(3));
  EXPECT_EQ(scan.GetPos(), 0);

  // Routers ready: the timer leaves the scan bar alone.
  g_routers_ready = true;
  ASSERT_TRUE(gw_ui_test::wait_for_ticks(1));
  // After routers are ready, the timer no longer writes the scan bar, so the value 42 set by hand
  // survives 3 ticks.
  scan.SetPos(42);
  ASSERT_TRUE(gw_ui_test::wait_for_ticks(3));
  EXPECT_EQ(scan.GetPos(), 42);

  // A port operation: the port bar shows and moves, the ports Refresh button is kept hidden.
  dlg->m_btnRefreshPorts.ShowWindow(SW_SHOWNORMAL);
  g_port_op_busy = true;
  EXPECT_TRUE(gw_ui_test::wait_until([&] { return ports.IsWindowVisible() && ports.GetPos() > 4; },
                                     gw_ui_test::kEventDeadlineMs));
  EXPECT_FALSE(dlg->m_btnRefreshPorts.IsWindowVisible());
  g_port_op_busy = false;
  EXPECT_TRUE(gw_ui_test::wait_until(
      [&] { return !ports.IsWindowVisible() && ports.GetPos() == 0; }, gw_ui_test::kEventDeadlineMs));
  EXPECT_FALSE(dlg->m_btnRefreshPorts.IsWindowVisible());  // only a worker's end shows it
}

// One tick, run here between the timer's own ticks: the scan bar steps by 1, the port bar by 2.
TEST(ProgressTimer, OneTickStepsTheScanBarByOneAndThePortBarByTwo) {
  CBrisvaneDlg* dlg = open_dialog(Discovery::Recorded);
  ASSERT_NE(dlg, nullptr);
  // With routers not ready, the search not finished and a port operation busy, both bars step on
  // this tick: 40 becomes 41 for the scan bar and 42 for the port bar.
  g_routers_ready = false;
  g_scan_finished = false;
  g_port_op_busy = true;
  dlg->m_progressScan.SetPos(40);
  dlg->m_progressPorts.SetPos(40);
  // A direct call with null and zero arguments runs the same tick body the timer runs.
  progress_timer_proc(nullptr, 0, 0, 0);
  EXPECT_EQ(dlg->m_progressScan.GetPos(), 41);
  EXPECT_EQ(dlg->m_progressPorts.GetPos(), 42);
  // Cleared so the busy flag does not leak into later tests.
  g_port_op_busy = false;
}

// Idle with two routers and a listed mapping, as a successful search leaves the window.
void make_idle(CBrisvaneDlg* dlg) {
  dlg->m_comboRouter.AddString("Router One");
  dlg->m_comboRouter.AddString("AirPort Station");
  dlg->m_comboRouter.SetCurSel(0);
  dlg->m_listPorts.InsertItem(0, "web");
  dlg->m_progressScan.ShowWindow(SW_HIDE);
  for (CWnd* w : {static_cast<CWnd*>(&dlg->m_comboRouter), static_cast<CWnd*>(&dlg->m_btnInfo),
                  static_cast<CWnd*>(&dlg->m_btnRefreshRouters),
                  static_cast<CWnd*>(&dlg->m_btnRefreshPorts)}) {
    w->ShowWindow(SW_SHOWNORMAL);
  }
  // All three flags together mark the idle state that the Refresh tests start from.
  g_routers_ready = true;
  g_scan_finished = true;
  g_port_op_busy = false;
}

TEST(RoutersRefresh, DoesNothingWhileAPortOperationRunsOrASearchIsOn) {
  CBrisvaneDlg* dlg = open_dialog(Discovery::Recorded);
  ASSERT_NE(dlg, nullptr);
  make_idle(dlg);
  // Neither click may start a discovery thread or clear the listed router or mapping. The first
  // click comes during a port operation, the second while a search is on.
  const size_t threads = gw_ui_test::started_threads().size();
  g_port_op_busy = true;
  gw_ui_test::click(dlg->m_btnRefreshRouters);
  g_port_op_busy = false;
  g_scan_finished = false;
  gw_ui_test::click(dlg->m_btnRefreshRouters);
  EXPECT_EQ(gw_ui_test::started_threads().size(), threads);
  EXPECT_EQ(dlg->m_comboRouter.GetCount(), 2);
  EXPECT_EQ(dlg->m_listPorts.GetItemCount(), 1);
}

TEST(RoutersRefresh, InIdleEmptiesTheWindowAndSearchesAgain) {
  CBrisvaneDlg* dlg = open_dialog(Discovery::Recorded);
  ASSERT_NE(dlg, nullptr);
  // Opening the dialog must have started exactly one discovery thread.
  ASSERT_EQ(gw_ui_test::started_threads(), std::vector<AFX_THREADPROC>{discovery_thread});
  make_idle(dlg);
  // In idle, Refresh empties the list and combo, clears all three flags, shows the scan bar, hides
  // the four idle controls, and starts a second discovery thread.
  gw_ui_test::click(dlg->m_btnRefreshRouters);
  EXPECT_EQ(dlg->m_listPorts.GetItemCount(), 0);
  EXPECT_EQ(dlg->m_comboRouter.GetCount(), 0);
  EXPECT_FALSE(g_routers_ready);
  EXPECT_FALSE(g_port_op_busy);
  EXPECT_FALSE(g_scan_finished);
  EXPECT_TRUE(dlg->m_progressScan.IsWindowVisible());
  for (int id : {IDC_ROUTER_COMBO, IDC_BTN_INFO, IDC_BTN_REFRESH_ROUTERS, IDC_BTN_REFRESH_PORTS}) {
    EXPECT_FALSE(visible(dlg, id)) << id;
  }
  EXPECT_EQ(gw_ui_test::started_threads(),
            (std::vector<AFX_THREADPROC>{discovery_thread, discovery_thread}));
  // And the scan bar moves again.
  const int start = dlg->m_progressScan.GetPos();
  EXPECT_TRUE(gw_ui_test::wait_until([&] { return dlg->m_progressScan.GetPos() != start; },
                                     gw_ui_test::kEventDeadlineMs));
}

TEST(MainDialog, MinimisedWindowPaintsItsIconInTheMiddle) {
  CBrisvaneDlg* dlg = open_dialog(Discovery::Recorded);
  ASSERT_NE(dlg, nullptr);
  QWidget* window = gw_ui_test::main_window();
  // The dialog's own painting, without its controls over it.
  auto paint_window = [window] {
    QImage image(window->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    window->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
  };
  // Top-left of a 32×32 icon centred in the window. For a 518×439 window, (518 - 32 + 1) / 2 = 243
  // and (439 - 32 + 1) / 2 = 204.
  const int x = (window->width() - 32 + 1) / 2, y = (window->height() - 32 + 1) / 2;
  const QImage icon = kit::icon_resource(IDR_MAINFRAME).pixmap(32, 32).toImage();
  // The colour at the icon's own middle, which the minimised painting must show at the window
  // centre.
  const QRgb icon_middle = icon.pixel(16, 16);

  const QImage normal = paint_window();
  // Unminimised, the window does not paint the icon, so the centre pixel differs from the icon's
  // middle.
  EXPECT_NE(normal.pixel(x + 16, y + 16), icon_middle);
  window->showMinimized();
  ASSERT_TRUE(dlg->IsIconic());
  const QImage minimised = paint_window();
  EXPECT_EQ(minimised.pixel(x + 16, y + 16), icon_middle);
  EXPECT_EQ(minimised.pixel(x - 3, y + 16), normal.pixel(x - 3, y + 16));  // nothing beside it
}

}  // namespace
