// CCritSec, a critical section with one owner, and CAutoLock, its lock scope. A scope is made
// only by CCritSec::Hold and must be kept in a named variable: `auto lock = cs.Hold();`. The
// unnamed forms, which would unlock at once, do not compile (`CAutoLock{&cs};`) or warn
// (`cs.Hold();`).
#pragma once
#include <windows.h>

class CCritSec;

class [[nodiscard]] CAutoLock {
public:
    ~CAutoLock();
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    friend class CCritSec;
    explicit CAutoLock(CCritSec* lock);
    CCritSec* const m_lock;
};

class CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&m_cs); }
    ~CCritSec() { DeleteCriticalSection(&m_cs); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    // Locks until the returned scope ends.
    [[nodiscard]] CAutoLock Hold() { return CAutoLock(this); }
    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }
    // For assertions in tests: whether this thread holds the lock.
    bool IsHeldByThisThread() const {
        return m_cs.OwningThread == reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
    }

private:
    CRITICAL_SECTION m_cs;
};

inline CAutoLock::CAutoLock(CCritSec* lock) : m_lock(lock) { m_lock->Lock(); }
inline CAutoLock::~CAutoLock() { m_lock->Unlock(); }
