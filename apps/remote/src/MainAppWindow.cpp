/*
 * Finds the converters, keeps them serviced and feeds their changes to the main component.
 * ScanDevices fills devices_, which owns the devices, and kests_, which borrows pointers to some
 * of them. The tick calls Service on the borrowed entries, and a device's change callback leads
 * through DeviceChanged to the main component's refresh. Borrowed pointers must go before devices,
 * and devices before their transports, in a rescan as well as in the destructor. The OpenGL
 * callback leaves its findings in atomics, and the tick acts on them.
 */
#include "MainAppWindow.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstring>

#include <MidiDevice.h>
#include <MidiHal.h>
#include <TransportSet.h>
#include <client/MixerAPI.h>
#include <platform/registry.h>
#include <platform/win32/shell.h>
#include <platform/win32/modules.h>
#include <widgets/InterfaceFont.h>

#include "MainComponent.h"
#include "RemoteFiles.h"
#include "RemoteHost.h"
#include "RemoteSeams.h"
#include "SettingsStore.h"

namespace {

constexpr int kTitleBarHeight = 28;

// Gives 4 for "4.6.0" and 1 for "1.4". Text that does not start with a digit gives 0, which the
// tick does not take for version 1.
int LeadingNumber(const juce::String& text) { return text.initialSectionContainingOnly("0123456789").getIntValue(); }

void Log(const juce::String& message) {
  // Without a current logger JUCE would send the text to the debug output instead, so the message
  // is dropped here.
  if (juce::Logger::getCurrentLogger() != nullptr) juce::Logger::writeToLog(message);
}

}  // namespace

DWORD GetOsBuild() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr) return 0;
  auto query = reinterpret_cast<RtlGetVersionProc>(GetProcAddress(ntdll, "RtlGetVersion"));
  if (query == nullptr) return 0;
  RTL_OSVERSIONINFOW info;
  std::memset(&info, 0, sizeof info);
  // The function expects the caller to state the record's size. It is five 4-byte fields plus 128
  // two-byte characters, 20 + 256 = 276; the assertion below fails to compile if the character
  // type were wider.
  info.dwOSVersionInfoSize = 276;
  static_assert(sizeof(RTL_OSVERSIONINFOW) == 276, "the version record is 276 bytes");
  // A status of 0 means success; anything else leaves the build unknown, reported as 0.
  if (query(&info) != 0) return 0;
  return info.dwBuildNumber;
}

juce::String GetCpuVendor() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return {};
  char vendor[13];
  // The text is spread over the registers in the order EBX, EDX, ECX, four bytes each, without a
  // terminator, hence the thirteenth byte.
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  vendor[12] = '\0';
  return juce::String(vendor);
#else
  return {};
#endif
}

// Needs no window state, so the constructor can log it first. A failed lookup shows as build 0 or
// a blank vendor.
juce::String MainAppWindow::SystemInformation() {
  return "Operating system: " + juce::SystemStats::getOperatingSystemName() + " Build " +
         juce::String(static_cast<juce::uint32>(GetOsBuild())) +
         "\nIs 64-bit: " + (juce::SystemStats::isOperatingSystem64Bit() ? "Yes" : "No") +
         "\nCPU vendor: " + GetCpuVendor() +
         "\nCPU speed: " + juce::String(juce::SystemStats::getCpuSpeedInMegahertz()) + "MHz" +
         "\nMemory size: " + juce::String(juce::SystemStats::getMemorySizeInMegabytes()) + "MB" +
         "\nCurrent executable file: " +
         juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName() + "\n";
}

juce::Rectangle<int> MainAppWindow::Placement(juce::Rectangle<int> stored,
                                              const std::vector<juce::Rectangle<int>>& userAreas,
                                              juce::Rectangle<int> mainArea) {
  // The title bar must be reachable: fully high and at least 100 pixels (or the whole width) of
  // it on one usable area.
  const juce::Rectangle<int> titleBar = stored.withHeight(kTitleBarHeight);
  // Each area is tested alone, so parts of a title bar on two displays are not added up. For a
  // 1024-wide window at x = -950 and an area starting at 0, 74 pixels show, which is under 100, so
  // the window is moved.
  for (const auto& area : userAreas) {
    const auto visible = titleBar.getIntersection(area);
    if (visible.getHeight() == kTitleBarHeight && visible.getWidth() >= std::min(100, stored.getWidth())) return stored;
  }
  juce::Rectangle<int> placed = mainArea.withSizeKeepingCentre(stored.getWidth(), stored.getHeight());
  // Centring a window larger than the area gives a negative offset: 1024 by 768 on 800 by 600 at
  // the origin lands at -112, -84. Pulling it back to 0, 0 keeps the title bar's left end on the
  // display.
  if (placed.getY() < mainArea.getY()) placed.setY(mainArea.getY());
  if (placed.getX() < mainArea.getX()) placed.setX(mainArea.getX());
  return placed;
}

MainAppWindow::MainAppWindow(RemoteHost& host, const juce::String& title)
    : juce::DocumentWindow(title, juce::Colour(0xff3f3f3f),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      host_(host) {
  Log(SystemInformation());
  // The host takes ownership here, while construction is still under way, so the code that creates
  // the window must not delete it.
  host_.SetMainWindow(this);
  // Runs before main_ exists, which is why ScanDevices checks it before asking for the view.
  ScanDevices();
  juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel_);
  for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
    juce::Desktop::getInstance().getComponent(i)->sendLookAndFeelChange();
  if (host_.UseOpenGL()) {
    // JUCE wants the renderer set before the context is attached. The time noted below starts the
    // kOpenGLWait period.
    openGL_.setRenderer(this);
    openGL_.attachTo(*this);
    openGLAttached_ = true;
    openGLAttachedAt_ = vorn::remote::GetSeams().milliseconds();
  }
  InterfaceFont::Create();
  commands_ = std::make_unique<juce::ApplicationCommandManager>();
  setTitleBarTextCentred(false);
  setUsingNativeTitleBar(false);
  UpdateResizeLimits();
  const juce::Rectangle<int>& stored = host_.WindowPosition();
  // Only the position is taken from the stored rectangle; its width and height are not used.
  setBounds(stored.getX(), stored.getY(), 1024, 768);

  main_ = std::make_unique<MainComponent>(this);
  // The window does not own the content, main_ does. Passing true fits the window to the content's
  // size, and Placement later works with that size.
  setContentNonOwned(main_.get(), true);

  // A stored position on a display that is gone (or never was) would open the window where
  // nobody can reach it: it is moved onto the main display.
  std::vector<juce::Rectangle<int>> areas;
  const auto& displays = juce::Desktop::getInstance().getDisplays();
  for (const auto& display : displays.displays) areas.push_back(display.userArea);
  juce::Rectangle<int> mainArea = areas.empty() ? juce::Rectangle<int>(0, 0, 1280, 1024) : areas.front();
  if (const auto* primary = displays.getPrimaryDisplay()) mainArea = primary->userArea;
  // With no display reported, the fallback area stands in so that Placement has something to test
  // against.
  if (areas.empty()) areas.push_back(mainArea);
  setBounds(Placement(getBounds(), areas, mainArea));

  // Runs one tick by hand so the component has content before it is shown. If the first scan found
  // no Kest, this tick scans again, because ticks_ becomes 1.
  timerCallback();
  SettingsStore* store = host_.GetSettingsStore();
  if (juce::PropertiesFile* file = store != nullptr ? store->GetProperties() : nullptr)
    main_->RestoreViewSettings(*file);
  else
    main_->SetView(MainComponent::kRoutingView);

  lookAndFeel_.setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff202020));
  lookAndFeel_.setColour(juce::PopupMenu::textColourId, juce::Colour(0xffffffff));
  lookAndFeel_.setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xffffffff));
  lookAndFeel_.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff3f3f3f));
  lookAndFeel_.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xffffffff));
  setColour(juce::DocumentWindow::textColourId, juce::Colour(0xffffffff));
  commands_->registerAllCommandsForTarget(this);
  // The key mappings belong to the command manager, so the destructor has to remove this listener
  // before it frees commands_.
  commands_->setFirstCommandTarget(this);
  addKeyListener(commands_->getKeyMappings());
  setOpaque(true);
  // Restarts the rescan rhythm after the manual tick. The ticker starts last, when everything that
  // timerCallback uses has been built.
  ticks_ = 0;
  ticker_.Start(kTickMs);
}

MainAppWindow::~MainAppWindow() {
  ticker_.Stop();
  clearContentComponent();
  // The component goes before the devices it displays; a change callback during the commands below
  // then finds main_ null and refreshes nothing.
  main_.reset();
  // Must be sent while the devices and their transports still exist.
  for (CMidiDevice* kest : kests_) kest->SendCommand(2);
  kests_.clear();
  devices_.clear();
  transports_.reset();
  api_.reset();
  InterfaceFont::Release();
  if (commands_ != nullptr) removeKeyListener(commands_->getKeyMappings());
  commands_.reset();
  // Ends the rendering that calls back into this window. It does nothing if DropOpenGL has already
  // detached the context.
  openGL_.detach();
  // The default look and feel points at a member of this window, so it is withdrawn before that
  // member is destroyed.
  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
  vorn::remote::RemoveProgramLogger();
}

// An index is a position, not an identity: when the tick drops a converter, later ones move down
// by one, and the last index then gives null.
CMidiDevice* MainAppWindow::GetKest(int index) const {
  return index >= 0 && index < static_cast<int>(kests_.size()) ? kests_[static_cast<size_t>(index)] : nullptr;
}

void MainAppWindow::ScanDevices() {
  const juce::ScopedLock lock(scanLock_);
  // The driver client is opened once and kept across rescans, unlike the transports and devices.
  if (api_ == nullptr) {
    api_ = std::make_unique<CMixerAPI>();
    api_->Open();
  }
  uint8_t& mask = host_.ValidConnections();
  // mask is a reference, so this default is also written to the host's setting and the connection
  // dialog will show it. TCP/IP is not part of it.
  if (mask == 0) mask = kTransportMaskDriver | kTransportMaskUsb | kTransportMaskDante;
  kests_.clear();
  devices_.clear();
  // Released before the new set is built; plain assignment would construct the new set while the
  // old one still existed.
  transports_.reset();
  transports_ = std::make_unique<TransportSet>(vorn::remote::GetSeams().transportFactory);
  // The address must be in place before Scan runs.
  transports_->SetTcpipAddress(host_.TcpipAddress().toStdString());
  const std::vector<uint16_t> accepted = {0x0031, 0x3114, 0x3116};
  transports_->Scan(mask, devices_, accepted);
  const uint8_t count = static_cast<uint8_t>(devices_.size());
  for (uint8_t i = 0; i < count; ++i) {
    CMidiDevice* device = devices_[i].get();
    // Other accepted models stay owned in devices_ but get no list entry, callback or service pass
    // from here.
    if (device->GetRegister(KEST_REG_MODEL) != kModelKest) continue;
    kests_.push_back(device);
    // Firmware below major 7 gets mode 1. From 7 on it is 10 while the RTA view is showing,
    // otherwise 6, which is also the result during construction.
    uint8_t mode = 1;
    if (device->GetFirmwareMajor() >= 7) mode = main_ != nullptr && main_->GetView() == MainComponent::kRtaView ? 10 : 6;
    // The shadow is updated along with the register so that the two hold the same mode.
    device->RemoteModeShadow() = mode;
    device->WriteRegister(KEST_REG_REMOTE_MODE, mode);
    device->SetWatchedRegisters(KEST_REG_LEVELS, KEST_REG_BANDS_LEFT);
    // The window's address travels as an integer and OnDeviceChanged casts it back, so the devices
    // must not outlive the window.
    device->SetChangeCallback(&MainAppWindow::OnDeviceChanged, reinterpret_cast<uintptr_t>(this), 0);
  }
}

void MainAppWindow::UpdateResizeLimits() {
  setResizable(true, true);
  juce::Rectangle<int> all;
  for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    all = all.isEmpty() ? display.userArea : all.getUnion(display.userArea);
  if (all.isEmpty()) all = {0, 0, 1280, 1024};
  // The upper limit spans the whole desktop: two areas of 1920 by 1080 side by side allow 3840 by
  // 1080. The inner maxima keep it from falling below the 320 by 240 minimum.
  setResizeLimits(320, 240, std::max(320, all.getWidth()), std::max(240, all.getHeight()));
}

bool MainAppWindow::IsMinimisedNow() {
  // The desktop answers over a round trip to the display server, and the change callbacks ask
  // with every reply that touches a watched register: the answer is asked again only after
  // kMinimisedRecheck, so a refresh lags a minimise or restore by at most that.
  const juce::uint32 now = vorn::remote::GetSeams().milliseconds();
  // Unsigned subtraction survives the counter's wrap: from 0xFFFFFF00 to 10 is 266 ms, enough to
  // ask again. minimisedKnown_ forces the first query, and a window without a peer counts as not
  // minimised.
  if (!minimisedKnown_ || now - minimisedAt_ >= kMinimisedRecheck) {
    auto* peer = getPeer();
    minimised_ = peer != nullptr && peer->isMinimised();
    minimisedKnown_ = true;
    minimisedAt_ = now;
  }
  return minimised_;
}

void MainAppWindow::timerCallback() {
  ++ticks_;
  // The context is dropped here rather than in the OpenGL callback that found the version, since
  // detaching from inside it would tear down the context that is calling.
  if (openGLMajor_.load() == 1) {
    DropOpenGL();
  } else if (openGLAttached_ && !openGLCreated_.load() &&
             vorn::remote::GetSeams().milliseconds() - openGLAttachedAt_ >= kOpenGLWait) {
    // No context after a second: this display has no usable OpenGL; draw in software.
    DropOpenGL();
  }
  if (kests_.empty()) {
    // Scans on ticks 1, 126, 251 and so on, about every two seconds at 16 ms. A Kest found now
    // skips the return below and is serviced in this same tick.
    if ((ticks_ - 1) % kRescanTicks == 0) ScanDevices();
    if (kests_.empty()) {
      if (IsMinimisedNow()) return;
      // With no Kest there are no change callbacks, so the tick itself refreshes the component.
      if (main_ != nullptr) main_->timerCallback();
      return;
    }
  }
  for (size_t i = 0; i < kests_.size(); ++i) {
    CMidiDevice* device = kests_[i];
    if (device->Service()) continue;
    // The borrowed pointer leaves the list before the owning entry destroys the device. Once the
    // list is empty, later ticks go back to rescanning.
    kests_.erase(kests_.begin() + static_cast<std::ptrdiff_t>(i));
    for (auto it = devices_.begin(); it != devices_.end(); ++it)
      if (it->get() == device) {
        devices_.erase(it);
        // Erasing invalidates the iterator, so the search has to stop here.
        break;
      }
  }
}

void MainAppWindow::OnDeviceChanged(uintptr_t context, uintptr_t) {
  reinterpret_cast<MainAppWindow*>(context)->DeviceChanged();
}

void MainAppWindow::DeviceChanged() {
  if (IsMinimisedNow()) return;
  if (main_ != nullptr) main_->timerCallback();
}

// Only asks for a quit; the window is destroyed later, when the application shuts down.
void MainAppWindow::closeButtonPressed() { vorn::remote::GetSeams().requestQuit(); }

void MainAppWindow::newOpenGLContextCreated() {
  // JUCE calls this on its rendering thread with the context active, so the version can be read.
  // It is stored before the created flag, so a tick that sees the flag can rely on the version
  // being there.
  openGLMajor_.store(LeadingNumber(vorn::remote::GetSeams().glVersion()));
  openGLCreated_.store(true);
}

void MainAppWindow::DropOpenGL() {
  // The context must be detached before its renderer can be changed. Clearing the flag and the
  // version stops the tick from dropping it again, and the host's setting then records software
  // drawing.
  openGL_.detach();
  openGL_.setRenderer(nullptr);
  openGLAttached_ = false;
  openGLMajor_.store(0);
  host_.UseOpenGL() = false;
}

void MainAppWindow::filesDropped(const juce::StringArray& files, int, int) {
  // Goes from last to first, so of several dropped files the first in the list is opened last.
  for (int i = files.size(); --i >= 0;) {
    const juce::String& path = files[i];
    // juce::File expects an absolute path, so other text is skipped before one is constructed.
    if (path.isEmpty() || !juce::File::isAbsolutePath(path)) continue;
    const std::u16string wide = vorn::registry::FromUtf8(path.toStdString());
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    OpenScene(juce::File(path));
  }
}

std::vector<RemoteDeviceReport> MainAppWindow::DeviceReports() const {
  std::vector<RemoteDeviceReport> reports;
  for (CMidiDevice* device : kests_) {
    RemoteDeviceReport r;
    r.model = device->GetModelCode();
    CMidiInterface* transport = device->GetTransport();
    // A device without a transport is reported as USB, and so not as networked.
    const uint8_t kind = transport != nullptr ? transport->GetType() : kTransportUsbMidi;
    r.overNetwork = kind == kTransportDante || kind == kTransportTcpip;
    // The cast gives null for other transports and for a missing one; driver and adapter then keep
    // the record's initial values.
    if (auto* hal = dynamic_cast<CMidiHal*>(transport)) {
      r.driver = hal->GetClient();
      r.adapter = hal->GetAdapterNumber(device->GetConnection());
    }
    r.recordModel = device->GetRegister(KEST_REG_MODEL);
    r.markerByte = device->GetRegister(KEST_REG_VARIANT);
    // The shift binds tighter than the OR, so the second register becomes the high byte: 0x12 and
    // 0x03 give 0x0312.
    r.firmware = static_cast<USHORT>(device->GetRegister(KEST_REG_FIRMWARE) |
                                     device->GetRegister(KEST_REG_FIRMWARE_HW) << 8);
    r.firmwareDate = device->GetFirmwareDate();
    for (int i = 0; i < 4; ++i) {
      // Both serial numbers are read from four consecutive registers, one element per register.
      r.serial[i] = device->GetRegister(static_cast<uint16_t>(KEST_REG_SERIAL + i));
      r.moduleSerial[i] = device->GetRegister(static_cast<uint16_t>(KEST_REG_MODULE_SERIAL + i));
    }
    r.moduleKind = device->GetRegister(KEST_REG_MODULE);
    r.moduleRevision = device->GetRegister(KEST_REG_MODULE_REVISION);
    r.moduleFirmwareMajor = device->GetRegister(KEST_REG_MODULE_FIRMWARE);
    r.moduleFirmwareMinor = device->GetRegister(KEST_REG_MODULE_FIRMWARE_MINOR);
    reports.push_back(r);
  }
  return reports;
}
