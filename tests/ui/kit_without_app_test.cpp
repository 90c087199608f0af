// The kit before any application object exists: the main thread counts as the UI thread, other
// threads do not, and their calls have nothing to run on. No QApplication in this binary.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "ui/kit/ui_thread.h"

namespace {

TEST(KitWithoutApplication, OnlyTheMainThreadIsTheUiThreadAndOthersCallsDoNotRun) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_TRUE(kit::on_ui_thread());
  bool ran_here = false;
  EXPECT_TRUE(kit::run_on_ui([&] { ran_here = true; }));
  EXPECT_TRUE(ran_here);

  bool on_ui = true;
  bool returned = true;
  bool ran_there = false;
  std::thread([&] {
    on_ui = kit::on_ui_thread();
    returned = kit::run_on_ui([&] { ran_there = true; });
  }).join();
  EXPECT_FALSE(on_ui);
  EXPECT_FALSE(returned);
  EXPECT_FALSE(ran_there);
}

}  // namespace
