// The two mixer libraries: the maker's cards through the driver's mixer device, other makers'
// devices from the machine's list.
#include <platform/mixerapi/libraries.h>
#include <platform/mixerapi/mmmixer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <platform/win32/fileapi.h>
#include <platform/win32/libraries.h>
#include <vorn_ids.h>
#include <vorn_ioctl.h>

namespace vorn::mixerapi {
namespace {

// Decides the type and range of an output line's level control; None also means that the card
// offers no output lines.
enum class LevelKind { None, Volume, Gain, Attenuation };

// A snapshot taken when the devices are listed. Its position in that list is the device index
// programs use. For another maker's device only the name and the two ids are filled.
struct Device {
  bool vorn = false;
  WORD mid = 0;
  WORD pid = 0;
  std::string name;
  USHORT adapter = 0;  // the maker's cards
  USHORT model = 0;
  DWORD outputs = 0;   // output lines offered (at most 16)
  LevelKind kind = LevelKind::None;
};

// ---- The driver ------------------------------------------------------------------------------

HANDLE OpenDriver() {
  for (int n = 0; n < 8; ++n) {
    char16_t path[] = u"\\\\.\\PxMixer0";
    // Index 11 is the digit: four characters of prefix (0 to 3), then "PxMixer" (4 to 10).
    path[11] = static_cast<char16_t>(u'0' + n);
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // Both failure values are folded into a null result, so callers need only one test. The first
    // name that opens wins.
    if (h != INVALID_HANDLE_VALUE && h != nullptr) return h;
  }
  return nullptr;
}

bool ReadControl(HANDLE h, USHORT adapter, USHORT line, USHORT control, ULONG* value) {
  ControlRequest r;
  std::memset(&r, 0, sizeof r);
  r.adapter = adapter;
  r.destination = line;
  r.source = LINE_NO_SOURCE;
  r.control = control;
  r.size = 4;
  DWORD returned = 0;
  // The same record is question and answer: the driver's reply overwrites r. On failure *value
  // stays untouched, so callers set a default first.
  if (!DeviceIoControl(h, IOCTL_MIXER_GET_CONTROL, &r, CONTROL_REQUEST_SIZE, &r, CONTROL_REQUEST_SIZE, &returned,
                       nullptr))
    return false;
  *value = r.value;
  return true;
}

bool WriteControl(HANDLE h, USHORT adapter, USHORT line, USHORT control, ULONG value) {
  ControlRequest r;
  std::memset(&r, 0, sizeof r);
  r.adapter = adapter;
  r.destination = line;
  r.source = LINE_NO_SOURCE;
  r.control = control;
  r.value = value;
  DWORD returned = 0;
  return DeviceIoControl(h, IOCTL_MIXER_SET_CONTROL, &r, CONTROL_REQUEST_SIZE, nullptr, 0, &returned, nullptr) !=
         FALSE;
}

// The kind of a card's output-line level, from its model and firmware revision.
LevelKind KindOf(USHORT model, ULONG revision) {
  // Only the low byte selects the family; the rest of the model id is ignored here.
  switch (model & 0xFF) {
    case 0x20: case 0x21: case 0x22: case 0x23: return LevelKind::Volume;
    // The revision splits one model over two kinds: 23 gives Volume, 24 gives Attenuation.
    case 0x24: case 0x25: return revision >= 24 ? LevelKind::Attenuation : LevelKind::Volume;
    // Here 7 gives Attenuation and 8 gives Gain. A revision that could not be read arrives as 0
    // and so counts as old firmware.
    case 0x28: case 0x29: case 0x30: return revision >= 8 ? LevelKind::Gain : LevelKind::Attenuation;
    case 0x14: case 0x33: case 0x34: return LevelKind::Gain;
    default: return LevelKind::None;  // no output lines of its own (the Thunderbolt 3 bridge)
  }
}

std::vector<Device> VornCards() {
  std::vector<Device> cards;
  // Without a driver the list is empty, which callers see as a machine with no cards rather than
  // as an error.
  HANDLE h = OpenDriver();
  if (!h) return cards;
  for (USHORT a = 0; a < 8; ++a) {
    AdapterInfoRequest info;
    std::memset(&info, 0, sizeof info);
    info.adapter = a;
    DWORD returned = 0;
    // An adapter that does not answer is skipped, so device index and adapter number can differ:
    // with adapters 0 and 2 present, device 1 is adapter 2, named "Vorn Card 3".
    if (!DeviceIoControl(h, IOCTL_MIXER_GET_ADAPTER_INFO, &info, sizeof info, &info, sizeof info, &returned,
                         nullptr))
      continue;
    Device d;
    d.vorn = true;
    d.mid = kVornManufacturerId;
    d.model = info.deviceId;
    USHORT card = info.deviceId & 0xFF;
    d.pid = (card >= 0x20 && card <= 0x23) ? 1 : info.deviceId;
    d.adapter = a;
    d.name = "Vorn Card " + std::to_string(a + 1);
    // The zeros stand if a read fails; a card without a known output count then offers only its
    // "Adapter" line.
    ULONG outputs = 0, firmware = 0;
    ReadControl(h, a, LINE_ADAPTER, CONTROL_NUMBER_OF_OUTPUTS, &outputs);
    ReadControl(h, a, LINE_ADAPTER, CONTROL_FIRMWAREREV, &firmware);
    d.kind = KindOf(info.deviceId, firmware & 0xFF);
    // A card with 24 outputs is offered as 16. The cap also keeps output line ids (0 to 15) clear
    // of kAdapterLineId, 48.
    d.outputs = d.kind == LevelKind::None ? 0 : (outputs > 16 ? 16 : outputs);
    cards.push_back(d);
  }
  CloseHandle(h);
  return cards;
}

std::vector<Device> WinmmDevices() {
  const char* list = std::getenv("VORN_WINMM_MIXERS");
  if (list == nullptr) return VornCards();
  std::vector<Device> devices;
  std::string text = list;
  // For "vorn;X:1:2" the entries start at 0 and 5; the last one ends at 10, the text's size, so at
  // becomes 11 and the loop stops.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    if (entry == "vorn") {
      // The cards go in at this entry's place, so the order of the list fixes the device indices.
      for (auto& d : VornCards()) devices.push_back(d);
      continue;
    }
    Device d;
    size_t c1 = entry.find(':');
    // The second colon is sought only after a first one. An entry without colons is all name, and
    // missing numbers stay 0.
    size_t c2 = c1 == std::string::npos ? std::string::npos : entry.find(':', c1 + 1);
    d.name = entry.substr(0, c1);
    // Base 0 also accepts hexadecimal, and parsing stops at the next colon: "Foo:0x10:3" gives mid
    // 16 and pid 3.
    if (c1 != std::string::npos) d.mid = static_cast<WORD>(std::strtoul(entry.c_str() + c1 + 1, nullptr, 0));
    if (c2 != std::string::npos) d.pid = static_cast<WORD>(std::strtoul(entry.c_str() + c2 + 1, nullptr, 0));
    devices.push_back(d);
  }
  return devices;
}

// ---- Open mixers -----------------------------------------------------------------------------

struct OpenMixer {
  // Records which library opened the mixer; the other library rejects the handle.
  bool vendorLibrary;
  UINT index;
  // A copy made when the mixer was opened, so an open mixer keeps its device even if a later
  // listing differs.
  Device device;
  // Null for another maker's device and for a mixer named by index. Otherwise the entry in opened
  // owns it until Close.
  HANDLE driver;
};

// Guards opened and nextHandle. It is not held during driver requests.
std::mutex mu;
std::map<uintptr_t, OpenMixer> opened;
// Handles are counter values, not addresses. They start above zero, so no handle looks null, and a
// closed one is not given out again.
uintptr_t nextHandle = 0x4D0001;

// The list is built anew on each call, so an index is only as stable as the set of cards and the
// environment variable.
std::vector<Device> DevicesOf(bool vendor) { return vendor ? VornCards() : WinmmDevices(); }

// The device a mixer object names: an open handle (MIXER_OBJECTF_HMIXER) or a device index.
MMRESULT Resolve(bool vendor, HMIXEROBJ object, DWORD flags, OpenMixer* out) {
  // Only the top four bits are compared, so query bits lower down do not disturb the choice.
  if ((flags & MIXER_OBJECTF_TYPEMASK) == MIXER_OBJECTF_HMIXER) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = opened.find(reinterpret_cast<uintptr_t>(object));
    if (it == opened.end() || it->second.vendorLibrary != vendor) return MMSYSERR_INVALHANDLE;
    *out = it->second;
    return MMSYSERR_NOERROR;
  }
  if ((flags & MIXER_OBJECTF_TYPEMASK) != MIXER_OBJECTF_MIXER) return MMSYSERR_INVALFLAG;
  auto devices = DevicesOf(vendor);
  uintptr_t index = reinterpret_cast<uintptr_t>(object);
  // The index is unsigned, so this one test covers the whole range and also refuses everything
  // when the list is empty.
  if (index >= devices.size()) return MMSYSERR_BADDEVICEID;
  out->vendorLibrary = vendor;
  out->index = static_cast<UINT>(index);
  out->device = devices[index];
  // Null tells DriverUse to open the driver for this one request.
  out->driver = nullptr;
  return MMSYSERR_NOERROR;
}

// A request on a device named by index opens the driver for its duration.
struct DriverUse {
  explicit DriverUse(OpenMixer& m) : mixer(m) {
    // A mixer opened by handle already has its driver, and another maker's device needs none; in
    // both cases nothing is opened or owned.
    if (!mixer.driver && mixer.device.vorn) {
      mixer.driver = OpenDriver();
      owned = true;
    }
  }
  ~DriverUse() {
    // Only a handle opened here is closed; closing one that belongs to an open mixer would break
    // its later calls.
    if (owned && mixer.driver) CloseHandle(mixer.driver);
  }
  // A reference, so the handle opened above appears in the caller's OpenMixer, which must outlive
  // this object.
  OpenMixer& mixer;
  bool owned = false;
};

// ---- Lines and controls ----------------------------------------------------------------------

DWORD DestinationCount(const Device& d) { return d.vorn ? d.outputs + 1 : 0; }

bool LineOfDestination(const Device& d, DWORD destination, MIXERLINEA* line) {
  // With 8 outputs there are 9 destinations: 0 to 7 are the output lines and 8 is the adapter
  // line.
  if (destination >= DestinationCount(d)) return false;
  // Saved across the memset, because the caller's size may be larger than this record and must be
  // handed back unchanged.
  DWORD cbStruct = line->cbStruct;
  std::memset(line, 0, sizeof *line);
  line->cbStruct = cbStruct;
  line->dwDestination = destination;
  line->fdwLine = MIXERLINE_LINEF_ACTIVE;
  line->cChannels = 1;
  if (destination < d.outputs) {
    line->dwLineID = destination;
    line->dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    line->cControls = 2;
    // Ids count from 0 but labels from 1, so line id 0 is "Out 1".
    std::snprintf(line->szShortName, sizeof line->szShortName, "Out %lu", static_cast<unsigned long>(destination + 1));
    std::snprintf(line->szName, sizeof line->szName, "Output %lu", static_cast<unsigned long>(destination + 1));
  } else {
    line->dwLineID = kAdapterLineId;
    line->dwComponentType = MIXERLINE_COMPONENTTYPE_DST_UNDEFINED;
    line->cControls = 1;
    std::snprintf(line->szShortName, sizeof line->szShortName, "Adapter");
    std::snprintf(line->szName, sizeof line->szName, "Adapter");
  }
  line->Target.wMid = d.mid;
  line->Target.wPid = d.pid;
  std::snprintf(line->Target.szPname, sizeof line->Target.szPname, "%s", d.name.c_str());
  return true;
}

// Destination index of a line id, or -1.
long DestinationOfLine(const Device& d, DWORD lineId) {
  if (!d.vorn) return -1;
  if (lineId < d.outputs) return static_cast<long>(lineId);
  // The adapter line's id is fixed while its destination index follows the outputs: on a card with
  // 8 outputs, id 48 is destination 8.
  if (lineId == kAdapterLineId) return static_cast<long>(d.outputs);
  return -1;
}

struct Control {
  DWORD id;
  DWORD type;
  const char* name;
  LONG min, max;
  USHORT line, control;  // the driver's address
  // Set for the Gain fader alone, the one level whose range goes below zero.
  bool isSigned;
};

std::vector<Control> ControlsOfLine(const Device& d, DWORD lineId) {
  std::vector<Control> controls;
  if (DestinationOfLine(d, lineId) < 0) return controls;
  if (lineId == kAdapterLineId) {
    // The maximum of -1 reads as 0xFFFFFFFF through the unsigned bounds, which gives the full
    // 32-bit range.
    controls.push_back({lineId * 16, MIXERCONTROL_CONTROLTYPE_CUSTOM, "Serial Number", 0, -1,
                        static_cast<USHORT>(LINE_ADAPTER), static_cast<USHORT>(CONTROL_SERIALNUMBER), false});
    return controls;
  }
  USHORT line = static_cast<USHORT>(lineId);
  switch (d.kind) {
    case LevelKind::Volume:
      controls.push_back({lineId * 16, MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume", 0, 65535, line, CONTROL_VOLUME, false});
      break;
    case LevelKind::Gain:
      // The same driver control serves all three level kinds; only the type, the range and the
      // sign differ.
      controls.push_back({lineId * 16, MIXERCONTROL_CONTROLTYPE_DECIBEL_FADER, "Gain", -960, 0, line, CONTROL_VOLUME, true});
      break;
    case LevelKind::Attenuation:
      controls.push_back(
          {lineId * 16, MIXERCONTROL_CONTROLTYPE_DECIBEL_FADER, "Attenuation", 0, 254, line, CONTROL_VOLUME, false});
      break;
    case LevelKind::None:
      break;
  }
  controls.push_back({lineId * 16 + 1, MIXERCONTROL_CONTROLTYPE_MUTE, "Mute", 0, 1, line, CONTROL_MUTE, false});
  return controls;
}

bool FindControl(const Device& d, DWORD id, Control* out) {
  for (auto& c : ControlsOfLine(d, id / 16)) {
    if (c.id == id) {
      *out = c;
      return true;
    }
  }
  return false;
}

void FillControl(const Control& c, MIXERCONTROLA* out) {
  std::memset(out, 0, sizeof *out);
  out->cbStruct = sizeof *out;
  out->dwControlID = c.id;
  out->dwControlType = c.type;
  out->fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
  std::snprintf(out->szShortName, sizeof out->szShortName, "%s", c.name);
  std::snprintf(out->szName, sizeof out->szName, "%s", c.name);
  out->Bounds.lMinimum = c.min;
  out->Bounds.lMaximum = c.max;
  // Both ends count: -960 to 0 gives 961 steps and 0 to 254 gives 255. For the serial number the
  // sum comes to 0.
  out->Metrics.cSteps = c.type == MIXERCONTROL_CONTROLTYPE_MUTE ? 2 : static_cast<DWORD>(c.max - c.min + 1);
}

// ---- The nine functions, for either library ----------------------------------------------------

template <bool Vendor>
UINT GetNumDevs() {
  return static_cast<UINT>(DevicesOf(Vendor).size());
}

template <bool Vendor>
MMRESULT GetDevCaps(UINT_PTR id, LPMIXERCAPSA caps, UINT size) {
  if (caps == nullptr || size < sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
  OpenMixer m;
  // The id is taken as a device index, so an open handle passed here is not looked up as one.
  if (MMRESULT r = Resolve(Vendor, reinterpret_cast<HMIXEROBJ>(id), MIXER_OBJECTF_MIXER, &m)) return r;
  std::memset(caps, 0, sizeof *caps);
  caps->wMid = m.device.mid;
  caps->wPid = m.device.pid;
  caps->vDriverVersion = 0x0201;
  std::snprintf(caps->szPname, sizeof caps->szPname, "%s", m.device.name.c_str());
  caps->cDestinations = DestinationCount(m.device);
  return MMSYSERR_NOERROR;
}

template <bool Vendor>
MMRESULT GetID(HMIXEROBJ object, UINT* id, DWORD flags) {
  if (id == nullptr) return MMSYSERR_INVALPARAM;
  OpenMixer m;
  // With an open handle this yields the index the device had when it was opened, without listing
  // the devices again.
  if (MMRESULT r = Resolve(Vendor, object, flags, &m)) return r;
  *id = m.index;
  return MMSYSERR_NOERROR;
}

template <bool Vendor>
MMRESULT Open(LPHMIXER handle, UINT id, DWORD_PTR, DWORD_PTR, DWORD) {
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  *handle = nullptr;
  OpenMixer m;
  if (MMRESULT r = Resolve(Vendor, reinterpret_cast<HMIXEROBJ>(static_cast<uintptr_t>(id)), MIXER_OBJECTF_MIXER, &m))
    return r;
  // The driver is opened before anything is recorded, so a failure leaves no entry behind, and the
  // caller's handle has already been set to null.
  if (m.device.vorn) {
    m.driver = OpenDriver();
    if (!m.driver) return MMSYSERR_NODRIVER;
  }
  // The counter and the map change under one lock, so two threads opening at once get different
  // handles.
  std::lock_guard<std::mutex> lock(mu);
  uintptr_t h = nextHandle++;
  opened[h] = m;
  *handle = reinterpret_cast<HMIXER>(h);
  return MMSYSERR_NOERROR;
}

template <bool Vendor>
MMRESULT Close(HMIXER handle) {
  HANDLE driver = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = opened.find(reinterpret_cast<uintptr_t>(handle));
    if (it == opened.end() || it->second.vendorLibrary != Vendor) return MMSYSERR_INVALHANDLE;
    driver = it->second.driver;
    // The entry goes first, under the lock, so a second Close of the same handle finds nothing and
    // cannot close the driver handle twice.
    opened.erase(it);
  }
  if (driver) CloseHandle(driver);
  return MMSYSERR_NOERROR;
}

template <bool Vendor>
MMRESULT GetLineInfo(HMIXEROBJ object, LPMIXERLINEA line, DWORD flags) {
  if (line == nullptr || line->cbStruct < sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  OpenMixer m;
  if (MMRESULT r = Resolve(Vendor, object, flags & MIXER_OBJECTF_TYPEMASK, &m)) return r;
  switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
      return LineOfDestination(m.device, line->dwDestination, line) ? MMSYSERR_NOERROR : MIXERR_INVALLINE;
    case MIXER_GETLINEINFOF_LINEID: {
      long d = DestinationOfLine(m.device, line->dwLineID);
      // The line id is translated to a destination first, so both queries fill the record in the
      // same way.
      return d >= 0 && LineOfDestination(m.device, static_cast<DWORD>(d), line) ? MMSYSERR_NOERROR : MIXERR_INVALLINE;
    }
    case MIXER_GETLINEINFOF_COMPONENTTYPE: {
      DWORD type = line->dwComponentType;
      // Candidates are built here, because LineOfDestination clears the record it fills and the
      // caller's must stay intact if nothing matches.
      MIXERLINEA probe;
      for (DWORD d = 0; d < DestinationCount(m.device); ++d) {
        probe.cbStruct = sizeof probe;
        // The first match wins: asking for speakers returns output 0 however many outputs there
        // are, and the undefined type returns the adapter line.
        if (LineOfDestination(m.device, d, &probe) && probe.dwComponentType == type) {
          DWORD cb = line->cbStruct;
          *line = probe;
          line->cbStruct = cb;
          return MMSYSERR_NOERROR;
        }
      }
      return MIXERR_INVALLINE;
    }
    case MIXER_GETLINEINFOF_SOURCE:
    case MIXER_GETLINEINFOF_TARGETTYPE:
      // Devices here offer destinations only, so a request for a source or a target has no line to
      // return.
      return MIXERR_INVALLINE;
    default:
      return MMSYSERR_INVALFLAG;
  }
}

template <bool Vendor>
MMRESULT GetLineControls(HMIXEROBJ object, LPMIXERLINECONTROLSA lc, DWORD flags) {
  if (lc == nullptr || lc->cbStruct < sizeof(MIXERLINECONTROLSA) || lc->pamxctrl == nullptr ||
      lc->cbmxctrl < sizeof(MIXERCONTROLA))
    return MMSYSERR_INVALPARAM;
  OpenMixer m;
  if (MMRESULT r = Resolve(Vendor, object, flags & MIXER_OBJECTF_TYPEMASK, &m)) return r;
  switch (flags & MIXER_GETLINECONTROLSF_QUERYMASK) {
    case MIXER_GETLINECONTROLSF_ALL: {
      if (DestinationOfLine(m.device, lc->dwLineID) < 0) return MIXERR_INVALLINE;
      auto controls = ControlsOfLine(m.device, lc->dwLineID);
      // The count must match exactly: 2 for an output line, 1 for the adapter line. Callers get it
      // from cControls of GetLineInfo.
      if (lc->cControls != controls.size()) return MMSYSERR_INVALPARAM;
      auto* at = reinterpret_cast<unsigned char*>(lc->pamxctrl);
      for (auto& c : controls) {
        FillControl(c, reinterpret_cast<MIXERCONTROLA*>(at));
        // Steps by the caller's record size, so larger records are filled at their proper places.
        at += lc->cbmxctrl;
      }
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYID: {
      Control c;
      if (!FindControl(m.device, lc->dwControlID, &c)) return MIXERR_INVALCONTROL;
      // A caller that knows only the control's id learns its line here.
      lc->dwLineID = c.id / 16;
      FillControl(c, lc->pamxctrl);
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
      if (DestinationOfLine(m.device, lc->dwLineID) < 0) return MIXERR_INVALLINE;
      for (auto& c : ControlsOfLine(m.device, lc->dwLineID)) {
        if (c.type == lc->dwControlType) {
          // Only the first control of that type is filled in, whatever cControls says.
          FillControl(c, lc->pamxctrl);
          return MMSYSERR_NOERROR;
        }
      }
      return MIXERR_INVALCONTROL;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
}

template <bool Vendor, bool Set>
MMRESULT ControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
  if (details == nullptr || details->cbStruct < sizeof(MIXERCONTROLDETAILS) || details->paDetails == nullptr ||
      details->cbDetails < 4 || details->cChannels < 1)
    return MMSYSERR_INVALPARAM;
  // The get flags also serve the Set form, as its VALUE flag and mask have the same numbers. List
  // texts are refused.
  if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  OpenMixer m;
  if (MMRESULT r = Resolve(Vendor, object, flags & MIXER_OBJECTF_TYPEMASK, &m)) return r;
  Control c;
  if (!FindControl(m.device, details->dwControlID, &c)) return MIXERR_INVALCONTROL;
  // Must live until the function returns, because its destructor closes a driver opened for this
  // request.
  DriverUse use(m);
  if (!m.driver) return MMSYSERR_NODRIVER;
  auto* values = reinterpret_cast<unsigned char*>(details->paDetails);
  if (Set) {
    ULONG value;
    // Only the first channel's value is read, in keeping with the UNIFORM flag on the controls.
    std::memcpy(&value, values, 4);
    // The custom control is left out of the range check, because its bounds of 0 and -1 would
    // refuse any number.
    if (c.isSigned || c.type != MIXERCONTROL_CONTROLTYPE_CUSTOM) {
      LONG v = static_cast<LONG>(value);
      // Any nonzero value becomes 1. Other values out of range are refused, not clamped: 65536 for
      // a Volume control is an error.
      if (c.type == MIXERCONTROL_CONTROLTYPE_MUTE) v = v != 0;
      else if (v < c.min || v > c.max) return MIXERR_INVALVALUE;
      // A negative gain travels as its two's complement bits: -100, meaning -10 dB, is sent as
      // 0xFFFFFF9C.
      value = static_cast<ULONG>(v);
    }
    return WriteControl(m.driver, m.device.adapter, c.line, c.control, value) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
  }
  ULONG value = 0;
  if (!ReadControl(m.driver, m.device.adapter, c.line, c.control, &value)) return MMSYSERR_ERROR;
  // Each channel gets the same value, cbDetails bytes apart, so the caller's buffer must have room
  // for cChannels times cbDetails.
  for (DWORD ch = 0; ch < details->cChannels; ++ch) std::memcpy(values + ch * details->cbDetails, &value, 4);
  return MMSYSERR_NOERROR;
}

template <typename F>
FARPROC Proc(F f) {
  // The signature is lost here, so a program must cast the pointer back to the matching type from
  // mmmixer.h before calling it.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(f));
}

template <bool Vendor>
win32::LibraryDefinition Definition(const std::string& file, const char* prefix, const char* suffixA) {
  win32::LibraryDefinition lib;
  lib.fileName = file;
  lib.system = !Vendor;
  std::string p = prefix;
  std::string a = suffixA;
  // Each library gets its own instance of the functions; the template argument is how they know
  // which device list and which handles are theirs.
  lib.exports[p + "GetNumDevs"] = Proc(&GetNumDevs<Vendor>);
  // The suffix gives "mixerGetDevCapsA" in one library and "QmixerGetDevCaps" in the other.
  lib.exports[p + "GetDevCaps" + a] = Proc(&GetDevCaps<Vendor>);
  lib.exports[p + "GetID"] = Proc(&GetID<Vendor>);
  lib.exports[p + "Open"] = Proc(&Open<Vendor>);
  lib.exports[p + "Close"] = Proc(&Close<Vendor>);
  lib.exports[p + "GetLineInfo" + a] = Proc(&GetLineInfo<Vendor>);
  lib.exports[p + "GetLineControls" + a] = Proc(&GetLineControls<Vendor>);
  lib.exports[p + "GetControlDetails" + a] = Proc(&ControlDetails<Vendor, false>);
  // This name takes no suffix in either library, unlike its Get counterpart, as in the Windows
  // library, where setting a control involves no text.
  lib.exports[p + "SetControlDetails"] = Proc(&ControlDetails<Vendor, true>);
  return lib;
}

}  // namespace

void InstallLibraries() {
  static std::once_flag once;
  // Threads that call at the same time wait here until the first has registered both libraries.
  std::call_once(once, [] {
    win32::RegisterLibrary(Definition<true>("VornWDM.Dll", "Qmixer", ""));
    win32::RegisterLibrary(Definition<false>("WINMM.DLL", "mixer", "A"));
  });
}

}  // namespace vorn::mixerapi
