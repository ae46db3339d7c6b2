/*
 * Copies the host's transport mask and stored address into the controls once, in the constructor,
 * then carries edits the other way: clicks go through SetBit, the address text through
 * StoreAddress. Both write straight into references that the host hands out, so there is no apply
 * or cancel step. An empty stored address stands for the local subnet, which is why the Local
 * Subnet box and the address field are switched together. Without a host the controls still
 * respond, but nothing is loaded or kept.
 */
#include "Connection.h"

#include <TransportSet.h>

#include "RemoteHost.h"

// host_ is treated as possibly null even after the fallback, so later uses check it first.
Connection::Connection(RemoteHost* host) : host_(host != nullptr ? host : RemoteHost::Current()) {
  const auto white = juce::Colour(0xffffffff);
  int order = 1;
  for (juce::ToggleButton* box : {&usb_, &thunderbolt_, &tcpip_, &localSubnet_, &dante_}) {
    box->setColour(juce::ToggleButton::textColourId, white);
    box->setExplicitFocusOrder(order++);
    // Listening starts before the states are loaded below, so those calls pass
    // dontSendNotification; a notification would send buttonClicked back into the mask while it is
    // still being displayed.
    box->addListener(this);
  }
  usb_.setBounds(10, 10, 150, 24);
  thunderbolt_.setBounds(10, 40, 150, 24);
  tcpip_.setBounds(10, 70, 150, 24);
  addressLabel_.setBounds(30, 130, 70, 24);
  address_.setBounds(100, 130, 200, 24);
  localSubnet_.setBounds(30, 100, 150, 24);
  note_.setBounds(16, 190, 380, 40);
  dante_.setBounds(10, 160, 150, 24);

  addressLabel_.setFont(juce::Font(16.0f, juce::Font::plain));
  addressLabel_.setJustificationType(juce::Justification::centredRight);
  addressLabel_.setEditable(false);
  addressLabel_.setColour(juce::Label::textColourId, white);
  address_.setMultiLine(false);
  address_.setColour(juce::TextEditor::textColourId, white);
  address_.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff2f2f2f));
  address_.setColour(juce::TextEditor::highlightColourId, juce::Colour(0xff00ffff));
  address_.setColour(juce::TextEditor::outlineColourId, juce::Colour(0xff000000));
  address_.setColour(juce::TextEditor::shadowColourId, juce::Colour(0x40000000));
  address_.addListener(this);
  note_.setFont(juce::Font(16.0f, juce::Font::bold));
  note_.setJustificationType(juce::Justification::centredLeft);
  note_.setEditable(false);
  note_.setColour(juce::Label::textColourId, white);

  for (juce::Component* child : std::initializer_list<juce::Component*>{&usb_, &thunderbolt_, &tcpip_, &addressLabel_,
                                                                        &address_, &localSubnet_, &note_, &dante_})
    addAndMakeVisible(child);

  const uint8_t mask = host_ != nullptr ? host_->ValidConnections() : 0;
  const juce::String stored = host_ != nullptr ? host_->TcpipAddress() : juce::String();
  usb_.setToggleState((mask & kTransportMaskUsb) != 0, juce::dontSendNotification);
  thunderbolt_.setToggleState((mask & kTransportMaskDriver) != 0, juce::dontSendNotification);
  tcpip_.setToggleState((mask & kTransportMaskTcpip) != 0, juce::dontSendNotification);
  dante_.setToggleState((mask & kTransportMaskDante) != 0, juce::dontSendNotification);
  // With TCP/IP off, both the subnet box and the address are disabled. With it on, a stored
  // address selects the typed-peer state and an empty one selects Local Subnet.
  if (!tcpip_.getToggleState()) {
    address_.setText({}, false);
    localSubnet_.setEnabled(false);
    SetAddressEnabled(false);
  } else if (stored.isNotEmpty()) {
    address_.setText(stored, false);
    localSubnet_.setToggleState(false, juce::dontSendNotification);
    SetAddressEnabled(true);
  } else {
    address_.setText({}, false);
    localSubnet_.setToggleState(true, juce::dontSendNotification);
    SetAddressEnabled(false);
  }
  // Sizing comes last because it runs resized(), which needs the boxes to have their bounds and
  // refits the provisional 150-pixel widths.
  setSize(400, 240);
}

Connection::~Connection() {
  // Keeps text that was typed but not yet committed, so it must run while the editor exists. With
  // TCP/IP off or Local Subnet ticked the editor is empty, and the stored address becomes empty
  // too.
  StoreAddress();
  address_.removeListener(this);
  for (juce::ToggleButton* box : {&usb_, &thunderbolt_, &tcpip_, &localSubnet_, &dante_}) box->removeListener(this);
}

void Connection::StoreAddress() {
  if (host_ != nullptr) host_->TcpipAddress() = address_.getText();
}

void Connection::SetAddressEnabled(bool enabled) {
  addressLabel_.setEnabled(enabled);
  address_.setEnabled(enabled);
}

// Clears the bit before optionally setting it, so repeating a call changes nothing. With mask 0x05
// and bit 0x04, off gives 0x01 and on gives 0x05 again.
void Connection::SetBit(uint8_t bit, bool on) {
  if (host_ == nullptr) return;
  uint8_t& mask = host_->ValidConnections();
  mask = static_cast<uint8_t>(mask & ~bit);
  if (on) mask = static_cast<uint8_t>(mask | bit);
}

void Connection::buttonClicked(juce::Button* button) {
  const bool on = button->getToggleState();
  // This is a copy of the host's address, which clearing the editor does not change. Until
  // StoreAddress next runs, unticking and reticking a box can therefore bring the address back.
  const juce::String stored = host_ != nullptr ? host_->TcpipAddress() : juce::String();
  if (button == &usb_) {
    SetBit(kTransportMaskUsb, on);
  } else if (button == &thunderbolt_) {
    SetBit(kTransportMaskDriver, on);
  } else if (button == &dante_) {
    SetBit(kTransportMaskDante, on);
  } else if (button == &tcpip_) {
    SetBit(kTransportMaskTcpip, on);
    if (on) {
      localSubnet_.setEnabled(true);
      if (stored.isNotEmpty()) {
        address_.setText(stored, true);
        // Set quietly, because a notification would re-enter buttonClicked for the subnet box
        // while this click is still being handled.
        localSubnet_.setToggleState(false, juce::dontSendNotification);
        SetAddressEnabled(true);
      } else {
        localSubnet_.setToggleState(true, juce::dontSendNotification);
        SetAddressEnabled(false);
      }
    } else {
      address_.setText({}, true);
      localSubnet_.setEnabled(false);
      SetAddressEnabled(false);
    }
  } else if (button == &localSubnet_) {
    if (on) {
      address_.setText({}, true);
      SetAddressEnabled(false);
    } else {
      address_.setText(stored, true);
      SetAddressEnabled(true);
    }
  }
}

void Connection::textEditorReturnKeyPressed(juce::TextEditor&) { StoreAddress(); }

void Connection::textEditorFocusLost(juce::TextEditor&) { StoreAddress(); }

void Connection::resized() {
  for (juce::ToggleButton* box : {&usb_, &thunderbolt_, &tcpip_, &localSubnet_}) box->changeWidthToFitText();
}
