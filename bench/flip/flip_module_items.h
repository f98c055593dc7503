// The flipper benchmark's items on the real flip.ax (Windows): IMemInputPin::Receive on the
// filter's input pin with a sample of the graph's own allocator, in a paused graph (test source
// -> flip -> null sink) that shares that allocator, so the in-place path runs as in a player.
// For a kernel set below the processor's best, the module is a copy of flip.ax under another
// name (a module of its own, with its own choice of kernels), which chooses its kernels under
// a CpuidMask of that set's level.
#pragma once
#include <functional>

#include "flip_timing.h"

namespace kfbench {

class ModuleItems {
public:
    // The module flip.ax with the processor's best kernels (setName nullptr), or a copy of it
    // that runs kernel set `level`, whose items are named "Receive <setName>/<mode>".
    explicit ModuleItems(int level = -1, const char* setName = nullptr);
    ~ModuleItems();
    ModuleItems(const ModuleItems&) = delete;
    ModuleItems& operator=(const ModuleItems&) = delete;

    // Builds the graph for width x height and adds "Receive/<mode>" for every mode and
    // "Receive/unchanged" (a configured frame one row taller than the sample: nothing is
    // flipped), each divided by the item `reference`; for a lower set only "Receive <set>/<mode>".
    // Gives 0, 1 (S_FALSE: this system cannot make a copy choose a lower set; nothing added) or
    // the failing HRESULT (E_NOTIMPL: the copy chose its kernels before the mask).
    long Add(Table& table, int width, int height, int reference);
    // 0, or the first failure of a Receive or of a check after the run (the frame must change
    // in the flipping modes and come through unchanged otherwise).
    long Check();

private:
    struct State;
    State* m_state;
};

// Runs body with COM initialised in the multithreaded apartment (the graph's threads join it).
int WithCom(const std::function<int()>& body);

}  // namespace kfbench
