// CpuidMask (see cpuid_mask.h): Linux's arch_prctl(ARCH_SET_CPUID) through a raw system call
// (Wine runs the program as a Linux process), and the handler that emulates the instruction.
#include "cpuid_mask.h"

#include <windows.h>
#include <cpuid.h>

#include <atomic>

#include "frame_flipper_kernels.h"

namespace kfbench {

namespace {

constexpr long kArchSetCpuid = 0x1012;

// Whether the program runs under Wine on Linux, where a system call instruction reaches the
// Linux kernel (on Windows the same instruction would be a system call of Windows's own).
bool UnderWineOnLinux() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return false;
    using HostVersion = void(CDECL*)(const char** sysname, const char** release);
    const auto hostVersion = reinterpret_cast<HostVersion>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_host_version")));
    if (!hostVersion) return false;
    const char* sysname = nullptr;
    const char* release = nullptr;
    hostVersion(&sysname, &release);
    return sysname && lstrcmpA(sysname, "Linux") == 0;
}

long SetCpuidEnabled(bool enabled) {
    long result;
    const long enable = enabled ? 1 : 0;
#if defined(__x86_64__)
    __asm__ volatile("syscall" : "=a"(result) : "0"(158L), "D"(kArchSetCpuid), "S"(enable) : "rcx", "r11", "memory");
#else
    __asm__ volatile("int $0x80" : "=a"(result) : "0"(384L), "b"(kArchSetCpuid), "c"(enable) : "memory");
#endif
    return result;
}

std::atomic<int> g_level{kf::kFlipLevelCount};
std::atomic<long> g_answered{0};

// The processor's answer for leaf and subleaf, less what lies above g_level.
void MaskedCpuid(unsigned leaf, unsigned subleaf, unsigned (&r)[4]) {
    SetCpuidEnabled(true);
    __cpuid_count(leaf, subleaf, r[0], r[1], r[2], r[3]);
    SetCpuidEnabled(false);
    const int level = g_level.load();
    if (leaf == 1) {
        if (level < kf::kFlipLevelSse2) r[3] &= ~unsigned{bit_SSE2};
        if (level < kf::kFlipLevelSsse3) r[2] &= ~unsigned{bit_SSSE3};
        if (level < kf::kFlipLevelAvx2) r[2] &= ~unsigned{bit_AVX};
    } else if (leaf == 7 && subleaf == 0) {
        if (level < kf::kFlipLevelAvx2) r[1] &= ~unsigned{bit_AVX2};
        if (level < kf::kFlipLevelAvx512Vbmi) {
            r[1] &= ~unsigned{bit_AVX512F | bit_AVX512BW};
            r[2] &= ~unsigned{bit_AVX512VBMI};
        }
    }
}

LONG CALLBACK AnswerCpuid(EXCEPTION_POINTERS* e) {
    CONTEXT* c = e->ContextRecord;
#if defined(__x86_64__)
    const unsigned char* ip = reinterpret_cast<const unsigned char*>(c->Rip);
#else
    const unsigned char* ip = reinterpret_cast<const unsigned char*>(c->Eip);
#endif
    if (ip[0] != 0x0F || ip[1] != 0xA2) return EXCEPTION_CONTINUE_SEARCH;
    unsigned r[4];
#if defined(__x86_64__)
    MaskedCpuid(static_cast<unsigned>(c->Rax), static_cast<unsigned>(c->Rcx), r);
    c->Rax = r[0];
    c->Rbx = r[1];
    c->Rcx = r[2];
    c->Rdx = r[3];
    c->Rip += 2;
#else
    MaskedCpuid(c->Eax, c->Ecx, r);
    c->Eax = r[0];
    c->Ebx = r[1];
    c->Ecx = r[2];
    c->Edx = r[3];
    c->Eip += 2;
#endif
    ++g_answered;
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

CpuidMask::CpuidMask(int level) : m_answeredBefore(g_answered.load()) {
    if (!UnderWineOnLinux()) return;
    g_level = level;
    m_handler = AddVectoredExceptionHandler(1, AnswerCpuid);
    m_active = m_handler != nullptr && SetCpuidEnabled(false) == 0;
}

CpuidMask::~CpuidMask() {
    if (m_active) SetCpuidEnabled(true);
    if (m_handler) RemoveVectoredExceptionHandler(m_handler);
    g_level = kf::kFlipLevelCount;
}

long CpuidMask::Answered() const { return g_answered.load() - m_answeredBefore; }

}  // namespace kfbench
