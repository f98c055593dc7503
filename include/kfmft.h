/* The two Media Foundation transforms of kfmft.dll for applications: their class identifiers.
   Each transform answers IStampSettings (stamp_settings.h) or IFlipSettings (flip_settings.h)
   through QueryInterface on its IMFTransform. Usable from C and C++ with the Windows SDK
   headers alone. Include <initguid.h> before this header in exactly one source file to define
   the GUIDs. */
#ifndef KFMFT_KFMFT_H
#define KFMFT_KFMFT_H

#include <objbase.h>

/* {0c0327ed-b4bd-41ff-877e-b3e0a8063b80} the stamp transform, "Korvane Stamp Transform" */
DEFINE_GUID(CLSID_StampTransform, 0x0c0327ed, 0xb4bd, 0x41ff, 0x87, 0x7e, 0xb3, 0xe0, 0xa8, 0x06, 0x3b, 0x80);
/* {6cd992dd-e7e2-487a-bdfc-bc5d6efaae71} the flip transform, "Flipping Transform" */
DEFINE_GUID(CLSID_FlipTransform, 0x6cd992dd, 0xe7e2, 0x487a, 0xbd, 0xfc, 0xbc, 0x5d, 0x6e, 0xfa, 0xae, 0x71);

#endif
