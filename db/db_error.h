// Database error codes, their fixed messages and the per-thread last error.
#pragma once

#include <cstdint>

class CFileException;

enum DbErrorCode : int32_t {
    DbOk = 0,
    DbErrUnknown = -1,
    DbErrCreate = -2,
    DbErrFileNotFound = -3,
    DbErrBadPath = -4,
    DbErrTooManyOpenFiles = -5,
    DbErrAccessDenied = -6,
    DbErrInvalidFile = -7,
    DbErrRemoveCurrentDir = -8,
    DbErrDirectoryFull = -9,
    DbErrBadSeek = -10,
    DbErrHardIO = -11,
    DbErrSharingViolation = -12,
    DbErrLockViolation = -13,
    DbErrDiskFull = -14,
    DbErrEndOfFile = -15,
    DbErrNoFields = -16,
    DbErrBadFieldType = -17,
    DbErrBadFieldName = -18,
    DbErrBadFieldSize = -19,
    DbErrDuplicateField = -20,
    DbErrOpenFailed = -21,
    DbErrNotDatabase = -22,
    DbErrVersionTooHigh = -23,
    DbErrBadAlias = -24,
    DbErrBeforeFirst = -25,
    DbErrAfterLast = -26,
    DbErrNotOpen = -27,
    DbErrLockFailed = -28,
    DbErrUnlockFailed = -29,
    DbErrIndexOpen = -30,
    DbErrNotIndex = -31,
    DbErrIndexVersion = -32,
    DbErrIndexAlreadyOpen = -33,
    DbErrTooManyIndexes = -34,
    DbErrMemoRead = -35,
    DbErrMemoVersion = -36,
    DbErrNotMemo = -37,
    DbErrAlreadyOpen = -38,
    DbErrTooManyKeyFields = -39,
    DbErrFieldNotFound = -40,
    DbErrIndexCreate = -41,
    DbErrKeyFieldKind = -42,
    DbErrKeyFieldMissing = -43,
    DbErrNoSuchRecord = -44,
    DbErrNoMemory = -45,
    DbErrReadField = -46,
    DbErrWriteField = -47,
    DbErrFileSize = -48,
    DbErrIndexSize = -49,
    DbErrMemoCreate = -50,
    DbErrIndexInsert = -51,
    DbErrIndexAccess = -52,
    DbErrKeyFieldSize = -53,
    DbErrKeyFieldType = -54,
    DbErrOutOfMemory = -55,
    DbErrKeyTooLong = -56,
    DbErrLastIndexEntry = -57,
    DbErrIndexEntryMissing = -58,
    DbErrMemoAccess = -59,
    DbErrNoCurrentRecord = -60,
    DbErrNoSuchField = -61,
    DbErrReadRecord = -62,
    DbErrWriteRecord = -63,
    DbErrIndexUpdate = -64,
    DbErrRecordCount = -65,
    DbErrNoSuchDatabase = -66,
    DbErrNoCurrentDatabase = -67,
    DbErrNoSuchIndex = -68,
    DbErrNoCurrentIndex = -69,
    DbErrFieldType = -70,
    DbErrFieldOrType = -71,
    DbErrValueType = -72,
    DbErrKeyCount = -73,
    DbErrNotExclusive = -74,
    DbErrExpression = -75,
    DbErrExpressionType = -76,
    // A read-only open of a table whose index journal holds an operation that
    // a writer did not finish: a writable open must repair it first.
    DbErrNeedsRepair = -77,
    DbErrPassword = -78,
    DbErrPasswordChange = -79,
    DbErrBadPasswordText = -80,
};

// The fixed message of a code (code page 936); "未知错误" for a code that has
// none.  The text is the table's own and lives for the whole run.
const char* DbErrorText(int32_t code);

// The code that stands for the cause of a platform file failure.
int32_t DbErrorFromFileException(const CFileException& e);

// The calling thread's last command outcome; 0 on a thread's first use.
int32_t DbLastError();
void DbSetLastError(int32_t code);
