// The framework's MIDI devices behind the port seam, and the program's choice of ports.
#include <gtest/gtest.h>

#include <cstdlib>

#include <juce_events/juce_events.h>
#include <platform/midiports.h>
#include <platform/registry.h>

#include "JuceMidiPorts.h"
#include "MidiPort.h"

namespace {

// Checks that the framework's ports return null for devices that do not exist, so that discovery
// finds no connections, and that UseProgramMidiPorts picks the machine's ports or others depending
// on VORN_ROOT. The chosen ports are global, so the second test puts them and the environment
// back.
TEST(JuceMidiPorts, WithoutASequencerTheFrameworkListsNothingAndDiscoveryFindsNothing) {
  juce::ScopedJuceInitialiser_GUI framework;
  JuceMidiPorts ports;
  std::vector<std::string> inputs = ports.InputNames();
  if (!inputs.empty()) GTEST_SKIP() << "this machine has MIDI devices";
  EXPECT_EQ(ports.OpenInput(0, nullptr), nullptr);
  EXPECT_EQ(ports.OpenOutput(0), nullptr);
  CMidiPort transport(&ports);
  EXPECT_EQ(transport.GetNumberOfConnections(), 0);
}

TEST(JuceMidiPorts, AProgramInAMachineRootUsesTheMachinesPorts) {
  vorn::registry::ScopedTestRoot root;
  vorn::midiports::PortDevice device;
  ASSERT_TRUE(device.Create("Kest Probe", true, true, nullptr));
  UseProgramMidiPorts();
  EXPECT_EQ(&MidiPorts(), &MachineMidiPorts());
  EXPECT_EQ(MidiPorts().InputNames(), std::vector<std::string>{"Kest Probe"});
  // Saved before the variable is removed, since it must be restored for whatever runs later in
  // this process.
  std::string saved = root.Path();
  unsetenv("VORN_ROOT");
  UseProgramMidiPorts();
  EXPECT_NE(&MidiPorts(), &MachineMidiPorts());
  SetMidiPorts(nullptr);
  setenv("VORN_ROOT", saved.c_str(), 1);
}

}  // namespace
