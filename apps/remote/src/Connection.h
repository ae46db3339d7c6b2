// The "Select Connection" dialog's content: which transports the scan may use (USB MIDI,
// Thunderbolt through the driver, TCP/IP, Dante) and, for TCP/IP, the local subnet or a typed
// peer address. Every change goes at once into the application's transport mask; the editor's
// text becomes the stored address on Return, when the editor loses focus and when the dialog
// goes. Nothing is rescanned here.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class RemoteHost;

class Connection : public juce::Component, public juce::TextEditor::Listener, public juce::Button::Listener {
 public:
  // host: the application's settings; null uses the running program's.
  explicit Connection(RemoteHost* host = nullptr);
  ~Connection() override;

  void buttonClicked(juce::Button* button) override;
  void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
  void textEditorFocusLost(juce::TextEditor& editor) override;
  void resized() override;

  juce::ToggleButton& Usb() { return usb_; }
  juce::ToggleButton& Thunderbolt() { return thunderbolt_; }
  juce::ToggleButton& Tcpip() { return tcpip_; }
  juce::ToggleButton& LocalSubnet() { return localSubnet_; }
  juce::ToggleButton& Dante() { return dante_; }
  juce::Label& AddressLabel() { return addressLabel_; }
  juce::TextEditor& AddressEditor() { return address_; }
  juce::Label& Note() { return note_; }

 private:
  void StoreAddress();
  void SetAddressEnabled(bool enabled);
  void SetBit(uint8_t bit, bool on);

  RemoteHost* host_;
  juce::ToggleButton usb_{"USB"};
  juce::ToggleButton thunderbolt_{"Thunderbolt"};
  juce::ToggleButton tcpip_{"TCP/IP"};
  juce::Label addressLabel_{{}, "Address:"};
  juce::TextEditor address_;
  juce::ToggleButton localSubnet_{"Local Subnet"};
  juce::Label note_{{}, "If connected, any changes to the connection requires re-launching Kest Remote to take effect."};
  juce::ToggleButton dante_{"Dante"};
};
