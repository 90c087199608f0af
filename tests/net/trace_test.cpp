/*
 * Checks that the trace logger is inert. log_trace prints nothing to stdout or stderr for any
 * format, even mismatched or missing values or nullptr. log_open creates no file or folder for a
 * writable path, a path under a missing folder, an empty string or nullptr.
 */
#include "net/trace.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

// The mismatches below are the point of the test.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

TEST(Trace, AnyCallWritesNothingAndReturns) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  log_trace("plain");
  log_trace("%s got %d bytes", "reply", 12);
  log_trace("%s %s %s %n");               // values missing
  log_trace("%d", "text", 3.5, nullptr);  // wrong types and extra values
  log_trace(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Trace, LogOpenTouchesNoFile) {
  char folder[] = "/tmp/net_trace_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/quayline.log";
  log_open(path.c_str());
  log_trace("after open %d", 1);
  struct stat info;
  // A failing stat means no file exists at the path, even after a log_trace call that followed
  // log_open.
  EXPECT_NE(stat(path.c_str(), &info), 0) << "log file was created";

  log_open((std::string(folder) + "/missing/quayline.log").c_str());
  log_open("");
  log_open(nullptr);
  EXPECT_NE(stat((std::string(folder) + "/missing").c_str(), &info), 0);
  rmdir(folder);
}
