// The flipper benchmark's way to time the shipped flip.ax with a lower kernel set than the
// processor's best (Windows under Wine on Linux, x86): while a CpuidMask lives, the CPUID
// instruction of the calling thread faults (Linux's per-thread CPUID faulting, which Wine
// passes on as an exception) and a vectored exception handler answers it with the
// processor's own values, less the features above the chosen level. A module whose kernels
// are chosen in that time, on that thread, chooses that level; the module itself is the one
// that ships, byte for byte.
#pragma once

namespace kfbench {

class CpuidMask {
public:
    // level: a kf::FlipKernelLevel, the best set the masked CPUID leaves.
    explicit CpuidMask(int level);
    ~CpuidMask();
    CpuidMask(const CpuidMask&) = delete;
    CpuidMask& operator=(const CpuidMask&) = delete;

    // Whether CPUID faults now: only under Wine on Linux, and only where the processor and the
    // kernel support CPUID faulting (nothing is tried elsewhere).
    bool Active() const { return m_active; }
    // How many CPUID instructions were answered since this mask began.
    long Answered() const;

private:
    bool m_active = false;
    void* m_handler = nullptr;
    long m_answeredBefore = 0;
};

}  // namespace kfbench
