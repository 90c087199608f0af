// The web pages in a real browser: Debian's headless Chromium, driven by playwright-core from the
// lab's "internet" host through the test relay server (tests/webadmin/browser). It checks the style
// sheet, the Add form's check(), the Delete confirmation and a description holding markup, and
// saves a picture of the list page under the build folder.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/webadmin/webadmin_lab.h"

#ifndef GW_WEBADMIN_BROWSER_DIR
#error "GW_WEBADMIN_BROWSER_DIR names the folder of the browser test's script"
#endif
#ifndef GW_BUILD_DIR
#error "GW_BUILD_DIR names the build folder"
#endif

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

namespace {

// Runs nothing when seen as markup: the page must show it as text.
constexpr const char* kMarkupDescription = "<img src=x onerror=window.__injected=1>";

}  // namespace

TEST_F(WebadminLab, ChromiumUsesThePagesAsAPersonWould) {
  const std::string folder = GW_WEBADMIN_BROWSER_DIR;
  ASSERT_EQ(access((folder + "/node_modules/playwright-core/package.json").c_str(), R_OK), 0)
      << "playwright-core is missing: scripts/setup installs it";
  ASSERT_EQ(access("/usr/bin/chromium", X_OK), 0)
      << "chromium is missing: scripts/setup installs it";

  // Added through the pages themselves (upnpc would send the markup unescaped to the router).
  const BrowserReply added = Browse("/?action=newdone",
                                    "port.name=%3Cimg+src%3Dx+onerror%3Dwindow.__injected%3D1%3E"
                                    "&port.port_value=18200&port.protocol=0"
                                    "&port.internal_ip=10.77.0.2");
  ASSERT_THAT(added.body(), HasSubstr("You have successfully added")) << added.raw;

  const std::string screenshots = std::string(GW_BUILD_DIR) + "/screenshots";
  mkdir(screenshots.c_str(), 0755);
  const std::string picture = screenshots + "/webadmin-list-page.png";
  unlink(picture.c_str());
  std::string output;
  const int status =
      RunIn("net",
            "cd '" + folder + "' && HOME=/tmp node webadmin_browser_test.js '" +
                std::string(kRelayUrl) + "/' '" + picture + "' '" + kMarkupDescription + "' 2>&1",
            &output, 240);
  EXPECT_EQ(status, 0) << output;
  EXPECT_THAT(output, HasSubstr("browser test: all steps held")) << output;
  EXPECT_EQ(access(picture.c_str(), R_OK), 0) << "no picture at " << picture;

  // What the browser added it deleted again; the router and the window agree.
  const std::vector<Row> table = RouterTable();
  EXPECT_THAT(table, Not(Contains(Row{"browser-web", "18080", "UDP", "10.77.0.2"})));
  EXPECT_THAT(table, Contains(Row{kMarkupDescription, "18200", "TCP", "10.77.0.2"}));
  EXPECT_THAT(WindowRows(), UnorderedElementsAreArray(table));
}
