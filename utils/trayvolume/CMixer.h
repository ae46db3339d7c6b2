// CMixer: the mixer devices of the maker's cards through the maker's mixer-API library
// ("VornWDM.Dll") or, failing that, the Windows multimedia library ("WINMM.DLL"), both loaded by
// name at run time. Every forwarding call answers MMSYSERR_NODRIVER (6) while nothing is loaded.
//
// Compiled twice: the tray program's build (loads on demand, keeps to the maker's devices, Close
// releases the library) and the registration wizard's (VORN_WIZARD_BUILD=1: no manufacturer
// check, no loading on demand, Close keeps the library, GetLineInfo instead of
// SetControlDetails).
#pragma once

#include <platform/mixerapi/mmmixer.h>
#include <platform/win32/modules.h>

#ifndef VORN_WIZARD_BUILD
#define VORN_WIZARD_BUILD 0
#endif

// The maker's Windows multimedia manufacturer id (wMid of its mixer devices).
constexpr WORD kVornMixerManufacturerId = 0x5652;

class CMixer {
 public:
  CMixer();
  virtual ~CMixer();
  CMixer(const CMixer&) = delete;
  CMixer& operator=(const CMixer&) = delete;

  bool Load(bool useVendorLibrary);
  void Unload();

  UINT GetNumDevs();
  MMRESULT GetDevCaps(UINT_PTR device, LPMIXERCAPSA caps, UINT size);
  MMRESULT Open(UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
  MMRESULT GetLineControls(LPMIXERLINECONTROLSA controls, DWORD flags);
  MMRESULT GetControlDetails(LPMIXERCONTROLDETAILS details, DWORD flags);
#if VORN_WIZARD_BUILD
  MMRESULT GetLineInfo(LPMIXERLINEA line, DWORD flags);
#else
  MMRESULT SetControlDetails(LPMIXERCONTROLDETAILS details, DWORD flags);
#endif
  MMRESULT Close();

  bool IsLoaded() const { return m_Loaded != 0; }
  bool UsesVendorLibrary() const { return m_UseVendorLibrary != 0; }
  HMIXER Handle() const { return m_hMixer; }

 private:
  HMIXER m_hMixer;
  HMODULE m_hLibrary;
  UCHAR m_UseVendorLibrary;
  UCHAR m_Loaded;
  MixerGetNumDevsProc m_GetNumDevs;
  MixerGetIDProc m_GetID;
  MixerGetDevCapsProc m_GetDevCaps;
  MixerOpenProc m_Open;
  MixerCloseProc m_Close;
  MixerGetLineInfoProc m_GetLineInfo;
  MixerGetLineControlsProc m_GetLineControls;
  MixerGetControlDetailsProc m_GetControlDetails;
  MixerSetControlDetailsProc m_SetControlDetails;
};
