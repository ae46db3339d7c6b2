// A machine for the driver's tests: the kernel and port-class stand-ins in virtual time, the
// driver loaded as the service VornWDM, and simulated cards plugged into the PCI bus with their
// register windows, configuration space and interrupt line.
#pragma once

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/kernel_host.h>
#include <platform/portcls_host.h>
#include <platform/registry.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "VornAdapter.h"
#include "VornDriver.h"
#include "VornMiniports.h"
#include "sim/SimCard.h"

namespace wdmtest {

namespace vk = vorn::kernel;
namespace vp = vorn::portcls;
namespace reg = vorn::registry;

// Firmware revision r.s as register 4 holds it.
constexpr USHORT Fw(USHORT revision, USHORT sub = 0) { return static_cast<USHORT>(revision | (sub << 8)); }

inline vorn::sim::CardConfig Model(USHORT model, ULONG configWord = 0x00001000) {
  vorn::sim::CardConfig c;
  c.model = model;
  c.configWord = configWord;
  return c;
}

// One card on the bus.
struct Plugged : vk::IoSpace {
  std::unique_ptr<vorn::sim::SimCard> card;
  std::u16string instanceId;
  PDEVICE_OBJECT pdo = nullptr;
  ULONG vector = 0;
  bool configFails = false;
  bool removed = false;
  int maps = 0;  // mappings of the card's windows

  PVOID Map(uint64_t physical, size_t length) override {
    ++maps;
    return card->MapWindow(physical, length);
  }
  PDEVICE_OBJECT Fdo() const { return vk::TopOfStack(pdo); }
  std::u16string DeviceKey() const { return reg::layout::DeviceParametersKey(instanceId); }
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::clock::Reset();
    vk::TakeViolations();
    reg::Machine().ClearEvents();
    ASSERT_EQ(vk::LoadDriver(u"VornWDM", DriverEntry, &driver), STATUS_SUCCESS);
  }

  void TearDown() override {
    RemoveAll();
    if (driver) vk::UnloadDriver(driver);
    EXPECT_EQ(vk::ReportLeftovers(), 0u);
    for (auto& v : vk::TakeViolations()) ADD_FAILURE() << v.rule << ": " << v.detail;
    vorn::clock::Reset();
  }

  // Plugs a card in (not started). 'interrupts' interrupt resources (a card has one). 'slot': the
  // instance of an earlier card plugged in again (the same device key), else a new one.
  Plugged& Plug(const vorn::sim::CardConfig& config, size_t interrupts = 1, int slot = -1) {
    auto p = std::make_unique<Plugged>();
    p->card = std::make_unique<vorn::sim::SimCard>(config);
    p->vector = 40 + static_cast<ULONG>(cards.size());
    char id[64];
    snprintf(id, sizeof id, "PCI\\VEN_5652&DEV_%04X\\4&%u&0", config.model,
             static_cast<unsigned>(slot < 0 ? cards.size() : static_cast<size_t>(slot)));
    p->instanceId = reg::FromUtf8(id);
    vk::PhysicalDeviceDesc desc;
    desc.instanceId = p->instanceId;
    desc.busNumber = config.bus;
    desc.address = static_cast<uint32_t>(config.device) << 16;
    desc.uiNumber = config.slot;
    for (size_t i = 0; i < p->card->WindowCount(); ++i) {
      const auto& w = p->card->Window(i);
      desc.memory.push_back({w.physical, w.length});
      vk::RegisterIoSpace(w.physical, w.length, p.get());
    }
    for (size_t i = 0; i < interrupts; ++i) desc.interrupts.push_back({p->vector + 100 * ULONG(i), 9, true});
    Plugged* raw = p.get();
    desc.readConfig = [raw](ULONG offset, void* buffer, ULONG length) {
      if (raw->configFails) return STATUS_UNSUCCESSFUL;
      ULONG value = raw->card->PciConfigRead(offset);
      memcpy(buffer, &value, length < 4 ? length : 4);
      return STATUS_SUCCESS;
    };
    EXPECT_EQ(vk::CreatePhysicalDevice(desc, &p->pdo), STATUS_SUCCESS);
    ULONG vector = p->vector;
    p->card->ConnectInterrupt([vector] { vk::RaiseInterrupt(vector); });
    cards.push_back(std::move(p));
    return *raw;
  }

  NTSTATUS Start(Plugged& p) { return vk::AddAndStartDevice(driver, p.pdo); }

  Plugged& PlugAndStart(const vorn::sim::CardConfig& config) {
    Plugged& p = Plug(config);
    EXPECT_EQ(Start(p), STATUS_SUCCESS);
    return p;
  }

  void Remove(Plugged& p) {
    if (p.removed) return;
    p.card->DisconnectInterrupt();
    vk::RemoveDevice(p.pdo);
    for (size_t i = 0; i < p.card->WindowCount(); ++i) vk::UnregisterIoSpace(p.card->Window(i).physical);
    p.removed = true;
  }

  void RemoveAll() {
    for (auto it = cards.rbegin(); it != cards.rend(); ++it) Remove(**it);
  }

  // ---- Registry ----
  void SetSetting(Plugged& p, std::u16string_view name, ULONG value) {
    reg::CreateResult key;
    ASSERT_EQ(reg::Machine().CreateKey(reg::kRoot, p.DeviceKey() + u"\\Settings", &key), reg::Status::Ok);
    ASSERT_EQ(reg::Machine().SetDword(key.key, name, value), reg::Status::Ok);
  }
  void SetSettingString(Plugged& p, std::u16string_view name, std::u16string_view value) {
    reg::CreateResult key;
    ASSERT_EQ(reg::Machine().CreateKey(reg::kRoot, p.DeviceKey() + u"\\Settings", &key), reg::Status::Ok);
    ASSERT_EQ(reg::Machine().SetString(key.key, name, value), reg::Status::Ok);
  }
  void SetService(std::u16string_view service, std::u16string_view name, ULONG value) {
    reg::CreateResult key;
    ASSERT_EQ(reg::Machine().CreateKey(reg::kRoot, reg::layout::ServiceKey(service), &key), reg::Status::Ok);
    ASSERT_EQ(reg::Machine().SetDword(key.key, name, value), reg::Status::Ok);
  }
  // The raw value, or an empty one (type REG_NONE) when missing.
  reg::Value DeviceValue(Plugged& p, std::u16string_view name) {
    reg::Value v;
    reg::KeyId key;
    if (reg::Machine().OpenKey(reg::kRoot, p.DeviceKey(), &key) == reg::Status::Ok) {
      reg::Machine().QueryValue(key, name, &v);
    }
    return v;
  }
  bool SettingsKeyExists(Plugged& p) {
    reg::KeyId key;
    return reg::Machine().OpenKey(reg::kRoot, p.DeviceKey() + u"\\Settings", &key) == reg::Status::Ok;
  }

  // ---- What the driver did ----
  std::vector<std::u16string> SubdeviceNames(Plugged& p) {
    std::vector<std::u16string> names;
    for (auto& s : vp::Subdevices(p.Fdo())) names.push_back(s.name);
    return names;
  }
  std::vector<reg::EventRecord> Events() { return reg::Machine().ReadEvents(); }
  std::vector<ULONG> EventIds() {
    std::vector<ULONG> ids;
    for (auto& e : Events()) ids.push_back(e.errorCode);
    return ids;
  }

  // The registered adapter of that number (the test holds no reference past the call's scope).
  CVornAdapter* Adapter(ULONG number) {
    CVornAdapter* a = CVornAdapter::ReferenceAdapter(number);
    if (a) a->ReleaseReference();
    return a;
  }

  PDRIVER_OBJECT driver = nullptr;
  reg::ScopedTestRoot root;
  std::vector<std::unique_ptr<Plugged>> cards;
};

}  // namespace wdmtest
