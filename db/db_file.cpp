/*
 * Moves bytes to and from a CFile and turns the exceptions it raises into answers or error codes.
 * Opening and locking both run a loop that asks DbShouldRetry after a failure and sleeps in
 * DbRetryPause before the next try. LockWaitTime, shared by the whole process, sets how long both
 * loops go on. DbLockFileRange only picks the span; the locking itself happens in DbLockFileSpan.
 */
#include "db/db_file.h"

#include <algorithm>
#include <cstring>

#include "db/db_error.h"
#include "db/db_format.h"
#include "platform/system.h"

int32_t LockWaitTime = 0;

int DbReadExact(CFile& file, void* buffer, int32_t n) {
    if (n <= 0) return 1;
    try {
        return file.Read(buffer, uint32_t(n)) == uint32_t(n) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void DbWriteBytes(CFile& file, const void* bytes, int32_t n) {
    if (n <= 0) return;
    if (bytes) {
        file.Write(bytes, uint32_t(n));
        return;
    }
    // Zeros go out in pieces from one small stack buffer: n = 2500 gives writes of 1024, 1024 and
    // 452 bytes.
    const int32_t piece = std::min<int32_t>(n, 1024);
    char zeros[1024];
    std::memset(zeros, 0, size_t(piece));
    for (int32_t left = n; left > 0; left -= piece) {
        file.Write(zeros, uint32_t(std::min(left, piece)));
    }
}

int DbWriteGuarded(CFile& file, const void* bytes, int32_t n) {
    try {
        DbWriteBytes(file, bytes, n);
        return 1;
    } catch (...) {
        return 0;
    }
}

bool DbIsSharingViolation(const CFileException& e) {
    return e.m_cause == CFileException::sharingViolation || e.m_cause == CFileException::lockViolation;
}

void DbRetryPause() {
    // The pause is 20 to 39 ms, varied by the tick count.
    plat::Sleep(20 + plat::GetTickCount() % 20);
}

bool DbShouldRetry(const CFileException& e, uint32_t firstTick) {
    if (!DbIsSharingViolation(e)) return false;
    const int32_t wait = LockWaitTime;
    if (wait == 0) return false;
    if (wait == -1) return true;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    const uint32_t elapsed = plat::GetTickCount() - firstTick;
    return elapsed <= uint32_t(wait);
}

int32_t DbOpenFileRetry(CFile& file, const std::string& path, unsigned flags) {
    CFileException failure;
    const uint32_t firstTick = plat::GetTickCount();
    flags |= CFile::typeBinary;
    for (;;) {
        // Each try starts with an empty exception, so a cause left by an earlier try cannot decide
        // this one.
        failure = CFileException();
        if (file.Open(path, flags, &failure)) return DbOk;
        if (!DbShouldRetry(failure, firstTick)) return DbErrorFromFileException(failure);
        DbRetryPause();
    }
}

int32_t DbLockFileRange(CFile& file, int64_t position, int flag) {
    if (position == -1) return DbLockFileSpan(file, 0, kWholeFileLockLength, flag);
    return DbLockFileSpan(file, uint64_t(position), 1, flag);
}

int32_t DbLockFileSpan(CFile& file, uint64_t start, uint64_t count, int flag) {
    // The tick of the first try is taken only once a try has failed: the
    // first failure stands for it.
    uint32_t firstTick = 0;
    bool failedOnce = false;
    const bool lock = flag == 1;
    for (;;) {
        try {
            if (lock) file.LockRange(start, count);
            else file.UnlockRange(start, count);
            return DbOk;
        } catch (const CFileException& e) {
            if (!failedOnce) {
                failedOnce = true;
                firstTick = plat::GetTickCount();
            }
            if (lock && DbShouldRetry(e, firstTick)) {
                DbRetryPause();
                continue;
            }
            return DbErrorFromFileException(e);
        } catch (const CNotSupportedException&) {
            // A file that cannot lock ranges at all counts as success, so callers work on without
            // a lock.
            return DbOk;
        } catch (...) {
            return lock ? DbErrLockFailed : DbErrUnlockFailed;
        }
    }
}
