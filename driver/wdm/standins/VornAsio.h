// Stand-in for the ASIO control device (CVornAsio): one device "\Device\PxAsio" for the whole
// driver, created with the first card and deleted with the last. It answers create and close and
// refuses every request.
#pragma once

#include <platform/ntkernel.h>

#include "VornControlDevice.h"

constexpr ULONG VORN_SIGNATURE_ASIO = 0x4173696F;  // 'Asio'

class CVornAsio {
 public:
  static NTSTATUS CreateDevice(PDRIVER_OBJECT driverObject);
  static void DeleteDevice();
  // The state, or null when the device does not exist.
  static CVornAsio* GetInstance();
  static BOOLEAN IsStarted(CVornAsio* state);
  static NTSTATUS Dispatch(PVOID extension, PIRP irp, PIO_STACK_LOCATION stack);

  // Tests: a running ASIO client.
  void SetStarted(bool started) { InterlockedExchange(&m_Started, started ? 1 : 0); }

 private:
  volatile LONG m_Started = 0;
};

