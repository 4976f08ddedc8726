/*
 * Exercises CFile and the plat file functions against real files: share modes, range locks,
 * transfers, deletion, replacement and the hook that cuts disk writes short. Each test works in
 * its own ScratchDir, and conflicts are set up either by a second CFile in the same process or by
 * a Child process. A Child opens the file, calls ready(), and keeps its hold until the test calls
 * release() or destroys it, so the order ready, check, release matters. Helpers turn a refused
 * open or lock into a plain cause number that can be compared. The write cut is process-wide
 * state, so a test that sets it in its own process must also clear it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <thread>

#include "platform/file.h"
#include "platform/system.h"
#include "tests/test_util.h"

namespace {

using testutil::Child;
using testutil::ScratchDir;

constexpr unsigned kRead = CFile::modeRead;
constexpr unsigned kRW = CFile::modeReadWrite;

// The CFile is local, so a successful open is closed again on return. Callers can therefore probe
// the same path repeatedly without one probe blocking the next.
int OpenCause(const std::string& path, unsigned flags) {
    CFile f;
    CFileException e;
    if (f.Open(path, flags, &e)) return CFileException::none;
    return e.m_cause;
}

// Stands for CNotSupportedException in the int that LockCause returns, so a lock refused as
// unsupported shows up as a failed comparison instead of an exception leaving the test.
constexpr int kNotSupported = -1;

// The cause that a lock call raised: none, a file exception's cause, or
// kNotSupported.
int LockCause(const std::function<void()>& f) {
    try {
        f();
    } catch (const CFileException& e) {
        return e.m_cause;
    } catch (const CNotSupportedException&) {
        return kNotSupported;
    }
    return CFileException::none;
}

// Opens the file through a descriptor that can only read it.
void OpenAsReaderOnly(CFile& f, const std::string& path, unsigned flags) {
    // Kept apart from the result of AsReaderOnly, so that a failure to drop write rights and a
    // refused open are reported by different assertions. An ASSERT here leaves this helper alone,
    // so a caller that needs the open must check HasFatalFailure() afterwards.
    bool opened = false;
    ASSERT_TRUE(testutil::AsReaderOnly(path, [&] { opened = f.Open(path, flags); })) << "cannot drop write rights";
    ASSERT_TRUE(opened);
    // F_GETFL tells how the descriptor was really opened, whatever the CFile flags asked for.
    // Without this check the read-only tests could pass on a descriptor that is able to write.
    ASSERT_EQ(fcntl(f.Handle(), F_GETFL) & O_ACCMODE, O_RDONLY) << "the descriptor must not be able to write";
}

// One row of the share table: first is held open while second is tried, and secondOpens says
// whether the second open gets in. A refusal must have the cause sharingViolation.
struct ShareCase {
    unsigned first;
    unsigned second;
    bool secondOpens;
};

// Every pair of share modes, with the second open asking for read and write.
class ShareModeTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ShareModeTest, SecondOpenInSameProcessAndInChild) {
    ScratchDir dir;
    const std::string path = dir.file("f.bin");
    testutil::WriteAll(path, "data");
    const ShareCase c = GetParam();
    {
        // The block closes this open before the child makes the same one. Still open, it would
        // refuse the child in the rows whose first mode denies something, because the child asks
        // for write access too.
        CFile a;
        ASSERT_TRUE(a.Open(path, kRW | c.first));
        EXPECT_EQ(OpenCause(path, kRW | c.second), c.secondOpens ? CFileException::none : CFileException::sharingViolation);
    }
    // The CFile is a local of the lambda, so the child holds the file only as long as ready() has
    // not returned. _exit ends the child at once, without running exit handlers, and the child
    // then never reports ready.
    Child child([&](const std::function<void()>& ready) {
        CFile a;
        if (!a.Open(path, kRW | c.first)) _exit(2);
        ready();
    });
    ASSERT_TRUE(child.ready());
    EXPECT_EQ(OpenCause(path, kRW | c.second), c.secondOpens ? CFileException::none : CFileException::sharingViolation);
    child.release();
    // With the child's file closed, even the modes refused above must open, which shows that the
    // refusal came from the child's hold and not from the flags. This counts on the close being
    // done when release() returns.
    EXPECT_EQ(OpenCause(path, kRW | c.second), CFileException::none);
}

// Both opens read and write, so a deny mode on either side meets the other's access. In the second
// row the first open denies nothing, yet the second is refused because it denies writing to a file
// already open for writing. The last three rows put the deny mode on the first open instead.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ShareModeTest,
    ::testing::Values(ShareCase{CFile::shareDenyNone, CFile::shareDenyNone, true},
                      ShareCase{CFile::shareDenyNone, CFile::shareDenyWrite, false},
                      ShareCase{CFile::shareDenyNone, CFile::shareDenyRead, false},
                      ShareCase{CFile::shareDenyNone, CFile::shareExclusive, false},
                      ShareCase{CFile::shareDenyWrite, CFile::shareDenyNone, false},
                      ShareCase{CFile::shareDenyRead, CFile::shareDenyNone, false},
                      ShareCase{CFile::shareExclusive, CFile::shareDenyNone, false}));

TEST(ShareMode, ReaderBesideDenyWrite) {
    ScratchDir dir;
    const std::string path = dir.file("f.bin");
    testutil::WriteAll(path, "data");
    CFile a;
    ASSERT_TRUE(a.Open(path, kRead | CFile::shareDenyWrite));
    // Another reader that lets others read is fine; a writer is not.
    EXPECT_EQ(OpenCause(path, kRead | CFile::shareDenyWrite), CFileException::none);
    // This open denies nothing itself, so the refusal comes from its write access meeting the
    // shareDenyWrite of a.
    EXPECT_EQ(OpenCause(path, kRW | CFile::shareDenyNone), CFileException::sharingViolation);
}

TEST(ShareMode, CreateDoesNotEmptyAFileHeldElsewhere) {
    ScratchDir dir;
    const std::string path = dir.file("f.bin");
    testutil::WriteAll(path, "keep me");
    CFile a;
    ASSERT_TRUE(a.Open(path, kRW | CFile::shareExclusive));
    // modeCreate empties an existing file, so the share check has to come before the truncation.
    // If the order were reversed, the open would still be refused but the text read back below
    // would be gone.
    EXPECT_EQ(OpenCause(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive),
              CFileException::sharingViolation);
    a.Close();
    EXPECT_EQ(testutil::ReadAll(path), "keep me");
}

TEST(FileOpen, FailureCauses) {
    ScratchDir dir;
    // The three causes are told apart by what is wrong with the path: a missing name in an
    // existing folder, a missing folder, and a path that is itself a folder. modeCreate makes the
    // file but not its parent folders, so the second case still fails.
    EXPECT_EQ(OpenCause(dir.file("missing"), kRW | CFile::shareDenyNone), CFileException::fileNotFound);
    EXPECT_EQ(OpenCause(dir.file("no/such/folder"), CFile::modeCreate | kRW), CFileException::badPath);
    EXPECT_EQ(OpenCause(dir.path(), kRead | CFile::shareDenyNone), CFileException::accessDenied);
}

TEST(FileTransfer, ReadWriteSeekLength) {
    ScratchDir dir;
    const std::string path = dir.file("f.bin");
    CFile f;
    ASSERT_TRUE(f.Open(path, CFile::modeCreate | kRW | CFile::shareDenyNone));
    f.Write("hello world", 11);
    EXPECT_EQ(f.GetLength(), 11u);
    // Position 6 is the "w", which leaves 5 of the 11 bytes. The read below asks for 16 and must
    // return 5 rather than fail.
    f.Seek(6, CFile::begin);
    // Zeroed so that the 5 bytes read are followed by a terminator, which the string comparison
    // needs.
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, 16), 5u);
    EXPECT_STREQ(buf, "world");
    // At the end of the file a read returns 0 and does not throw.
    EXPECT_EQ(f.Read(buf, 4), 0u);
    f.SetLength(5);
    EXPECT_EQ(f.SeekToEnd(), 5u);
    EXPECT_THROW(f.Seek(-1, CFile::begin), CFileException);
    f.Close();
    EXPECT_EQ(testutil::ReadAll(path), "hello");

    CFile r;
    ASSERT_TRUE(r.Open(path, kRead | CFile::shareDenyNone));
    // Caught by hand because the cause matters as well as the throw. FAIL() covers the case where
    // the write raises nothing.
    try {
        r.Write("x", 1);
        FAIL() << "a read-only open wrote";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::accessDenied);
    }
}

TEST(FileLock, OverlapsFailInAnyOpenIncludingOwn) {
    ScratchDir dir;
    const std::string path = dir.file("f.bin");
    CFile a, b;
    ASSERT_TRUE(a.Open(path, CFile::modeCreate | kRW | CFile::shareDenyNone));
    ASSERT_TRUE(b.Open(path, kRW | CFile::shareDenyNone));
    a.LockRange(100, 1);
    // The int cast gives both returns the same type, which the deduced return type needs. Unlike
    // LockCause, this lets a CNotSupportedException through, which fails the test.
    auto cause = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const CFileException& e) {
            return e.m_cause;
        }
        return int(CFileException::none);
    };
    EXPECT_EQ(cause([&] { a.LockRange(100, 1); }), CFileException::lockViolation);
    // Covers bytes 50 to 109 and so takes in byte 100. A partial overlap is refused just like an
    // equal range, even through the object that holds the lock.
    EXPECT_EQ(cause([&] { a.LockRange(50, 60); }), CFileException::lockViolation);
    EXPECT_EQ(cause([&] { b.LockRange(100, 1); }), CFileException::lockViolation);
    EXPECT_EQ(cause([&] { b.LockRange(0, 0x7fffffff); }), CFileException::lockViolation);
    // Byte 101 touches the locked byte without overlapping it, so neighbouring ranges can belong
    // to different opens.
    EXPECT_EQ(cause([&] { b.LockRange(101, 1); }), CFileException::none);
    // Only a range locked through this object, exactly as locked, unlocks.
    EXPECT_EQ(cause([&] { b.UnlockRange(100, 1); }), CFileException::lockViolation);
    EXPECT_EQ(cause([&] { a.UnlockRange(100, 1); }), CFileException::none);
    EXPECT_EQ(cause([&] { b.LockRange(100, 1); }), CFileException::none);
    // Far beyond the end of the file.
    EXPECT_EQ(cause([&] { a.LockRange(0x7ffffffe, 1); }), CFileException::none);
}

TEST(FileLock, SeenByOtherProcessesAndReleasedWithTheirClose) {
    ScratchDir dir;
    const std::string path = dir.file("f.bin");
    testutil::WriteAll(path, "");
    Child child([&](const std::function<void()>& ready) {
        CFile a;
        if (!a.Open(path, kRW | CFile::shareDenyNone)) _exit(2);
        a.LockRange(16, 1);
        ready();
    });
    ASSERT_TRUE(child.ready());
    CFile b;
    ASSERT_TRUE(b.Open(path, kRW | CFile::shareDenyNone));
    EXPECT_THROW(b.LockRange(16, 1), CFileException);
    child.release();
    // The child never unlocked byte 16; the end of its open alone gave the lock back.
    EXPECT_NO_THROW(b.LockRange(16, 1));
}

// A process that may only read the file locks ranges all the same: its locks
// keep a writer in another process out, and a writer's locks keep it out.
TEST(FileLock, ReadOnlyDescriptorAndAWriterInAnotherProcess) {
    ScratchDir dir;
    const std::string path = dir.file("f.bin");
    testutil::WriteAll(path, "data");
    CFile reader;
    OpenAsReaderOnly(reader, path, kRead | CFile::shareDenyNone);
    // A failed ASSERT in the helper returns only from the helper, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
    EXPECT_EQ(LockCause([&] { reader.LockRange(300, 1); }), CFileException::none);
    EXPECT_EQ(LockCause([&] { reader.LockRange(300, 1); }), CFileException::lockViolation) << "locks do not nest";

    Child writer([&](const std::function<void()>& ready) {
        CFile w;
        if (!w.Open(path, kRW | CFile::shareDenyNone)) _exit(2);
        // Each check has its own exit code, so the exitCode() comparison in the parent shows which
        // one failed. Byte 300 is held by the reader, the large range runs across it, and byte 16
        // is free.
        if (LockCause([&] { w.LockRange(300, 1); }) != CFileException::lockViolation) _exit(3);
        if (LockCause([&] { w.LockRange(0, 0x7fffffff); }) != CFileException::lockViolation) _exit(4);
        if (LockCause([&] { w.LockRange(16, 1); }) != CFileException::none) _exit(5);
        ready();
    });
    ASSERT_TRUE(writer.ready());
    EXPECT_EQ(LockCause([&] { reader.LockRange(16, 1); }), CFileException::lockViolation);
    EXPECT_EQ(LockCause([&] { reader.UnlockRange(300, 1); }), CFileException::none);
    // The reader's own byte 300 was just unlocked, so the writer's byte 16 is what refuses this
    // range.
    EXPECT_EQ(LockCause([&] { reader.LockRange(0, 0x7fffffff); }), CFileException::lockViolation);
    EXPECT_EQ(LockCause([&] { reader.LockRange(17, 1); }), CFileException::none);
    writer.release();
    EXPECT_EQ(writer.exitCode(), 0);
    EXPECT_EQ(LockCause([&] { reader.LockRange(16, 1); }), CFileException::none) << "released with the writer's close";

    // And the other way round: the writer waits for nothing and is refused.
    Child second([&](const std::function<void()>& ready) {
        CFile w;
        if (!w.Open(path, kRW | CFile::shareDenyNone)) _exit(2);
        // The reader holds bytes 16 and 17 by now, so 16 is refused and 18 is free.
        if (LockCause([&] { w.LockRange(16, 1); }) != CFileException::lockViolation) _exit(3);
        if (LockCause([&] { w.LockRange(18, 1); }) != CFileException::none) _exit(4);
        ready();
    });
    ASSERT_TRUE(second.ready());
    second.release();
    EXPECT_EQ(second.exitCode(), 0);
}

// The share mode of a read-only open is checked against the other opens of
// the file in any process, as a writable open's is.
TEST(ShareMode, ReadOnlyDescriptorAgainstOpensInAnotherProcess) {
    struct Case {
        unsigned readerShare;
        unsigned otherFlags;
        bool otherOpens;
    };
    // Conflicts run both ways. In the fourth row the reader denies nothing but is reading, so
    // another open that wants the file exclusively is refused; in the fifth the reader is the
    // exclusive one. The third row passes because neither side writes.
    const Case cases[] = {
        {CFile::shareDenyNone, kRW | CFile::shareDenyNone, true},
        {CFile::shareDenyWrite, kRW | CFile::shareDenyNone, false},
        {CFile::shareDenyWrite, kRead | CFile::shareDenyWrite, true},
        {CFile::shareDenyNone, kRead | CFile::shareExclusive, false},
        {CFile::shareExclusive, kRead | CFile::shareDenyNone, false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string path = dir.file("f.bin");
        testutil::WriteAll(path, "data");
        CFile reader;
        OpenAsReaderOnly(reader, path, kRead | c.readerShare);
        if (HasFatalFailure()) return;
        Child other([&](const std::function<void()>& ready) {
            const int cause = OpenCause(path, c.otherFlags);
            if (cause != (c.otherOpens ? int(CFileException::none) : int(CFileException::sharingViolation))) _exit(3);
            ready();
        });
        // The child exits with 3 before calling ready() if the cause is not the expected one, so a
        // false answer here means a wrong share decision. EXPECT lets the remaining rows run.
        EXPECT_TRUE(other.ready()) << c.readerShare << " " << c.otherFlags;
    }
}

// Share checks and the taking of share markers are one step against every
// other open, so an open waits while another open is in that step; a
// read-only open as well.  The step is guarded by one byte beyond the
// markers, which the child holds here for a while.
TEST(ShareMode, OpensWaitForAnotherOpensShareCheck) {
    // Byte 4611686018427387912, which still fits a signed 64-bit offset. It has to be the same
    // byte that CFile locks during its share check; with any other value the opens below would not
    // wait and the test would fail.
    constexpr off_t kShareGate = (off_t(1) << 62) + 8;
    for (bool readOnly : {false, true}) {
        ScratchDir dir;
        const std::string path = dir.file("f.bin");
        testutil::WriteAll(path, "data");
        auto holder = std::make_unique<Child>([&](const std::function<void()>& ready) {
            int fd = ::open(path.c_str(), O_RDWR);
            // Zeroed because F_OFD_SETLK requires l_pid to be 0.
            struct flock fl {};
            // A write lock conflicts with read locks as well as write locks, so it also holds back
            // an open whose descriptor can only take read locks.
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = kShareGate;
            fl.l_len = 1;
            if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0) _exit(2);
            ready();
        });
        ASSERT_TRUE(holder->ready());
        // The open below blocks this thread, so the release has to come from another one.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            holder->release();
        });
        CFile f;
        const auto start = std::chrono::steady_clock::now();
        if (readOnly) {
            OpenAsReaderOnly(f, path, kRead | CFile::shareDenyNone);
        } else {
            // EXPECT rather than ASSERT: returning here would destroy releaser before its join,
            // and destroying a joinable thread ends the program.
            EXPECT_TRUE(f.Open(path, kRW | CFile::shareDenyNone));
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        releaser.join();
        // The clock starts after the releaser thread, so part of its 400 ms may already be gone.
        // The limit of 300 ms leaves room for that.
        EXPECT_GE(waited, std::chrono::milliseconds(300)) << (readOnly ? "read-only" : "writable");
    }
}

TEST(FileDelete, RefusedWhileOpenAnywhere) {
    ScratchDir dir;
    const std::string path = dir.file("f.bin");
    testutil::WriteAll(path, "x");
    {
        CFile a;
        ASSERT_TRUE(a.Open(path, kRead | CFile::shareDenyNone));
        // An open that denies nothing and only reads is enough to refuse the delete.
        EXPECT_FALSE(plat::DeleteFile(path));
    }
    {
        Child child([&](const std::function<void()>& ready) {
            CFile a;
            if (!a.Open(path, kRW | CFile::shareExclusive)) _exit(2);
            ready();
        });
        ASSERT_TRUE(child.ready());
        // There is no release() here, so the delete after the block counts on the Child's
        // destructor having ended the child's hold.
        EXPECT_FALSE(plat::DeleteFile(path));
    }
    EXPECT_TRUE(plat::DeleteFile(path));
    EXPECT_FALSE(plat::FileExists(path));
    // Deleting a file that is no longer there answers false.
    EXPECT_FALSE(plat::DeleteFile(path));
}

TEST(FileNames, ChineseNamesAreUtf8OnDisk) {
    ScratchDir dir;
    // The folder's UTF-8 path is converted first so that folder and name reach CFile in one
    // encoding. GetFilePath must give back the same GBK string, while the read at the end looks
    // for the file under its UTF-8 name.
    const std::string gbkPath = plat::Utf8ToGbk(dir.path()) + "/违章分类.dbf";
    CFile f;
    ASSERT_TRUE(f.Open(gbkPath, CFile::modeCreate | kRW | CFile::shareDenyNone));
    EXPECT_EQ(f.GetFilePath(), gbkPath);
    f.Close();
    EXPECT_TRUE(plat::FileExists(gbkPath));
    EXPECT_EQ(testutil::ReadAll(dir.path() + "/" + plat::GbkToUtf8Lossy("违章分类.dbf")), "");
}

}  // namespace

namespace {

std::string ReadWhole(const std::string& path) {
    CFile f;
    if (!f.Open(path, kRead | CFile::shareDenyNone)) return "<none>";
    std::string s(size_t(f.GetLength()), '\0');
    f.Read(s.data(), uint32_t(s.size()));
    return s;
}

// The write goes through CFile and so through the write cut, which means it must be called while
// no cut is in force. The file is closed on return, which ends the exclusive hold.
void WriteWhole(const std::string& path, const std::string& text) {
    CFile f;
    ASSERT_TRUE(f.Open(path, kRW | CFile::modeCreate | CFile::shareExclusive));
    f.Write(text.data(), uint32_t(text.size()));
}

// Resets the write cut however a test ends.
struct CutOff {
    ~CutOff() { plat::CutDiskWritesAfterForTesting(-1); }
};

}  // namespace

// Every kind of disk write meets the cut: a Write, SetLength, Flush,
// ReplaceFile, FlushFolderOf and DeleteFile.  Past a drop cut nothing happens
// and the caller is told it worked; past a fail cut the call fails and
// nothing happens; failOnce fails only the first one.
TEST(FileWriteCut, EveryKindOfDiskWriteIsDroppedOrFailed) {
    struct Step {
        const char* name;
        std::function<bool(const std::string& dir)> run;  // true: the call answered success
        // Checks the effect on disk through reads, which the cut must leave alone. It is null for
        // the two flush steps, which leave nothing to see.
        std::function<bool(const std::string& dir)> happened;
    };
    // Turns the exception of a CFile call into the same true or false that the plat functions
    // return, and insists that a cut write reports diskFull.
    auto raises = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, CFileException::diskFull);
            return false;
        }
        return true;
    };
    const std::vector<Step> steps = {
        {"Write",
         [&](const std::string& d) {
             CFile f;
             // The cut is already set when a step opens its file, and one disk write is expected
             // for the whole step. Opening an existing file must therefore neither fail nor count.
             EXPECT_TRUE(f.Open(d + "/a", kRW | CFile::shareExclusive));
             f.Seek(0, CFile::end);
             return raises([&] { f.Write("xyz", 3); });
         },
         [](const std::string& d) { return ReadWhole(d + "/a") == "oldxyz"; }},
        {"SetLength",
         [&](const std::string& d) {
             CFile f;
             EXPECT_TRUE(f.Open(d + "/a", kRW | CFile::shareExclusive));
             return raises([&] { f.SetLength(1); });
         },
         [](const std::string& d) { return ReadWhole(d + "/a") == "o"; }},
        {"Flush",
         [&](const std::string& d) {
             CFile f;
             EXPECT_TRUE(f.Open(d + "/a", kRW | CFile::shareExclusive));
             return raises([&] { f.Flush(); });
         },
         nullptr},
        {"ReplaceFile", [](const std::string& d) { return plat::ReplaceFile(d + "/b", d + "/a"); },
         [](const std::string& d) { return ReadWhole(d + "/a") == "new" && !plat::FileExists(d + "/b"); }},
        {"FlushFolderOf", [](const std::string& d) { return plat::FlushFolderOf(d + "/a"); }, nullptr},
        {"DeleteFile", [](const std::string& d) { return plat::DeleteFile(d + "/b"); },
         [](const std::string& d) { return !plat::FileExists(d + "/b"); }},
    };
    CutOff off;
    for (const Step& step : steps) {
        for (plat::DiskCut kind : {plat::DiskCut::drop, plat::DiskCut::fail, plat::DiskCut::failOnce}) {
            // -1 means no cut, and 0 cuts at the very first disk write. With -1 the kind must make
            // no difference.
            for (int64_t cut : {-1, 0}) {
                SCOPED_TRACE(std::string(step.name) + " kind " + std::to_string(int(kind)) + " cut " +
                             std::to_string(cut));
                ScratchDir dir;
                WriteWhole(dir.file("a"), "old");
                WriteWhole(dir.file("b"), "new");
                plat::CutDiskWritesAfterForTesting(cut, kind);
                const bool answered = step.run(dir.path());
                const bool made = cut < 0;
                // For cut 0, drop answers true although nothing happened, while fail and failOnce
                // answer false. For cut -1 the call answers true and the effect is there.
                EXPECT_EQ(answered, made || kind == plat::DiskCut::drop);
                if (step.happened) {
                    EXPECT_EQ(step.happened(dir.path()), made);
                }
                // A dropped or failed write is not counted. The two WriteWhole calls above are not
                // in the expected 1 either, so setting the cut has to start the count afresh.
                EXPECT_EQ(plat::DiskWritesForTesting(), made ? 1 : 0);
                // After a failOnce the hook is off: the same call now works.
                if (kind == plat::DiskCut::failOnce && !made) {
                    // Puts both files back to the known start. These writes pass through the hook
                    // too, so they would already raise if failOnce were still armed.
                    WriteWhole(dir.file("a"), "old");
                    WriteWhole(dir.file("b"), "new");
                    EXPECT_TRUE(step.run(dir.path()));
                    if (step.happened) {
                        EXPECT_TRUE(step.happened(dir.path()));
                    }
                }
                // Cleared within the loop because the next pass prepares its files through the
                // same hook.
                plat::CutDiskWritesAfterForTesting(-1);
            }
        }
    }
}

// A replaced file is read whole by a new open, and an open of the old file
// goes on reading the old bytes.
TEST(FileReplace, NewOpensSeeTheNewFileOldOpensTheOld) {
    ScratchDir dir;
    WriteWhole(dir.file("t.dat"), "old table");
    WriteWhole(dir.file("t.new"), "new table");
    // Opened before the replacement and kept open across it. Unlike DeleteFile, ReplaceFile must
    // not be refused because the target is open.
    CFile old;
    ASSERT_TRUE(old.Open(dir.file("t.dat"), kRead | CFile::shareDenyNone));
    ASSERT_TRUE(plat::ReplaceFile(dir.file("t.new"), dir.file("t.dat")));
    EXPECT_TRUE(plat::FlushFolderOf(dir.file("t.dat")));
    EXPECT_EQ(ReadWhole(dir.file("t.dat")), "new table");
    EXPECT_FALSE(plat::FileExists(dir.file("t.new")));
    std::string s(9, '\0');
    old.Read(s.data(), 9);
    EXPECT_EQ(s, "old table");
    // A missing source answers false and must leave the target as it was.
    EXPECT_FALSE(plat::ReplaceFile(dir.file("missing"), dir.file("t.dat")));
    EXPECT_EQ(ReadWhole(dir.file("t.dat")), "new table");
}

// A kill cut ends the process at the cut: what was written before it stays,
// and the system gives back the process's locks.
TEST(FileWriteCut, KillEndsTheProcessAtTheCut) {
    ScratchDir dir;
    const std::string path = dir.file("k.bin");
    WriteWhole(path, "");
    // A plain fork gives the test the raw wait status, which it needs to see the signal. The cut
    // is set in the child's copy of memory, so the parent has nothing to reset.
    const pid_t pid = fork();
    if (pid == 0) {
        CFile f;
        if (!f.Open(path, kRW | CFile::shareDenyNone)) _exit(2);
        f.LockRange(0, 1);
        // A cut of 1 lets one disk write through: "a" reaches the file, and the write of "b" ends
        // the process before it takes effect. The _exit(0) is reached only if the cut did not
        // work, and WIFSIGNALED then fails.
        plat::CutDiskWritesAfterForTesting(1, plat::DiskCut::kill);
        f.Write("a", 1);
        f.Write("b", 1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(ReadWhole(path), "a");
    CFile f;
    ASSERT_TRUE(f.Open(path, kRW | CFile::shareDenyNone));
    // The child died holding byte 0 without unlocking or closing, so getting the lock here shows
    // that its death released it.
    EXPECT_EQ(LockCause([&] { f.LockRange(0, 1); }), CFileException::none);
}
