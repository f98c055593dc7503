// One run of the host: builds the graph (source, the chosen filters in order, the frame sink),
// configures each filter with the connected video's size, runs the video through, and writes
// the AVI file and the PNG snapshots. COM must be initialised (multithreaded) on this thread.
#pragma once
#include "host_options.h"

namespace host {

// Reports progress, the summary and any error on the standard streams; returns the exit
// status (ExitCode).
int RunHost(const HostOptions& options);

}  // namespace host
