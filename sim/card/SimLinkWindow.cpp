/*
 * Routes each register of the link window to an attached peer, or to the card's own stored words
 * when there is none. On bridges the converter registers are filled from the configuration at
 * construction.
 */
#include "sim/SimLinkWindow.h"

#include "sim/CardBus.h"

namespace vorn::sim {

SimLinkWindow::SimLinkWindow(CardBus& card) : card_(card), bridge_(IsBridge(card.GetFamily())) {
  card_.Claim(SIM_REG_LINK_WINDOW, kWords, "link window");
  if (bridge_) {
    card_.Poke(SIM_REG_CONVERTER_ID, ULONG(card_.Config().converterId) << 8);
    card_.Poke(SIM_REG_CONVERTER_CHANNELS, card_.Config().converterChannels);
  }
  for (ULONG n = 0; n < kWords && SIM_REG_LINK_WINDOW + n < card_.RegisterCount(); ++n) {
    card_.SetReadHandler(SIM_REG_LINK_WINDOW + n, [this, n] { return Read(n); });
    card_.SetWriteHandler(SIM_REG_LINK_WINDOW + n, [this, n](ULONG value) { Write(n, value); });
  }
}

ULONG SimLinkWindow::Read(ULONG n) {
  if (peer_ != nullptr) return peer_->ReadWord(n);
  return card_.Stored(SIM_REG_LINK_WINDOW + n);
}

// Words written while a peer is attached are not stored here, so detaching brings back the older
// local values.
void SimLinkWindow::Write(ULONG n, ULONG value) {
  if (peer_ != nullptr) {
    peer_->WriteWord(n, value);
    return;
  }
  const ULONG reg = SIM_REG_LINK_WINDOW + n;
  // Local writes leave the configured converter identity unchanged.
  if (bridge_ && (reg == SIM_REG_CONVERTER_ID || reg == SIM_REG_CONVERTER_CHANNELS)) return;
  card_.Stored(reg) = value;
}

// The peer is not owned. Pass null to detach it before it is destroyed.
void SimLinkWindow::Attach(LinkPeer* peer) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  peer_ = peer;
}

}  // namespace vorn::sim
