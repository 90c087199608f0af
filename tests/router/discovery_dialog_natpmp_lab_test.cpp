// A whole discovery run in the main dialog when the lab's router speaks only NAT-PMP.
#include <string>

#include <gtest/gtest.h>

#include "tests/lab/lab_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "ui/brisvanedlg.h"
#include "ui/state_flags.h"

namespace {

class DiscoveryDialogNatpmpLab : public LabTest {
 protected:
  // The suite's lab is brought up once, with UPnP turned off on its router, so discovery can find
  // the NAT-PMP gateway alone.
  static void SetUpTestSuite() { BringUp({.upnp = false}); }
};

TEST_F(DiscoveryDialogNatpmpLab, OnlyTheGatewayIsOfferedWithAnEmptyPortList) {
  gw_ui_test::declare_lab_network();
  CBrisvaneDlg* dlg = gw_ui_test::open_main_dialog(gw_ui_test::Discovery::Real);
  ASSERT_NE(dlg, nullptr);
  // Waits up to 60 s for the scan to finish, which is generous enough for the sanitizer build.
  ASSERT_TRUE(gw_ui_test::wait_until([] { return g_scan_finished.load(std::memory_order_acquire); },
                                     60000));
  EXPECT_TRUE(g_routers_ready.load(std::memory_order_acquire));
  EXPECT_TRUE(gw_ui_test::modals_seen().empty());

  // With no UPnP answer, the drop-down holds only the gateway's entry, which is shown under the
  // NAT-PMP name and selected.
  ASSERT_EQ(dlg->m_comboRouter.GetCount(), 1);
  EXPECT_EQ(dlg->m_comboRouter.GetLBText(0), "AirPort Station");
  EXPECT_EQ(dlg->m_comboRouter.GetCurSel(), 0);
  // Selecting the gateway leaves the port list empty.
  EXPECT_EQ(dlg->m_listPorts.GetItemCount(), 0);
  EXPECT_FALSE(dlg->m_progressScan.IsWindowVisible());
  EXPECT_TRUE(dlg->m_comboRouter.IsWindowVisible());
  EXPECT_TRUE(dlg->m_btnInfo.IsWindowVisible());
  EXPECT_TRUE(dlg->m_btnRefreshRouters.IsWindowVisible());
  EXPECT_TRUE(dlg->m_btnRefreshPorts.IsWindowVisible());
  // An empty path means the window's picture was not saved.
  EXPECT_FALSE(gw_ui_test::save_main_window_png("main-window-discovery-natpmp").empty());
}

}  // namespace
