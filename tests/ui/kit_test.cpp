// The window kit: the thread rule (calls from workers run on the UI thread, modal boxes do not
// stop the UI thread, closing releases every worker), the controls' operations and the services.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/app_lock.h"
#include "tests/ui/ui_test_support.h"
#include "ui/kit/controls.h"
#include "ui/kit/dialog.h"
#include "ui/kit/framework.h"
#include "ui/kit/ui_thread.h"

namespace {

using namespace std::chrono_literals;
using gw_ui_test::CloseWith;
using gw_ui_test::Modal;

constexpr int kCombo = 10, kList = 11, kBar = 12;

const DialogTemplate kTestTemplate = {
    500,
    "Kit test",
    200,
    140,
    {
        {kCombo, ControlKind::ComboDropDown, "", 5, 5, 100, 60, true, true},
        {kList, ControlKind::ListReport, "", 5, 25, 150, 60, true, true},
        {kBar, ControlKind::ProgressBar, "", 5, 90, 100, 10, true, false},
        {IDCANCEL, ControlKind::PushButton, "Close", 140, 110, 50, 14, true, true},
    }};

const DialogTemplate kChildTemplate = {
    501,
    "Child",
    120,
    60,
    {
        {IDOK, ControlKind::DefaultPushButton, "OK", 10, 40, 40, 14, true, true},
        {-1, ControlKind::StaticText, "A child dialog.", 10, 10, 100, 8, true, false},
    }};

class TestDialog : public CDialog {
 public:
  explicit TestDialog(const DialogTemplate& t = kTestTemplate, CWnd* parent = nullptr)
      : CDialog(t, parent) {}
  CComboBox combo;
  CListCtrl list;
  CProgressCtrl bar;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kCombo, combo);
    DDX_Control(dx, kList, list);
    DDX_Control(dx, kBar, bar);
  }
};

// Runs fn on a worker thread while the UI thread keeps running; true when it ended in time.
bool run_in_worker(const std::function<void()>& fn,
                   int timeout_ms = gw_ui_test::kEventDeadlineMs) {
  // Shared: a worker left behind on a time-out must not reach a finished frame.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([fn, done] {
    fn();
    *done = true;
  });
  const bool ended = gw_ui_test::wait_until([&] { return done->load(); }, timeout_ms);
  if (ended) {
    worker.join();
  } else {
    worker.detach();  // the test fails; the process ends with it
  }
  return ended;
}

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gw_ui_test::init_app();
    kit_reset_closing_for_tests();
    gw_ui_test::on_modal(nullptr);
    ASSERT_TRUE(dialog_.Create());
  }
  void TearDown() override { dialog_.DestroyWindow(); }
  TestDialog dialog_;
};

TEST_F(KitTest, WorkerCallsRunOnTheUiThreadAndReturnTheirResults) {
  const std::thread::id ui_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  int first = -9, second = -9, selected = -9, row = -9;
  std::string text, cell;
  ASSERT_TRUE(run_in_worker([&] {
    kit::run_on_ui([&] { ran_on = std::this_thread::get_id(); });
    first = dialog_.combo.AddString("Router A");
    second = dialog_.combo.AddString("Router B");
    dialog_.combo.SetCurSel(second);
    selected = dialog_.combo.GetCurSel();
    text = dialog_.combo.GetLBText(1);
    dialog_.list.InsertColumn(0, "Name", LVCFMT_LEFT, 100);
    dialog_.list.InsertColumn(1, "Port", LVCFMT_LEFT, 50);
    row = dialog_.list.InsertItem(dialog_.list.GetItemCount(), "web");
    dialog_.list.SetItem(row, 1, "8080");
    cell = dialog_.list.GetItemText(row, 1);
  }));
  EXPECT_EQ(ran_on, ui_thread);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(text, "Router B");
  EXPECT_EQ(row, 0);
  EXPECT_EQ(cell, "8080");
  auto* combo = qobject_cast<QComboBox*>(gw_ui_test::widget_of(dialog_.combo));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentText(), "Router B");
}

TEST_F(KitTest, DeletedRowsMoveLaterRowsUpWithTheirSelection) {
  CListCtrl& list = dialog_.list;
  list.InsertColumn(0, "Name", LVCFMT_LEFT, 100);
  for (const char* name : {"a", "b", "c", "d"}) list.InsertItem(list.GetItemCount(), name);
  ASSERT_TRUE(run_in_worker([&] {
    list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    list.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
    list.DeleteItem(0);
  }));
  std::vector<std::string> selected;
  POSITION pos = list.GetFirstSelectedItemPosition();
  while (pos != 0) {
    const int row = list.GetNextSelectedItem(pos);
    selected.push_back(list.GetItemText(row, 0));
  }
  EXPECT_EQ(selected, (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(list.GetSelectedCount(), 2u);
  EXPECT_EQ(list.GetItemState(0, LVIS_SELECTED), LVIS_SELECTED);
  EXPECT_EQ(list.GetItemState(1, LVIS_SELECTED), 0u);

  EXPECT_FALSE(list.DeleteItem(3));  // past the end
  EXPECT_FALSE(list.SetItem(0, 5, "x"));
  EXPECT_TRUE(list.DeleteAllItems());
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(list.GetFirstSelectedItemPosition(), 0);
}

TEST_F(KitTest, ListExtendedStyleIsChangedOnlyByWhatIsAddedOrRemoved) {
  CXTListCtrl list;
  list.attach_native(dialog_.list.native());
  auto* table = qobject_cast<QTableWidget*>(gw_ui_test::widget_of(list));
  ASSERT_NE(table, nullptr);
  EXPECT_FALSE(table->showGrid());
  list.ModifyExtendedStyle(0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  EXPECT_EQ(list.GetExtendedStyle(), LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  EXPECT_TRUE(table->showGrid());
  list.ModifyExtendedStyle(LVS_EX_GRIDLINES, 0);
  EXPECT_EQ(list.GetExtendedStyle(), LVS_EX_FULLROWSELECT);
  EXPECT_FALSE(table->showGrid());
  list.attach_native(nullptr);
}

TEST_F(KitTest, ProgressBarStepsAndStartsOverPastTheEnd) {
  struct Case {
    int start, step, previous, after;
  };
  const Case cases[] = {
      {0, 1, 0, 1},     {99, 1, 99, 100}, {100, 1, 100, 1}, {99, 2, 99, 1},
      {100, 2, 100, 2}, {50, 10, 50, 60}, {1, -2, 1, 99},
  };
  for (const Case& c : cases) {
    dialog_.bar.SetPos(c.start);
    dialog_.bar.SetStep(c.step);
    EXPECT_EQ(dialog_.bar.StepIt(), c.previous) << c.start << "+" << c.step;
    EXPECT_EQ(dialog_.bar.GetPos(), c.after) << c.start << "+" << c.step;
  }
  dialog_.bar.SetPos(150);
  EXPECT_EQ(dialog_.bar.GetPos(), 100);
  dialog_.bar.SetPos(-3);
  EXPECT_EQ(dialog_.bar.GetPos(), 0);
}

TEST_F(KitTest, DropDownAppendsUnsortedAndSelectsOnlyWhenAsked) {
  CComboBox& combo = dialog_.combo;
  EXPECT_EQ(combo.AddString("zeta"), 0);
  EXPECT_EQ(combo.AddString("alpha"), 1);
  EXPECT_EQ(combo.GetCurSel(), CB_ERR);  // appending selects nothing
  EXPECT_EQ(combo.GetLBText(0), "zeta");
  EXPECT_EQ(combo.SetCurSel(0), 0);
  EXPECT_EQ(combo.SetCurSel(7), CB_ERR);  // out of range clears the selection
  EXPECT_EQ(combo.GetCurSel(), CB_ERR);
  combo.ResetContent();
  EXPECT_EQ(combo.GetCount(), 0);
}

TEST_F(KitTest, TypingIntoTheDropDownLeavesItWithoutASelectionUntilTheNextChoice) {
  CComboBox& combo = dialog_.combo;
  combo.AddString("Lab Router 1");
  combo.AddString("AirPort Station");
  ASSERT_EQ(combo.SetCurSel(1), 1);
  auto* box = qobject_cast<QComboBox*>(gw_ui_test::widget_of(combo));
  ASSERT_NE(box, nullptr);
  box->lineEdit()->setFocus();
  QTest::keyClicks(box->lineEdit(), "x");
  EXPECT_EQ(combo.GetCurSel(), CB_ERR);
  EXPECT_EQ(combo.SetCurSel(0), 0);  // a choice made again is a selection again
  EXPECT_EQ(combo.GetCurSel(), 0);
  combo.ResetContent();
}

std::atomic<int> g_ticks{0};
void count_tick(void*, UINT, UINT_PTR, DWORD) {
  ++g_ticks;
}

TEST_F(KitTest, WorkerBlockedOnAMessageBoxDoesNotStopTheUiThread) {
  ASSERT_EQ(dialog_.SetTimer(1, 10, count_tick), 1u);
  std::atomic<bool> box_up{false};
  std::atomic<int> added{-9};
  std::thread second([&] {
    // Bounded: the box comes up at once, or run_in_worker below fails long before this gives up.
    const auto give_up = std::chrono::steady_clock::now() + 2 * gw_ui_test::kEventDeadlineMs * 1ms;
    while (!box_up && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    added = dialog_.combo.AddString("while the box is up");
  });
  int ticks_at_box = -1;
  gw_ui_test::on_modal([&](const Modal& m) {
    if (m.text != "Stop here.") return CloseWith::Leave;
    if (ticks_at_box < 0) {
      ticks_at_box = g_ticks;
      box_up = true;
    }
    // Held until the timer has ticked on and the other worker's call has been served.
    return g_ticks >= ticks_at_box + 10 && added >= 0 ? CloseWith::Ok : CloseWith::Leave;
  });
  int result = -9;
  ASSERT_TRUE(run_in_worker([&] { result = AfxMessageBox("Stop here.", MB_OK); }));
  second.join();
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(added, 0);
  const std::vector<Modal> seen = gw_ui_test::modals_seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().title, "ui_kit_test");  // the executable's name
  EXPECT_TRUE(seen.back().warning_icon);
}

TEST_F(KitTest, DialogMessageBoxCarriesItsCaptionAndNoIcon) {
  gw_ui_test::on_modal([](const Modal&) { return CloseWith::Escape; });
  int result = -9;
  ASSERT_TRUE(run_in_worker([&] { result = dialog_.MessageBox("Details", "Router Info", MB_OK); }));
  EXPECT_EQ(result, IDOK);
  const Modal m = gw_ui_test::modals_seen().back();
  EXPECT_EQ(m.title, "Router Info");
  EXPECT_EQ(m.text, "Details");
  EXPECT_FALSE(m.warning_icon);
}

TEST_F(KitTest, ChildDialogRunFromAWorkerEndsAsItWasClosed) {
  struct Case {
    CloseWith how;
    INT_PTR result;
  };
  const Case cases[] = {{CloseWith::Ok, IDOK},
                        {CloseWith::Enter, IDOK},
                        {CloseWith::Escape, IDCANCEL},
                        {CloseWith::CloseBox, IDCANCEL}};
  for (const Case& c : cases) {
    QWidget* parent_seen = nullptr;
    gw_ui_test::on_modal([&](const Modal& m) {
      parent_seen = m.widget->parentWidget();
      return c.how;
    });
    INT_PTR result = -9;
    ASSERT_TRUE(run_in_worker([&] {
      TestDialog child(kChildTemplate, &dialog_);
      result = child.DoModal();
    }));
    EXPECT_EQ(result, c.result) << static_cast<int>(c.how);
    EXPECT_EQ(parent_seen, gw_ui_test::widget_of(dialog_));
  }
}

TEST_F(KitTest, AfterTheMainDialogClosesWorkerCallsReturnAtOnce) {
  dialog_.combo.AddString("kept");
  gw_ui_test::press(dialog_, gw_ui_test::Key::Escape);
  ASSERT_TRUE(kit_is_closing());
  EXPECT_FALSE(dialog_.IsWindowVisible());

  // The UI thread does not run while the worker makes its calls: each must return by itself.
  auto calls = std::async(std::launch::async, [&] {
    std::vector<long long> results;
    results.push_back(dialog_.combo.AddString("late"));
    results.push_back(dialog_.combo.GetCount());
    results.push_back(dialog_.list.GetItemCount());
    results.push_back(dialog_.bar.StepIt());
    results.push_back(dialog_.combo.ShowWindow(SW_HIDE));
    results.push_back(AfxMessageBox("never shown", MB_OK));
    TestDialog child(kChildTemplate, &dialog_);
    results.push_back(child.DoModal());
    return results;
  });
  ASSERT_EQ(calls.wait_for(gw_ui_test::kEventDeadlineMs * 1ms), std::future_status::ready);
  EXPECT_EQ(calls.get(), (std::vector<long long>{CB_ERR, 0, 0, 0, FALSE, 0, IDCANCEL}));
  EXPECT_EQ(dialog_.combo.GetCount(), 1);  // on the UI thread the window still answers
}

TEST_F(KitTest, ClosingReleasesAWorkerWhoseCallHasNotRunYet) {
  auto call = std::async(std::launch::async, [&] { return dialog_.combo.AddString("late"); });
  // The UI thread is busy here (not running events) until the call is posted.
  const auto deadline = std::chrono::steady_clock::now() + gw_ui_test::kEventDeadlineMs * 1ms;
  while (kit::pending_call_count() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(kit::pending_call_count(), 1u);
  dialog_.EndDialog(IDCANCEL);
  ASSERT_EQ(call.wait_for(gw_ui_test::kEventDeadlineMs * 1ms), std::future_status::ready);
  EXPECT_EQ(call.get(), CB_ERR);
  // Its event is still queued: delivering every posted event gives it the chance to run.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(dialog_.combo.GetCount(), 0);  // the dropped call never ran
}

int kOne = 1;

std::atomic<int> g_starts_asked{0};
void count_start(AFX_THREADPROC, void*) {
  ++g_starts_asked;
}

TEST_F(KitTest, ThreadsStartAtOnceAndNoneOnceClosing) {
  static std::atomic<int> runs{0};
  static std::thread::id ran_on;
  AfxBeginThread(
      [](void* param) -> UINT {
        ran_on = std::this_thread::get_id();
        runs += *static_cast<int*>(param);
        return 0;
      },
      &kOne);
  ASSERT_TRUE(gw_ui_test::wait_until([] { return runs == 1; }, gw_ui_test::kEventDeadlineMs));
  EXPECT_NE(ran_on, std::this_thread::get_id());

  // Once closing, not even the start is asked for: the starter that tests put in place of
  // std::thread is never called, so no thread can turn up later.
  dialog_.EndDialog(IDCANCEL);
  kit_set_thread_starter_for_tests(&count_start);
  AfxBeginThread(
      [](void* param) -> UINT {
        runs += *static_cast<int*>(param);
        return 0;
      },
      &kOne);
  kit_set_thread_starter_for_tests(nullptr);
  EXPECT_EQ(g_starts_asked, 0);
  EXPECT_EQ(runs, 1);
}

// A function that throws on the UI thread ends the call: the worker gets the exception back
// instead of waiting forever, and the UI thread goes on serving calls.
TEST_F(KitTest, AnExceptionInAUiCallReachesTheCallerAndFreesTheUiThread) {
  std::string caught;
  int count = -1;
  ASSERT_TRUE(run_in_worker(
      [&] {
        try {
          kit::run_on_ui([] { throw std::runtime_error("from the UI thread"); });
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
        count = dialog_.combo.AddString("after");
      }));
  EXPECT_EQ(caught, "from the UI thread");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(kit::pending_call_count(), 0u);
}

// Ordinary paths under the checked lock rule: read from the window, then lock, then unlock and
// write back; each thread counts only its own locks.
TEST_F(KitTest, ReadingFirstThenLockingKeepsTheLockRule) {
  kit::set_lock_rule_check(true);
  AppMutex first;
  AppMutex second;
  dialog_.combo.AddString("Router A");
  int held_inside = -1;
  int held_by_other = -1;
  int held_after = -1;
  ASSERT_TRUE(run_in_worker([&] {
    const std::string name = dialog_.combo.GetLBText(0);  // the window first
    {
      std::lock_guard<AppMutex> a(first);
      std::unique_lock<AppMutex> b(second);
      held_inside = app_locks_held();
      std::thread([&] { held_by_other = app_locks_held(); }).join();
    }
    held_after = app_locks_held();
    dialog_.combo.AddString((name + " again").c_str());  // then the window again
  }));
  EXPECT_EQ(held_inside, 2);
  EXPECT_EQ(held_by_other, 0);
  EXPECT_EQ(held_after, 0);
  EXPECT_EQ(dialog_.combo.GetLBText(1), "Router A again");
  ASSERT_TRUE(first.try_lock());
  EXPECT_EQ(app_locks_held(), 1);
  first.unlock();
  EXPECT_EQ(app_locks_held(), 0);
}

// A control call under an application lock aborts, naming the rule: from a worker and on the UI
// thread itself.
TEST_F(KitTest, AControlCallUnderAnApplicationLockAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kit::set_lock_rule_check(true);
  static AppMutex lock;
  EXPECT_DEATH(
      {
        std::thread([this] {
          std::lock_guard<AppMutex> held(lock);
          dialog_.combo.AddString("under a lock");
        }).join();
      },
      "holding 1 application lock.*read from the window first, then take the lock");
  EXPECT_DEATH(
      {
        std::lock_guard<AppMutex> held(lock);
        dialog_.list.GetItemCount();
      },
      "holding 1 application lock");
  EXPECT_EQ(dialog_.combo.GetCount(), 0);
}

TEST(KitUnits, DialogUnitsBecomePixelsByTheShellFontsBaseUnits) {
  struct Case {
    int units, x, y;
  };
  const Case cases[] = {{0, 0, 0},      {1, 2, 2},       {2, 3, 3},       {8, 12, 13},
                        {78, 117, 127}, {304, 456, 494}, {345, 518, 561}, {270, 405, 439}};
  for (const Case& c : cases) {
    EXPECT_EQ(dlu_to_px_x(c.units), c.x) << c.units;
    EXPECT_EQ(dlu_to_px_y(c.units), c.y) << c.units;
  }
}

TEST(KitServices, ExecutableFolderEndsWithSlashAndHoldsTheProgram) {
  const std::string folder = kit_executable_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(folder + "ui_kit_test"));
}

TEST(KitServices, SkinIsAppliedWhenReadableAndDroppedSilentlyWhenNot) {
  gw_ui_test::init_app();
  // A skin covers window frames, scroll bars and system colours unless told otherwise.
  EXPECT_EQ(CXTPSkinManager().GetApplyOptions(), CXTPSkinManager::xtpSkinApplyFrame |
                                                     CXTPSkinManager::xtpSkinApplyScrollBars |
                                                     CXTPSkinManager::xtpSkinApplyColors);
  const std::string path = "/tmp/gw-kit-skin-" + std::to_string(getpid()) + ".qss";
  {
    std::ofstream out(path);
    out << "QDialog { background-color: #102030; }\n";
  }
  CXTPSkinManager* skin = XTPSkinManager();
  EXPECT_TRUE(skin->LoadSkin(path.c_str(), ""));
  EXPECT_EQ(qApp->styleSheet().toStdString(), "QDialog { background-color: #102030; }\n");
  std::filesystem::remove(path);
  EXPECT_FALSE(skin->LoadSkin(path.c_str(), ""));
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

}  // namespace
