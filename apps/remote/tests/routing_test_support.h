// A routing page over one simulated Kest, without a main window: the page reads its converter and
// view flags from its standalone settings. Virtual time; modifier keys and mouse buttons are set
// on the framework's current modifiers for one scope.
#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

#include <platform/clock.h>

#include "MidiDevice.h"
#include "MonitorSource.h"
#include "MonitorSourceInputs.h"
#include "MonitorSourceOutputs.h"
#include "SimTransport.h"

// Holds modifier keys and mouse buttons for one scope.
struct ScopedModifiers {
  explicit ScopedModifiers(int flags) { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(flags); }
  ~ScopedModifiers() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(); }
};

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override { vorn::clock::Reset(); }
  void TearDown() override {
    page.reset();
    device.reset();
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    vorn::clock::Reset();
  }

  // A simulated unit with these knobs ("model=Kest,kestfw=7.0" ...), attached.
  CMidiDevice& Attach(const std::string& knobs = "model=Kest,kestfw=7.0") {
    vorn::sim::KestSetup setup;
    std::string error;
    EXPECT_TRUE(vorn::sim::ParseKestKnobs(knobs, &setup, &error)) << error;
    sim.AddUnit(setup);
    device = std::make_unique<CMidiDevice>();
    device->Attach(&sim, static_cast<uint16_t>(sim.GetNumberOfConnections() - 1));
    return *device;
  }
  // A page over the attached device (or none).
  MonitorSource& Page(bool withDevice = true, bool showQSlot = false, bool showAdapter = true) {
    page = std::make_unique<MonitorSource>(nullptr, 0);
    page->standalone.device = withDevice ? device.get() : nullptr;
    page->standalone.showQSlot = showQSlot;
    page->standalone.showAdapter = showAdapter;
    page->UpdateLayout();
    return *page;
  }
  MonitorSourceOutputs& Outputs() { return *page->GetOutputs(); }
  MonitorSourceInputs& Inputs() { return *page->GetInputs(); }

  // Sets an image byte as a data reply would (the unit gets it too).
  void Image(uint16_t address, uint8_t value) { ASSERT_TRUE(device->WriteRegister(address, value)); }
  uint8_t Reg(uint16_t address) const { return device->GetRegister(address); }
  // What the unit holds now.
  uint8_t Unit(uint16_t address) { return sim.Converter(0).Peek(address); }

  CSimTransport sim;
  std::unique_ptr<CMidiDevice> device;
  std::unique_ptr<MonitorSource> page;
};
