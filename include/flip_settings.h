/* The flip filter (flip.ax) for applications: its class identifier and the settings interface
   IFlipSettings. Usable from C and C++ with the Windows SDK headers alone.
   Include <initguid.h> before this header in exactly one source file to define the GUIDs. */
#ifndef FLIP_FLIP_SETTINGS_H
#define FLIP_FLIP_SETTINGS_H

#include <objbase.h>
#include "flip_mode.h"

/* {953311c3-df89-4ce4-b69e-7687b25e4921} the flip filter, registered as "Flipping Filter" */
DEFINE_GUID(CLSID_FlipFilter, 0x953311c3, 0xdf89, 0x4ce4, 0xb6, 0x9e, 0x76, 0x87, 0xb2, 0x5e, 0x49, 0x21);
/* {b1cb0771-892b-4306-b467-a73423a63935} IFlipSettings */
DEFINE_GUID(IID_IFlipSettings, 0xb1cb0771, 0x892b, 0x4306, 0xb4, 0x67, 0xa7, 0x34, 0x23, 0xa6, 0x39, 0x35);

/* SetFormat(width, height, mode): the picture size of the connected video, in pixels, and a
   FlipMode. Takes effect from the next frame. Always S_OK; nothing is checked. */
#undef INTERFACE
#define INTERFACE IFlipSettings
DECLARE_INTERFACE_(IFlipSettings, IUnknown) {
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(SetFormat)(THIS_ LONG width, LONG height, LONG mode) PURE;
};
#undef INTERFACE

#if defined(__cplusplus) && defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IFlipSettings, 0xb1cb0771, 0x892b, 0x4306, 0xb4, 0x67, 0xa7, 0x34, 0x23, 0xa6, 0x39, 0x35)
#endif

#endif
