/*
 * Reaches the mixer functions through a library loaded at run time, so that the same calls work
 * with the vendor's library or with the Windows one. The constructor tries the vendor's first, and
 * Load fills one function pointer for each entry, all or none. Open stores the handle that the
 * line and control calls then use, so it has to come before them. In the wizard build the library
 * stays loaded until the object dies; in the other build Close releases it and the next Open,
 * GetNumDevs or GetDevCaps loads it again.
 */
#include "CMixer.h"

#include <cstring>

#include <platform/win32/libraries.h>
#include <platform/win32/winuser.h>

namespace {

// The two tables below are filled by position, so the order of these fields must match the order
// of the names in both.
struct Names {
  const char* getNumDevs;
  const char* getDevCaps;
  const char* getID;
  const char* open;
  const char* close;
  const char* getLineInfo;
  const char* getLineControls;
  const char* getControlDetails;
  const char* setControlDetails;
};

constexpr Names kVendorNames{"QmixerGetNumDevs", "QmixerGetDevCaps", "QmixerGetID",
                             "QmixerOpen", "QmixerClose", "QmixerGetLineInfo",
                             "QmixerGetLineControls", "QmixerGetControlDetails", "QmixerSetControlDetails"};
// The Windows library exports separate ANSI and wide versions of the functions that carry text,
// hence the A on some names; the vendor's names have no such suffix.
constexpr Names kWindowsNames{"mixerGetNumDevs", "mixerGetDevCapsA", "mixerGetID",
                              "mixerOpen", "mixerClose", "mixerGetLineInfoA",
                              "mixerGetLineControlsA", "mixerGetControlDetailsA", "mixerSetControlDetails"};

// Looks a function up; a missing one is told in a box captioned with its name.
template <typename T>
bool Lookup(HMODULE library, const char* name, T* out) {
  *out = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  // The pointer has been written even when the lookup failed, and is then null; Load clears the
  // whole set in that case.
  if (*out != nullptr) return true;
  MessageBoxA(nullptr, "GetProcAddress failed", name, MB_OK);
  return false;
}

}  // namespace

CMixer::CMixer() : m_hMixer(nullptr), m_hLibrary(nullptr), m_UseVendorLibrary(0), m_Loaded(0) {
  // Nothing is loaded yet, so this frees no library and only sets the function pointers to null,
  // which the initializer list leaves out.
  Unload();
  // If both attempts fail the object still exists, and its calls report no driver or no devices.
  if (!Load(true)) Load(false);
}

CMixer::~CMixer() {
#if VORN_WIZARD_BUILD
  Unload();
#else
  Close();
#endif
}

// The pointers lead into the library and are useless once it is freed, so they are cleared with
// it. An open mixer must be closed before this, because m_Close is lost here.
void CMixer::Unload() {
  if (m_hLibrary != nullptr) FreeLibrary(m_hLibrary);
  m_hLibrary = nullptr;
  m_GetNumDevs = nullptr;
  m_GetID = nullptr;
  m_GetDevCaps = nullptr;
  m_Open = nullptr;
  m_Close = nullptr;
  m_GetLineInfo = nullptr;
  m_GetLineControls = nullptr;
  m_GetControlDetails = nullptr;
  m_SetControlDetails = nullptr;
  m_Loaded = 0;
}

bool CMixer::Load(bool useVendorLibrary) {
  // A loaded library is kept even if the other one is asked for.
  if (m_Loaded) return true;
  // A library left from a failed attempt goes before another is tried.
  Unload();
  const Names& n = useVendorLibrary ? kVendorNames : kWindowsNames;
  m_hLibrary = LoadLibraryA(useVendorLibrary ? "VornWDM.Dll" : "WINMM.DLL");
  if (m_hLibrary == nullptr) return false;

#if VORN_WIZARD_BUILD
  if (!Lookup(m_hLibrary, n.getNumDevs, &m_GetNumDevs)) return Unload(), false;
  // A vendor library without devices gives way to the Windows one, which is accepted in this build
  // even with no devices.
  if (useVendorLibrary && m_GetNumDevs() < 1) return Unload(), false;
  if (!Lookup(m_hLibrary, n.getID, &m_GetID) || !Lookup(m_hLibrary, n.getDevCaps, &m_GetDevCaps) ||
      !Lookup(m_hLibrary, n.open, &m_Open) || !Lookup(m_hLibrary, n.close, &m_Close) ||
      !Lookup(m_hLibrary, n.getLineInfo, &m_GetLineInfo) ||
      !Lookup(m_hLibrary, n.getLineControls, &m_GetLineControls) ||
      !Lookup(m_hLibrary, n.getControlDetails, &m_GetControlDetails) ||
      !Lookup(m_hLibrary, n.setControlDetails, &m_SetControlDetails))
    return Unload(), false;
#else
  if (!Lookup(m_hLibrary, n.getNumDevs, &m_GetNumDevs)) return Unload(), false;
  // Needed ahead of the others, since the devices are examined before the library is accepted.
  if (!Lookup(m_hLibrary, n.getDevCaps, &m_GetDevCaps)) return Unload(), false;
  UINT count = m_GetNumDevs();
  if (count == 0) return Unload(), false;
  UINT ours = 0;
  for (UINT d = 0; d < count; ++d) {
    MIXERCAPSA caps;
    std::memset(&caps, 0, sizeof caps);
    if (m_GetDevCaps(d, &caps, sizeof caps) == MMSYSERR_NOERROR && caps.wMid == kVornMixerManufacturerId) ++ours;
  }
  // In this build either library is refused unless at least one device carries the vendor's
  // manufacturer id. With three devices of other makers the count stays 0 and the load fails.
  if (ours == 0) return Unload(), false;
  if (!Lookup(m_hLibrary, n.getID, &m_GetID) || !Lookup(m_hLibrary, n.open, &m_Open) ||
      !Lookup(m_hLibrary, n.close, &m_Close) || !Lookup(m_hLibrary, n.getLineInfo, &m_GetLineInfo) ||
      !Lookup(m_hLibrary, n.getLineControls, &m_GetLineControls) ||
      !Lookup(m_hLibrary, n.getControlDetails, &m_GetControlDetails) ||
      !Lookup(m_hLibrary, n.setControlDetails, &m_SetControlDetails))
    return Unload(), false;
#endif
  // Recorded only after complete success, so a partly filled set never counts as loaded and a
  // later reload picks the library that worked last.
  m_UseVendorLibrary = useVendorLibrary ? 1 : 0;
  m_Loaded = 1;
  return true;
}

#if VORN_WIZARD_BUILD
#define VORN_LOAD_ON_DEMAND() (m_Loaded != 0)
#else
// Reloads only the library remembered from the last success and does not fall back to the other
// one. If none has ever loaded, the flag is still 0 and the Windows library is tried.
#define VORN_LOAD_ON_DEMAND() Load(m_UseVendorLibrary != 0)
#endif

UINT CMixer::GetNumDevs() {
  if (!VORN_LOAD_ON_DEMAND()) return 0;
  return m_GetNumDevs();
}

MMRESULT CMixer::GetDevCaps(UINT_PTR device, LPMIXERCAPSA caps, UINT size) {
  if (!VORN_LOAD_ON_DEMAND()) return MMSYSERR_NODRIVER;
  return m_GetDevCaps(device, caps, size);
}

MMRESULT CMixer::Open(UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (!VORN_LOAD_ON_DEMAND()) return MMSYSERR_NODRIVER;
  // A handle still open from before is closed rather than lost.
  if (m_hMixer != nullptr) {
    m_Close(m_hMixer);
    m_hMixer = nullptr;
  }
  return m_Open(&m_hMixer, device, callback, instance, flags);
}

MMRESULT CMixer::GetLineControls(LPMIXERLINECONTROLSA controls, DWORD flags) {
  // Does not load on demand, unlike Open: a freshly loaded library would have no open mixer to
  // ask.
  if (!m_Loaded) return MMSYSERR_NODRIVER;
  return m_GetLineControls(reinterpret_cast<HMIXEROBJ>(m_hMixer), controls, flags);
}

MMRESULT CMixer::GetControlDetails(LPMIXERCONTROLDETAILS details, DWORD flags) {
  if (!m_Loaded) return MMSYSERR_NODRIVER;
  return m_GetControlDetails(reinterpret_cast<HMIXEROBJ>(m_hMixer), details, flags);
}

#if VORN_WIZARD_BUILD
MMRESULT CMixer::GetLineInfo(LPMIXERLINEA line, DWORD flags) {
  if (!m_Loaded) return MMSYSERR_NODRIVER;
  return m_GetLineInfo(reinterpret_cast<HMIXEROBJ>(m_hMixer), line, flags);
}
#else
MMRESULT CMixer::SetControlDetails(LPMIXERCONTROLDETAILS details, DWORD flags) {
  if (!m_Loaded) return MMSYSERR_NODRIVER;
  return m_SetControlDetails(reinterpret_cast<HMIXEROBJ>(m_hMixer), details, flags);
}
#endif

MMRESULT CMixer::Close() {
  // In the build that unloads on Close, a second Close ends here with an error; in the wizard
  // build it finds no handle and returns success.
  if (!m_Loaded) return MMSYSERR_NODRIVER;
  MMRESULT result = MMSYSERR_NOERROR;
  if (m_hMixer != nullptr) {
    result = m_Close(m_hMixer);
    m_hMixer = nullptr;
  }
#if !VORN_WIZARD_BUILD
  // Comes after the handle is closed, as that call still runs code inside the library.
  Unload();
#endif
  return result;
}
