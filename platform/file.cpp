#include "platform/file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system.h"

namespace {

// Marker bytes of the share modes.  They lie far beyond every byte range the
// database engine locks (at most 0 .. 0x7ffffffe), so the two never meet.
constexpr off_t kMarkerBase = off_t(1) << 62;
constexpr off_t kMarkerReaders = kMarkerBase + 0;     // held by every open with read access
constexpr off_t kMarkerWriters = kMarkerBase + 1;     // held by every open with write access
constexpr off_t kMarkerDenyRead = kMarkerBase + 2;    // held by opens that deny reading
constexpr off_t kMarkerDenyWrite = kMarkerBase + 3;   // held by opens that deny writing
constexpr off_t kMarkerGate = kMarkerBase + 8;        // makes check-and-take atomic

// The kill and full-disk stand-in of the tests: writes still allowed (-1:
// no limit), what becomes of the ones past the cut, and writes made.
std::atomic<int64_t> g_writesLeft{-1};
std::atomic<int> g_cutKind{int(plat::DiskCut::drop)};
std::atomic<int64_t> g_writesMade{0};

enum class WriteFate { make, drop, fail };

// Counts a disk write about to be made and tells what becomes of it.
WriteFate NextWrite() {
    int64_t left = g_writesLeft.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) {
            switch (plat::DiskCut(g_cutKind.load(std::memory_order_relaxed))) {
            case plat::DiskCut::drop: return WriteFate::drop;
            case plat::DiskCut::fail: return WriteFate::fail;
            case plat::DiskCut::kill: ::kill(::getpid(), SIGKILL); return WriteFate::drop;
            case plat::DiskCut::failOnce:
                // Only the first one past the cut fails; the hook is off after it.
                if (g_writesLeft.compare_exchange_weak(left, -1, std::memory_order_relaxed)) return WriteFate::fail;
                continue;
            }
        }
        if (g_writesLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) break;
    }
    g_writesMade.fetch_add(1, std::memory_order_relaxed);
    return WriteFate::make;
}

bool SetOfdLock(int fd, short type, off_t start, off_t len, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// True when another open file description holds a lock on the byte.
bool HeldElsewhere(int fd, off_t at) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// True when an open other than the one of `fd` has the file open: every
// open holds at least one of the share markers.
bool OpenThroughAnother(int fd) {
    return HeldElsewhere(fd, kMarkerReaders) || HeldElsewhere(fd, kMarkerWriters) ||
           HeldElsewhere(fd, kMarkerDenyRead) || HeldElsewhere(fd, kMarkerDenyWrite);
}

// Opens an existing regular file only to look at its markers; -1 when there
// is none.
int OpenToLook(const std::string& sysName) {
    int fd = ::open(sysName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fd = ::open(sysName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int CauseOfErrno(int err, bool creating) {
    switch (err) {
    case ENOENT: return creating ? CFileException::badPath : CFileException::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return CFileException::badPath;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return CFileException::accessDenied;
    case EMFILE:
    case ENFILE: return CFileException::tooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return CFileException::diskFull;
    case EIO: return CFileException::hardIO;
    case EBADF: return CFileException::invalidFile;
    case EAGAIN: return CFileException::lockViolation;
    default: return CFileException::genericException;
    }
}

// Opens a file descriptor readable and writable where the file allows it,
// so that share markers and exclusive range locks can be taken whatever
// access the caller asked for; the object itself enforces that access.
int OpenDescriptor(const std::string& sysName, bool create, bool wantWrite, bool* readable,
                   bool* writable, int* err) {
    int flags = O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = ::open(sysName.c_str(), flags | O_RDWR, 0666);
    if (fd >= 0) {
        *readable = *writable = true;
        return fd;
    }
    *err = errno;
    if (*err != EACCES && *err != EROFS && *err != EPERM) return -1;
    if (wantWrite) {
        // A write-only request on a file that cannot be read.
        fd = ::open(sysName.c_str(), flags | O_WRONLY, 0666);
        if (fd >= 0) {
            *readable = false;
            *writable = true;
            return fd;
        }
        *err = errno;
        return -1;
    }
    fd = ::open(sysName.c_str(), flags | O_RDONLY, 0666);
    if (fd >= 0) {
        *readable = true;
        *writable = false;
        return fd;
    }
    *err = errno;
    return -1;
}

}  // namespace

// A disk write of a CFile past the test hook's cut: true when it is to be
// made; false when it is dropped; raises as a full disk when it fails.
bool CFile::MayWrite() const {
    switch (NextWrite()) {
    case WriteFate::make: return true;
    case WriteFate::drop: return false;
    case WriteFate::fail: Raise(CFileException::diskFull, ENOSPC);
    }
    return true;
}

CFile::CFile() = default;

CFile::~CFile() {
    Abort();
}

void CFile::Raise(int cause, int osError) const {
    throw CFileException(cause, osError, m_path);
}

bool CFile::Open(const std::string& fileName, unsigned flags, CFileException* error) {
    auto fail = [&](int cause, int osError) {
        if (error) {
            error->m_cause = cause;
            error->m_lOsError = osError;
            error->m_strFileName = fileName;
        }
        return false;
    };
    if (IsOpen()) return fail(CFileException::genericException, 0);
    if (fileName.empty()) return fail(CFileException::badPath, ENOENT);

    const unsigned access = flags & 3;
    if (access == 3) return fail(CFileException::genericException, EINVAL);
    const bool wantRead = access != modeWrite;
    const bool wantWrite = access != modeRead;
    const unsigned share = flags & 0x70;
    const bool denyRead = share == shareDenyRead || share == shareExclusive || share == shareCompat;
    const bool denyWrite = share == shareDenyWrite || share == shareExclusive || share == shareCompat;
    const bool create = (flags & modeCreate) != 0;

    const std::string sysName = plat::SystemFileName(fileName);
    bool readable = false, writable = false;
    int err = 0;
    int fd = OpenDescriptor(sysName, create, wantWrite, &readable, &writable, &err);
    if (fd < 0) return fail(CauseOfErrno(err, create), err);
    if ((wantRead && !readable) || (wantWrite && !writable)) {
        ::close(fd);
        return fail(CFileException::accessDenied, EACCES);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(CFileException::accessDenied, EISDIR);
    }

    // Share check and take, atomically against every other open that does
    // the same.  A descriptor that can write holds the gate exclusively and
    // checks before it takes.  One that can only read (a file this user may
    // not write, read-only media) can hold the gate only shared: that keeps
    // every writable open out of the step, but not other read-only ones, so
    // it takes its markers first and checks after, and of two such opens
    // racing at least the later one sees the other.
    const bool lockable = readable;
    if (lockable && !SetOfdLock(fd, writable ? F_WRLCK : F_RDLCK, kMarkerGate, 1, true)) {
        int e = errno;
        ::close(fd);
        return fail(CFileException::genericException, e);
    }
    auto takeMarkers = [&] {
        if (wantRead) SetOfdLock(fd, F_RDLCK, kMarkerReaders, 1, false);
        if (wantWrite) SetOfdLock(fd, F_RDLCK, kMarkerWriters, 1, false);
        if (denyRead) SetOfdLock(fd, F_RDLCK, kMarkerDenyRead, 1, false);
        if (denyWrite) SetOfdLock(fd, F_RDLCK, kMarkerDenyWrite, 1, false);
    };
    if (readable && !writable) takeMarkers();
    bool conflict = (wantRead && HeldElsewhere(fd, kMarkerDenyRead)) ||
                    (wantWrite && HeldElsewhere(fd, kMarkerDenyWrite)) ||
                    (denyRead && HeldElsewhere(fd, kMarkerReaders)) ||
                    (denyWrite && HeldElsewhere(fd, kMarkerWriters));
    if (!conflict && readable && writable) takeMarkers();
    if (lockable) SetOfdLock(fd, F_UNLCK, kMarkerGate, 1, false);
    // Closing the descriptor gives back whatever markers it took.
    if (conflict) {
        ::close(fd);
        return fail(CFileException::sharingViolation, EBUSY);
    }

    if (create && ftruncate(fd, 0) != 0) {
        int e = errno;
        ::close(fd);
        return fail(CauseOfErrno(e, true), e);
    }

    m_fd = fd;
    m_path = plat::GetFullPathName(fileName);
    m_position = 0;
    m_canRead = wantRead;
    m_canWrite = wantWrite;
    m_lockable = lockable;
    m_sharedLocks = !writable;
    // Opens that deny writing keep every other writer out, so the length can
    // only change through this object.
    m_othersMayWrite = !denyWrite;
    m_knownLength = create ? 0 : -1;
    m_ownLocks.clear();
    return true;
}

uint32_t CFile::Read(void* buffer, uint32_t count) {
    if (!IsOpen()) Raise(CFileException::invalidFile, EBADF);
    if (!m_canRead) Raise(CFileException::accessDenied, EACCES);
    auto* out = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(m_fd, out + done, count - done, off_t(m_position + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            Raise(CauseOfErrno(errno, false), errno);
        }
        if (got == 0) break;
        done += uint32_t(got);
    }
    m_position += done;
    return done;
}

void CFile::Write(const void* buffer, uint32_t count) {
    if (!IsOpen()) Raise(CFileException::invalidFile, EBADF);
    if (!m_canWrite) Raise(CFileException::accessDenied, EACCES);
    if (count == 0) return;
    if (!MayWrite()) {
        m_position += count;
        return;
    }
    const auto* in = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t put = ::pwrite(m_fd, in + done, count - done, off_t(m_position + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            Raise(CauseOfErrno(errno, false), errno);
        }
        if (put == 0) Raise(CFileException::diskFull, ENOSPC);
        done += uint32_t(put);
    }
    m_position += done;
    if (m_knownLength >= 0 && int64_t(m_position) > m_knownLength) m_knownLength = int64_t(m_position);
}

uint64_t CFile::Seek(int64_t offset, SeekPosition from) {
    if (!IsOpen()) Raise(CFileException::invalidFile, EBADF);
    int64_t base = 0;
    if (from == current) base = int64_t(m_position);
    else if (from == end) base = int64_t(GetLength());
    int64_t target = base + offset;
    if (target < 0) Raise(CFileException::badSeek, EINVAL);
    m_position = uint64_t(target);
    return m_position;
}

uint64_t CFile::GetPosition() const {
    if (!IsOpen()) throw CFileException(CFileException::invalidFile, EBADF, m_path);
    return m_position;
}

uint64_t CFile::GetLength() const {
    if (!IsOpen()) throw CFileException(CFileException::invalidFile, EBADF, m_path);
    if (!m_othersMayWrite && m_knownLength >= 0) return uint64_t(m_knownLength);
    // Seeking to the end asks the length without a stat, which would mark
    // the file's times as queried and make the next write dirty the inode.
    // Transfers name their offsets, so the descriptor's own offset is free.
    const off_t end = ::lseek(m_fd, 0, SEEK_END);
    if (end < 0) throw CFileException(CauseOfErrno(errno, false), errno, m_path);
    m_knownLength = end;
    return uint64_t(end);
}

void CFile::SetLength(uint64_t length) {
    if (!IsOpen()) Raise(CFileException::invalidFile, EBADF);
    if (!m_canWrite) Raise(CFileException::accessDenied, EACCES);
    if (length > uint64_t(INT64_MAX)) Raise(CFileException::badSeek, EINVAL);
    if (!MayWrite()) return;
    while (ftruncate(m_fd, off_t(length)) != 0) {
        if (errno != EINTR) Raise(CauseOfErrno(errno, false), errno);
    }
    m_knownLength = int64_t(length);
}

void CFile::Flush() {
    if (!IsOpen()) Raise(CFileException::invalidFile, EBADF);
    if (!MayWrite()) return;
    while (::fsync(m_fd) != 0) {
        if (errno != EINTR) Raise(CauseOfErrno(errno, false), errno);
    }
}

bool CFile::OverlapsOwnLock(uint64_t position, uint64_t count) const {
    // The held ranges do not overlap, so only the last one that starts
    // before the range's end can reach into it.
    auto it = m_ownLocks.lower_bound(position + count);
    if (it == m_ownLocks.begin()) return false;
    --it;
    return position < it->first + it->second;
}

void CFile::LockRange(uint64_t position, uint64_t count) {
    if (!IsOpen()) Raise(CFileException::invalidFile, EBADF);
    if (!m_lockable) throw CNotSupportedException();
    if (count == 0) return;
    if (OverlapsOwnLock(position, count)) Raise(CFileException::lockViolation, EAGAIN);
    // Listed before it is taken, so that a failed allocation leaves no lock.
    const auto listed = m_ownLocks.emplace(position, count).first;
    if (!SetOfdLock(m_fd, m_sharedLocks ? F_RDLCK : F_WRLCK, off_t(position), off_t(count), false)) {
        int e = errno;
        m_ownLocks.erase(listed);
        if (e == EAGAIN || e == EACCES) Raise(CFileException::lockViolation, e);
        if (e == EINVAL || e == EBADF) throw CNotSupportedException();
        Raise(CauseOfErrno(e, false), e);
    }
}

void CFile::UnlockRange(uint64_t position, uint64_t count) {
    if (!IsOpen()) Raise(CFileException::invalidFile, EBADF);
    if (!m_lockable) throw CNotSupportedException();
    const auto it = m_ownLocks.find(position);
    if (it == m_ownLocks.end() || it->second != count) Raise(CFileException::lockViolation, ENOLCK);
    if (!SetOfdLock(m_fd, F_UNLCK, off_t(position), off_t(count), false)) {
        Raise(CauseOfErrno(errno, false), errno);
    }
    m_ownLocks.erase(it);
}

bool CFile::OpenElsewhere() const {
    // The markers of this object's own descriptor never conflict with its probe.
    return IsOpen() && m_lockable && OpenThroughAnother(m_fd);
}

void CFile::Close() {
    if (!IsOpen()) return;
    int fd = m_fd;
    m_fd = -1;
    m_ownLocks.clear();
    if (::close(fd) != 0 && errno != EINTR) Raise(CauseOfErrno(errno, false), errno);
}

void CFile::Abort() {
    if (!IsOpen()) return;
    ::close(m_fd);
    m_fd = -1;
    m_ownLocks.clear();
}

namespace plat {

void CutDiskWritesAfterForTesting(int64_t count, DiskCut kind) {
    g_cutKind.store(int(kind), std::memory_order_relaxed);
    g_writesLeft.store(count < 0 ? -1 : count, std::memory_order_relaxed);
    g_writesMade.store(0, std::memory_order_relaxed);
}

int64_t DiskWritesForTesting() {
    return g_writesMade.load(std::memory_order_relaxed);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(SystemFileName(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileInUse(const std::string& path) {
    const int fd = OpenToLook(SystemFileName(path));
    if (fd < 0) return false;
    const bool gate = SetOfdLock(fd, F_WRLCK, kMarkerGate, 1, true);
    const bool inUse = OpenThroughAnother(fd);
    if (gate) SetOfdLock(fd, F_UNLCK, kMarkerGate, 1, false);
    ::close(fd);
    return inUse;
}

bool DeleteFile(const std::string& path) {
    const std::string sysName = SystemFileName(path);
    const int fd = OpenToLook(sysName);
    if (fd < 0) return false;
    bool gate = SetOfdLock(fd, F_WRLCK, kMarkerGate, 1, true);
    bool ok = !OpenThroughAnother(fd);
    if (ok) {
        const WriteFate fate = NextWrite();
        ok = fate == WriteFate::make ? ::unlink(sysName.c_str()) == 0 : fate == WriteFate::drop;
    }
    if (gate) SetOfdLock(fd, F_UNLCK, kMarkerGate, 1, false);
    ::close(fd);
    return ok;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    if (const WriteFate fate = NextWrite(); fate != WriteFate::make) return fate == WriteFate::drop;
    return ::rename(SystemFileName(from).c_str(), SystemFileName(to).c_str()) == 0;
}

bool FlushFolderOf(const std::string& path) {
    if (const WriteFate fate = NextWrite(); fate != WriteFate::make) return fate == WriteFate::drop;
    std::string folder = SystemFileName(GetFullPathName(path));
    const size_t sep = folder.find_last_of('/');
    folder = sep == std::string::npos ? std::string(".") : sep == 0 ? std::string("/") : folder.substr(0, sep);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    ::close(fd);
    return rc == 0;
}

}  // namespace plat
