// Class identifiers of the probe module, a filter module of the tests' own that stands beside
// korvane.ax and flip.ax: one filter-like row with a setup record and one plain object row.
#pragma once
#include <objbase.h>

// {0b0f0bbb-75a7-448f-bd11-ac219a925406}
DEFINE_GUID(CLSID_ProbeFilter, 0x0b0f0bbb, 0x75a7, 0x448f, 0xbd, 0x11, 0xac, 0x21, 0x9a, 0x92, 0x54, 0x06);
// {ce630027-d909-47a7-a308-7fb7fa00d231}
DEFINE_GUID(CLSID_ProbeObject, 0xce630027, 0xd909, 0x47a7, 0xa3, 0x08, 0x7f, 0xb7, 0xfa, 0x00, 0xd2, 0x31);
