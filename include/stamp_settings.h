/* The stamp filter (korvane.ax) for applications: its class identifiers and the settings
   interface IStampSettings. Usable from C and C++ with the Windows SDK headers alone.
   Include <initguid.h> before this header in exactly one source file to define the GUIDs. */
#ifndef KORVANE_STAMP_SETTINGS_H
#define KORVANE_STAMP_SETTINGS_H

#include <objbase.h>
#include "stamp_mode.h"

/* {af81f70f-bb45-43f5-a69e-0fe74ab08d0c} the stamp filter, registered as "Korvane" */
DEFINE_GUID(CLSID_StampFilter, 0xaf81f70f, 0xbb45, 0x43f5, 0xa6, 0x9e, 0x0f, 0xe7, 0x4a, 0xb0, 0x8d, 0x0c);
/* {b7d63b64-5006-4623-b66d-4bdec3f261cf} its property page, "Korvane Property Page" */
DEFINE_GUID(CLSID_StampProperties, 0xb7d63b64, 0x5006, 0x4623, 0xb6, 0x6d, 0x4b, 0xde, 0xc3, 0xf2, 0x61, 0xcf);
/* {ccee7ede-9810-4499-aaa6-61d7301ad5d6} IStampSettings */
DEFINE_GUID(IID_IStampSettings, 0xccee7ede, 0x9810, 0x4499, 0xaa, 0xa6, 0x61, 0xd7, 0x30, 0x1a, 0xd5, 0xd6);

/* SetFormat(width, height, mode): the picture size of the connected video, in pixels, and a
   StampMode. Restarts the count: the next frame shows 1. Always S_OK; nothing is checked. */
#undef INTERFACE
#define INTERFACE IStampSettings
DECLARE_INTERFACE_(IStampSettings, IUnknown) {
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(SetFormat)(THIS_ LONG width, LONG height, LONG mode) PURE;
};
#undef INTERFACE

#if defined(__cplusplus) && defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IStampSettings, 0xccee7ede, 0x9810, 0x4499, 0xaa, 0xa6, 0x61, 0xd7, 0x30, 0x1a, 0xd5, 0xd6)
#endif

#endif
