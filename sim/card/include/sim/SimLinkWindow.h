// The converter link window: registers 768-1023 (word n is register 768 + n) on the cards with a
// converter link (PCI digital, PCIe digital, the Thunderbolt bridges).
//
// Plug point: a converter (LinkPeer) behind the window sees every word the host reads and writes.
// Without one the words are plain storage, except on the bridges, where word 128 reads the
// configured converter id in bits 8-15 and word 130 the configured channel register (both
// read-only): what a bridge shows with a converter that does not talk.
#pragma once

#include <platform/wintypes.h>

namespace vorn::sim {

class CardBus;

class LinkPeer {
 public:
  virtual ~LinkPeer() = default;
  // Word n (0-255) of the window as the host reads it, and a word the host wrote. Run with the
  // card locked.
  virtual ULONG ReadWord(ULONG n) = 0;
  virtual void WriteWord(ULONG n, ULONG value) = 0;
};

class SimLinkWindow {
 public:
  static constexpr ULONG kWords = 256;

  explicit SimLinkWindow(CardBus& card);

  // The card keeps the pointer until it is replaced; null detaches.
  void Attach(LinkPeer* peer);
  LinkPeer* Peer() const { return peer_; }

 private:
  ULONG Read(ULONG n);
  void Write(ULONG n, ULONG value);

  CardBus& card_;
  LinkPeer* peer_ = nullptr;
  bool bridge_;
};

}  // namespace vorn::sim
