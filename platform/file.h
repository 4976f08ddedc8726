// The platform's file class: open with access and share mode, positioned
// transfers, length, and byte-range locks that every other open of the file
// sees, in this process and in others (see LockRange).
//
// Share modes are kept with open-file-description locks on marker bytes far
// beyond any range the engine locks, so they hold between processes and
// between two opens in one process; they are checked and taken in one step
// against every other open, read-only ones included.  Failures are raised as
// CFileException carrying one of the causes below; a file that cannot lock
// ranges raises CNotSupportedException.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CException {
public:
    virtual ~CException() = default;
};

class CNotSupportedException : public CException {};

class CMemoryException : public CException {};

class CFileException : public CException {
public:
    enum Cause {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    CFileException() = default;
    CFileException(int cause, int osError, std::string fileName = {})
        : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {}

    int m_cause = none;
    int m_lOsError = 0;
    std::string m_strFileName;
};

class CFile {
public:
    // Access (low two bits).
    static constexpr unsigned modeRead = 0x0000;
    static constexpr unsigned modeWrite = 0x0001;
    static constexpr unsigned modeReadWrite = 0x0002;
    // Share mode.  shareCompat behaves as shareExclusive.
    static constexpr unsigned shareCompat = 0x0000;
    static constexpr unsigned shareExclusive = 0x0010;
    static constexpr unsigned shareDenyWrite = 0x0020;
    static constexpr unsigned shareDenyRead = 0x0030;
    static constexpr unsigned shareDenyNone = 0x0040;
    // Creation and translation.
    static constexpr unsigned modeCreate = 0x1000;
    static constexpr unsigned typeBinary = 0x8000;

    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile();
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens the file.  On failure answers false and fills `error` (when given)
    // with the cause; never raises.
    virtual bool Open(const std::string& fileName, unsigned flags, CFileException* error = nullptr);

    // Reads up to n bytes at the file position; answers the number read,
    // fewer only at the end of the file.
    virtual uint32_t Read(void* buffer, uint32_t count);
    // Writes all n bytes at the file position or raises.
    virtual void Write(const void* buffer, uint32_t count);

    virtual uint64_t Seek(int64_t offset, SeekPosition from);
    uint64_t SeekToBegin() { return Seek(0, begin); }
    uint64_t SeekToEnd() { return Seek(0, end); }
    uint64_t GetPosition() const;
    uint64_t GetLength() const;
    void SetLength(uint64_t length);
    // Makes what was written through any open of the file keep through a
    // power loss (fsync); raises on failure.
    void Flush();

    // Locks [position, position + count), which may lie beyond the end of the
    // file.  Raises a lock violation when this object already holds a lock
    // that overlaps the range, or when another open of the file (in this
    // process or another) holds an overlapping lock that excludes this one.
    // Locks do not nest.  Through a descriptor that can write, the lock is
    // exclusive; through one that can only read (the file may not be written
    // by this user), it is shared: it excludes and is excluded by every
    // exclusive lock, but two such shared locks do not exclude each other.
    virtual void LockRange(uint64_t position, uint64_t count);
    // Releases a range locked earlier through this object, exactly as locked.
    virtual void UnlockRange(uint64_t position, uint64_t count);

    // Whether the file is open anywhere else now: through another open of it
    // in this process or in another one (the test that DeleteFile makes,
    // leaving out this object's own open).  False for a closed object or a
    // file that cannot lock ranges.
    bool OpenElsewhere() const;

    virtual void Close();
    // Closes without raising.
    void Abort();
    bool IsOpen() const { return m_fd >= 0; }

    // The full path of the open file as resolved when it was opened.
    std::string GetFilePath() const { return m_path; }
    virtual void SetFilePath(const std::string& path) { m_path = path; }

    // The underlying descriptor; for tests and tools only.
    int Handle() const { return m_fd; }

private:
    [[noreturn]] void Raise(int cause, int osError) const;
    bool MayWrite() const;
    bool OverlapsOwnLock(uint64_t position, uint64_t count) const;

    int m_fd = -1;
    std::string m_path;
    uint64_t m_position = 0;
    bool m_canRead = false;
    bool m_canWrite = false;
    bool m_lockable = false;
    // Range locks are taken shared: the descriptor cannot write.
    bool m_sharedLocks = false;
    // True when some other open may change the file's length; then the length
    // is asked of the system every time, else it is tracked here.
    bool m_othersMayWrite = true;
    mutable int64_t m_knownLength = -1;
    // The ranges this object holds locked, start to length; they never overlap.
    std::map<uint64_t, uint64_t> m_ownLocks;
};

namespace plat {

// What becomes of the disk writes past a cut (see CutDiskWritesAfterForTesting).
enum class DiskCut {
    drop,      // each is dropped without a trace and its caller goes on as if
               // it had been made: the process was killed there
    fail,      // each fails as on a full disk (CFileException::diskFull, or
               // false from the calls that answer a truth value)
    failOnce,  // the first fails so; the ones after it are made
    kill,      // the process kills itself (SIGKILL) instead of making the
               // first: the system then drops its locks as for any kill
};

// Test hook that stands for a kill or a failing disk.  A disk write is a
// Write, SetLength or Flush of any CFile in this process, or a ReplaceFile,
// FlushFolderOf or DeleteFile.  Once `count` more of them have been made,
// the further ones are treated as `kind` says.  A negative count turns the
// hook off, which is how the process starts.
void CutDiskWritesAfterForTesting(int64_t count, DiskCut kind = DiskCut::drop);
// The number of disk writes made since the hook was last set (or since the
// process started); dropped or failed writes are not counted.
int64_t DiskWritesForTesting();

// Deletes a file.  Refused (false) while the file is open anywhere, in this
// process or in another, and when it does not exist.
bool DeleteFile(const std::string& path);

// Whether the file is open now anywhere, in this process or in another (the
// test that DeleteFile makes before it deletes).  False when it does not exist.
bool FileInUse(const std::string& path);

// Whether a file (not a folder) of that name exists.
bool FileExists(const std::string& path);

// Puts the file `from` in the place of `to` in one step (a rename in one
// folder): an open of `to` finds either the old file or the new one, whole,
// whatever stops the process.  Opens of the old file go on reading it.
// Answers false, with both files as they were, when it cannot be done.
bool ReplaceFile(const std::string& from, const std::string& to);

// Makes the folder that holds `path` keep its entries (a new name, a rename,
// a deletion) through a power loss.  False when the folder cannot be flushed.
bool FlushFolderOf(const std::string& path);

}  // namespace plat
