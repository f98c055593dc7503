// The flip filter's settings cell: a reader or a second writer that meets a write held open
// (as by a writer pre-empted between its stores) waits for it without burning the processor,
// and then sees exactly the finished write.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "flip_settings_cell.h"

namespace {

// Processor time a thread has used, in milliseconds.
double CpuMilliseconds(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return -1;
    const auto ms = [](const FILETIME& t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
}

// A thread that runs fn and whose processor time can be read.
class Worker {
public:
    template <typename Fn>
    explicit Worker(Fn fn)
        : m_thread([this, fn] {
              DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &m_handle, 0, FALSE,
                              DUPLICATE_SAME_ACCESS);
              m_started = true;
              fn();
              m_done = true;
          }) {
        while (!m_started) Sleep(1);
    }
    ~Worker() {
        if (m_thread.joinable()) m_thread.join();
        if (m_handle) CloseHandle(m_handle);
    }
    bool Done() const { return m_done; }
    double Cpu() const { return CpuMilliseconds(m_handle); }
    void Join() { m_thread.join(); }

private:
    HANDLE m_handle = nullptr;
    std::atomic<bool> m_started{false}, m_done{false};
    std::thread m_thread;
};

constexpr DWORD kHoldMs = 400;

}  // namespace

TEST(FlipSettingsCell, StartsAtTheDefaults) {
    const kf::FlipSettingsCell cell;
    const kf::FlipSettingsCell::Value v = cell.Read();
    EXPECT_EQ(v.geometry.width, 720);
    EXPECT_EQ(v.geometry.height, 480);
    EXPECT_EQ(v.geometry.stride, 2160);
    EXPECT_EQ(v.mode, FlipMirror);
}

TEST(FlipSettingsCell, AReaderWaitsForAWriteHeldOpenWithoutSpinningAndSeesItWhole) {
    kf::FlipSettingsCell cell;
    const uint32_t begun = cell.BeginWrite();
    cell.Store(321, 5, FlipHalfTurn);  // half the change: only a finished write may be seen
    kf::FlipSettingsCell::Value seen{};
    Worker reader([&] { seen = cell.Read(); });
    Sleep(kHoldMs);
    const double cpu = reader.Cpu();
    EXPECT_FALSE(reader.Done()) << "a reader returned during a write";
    cell.Store(321, 240, FlipFieldsVertical);
    cell.EndWrite(begun);
    reader.Join();
    EXPECT_EQ(seen.geometry.width, 321);
    EXPECT_EQ(seen.geometry.height, 240);
    EXPECT_EQ(seen.geometry.stride, 964);
    EXPECT_EQ(seen.mode, FlipFieldsVertical);
    // A reader that only spins uses the processor for the whole hold; one that gives it away
    // uses a small part of it.
    ASSERT_GE(cpu, 0) << "GetThreadTimes failed";
    EXPECT_LT(cpu, kHoldMs / 4.0) << "the waiting reader used " << cpu << " ms of processor time in " << kHoldMs
                                  << " ms";
}

TEST(FlipSettingsCell, ASecondWriterWaitsForTheFirstWithoutSpinning) {
    kf::FlipSettingsCell cell;
    const uint32_t begun = cell.BeginWrite();
    Worker writer([&] { cell.Write(640, 360, FlipVertical); });
    Sleep(kHoldMs);
    const double cpu = writer.Cpu();
    EXPECT_FALSE(writer.Done()) << "two writes were in progress at once";
    cell.Store(1920, 1080, FlipHalfTurn);
    cell.EndWrite(begun);
    writer.Join();
    // The second write came after the first, whole.
    const kf::FlipSettingsCell::Value v = cell.Read();
    EXPECT_EQ(v.geometry.width, 640);
    EXPECT_EQ(v.geometry.height, 360);
    EXPECT_EQ(v.geometry.stride, 1920);
    EXPECT_EQ(v.mode, FlipVertical);
    ASSERT_GE(cpu, 0) << "GetThreadTimes failed";
    EXPECT_LT(cpu, kHoldMs / 4.0) << "the waiting writer used " << cpu << " ms of processor time in " << kHoldMs
                                  << " ms";
}
