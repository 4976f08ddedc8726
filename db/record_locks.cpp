// Counted byte locks of the main file and the nested whole-database lock.
#include "db/db_error.h"
#include "db/db_file.h"
#include "db/record_db.h"
#include "platform/system.h"

// Record locks are single-byte locks on the first byte of a record, kept with a hold count in
// LockEntries. The whole-database lock covers the rest of the file around those bytes and is
// counted in LockDepth. While LockDepth is above 0, byte locks and releases succeed without
// touching the file or the list, so a lock and its release belong on the same side of LockAll and
// UnlockAll.
int32_t CRecordDb::LockRecord(int32_t record, int flag) {
    if (!MainFile) return DbErrNotOpen;
    if (record < 0) return flag == 1 ? DbErrLockFailed : DbErrUnlockFailed;
    return LockByte(int32_t(DataStart + uint32_t(record) * uint32_t(Header.RecordLength)), flag);
}

int32_t CRecordDb::LockByte(int32_t position, int flag) {
    if (!MainFile) return DbErrNotOpen;
    if (LockDepth > 0) return DbOk;
    for (size_t i = 0; i < LockEntries.size(); ++i) {
        LockEntry& e = LockEntries[i];
        if (e.LockOffset != position) continue;
        if (flag == 1) {
            // Nesting counts the holds beyond the first: two locks give 1, the first release gives
            // 0, and the second unlocks the byte and drops the entry.
            ++e.Nesting;
        } else if (e.Nesting > 0) {
            --e.Nesting;
        } else {
            DbLockFileRange(*MainFile, uint32_t(position), 0);
            LockEntries.erase(LockEntries.begin() + ptrdiff_t(i));
        }
        return DbOk;
    }
    if (flag != 1) return DbErrUnlockFailed;
    if (int32_t rc = DbLockFileRange(*MainFile, uint32_t(position), 1)) return rc;
    LockEntries.push_back(LockEntry{position, 0});
    return DbOk;
}

int32_t CRecordDb::ReleaseLocks() {
    if (!MainFile) return DbErrNotOpen;
    if (LockDepth >= 1) return DbOk;
    // Each byte is unlocked once, whatever its Nesting.
    for (const LockEntry& e : LockEntries) DbLockFileRange(*MainFile, uint32_t(e.LockOffset), 0);
    LockEntries.clear();
    return DbOk;
}

int32_t CRecordDb::LockAll() {
    if (!MainFile) return DbErrNotOpen;
    if (++LockDepth > 1) return DbOk;

    // Ranges are half-open. Bytes already held are cut out, so no range overlaps a lock in
    // LockEntries.
    FreeRanges.assign(1, FreeRange{0, 0, kWholeFileLockLength});
    for (const LockEntry& e : LockEntries) {
        const uint32_t b = uint32_t(e.LockOffset);
        for (size_t i = 0; i < FreeRanges.size(); ++i) {
            FreeRange& r = FreeRanges[i];
            if (!(r.Start <= b && b < r.End)) continue;
            if (b == r.Start && b == r.End - 1) {
                FreeRanges.erase(FreeRanges.begin() + ptrdiff_t(i));
            } else if (b == r.Start) {
                r.Start = b + 1;
            } else if (b == r.End - 1) {
                r.End = b;
            } else {
                // A held byte 100 splits [0, L) into [101, L) and [0, 100). r is changed before
                // push_back, which may reallocate the vector and leave r dangling.
                const uint32_t start = r.Start;
                r.Start = b + 1;
                FreeRanges.push_back(FreeRange{0, start, b});
            }
            break;
        }
    }

    const size_t count = FreeRanges.size();
    for (size_t i = 0; i < count; ++i) {
        FreeRange& r = FreeRanges[i];
        uint32_t firstTick = 0;
        bool failedOnce = false;
        for (;;) {
            try {
                MainFile->LockRange(r.Start, uint64_t(r.End) - r.Start);
                r.Locked = 1;
                break;
            } catch (const CFileException& e) {
                if (!failedOnce) {
                    failedOnce = true;
                    firstTick = plat::GetTickCount();
                }
                if (DbShouldRetry(e, firstTick)) {
                    DbRetryPause();
                    continue;
                }
                // Gives back the ranges locked so far and returns LockDepth to 0.
                UnlockAll();
                return DbErrorFromFileException(e);
            } catch (const CNotSupportedException&) {
                // Without range locking the range counts as taken, but Locked stays 0 and
                // UnlockAll skips it.
                break;
            } catch (...) {
                UnlockAll();
                return DbErrLockFailed;
            }
        }
    }
    return DbOk;
}

int32_t CRecordDb::UnlockAll() {
    if (!MainFile) return DbErrNotOpen;
    // Only the outermost call releases the ranges; the locks in LockEntries stay held.
    if (--LockDepth > 0) return DbOk;
    if (FreeRanges.empty()) return DbOk;
    for (const FreeRange& r : FreeRanges) {
        if (!r.Locked) continue;
        try {
            MainFile->UnlockRange(r.Start, uint64_t(r.End) - r.Start);
        } catch (...) {
        }
    }
    FreeRanges.clear();
    return DbOk;
}
