// Kernel-streaming names of a topology filter (the general set is in ks.h): the jack property
// set, the mute node and the master line names, the jack records, and the multimedia-registry
// GUIDs that carry a maker's and a product's 16-bit ids.
#pragma once

#include <platform/ks.h>

VORN_GUID(KSPROPSETID_Jack, 0x4509F757, 0x2D46, 0x4637, 0x8E, 0x62, 0xCE, 0x7D, 0xB9, 0x44, 0xF5, 0x7B);
#define KSPROPERTY_JACK_DESCRIPTION 1
#define KSPROPERTY_JACK_DESCRIPTION2 2
#define KSPROPERTY_AUDIO_VOLUMELEVEL 4
#define KSPROPERTY_AUDIO_MUTE 13

VORN_GUID(KSNODETYPE_MUTE, 0x02B223C0, 0xC557, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
VORN_GUID(KSAUDFNAME_MASTER_VOLUME, 0x185FEDE0, 0x9905, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
VORN_GUID(KSAUDFNAME_MASTER_MUTE, 0x185FEDE1, 0x9905, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);

// Property value types of a basic-support description.
#define VORN_KS_TYPE_LONG 3
#define VORN_KS_TYPE_BOOL 11

typedef struct {
  ULONG ChannelMapping;
  ULONG Color;            // 0x00RRGGBB
  ULONG ConnectionType;   // 6: a 1/4" jack
  ULONG GeoLocation;      // 7: rear
  ULONG GenLocation;      // 0: the primary box
  ULONG PortConnection;   // 0: a jack
  ULONG IsConnected;
} KSJACK_DESCRIPTION, *PKSJACK_DESCRIPTION;
static_assert(sizeof(KSJACK_DESCRIPTION) == 28, "KSJACK_DESCRIPTION");

typedef struct {
  ULONG DeviceStateInfo;
  ULONG JackCapabilities;
} KSJACK_DESCRIPTION2, *PKSJACK_DESCRIPTION2;
static_assert(sizeof(KSJACK_DESCRIPTION2) == 8, "KSJACK_DESCRIPTION2");

// The GUID forms of a multimedia manufacturer id and product id.
constexpr GUID VornMmregManufacturerGuid(USHORT id) {
  return {0xD5A47FA7u + id, 0x6D98, 0x11D1, {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
}
constexpr GUID VornMmregProductGuid(USHORT id) {
  return {0xE36DC2ACu + id, 0x6D9A, 0x11D1, {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
}
