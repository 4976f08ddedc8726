// The engine's thin layer over its file objects: exact transfers, the retry
// rule of LockWaitTime, opening with retry and the primitive byte-range lock.
#pragma once

#include <cstdint>
#include <string>

#include "db/db_error.h"
#include "platform/file.h"

// Process-wide retry time in milliseconds: 0 no retry, -1 without limit,
// positive: retry while at most that many milliseconds have passed.
extern int32_t LockWaitTime;

// 1 when all n bytes were read (at once for n <= 0), 0 on a short read or
// any failure, which is consumed.
int DbReadExact(CFile& file, void* buffer, int32_t n);
// Writes the n bytes, or n zero bytes when bytes is null; failures propagate.
void DbWriteBytes(CFile& file, const void* bytes, int32_t n);
// DbWriteBytes; 0 when it raised anything, else 1.
int DbWriteGuarded(CFile& file, const void* bytes, int32_t n);

bool DbIsSharingViolation(const CFileException& e);
void DbRetryPause();
bool DbShouldRetry(const CFileException& e, uint32_t firstTick);

// Opens with retry; binary is added to the flags.  0 or the error code.
int32_t DbOpenFileRetry(CFile& file, const std::string& path, unsigned flags);

// Locks (flag 1) or unlocks (any other flag) one byte, or the whole-file
// range 0 .. 0x7ffffffe when position is -1.  Locks retry as LockWaitTime
// allows; unlocks never retry.
int32_t DbLockFileRange(CFile& file, int64_t position, int flag);
// The same for the `count` bytes from `start` on; unlocks must name exactly
// the span that was locked.
int32_t DbLockFileSpan(CFile& file, uint64_t start, uint64_t count, int flag);

// Runs `call`, which answers a code; a file exception it raises becomes the
// exception's code, any other exception `otherCode`.
template <typename F>
int32_t DbGuarded(int32_t otherCode, F&& call) {
    try {
        return call();
    } catch (const CFileException& e) {
        return DbErrorFromFileException(e);
    } catch (...) {
        return otherCode;
    }
}
