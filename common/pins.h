// The framework's pins and enumerators, for code that uses them all: CBasePin (base_pin.h),
// CBaseInputPin (input_pin.h), CBaseOutputPin (output_pin.h), CEnumPins and CEnumMediaTypes
// (enumerators.h). The object model and the pins' locking rules are written in base_pin.h.
#pragma once
#include "base_pin.h"
#include "input_pin.h"
#include "output_pin.h"
#include "enumerators.h"
