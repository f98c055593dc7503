// The piece of the input to write and the snapshots to take.
#include "host_run_parts.h"

namespace host {
namespace run {

// The piece of the input to write, in frames.
void HostRun::PlanRange() {
    const REFERENCE_TIME frameTime = m_rate.rate ? static_cast<REFERENCE_TIME>(10000000.0 * m_rate.scale / m_rate.rate) : 0;
    if ((m_options.start > 0 || m_options.duration > 0) && frameTime <= 0) {
        m_outcome.Fail(ExitUsage, L"--start and --duration need a video that says its frame rate");
        return;
    }
    auto frames = [&](REFERENCE_TIME t) {
        return static_cast<LONG>(std::min<double>(std::floor(t * static_cast<double>(m_rate.rate) /
                                                             (10000000.0 * m_rate.scale) + 0.5), 0x7fffffff));
    };
    m_first = m_options.start > 0 ? frames(m_options.start) : 0;
    m_count = m_options.duration > 0 ? std::max<LONG>(1, frames(m_options.duration)) : 0;
    if (m_promiseExact && m_first >= m_promised) {
        m_outcome.Fail(ExitUsage, L"--start is past the end (the video has " + std::to_wstring(m_promised) + L" frames)");
        return;
    }
    if (m_promised > 0) m_expected = m_count > 0 ? std::min(m_count, m_promised - m_first) : m_promised - m_first;
    else m_expected = m_count;
}

std::vector<Recorder::Snapshot> HostRun::PlanSnapshots() {
    std::vector<Recorder::Snapshot> plan;
    auto add = [&](LONG index) {
        for (const Recorder::Snapshot& s : plan)
            if (s.index == index) return;
        plan.push_back({index, {}, false});
    };
    for (const SnapshotPick& pick : m_options.snapshots) {
        switch (pick.kind) {
        case SnapshotPick::First: add(0); break;
        case SnapshotPick::Last: add(-1); break;
        case SnapshotPick::Middle:
            if (m_expected > 0) add((m_expected - 1) / 2);
            else Warn(L"the video does not say its length: no middle snapshot");
            break;
        case SnapshotPick::Number:
            if (m_promiseExact && m_expected > 0 && pick.number > m_expected) {
                m_outcome.Fail(ExitUsage, L"--snapshots: frame " + std::to_wstring(pick.number) +
                                              L" is past the end (the video has " + std::to_wstring(m_expected) +
                                              L" frames)");
                return {};
            }
            add(pick.number - 1);
            break;
        }
    }
    return plan;
}

}  // namespace run
}  // namespace host
