// kftest::GuardedBuffer, the tests' one guard-paged buffer: test memory with an inaccessible page right after its last
// byte (the default) or right before its first byte, so that any read or write past that end faults at once (natively
// and under Wine alike). The other end has a guard page too, a little further off.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kftest {

class GuardedBuffer {
public:
    enum class Guard { AfterEnd, BeforeStart };

    // Aborts the test program when the memory cannot be had (small buffers of the core tests).
    explicit GuardedBuffer(std::size_t size, Guard guard = Guard::AfterEnd) {
        if (!Map(size, 0, guard)) {
            std::fprintf(stderr, "GuardedBuffer: cannot map %zu bytes\n", size);
            std::abort();
        }
    }
    // nullptr when the memory cannot be had. prefix: bytes before data() that may be used too
    // (an allocator's cbPrefix); the guard then lies before them.
    static std::unique_ptr<GuardedBuffer> Create(std::size_t size, std::size_t prefix = 0,
                                                 Guard guard = Guard::AfterEnd) {
        std::unique_ptr<GuardedBuffer> buffer(new GuardedBuffer);
        if (!buffer->Map(size, prefix, guard)) return nullptr;
        return buffer;
    }
    ~GuardedBuffer() {
        if (!m_base) return;
#ifdef _WIN32
        VirtualFree(m_base, 0, MEM_RELEASE);
#else
        munmap(m_base, m_mappedBytes);
#endif
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }

private:
    GuardedBuffer() = default;

    // A guard page, the pages for prefix + size bytes, a guard page.
    bool Map(std::size_t size, std::size_t prefix, Guard guard) {
        const std::size_t used = size + prefix;
        if (used < size) return false;
        const std::size_t page = PageSize();
        const std::size_t dataPages = (used + page - 1) / page;
        m_size = size;
        m_mappedBytes = (dataPages + 2) * page;
#ifdef _WIN32
        m_base = static_cast<uint8_t*>(VirtualAlloc(nullptr, m_mappedBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        const bool guarded = m_base != nullptr && VirtualProtect(m_base, page, PAGE_NOACCESS, &old) &&
                             VirtualProtect(m_base + (dataPages + 1) * page, page, PAGE_NOACCESS, &old);
#else
        void* p = mmap(nullptr, m_mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        const bool guarded = m_base != nullptr && mprotect(m_base, page, PROT_NONE) == 0 &&
                             mprotect(m_base + (dataPages + 1) * page, page, PROT_NONE) == 0;
#endif
        if (!guarded) return false;
        m_data = guard == Guard::BeforeStart ? m_base + page + prefix : m_base + (dataPages + 1) * page - size;
        return true;
    }

    static std::size_t PageSize() {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
#else
        return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    }

    std::size_t m_size = 0;
    std::size_t m_mappedBytes = 0;
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
};

}  // namespace kftest
