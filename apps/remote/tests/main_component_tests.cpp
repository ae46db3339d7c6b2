// The main component over simulated converters: tabs, status, rate box, views and the refresh's
// pace; the commands and the main menu; the connection dialog.
#include <gtest/gtest.h>

#include <MidiDevice.h>

#include "Connection.h"
#include "MainComponent.h"
#include "RemoteToolbar.h"
#include "remote_app_test_support.h"

namespace {

// Runs the remote's window over simulated converters and compares what its controls show with the
// registers, modes and settings behind them. Units are offered before OpenWindow, which looks for
// them; after that a test changes a register or a control, advances the clock and calls a timer
// callback to carry the change across. CommandTest builds on the same fixture and performs
// commands directly on the window, with menus, dialogs, file choosers and the restart replaced by
// seams. ConnectionTest needs no window: its dialog reads from and writes to a fake host.
class MainComponentTest : public RemoteWindowTest {
 protected:
  void SetUp() override {
    RemoteWindowTest::SetUp();
    // A skip inside SetUp also keeps the test body from running, so no window is opened without a
    // display.
    if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  }
  // Dereferences the window, so OpenWindow must have been called first.
  MainComponent& Main() { return *host.window->GetMainComponent(); }
  // A refresh that is not skipped.
  void Refresh() {
    // The component ignores a callback that comes within 2 ms of its last refresh, so the clock
    // has to move before each one.
    AdvanceMs(16);
    Main().timerCallback();
  }
  static juce::String DisplayName(CMidiDevice* device) {
    // Zeroed, so the result is an empty string if the device writes no name.
    char text[256] = {};
    uint8_t model = 0;
    device->GetDisplayName(text, &model);
    return text;
  }
};

TEST_F(MainComponentTest, TwoKestsGetTabsNamedByTheirDisplayNames) {
  OfferUnits({Kest(7), Kest(7)});
  MainAppWindow* window = OpenWindow();
  juce::TabbedComponent* tabs = Main().GetTabs();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->getNumTabs(), 2);
  EXPECT_EQ(tabs->getTabNames()[0], DisplayName(window->GetKest(0)));
  EXPECT_EQ(tabs->getTabNames()[1], DisplayName(window->GetKest(1)));
  // Two empty names would pass the comparisons above, so the name itself is checked too.
  EXPECT_FALSE(tabs->getTabNames()[0].isEmpty());
}

TEST_F(MainComponentTest, WithoutAConverterOnePageNoTabsTheRoutingViewAndTheStatusUnchanged) {
  OpenWindow();
  EXPECT_EQ(Main().GetPageCount(), 1);
  EXPECT_EQ(Main().GetTabs(), nullptr);
  EXPECT_EQ(Main().GetView(), MainComponent::kRoutingView);
  EXPECT_EQ(Main().GetStatusButton()->getTooltip(), "Current Connection Status");
}

TEST_F(MainComponentTest, StatusPictureAndTooltipByTransportKind) {
  const struct {
    uint8_t kind;
    const char* connected;
    const char* disconnected;
  } cases[] = {
      {kTransportDriver, "Thunderbolt: Connected", "Thunderbolt: Disconnected"},
      {kTransportUsbMidi, "USB: Connected", "USB: Disconnected"},
      {kTransportDante, "Dante: Connected", "Dante: Disconnected"},
      {kTransportTcpip, "VornRedirector: Connected", "VornRedirector: Disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connected);
    // 15 sets all four connection bits, so the window may use whichever kind of transport this
    // round offers.
    host.connections = 15;
    CSimTransport* transport = OfferUnits({Kest(7)}, c.kind);
    MainAppWindow* window = OpenWindow();
    Refresh();
    EXPECT_EQ(Main().GetStatusButton()->getTooltip(), c.connected);
    EXPECT_EQ(Main().GetLastConnectionShown(), c.kind);
    vorn::sim::KestFaults silent;
    silent.silent = true;
    transport->Face(0).SetFaults(silent);
    // 250 passes of 16 ms make 4 seconds, which leaves room for the three seconds of silence after
    // which a converter is dropped. The loop ends as soon as the list is empty. It calls the
    // window's timer, which drops the converter; the status button changes only with the
    // component's own refresh afterwards.
    for (int i = 0; i < 250 && !window->GetKestList().empty(); ++i) {
      AdvanceMs(16);
      window->timerCallback();
    }
    Refresh();
    EXPECT_EQ(Main().GetStatusButton()->getTooltip(), c.disconnected);
    // The window goes before the next round offers a new transport, so it does not outlive the
    // units it was opened on.
    host.window.reset();
  }
}

TEST_F(MainComponentTest, TheRateBoxFollowsTheCurrentPageAndWritesItsConverter) {
  vorn::sim::KestSetup first = Kest(7, 20), second = Kest(7, 20);
  CSimTransport* transport = OfferUnits({first, second});
  // The rate index sits in the bits from 4 up, and a box ID is the index plus 1: index 1 is shown
  // as ID 2, index 3 as ID 4. ID 0 means no selection in a JUCE combo box.
  transport->Converter(0).Poke(KEST_REG_CLOCK, 1 << 4);  // 48.0 kHz
  transport->Converter(1).Poke(KEST_REG_CLOCK, 3 << 4);  // 96.0 kHz
  MainAppWindow* window = OpenWindow();
  Refresh();
  EXPECT_EQ(Main().GetRateBox()->getSelectedId(), 2);
  Main().GetTabs()->setCurrentTabIndex(1);
  // The change message is delivered asynchronously, so the page does not switch until the message
  // loop has run.
  juce::MessageManager::getInstance()->runDispatchLoopUntil(10);  // the tab bar's change message
  Refresh();
  EXPECT_EQ(Main().GetCurrentPage(), 1);
  EXPECT_EQ(Main().GetRateBox()->getSelectedId(), 4);

  Main().GetRateBox()->setSelectedId(6, juce::sendNotificationSync);  // 192.0 kHz on page 1
  // ID 6 is index 5. The other converter must keep index 1, since the box writes only to the page
  // being shown.
  EXPECT_EQ(window->GetKest(1)->GetRateIndex(), 5);
  EXPECT_EQ(window->GetKest(0)->GetRateIndex(), 1);
}

TEST_F(MainComponentTest, TheRateBoxWritesNothingOverUsbOrWithoutAConverter) {
  OfferUnits({Kest(7, 50)});
  MainAppWindow* window = OpenWindow();
  Refresh();
  // The whole register is kept for comparison, not just the rate index, so a write to any of its
  // bits would show.
  const uint8_t before = window->GetKest(0)->GetRegister(KEST_REG_CLOCK);
  Main().GetRateBox()->setSelectedId(4, juce::sendNotificationSync);
  EXPECT_EQ(window->GetKest(0)->GetRegister(KEST_REG_CLOCK), before);
}

TEST_F(MainComponentTest, SelectingTheSecondTabTakesTheViewAlongAndWritesItsModeThere) {
  OfferUnits({Kest(7), Kest(7)});
  MainAppWindow* window = OpenWindow();
  Main().SetView(MainComponent::kRtaView);
  // Mode 10 belongs to the RTA view on the page being shown. The converter on the hidden page
  // stays at 6 until its tab is selected, and then takes 10 as well.
  EXPECT_EQ(window->GetKest(0)->RemoteModeShadow(), 10);
  EXPECT_EQ(window->GetKest(1)->RemoteModeShadow(), 6);
  Main().GetTabs()->setCurrentTabIndex(1, false);
  // The tab was changed without a notification, so the callback is called by hand. A null source
  // is enough because the page is taken from the tabs.
  Main().changeListenerCallback(nullptr);
  EXPECT_EQ(Main().GetCurrentPage(), 1);
  EXPECT_EQ(Main().GetView(), MainComponent::kRtaView);
  EXPECT_EQ(window->GetKest(1)->RemoteModeShadow(), 10);
  EXPECT_EQ(Main().GetViewport(1)->getViewedComponent(), Main().GetRtaPanel(1));
}

TEST_F(MainComponentTest, AFirmware6KestHidesTheViewButtonsAndStaysInTheRoutingView) {
  OfferUnits({Kest(6)});
  MainAppWindow* window = OpenWindow();
  EXPECT_FALSE(Main().GetRoutingButton()->isVisible());
  EXPECT_FALSE(Main().GetRtaButton()->isVisible());
  juce::PropertiesFile properties(home.SettingsFile(), vorn::remote::PropertiesOptions("VornKestRemote"));
  // 1 is the stored number of the RTA view. Firmware 6 has no such view, so restoring it must
  // leave both the view and the converter's mode as they are.
  properties.setValue("CurrentPage", 1);
  Main().RestoreViewSettings(properties);
  EXPECT_EQ(Main().GetView(), MainComponent::kRoutingView);
  EXPECT_EQ(window->GetKest(0)->RemoteModeShadow(), 1);
}

TEST_F(MainComponentTest, ViewButtonsSwitchTheViewAndTheAdapterButtonOnlyToggles) {
  OpenWindow();
  Main().GetRoutingButton()->triggerClick();
  // The routing view is already showing, so there is no change to wait for. The loop runs for a
  // fixed time to let the click arrive.
  juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
  EXPECT_EQ(Main().GetView(), MainComponent::kRoutingView);
  Main().GetRtaButton()->triggerClick();
  // triggerClick posts the click instead of running it at once, so the result has to be waited
  // for.
  ASSERT_TRUE(WaitFor([&] { return Main().GetView() == MainComponent::kRtaView; }));
  EXPECT_TRUE(Main().GetRtaButton()->getToggleState());
  EXPECT_FALSE(Main().GetRoutingButton()->getToggleState());
  Main().GetRoutingButton()->triggerClick();
  ASSERT_TRUE(WaitFor([&] { return Main().GetView() == MainComponent::kRoutingView; }));
  Main().GetAdapterButton()->triggerClick();
  ASSERT_TRUE(WaitFor([&] { return !Main().GetShowAdapter(); }));
  EXPECT_FALSE(Main().GetAdapterButton()->getToggleState());
}

TEST_F(MainComponentTest, ARefreshWithin2msIsSkipped) {
  CSimTransport* transport = OfferUnits({Kest(7, 20)});
  (void)transport;
  MainAppWindow* window = OpenWindow();
  Refresh();
  EXPECT_EQ(Main().GetRateBox()->getSelectedId(), window->GetKest(0)->GetRateIndex() + 1);
  window->GetKest(0)->SetRateIndex(4);
  AdvanceMs(1);
  Main().timerCallback();
  // Index 4 would be ID 5. Only 1 ms has passed since the last refresh, so the box still shows the
  // old rate.
  EXPECT_NE(Main().GetRateBox()->getSelectedId(), 5);
  // Now 3 ms have passed since the last refresh that ran, because the skipped one did not restart
  // the interval.
  AdvanceMs(2);
  Main().timerCallback();
  EXPECT_EQ(Main().GetRateBox()->getSelectedId(), 5);
}

TEST_F(MainComponentTest, ViewSettingsRoundTrip) {
  OfferUnits({Kest(7)});
  OpenWindow();
  Main().SetView(MainComponent::kRtaView);
  Main().SetShowQSlot(true);
  juce::PropertiesFile properties(home.SettingsFile(), vorn::remote::PropertiesOptions("VornKestRemote"));
  Main().SaveViewSettings(properties);
  // Despite its key, this value is the number of the view and not of the tab: 1 is the RTA view.
  EXPECT_EQ(properties.getIntValue("CurrentPage"), 1);
  EXPECT_TRUE(properties.getBoolValue("ShowQSlot"));
  // The test does not set this one, so it also shows that the adapter is visible by default.
  EXPECT_TRUE(properties.getBoolValue("ShowAdapter"));
}

TEST_F(MainComponentTest, TheLatencyTextStaysHiddenForAKestThatIsNotBehindTheDriver) {
  for (uint8_t kind : {kTransportUsbMidi, kTransportDriver}) {
    SCOPED_TRACE(static_cast<int>(kind));
    host.connections = 15;
    OfferUnits({Kest(7)}, kind);
    OpenWindow();
    Main().SetLatencyDisplay(true);
    Refresh();
    // Over USB there is no card; a simulated unit in the driver's slot has no driver client.
    EXPECT_FALSE(Main().GetLatencyLabel()->isVisible());
    EXPECT_EQ(Main().GetLatencyLabel()->getText(), "");
    host.window.reset();
  }
}

TEST(Latency, TextFromTheCountAndTheRate) {
  // Each count is 0.512 us, so 100 counts are 51.2 us. Rate index 1 is 48 kHz, and 51.2 us at that
  // rate are 2.4576 samples, shown as 2.5.
  EXPECT_EQ(MainComponent::LatencyText(100, 1), "PCIe Latency: 51.2 us  2.5 Samples");
  // Index 7 yields no rate, so the sample count is 0.0 while the time is still shown.
  EXPECT_EQ(MainComponent::LatencyText(100, 7), "PCIe Latency: 51.2 us  0.0 Samples");
  EXPECT_EQ(MainComponent::LatencyText(0, 0), "PCIe Latency:  0.0 us  0.0 Samples");
}

// ---------------------------------------------------------------------------------------------
// Commands and the main menu

class CommandTest : public MainComponentTest {
 protected:
  juce::ApplicationCommandInfo Info(juce::CommandID id) {
    // Starts from an empty record on each call, so ticks reflect the window's state at that moment
    // and not an earlier answer.
    juce::ApplicationCommandInfo info(id);
    host.window->getCommandInfo(id, info);
    return info;
  }
  bool Ticked(juce::CommandID id) { return (Info(id).flags & juce::ApplicationCommandInfo::isTicked) != 0; }
  void Perform(juce::CommandID id) { host.window->perform(juce::ApplicationCommandTarget::InvocationInfo(id)); }
  static juce::StringArray Names(const juce::PopupMenu& menu) {
    juce::StringArray names;
    // The iterator stays on the top level, so a submenu such as Zoom gives one name. A separator
    // gives an empty string, which is why the expected lists contain some.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) names.add(it.getItem().text);
    return names;
  }
};

TEST_F(CommandTest, TheMenuWithoutAThunderboltContext) {
  OfferUnits({Kest(7)}, kTransportDante);
  host.connections = kTransportMaskDante;
  OpenWindow();
  EXPECT_EQ(Names(host.window->BuildMainMenu()),
            juce::StringArray({"Connection...", "Restore Defaults", "", "Open Scene...", "Save Scene...", "", "Zoom",
                               "Always on top", "About...", "", "Exit"}));
  // The ASIO and payload commands do nothing without a context.
  Perform(MainAppWindow::kAsioFirst + 3);
  EXPECT_FALSE(Ticked(MainAppWindow::kAsioFirst + 3));
  EXPECT_TRUE(Ticked(MainAppWindow::kPayloadFirst));  // a failed read counts as 0: "Auto"
}

TEST_F(CommandTest, TheCommandTable) {
  OpenWindow();
  juce::Array<juce::CommandID> ids;
  host.window->getAllCommands(ids);
  EXPECT_EQ(ids.size(), 33);
  EXPECT_EQ(ids.getFirst(), MainAppWindow::kMainMenu);
  EXPECT_EQ(ids.getLast(), MainAppWindow::kExit);
  const auto restore = Info(MainAppWindow::kRestoreDefaults);
  EXPECT_EQ(restore.shortName, "Restore Defaults");
  EXPECT_EQ(restore.description, "Restores all controls to factory default settings.");
  EXPECT_EQ(restore.categoryName, "General");
  ASSERT_EQ(restore.defaultKeypresses.size(), 1);
  EXPECT_EQ(restore.defaultKeypresses[0], juce::KeyPress('r', juce::ModifierKeys::commandModifier, 0));
  const auto exit = Info(MainAppWindow::kExit);
  ASSERT_EQ(exit.defaultKeypresses.size(), 1);
  EXPECT_EQ(exit.defaultKeypresses[0], juce::KeyPress(juce::KeyPress::F4Key, juce::ModifierKeys::altModifier, 0));
  EXPECT_EQ(Info(MainAppWindow::kPayloadFirst).shortName, "Auto");
  EXPECT_EQ(Info(MainAppWindow::kAsioLast).shortName, "8192");
  // Zoom commands have consecutive IDs starting at the automatic one, so adding an offset picks a
  // step. The payload and ASIO ranges are addressed in the same way.
  EXPECT_EQ(Info(MainAppWindow::kZoomAuto + 3).shortName, "150%");
}

TEST_F(CommandTest, ZoomTicksAndAutoReturnsToTheStartUpScale) {
  OpenWindow();
  host.startupScale = 1.0f;
  EXPECT_TRUE(Ticked(MainAppWindow::kZoomAuto));
  Perform(MainAppWindow::kZoomAuto + 3);  // 150%
  EXPECT_FLOAT_EQ(juce::Desktop::getInstance().getGlobalScaleFactor(), 1.5f);
  EXPECT_TRUE(Ticked(MainAppWindow::kZoomAuto + 3));
  EXPECT_FALSE(Ticked(MainAppWindow::kZoomAuto));
  // The scale factor is global to the desktop object, so going back to automatic also undoes the
  // 150% for the tests that follow.
  Perform(MainAppWindow::kZoomAuto);
  EXPECT_FLOAT_EQ(juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
  EXPECT_TRUE(Ticked(MainAppWindow::kZoomAuto));
}

TEST_F(CommandTest, AlwaysOnTopLatencyAndExit) {
  OpenWindow();
  Perform(MainAppWindow::kAlwaysOnTop);
  EXPECT_TRUE(host.alwaysOnTop);
  EXPECT_TRUE(Ticked(MainAppWindow::kAlwaysOnTop));
  Perform(MainAppWindow::kShowLatency);
  EXPECT_TRUE(Main().GetLatencyDisplay());
  EXPECT_TRUE(Ticked(MainAppWindow::kShowLatency));
  Perform(MainAppWindow::kExit);
  // The request is only counted here, so the test process goes on running.
  EXPECT_EQ(quitRequests, 1);
}

TEST_F(CommandTest, MainMenuRunsTheChosenCommandAndACancelledOneNothing) {
  OpenWindow();
  int shown = 0;
  int choice = MainAppWindow::kAlwaysOnTop;
  // The lambda captures by reference, so assigning a new value to choice below changes what the
  // next menu returns.
  vorn::remote::GetSeams().showMenu = [&](const juce::PopupMenu&) {
    ++shown;
    return choice;
  };
  Perform(MainAppWindow::kMainMenu);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(host.alwaysOnTop);
  choice = 0;
  Perform(MainAppWindow::kMainMenu);
  // 0 is what a dismissed menu returns. Had the command run again, it would have switched this
  // back to false.
  EXPECT_TRUE(host.alwaysOnTop);
}

TEST_F(CommandTest, DialogsAndChoosersThroughTheirSeams) {
  OpenWindow();
  juce::StringArray titles;
  int result = 3;
  vorn::remote::GetSeams().runDialog = [&](std::unique_ptr<juce::Component>, const juce::String& title,
                                           juce::Component*) {
    titles.add(title);
    return result;
  };
  int restarts = 0;
  vorn::remote::GetSeams().restart = [&] {
    ++restarts;
    return ULONG(0);
  };
  juce::StringArray chooserTitles;
  vorn::remote::GetSeams().chooseFile = [&](const juce::String& title, bool) {
    chooserTitles.add(title);
    // An empty file stands for a cancelled chooser, so no scene is opened or saved.
    return juce::File();
  };
  Perform(MainAppWindow::kConnection);
  Perform(MainAppWindow::kAbout);
  Perform(MainAppWindow::kAdapterSettings);
  // All three dialogs returned 3, but there is only one restart: the result matters for the
  // adapter settings alone, and there 2 does not restart.
  EXPECT_EQ(restarts, 1);
  result = 2;
  Perform(MainAppWindow::kAdapterSettings);
  EXPECT_EQ(restarts, 1);
  Perform(MainAppWindow::kOpenScene);
  Perform(MainAppWindow::kSaveScene);
  EXPECT_EQ(titles, juce::StringArray({"Select Connection", "About Kest Remote", "Adapter Settings", "Adapter Settings"}));
  EXPECT_EQ(chooserTitles, juce::StringArray({"Open Scene", "Save Scene"}));
}

TEST_F(CommandTest, RestoreDefaultsReadsOneKestFullyBeforeTheNext) {
  OfferUnits({Kest(7), Kest(7)});
  OpenWindow();
  // Drops the traffic from opening the window, so the counts below cover only the command.
  wire->clear();
  Perform(MainAppWindow::kRestoreDefaults);
  std::vector<uint16_t> order;
  for (const auto& [connection, bytes] : *wire)
    if (order.empty() || order.back() != connection) order.push_back(connection);
  EXPECT_EQ(order, (std::vector<uint16_t>{0, 1}));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"0: command 1", "1: command 1"}));
  // Command 1 plus four read requests each.
  EXPECT_EQ(wire->size(), 10u);
}

TEST(PayloadSizes, QualificationByModelAndFirmware) {
  const struct {
    USHORT model;
    ULONG firmware;
    bool offered;
  } cases[] = {
      {0x3114, 5, false}, {0x3114, 6, true},  {0x14, 0x106, true}, {0x6014, 0x205, false}, {0x16, 0, true},
      {0x3116, 0, true},  {0x6016, 0, true},  {0x28, 13, false},   {0x30, 14, true},       {0x33, 1, false},
      {0x34, 2, true},    {0x20, 99, false},  {0x2714, 6, true},
  };
  for (const auto& c : cases) EXPECT_EQ(CardHasPayloadSizes(c.model, c.firmware), c.offered) << std::hex << c.model << " " << c.firmware;
}

// ---------------------------------------------------------------------------------------------
// The connection dialog

class ConnectionTest : public ::testing::Test {
 protected:
  // The dialog writes to the host when it is destroyed. As a fixture member, the host outlives the
  // dialogs that the tests create.
  FakeRemoteHost host;
};

TEST_F(ConnectionTest, Mask3WithoutAnAddress) {
  host.connections = 3;
  Connection dialog(&host);
  EXPECT_TRUE(dialog.Usb().getToggleState());
  EXPECT_TRUE(dialog.Thunderbolt().getToggleState());
  EXPECT_FALSE(dialog.Tcpip().getToggleState());
  EXPECT_FALSE(dialog.Dante().getToggleState());
  // Mask 3 leaves out the TCP/IP bit, 8, so the controls for its address are disabled.
  EXPECT_FALSE(dialog.LocalSubnet().isEnabled());
  EXPECT_FALSE(dialog.AddressLabel().isEnabled());
  EXPECT_FALSE(dialog.AddressEditor().isEnabled());
  EXPECT_EQ(dialog.getWidth(), 400);
  EXPECT_EQ(dialog.getHeight(), 240);
}

TEST_F(ConnectionTest, Mask8WithAnAddress) {
  host.connections = 8;
  host.address = "127.0.0.5";
  Connection dialog(&host);
  EXPECT_TRUE(dialog.Tcpip().getToggleState());
  EXPECT_EQ(dialog.AddressEditor().getText(), "127.0.0.5");
  // A stored address means one particular host, so the local subnet box is off and the editor can
  // be used.
  EXPECT_FALSE(dialog.LocalSubnet().getToggleState());
  EXPECT_TRUE(dialog.AddressEditor().isEnabled());
}

TEST_F(ConnectionTest, ATypedAddressIsStoredWhenTheDialogGoes) {
  host.connections = 8;
  host.address = "127.0.0.5";
  {
    Connection dialog(&host);
    // No change message is sent. The dialog reads the editor's text when it is destroyed at the
    // end of this scope, and until then the host keeps the old address.
    dialog.AddressEditor().setText("127.0.0.9", false);
    EXPECT_EQ(host.address, "127.0.0.5");
  }
  EXPECT_EQ(host.address, "127.0.0.9");
}

TEST_F(ConnectionTest, LocalSubnetEmptiesTheStoredAddressAtClose) {
  host.connections = 8;
  host.address = "127.0.0.5";
  {
    Connection dialog(&host);
    dialog.LocalSubnet().triggerClick();
    // The click is posted, so it must be processed before the dialog closes. Closing with the box
    // on stores an empty address.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    EXPECT_FALSE(dialog.AddressEditor().isEnabled());
  }
  EXPECT_EQ(host.address, "");
}

TEST_F(ConnectionTest, TcpipOffAndOnAgainShowsTheStoredAddress) {
  host.connections = 8;
  host.address = "127.0.0.5";
  Connection dialog(&host);
  dialog.Tcpip().setToggleState(false, juce::sendNotificationSync);
  // Switching TCP/IP off empties only the editor. The host keeps the address, so switching it on
  // again can show it.
  EXPECT_EQ(dialog.AddressEditor().getText(), "");
  EXPECT_EQ(host.connections, 0);
  dialog.Tcpip().setToggleState(true, juce::sendNotificationSync);
  EXPECT_EQ(dialog.AddressEditor().getText(), "127.0.0.5");
  EXPECT_EQ(host.connections, 8);
}

TEST_F(ConnectionTest, AllBoxesOffGiveMask0) {
  host.connections = 15;
  Connection dialog(&host);
  for (juce::ToggleButton* box : {&dialog.Usb(), &dialog.Thunderbolt(), &dialog.Tcpip(), &dialog.Dante()})
    box->setToggleState(false, juce::sendNotificationSync);
  EXPECT_EQ(host.connections, 0);
  dialog.Dante().setToggleState(true, juce::sendNotificationSync);
  // The mask is built up from 0 again, and Dante alone contributes 4.
  EXPECT_EQ(host.connections, 4);
}

}  // namespace
