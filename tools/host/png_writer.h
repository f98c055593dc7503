// PNG snapshots of single frames, encoded with the system's imaging services (WIC).
#pragma once
#include <windows.h>
#include <string>

#include "failure.h"
#include "frame_format.h"
#include "pending_file.h"

namespace host {

// Encodes one frame (format.ImageSize() bytes in the format's row order) as a 24-bit PNG at
// file.TempPath(); the caller commits the file. COM must be initialised on this thread.
Status WritePng(const PendingFile& file, const FrameFormat& format, const BYTE* frame);

}  // namespace host
