// Opening and checking databases, repairs, passwords, byte locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>

#include "db/db_file.h"
#include "db/password_dialog.h"
#include "tests/db_fixture.h"

namespace {

using testutil::Child;
using testutil::ScratchDir;

// The first 116 bytes end with the field count at 112, and one 72-byte descriptor follows, so
// records begin at byte 188. The expected file lengths below are built on this sum, so a table
// with more fields needs another start.
constexpr int32_t kDataStart1 = 116 + 72;  // one field

// A table of one double field (record length 12) with n records of value i.
std::string MakeTable(const ScratchDir& dir, const std::string& name, int records) {
    // The returned path has no extension; callers pass it through Path() before touching the main
    // file's bytes.
    const std::string path = dir.file(name);
    // The double takes 8 of the record's 12 bytes; the field itself starts at offset 4 within the
    // record.
    dbtest::Create(path, {{"v", 6, 0}});
    CRecordDb db;
    EXPECT_EQ(db.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr), 0);
    for (int i = 0; i < records; ++i) {
        // AppendBlank leaves the new record current, which is why WriteField needs no index and
        // the value i lands in record i.
        EXPECT_EQ(db.AppendBlank(), 0);
        double v = i;
        EXPECT_EQ(db.WriteField(0, reinterpret_cast<const uint8_t*>(&v), 8), 0);
    }
    // The local db is destroyed here, so the file is closed before a test rewrites its bytes or
    // opens it in an exclusive mode.
    return path;
}

std::string Path(const std::string& p) {
    return p + ".KVB";
}

// One file state and what Open must make of it. The file's length is weighed against the header's
// count: with 7 whole records, 5 stray bytes and a count of 10, the length is 188 + 84 + 5 = 277,
// which holds only 7 records, so a writable open sets the count to 7 and cuts the file to 272
// bytes.
struct RepairCase {
    const char* what;
    int records;       // whole records in the file
    int extraBytes;    // a partial record after them
    int32_t count;     // RecordCount in the header
    int readOnly;
    // Expected result of Open. A read-only open cannot lower the count, so a file with too few
    // records gives -48, while surplus records are accepted with 0.
    int32_t code;
    int32_t countAfter;
    size_t lengthAfter;
};

TEST(Open, RecordCountAndLengthRepair) {
    const RepairCase cases[] = {
        {"partial record cut, count kept", 7, 5, 7, 0, 0, 7, kDataStart1 + 7 * 12},
        {"count lowered to the records present", 7, 5, 10, 0, 0, 7, kDataStart1 + 7 * 12},
        {"read-only open of a short file", 7, 5, 10, 1, -48, 10, kDataStart1 + 7 * 12 + 5},
        {"records beyond the count cut", 12, 0, 10, 0, 0, 10, kDataStart1 + 10 * 12},
        {"read-only open changes nothing", 12, 0, 10, 1, 0, 10, kDataStart1 + 12 * 12},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string path = Path(MakeTable(dir, "t", c.records));
        if (c.extraBytes) {
            std::string all = testutil::ReadAll(path);
            // The extra bytes must stay below the record length of 12, or they would count as a
            // whole record.
            all.append(size_t(c.extraBytes), 'x');
            testutil::WriteAll(path, all);
        }
        // RecordCount sits at byte 16 of the header. It is set last so that it can disagree with
        // the records that are really in the file.
        dbtest::WriteInt32At(path, 16, c.count);
        CRecordDb db;
        EXPECT_EQ(db.Open(path.c_str(), nullptr, c.readOnly, 0, nullptr, nullptr), c.code) << c.what;
        EXPECT_EQ(dbtest::ReadInt32At(path, 16), c.countAfter) << c.what;
        EXPECT_EQ(testutil::ReadAll(path).size(), c.lengthAfter) << c.what;
        // After a refused open there is no count to ask for, so only the bytes on disk are checked
        // in that case.
        if (c.code == 0) {
            int32_t n = -1;
            EXPECT_EQ(db.GetRecordCount(n), 0);
            EXPECT_EQ(n, c.countAfter) << c.what;
            EXPECT_EQ(db.CurrentRecord, 0);
        }
    }
}

// One way to spoil a good two-record table. Empty bytes mean a cut, so a case can't overwrite with
// nothing; every other case keeps the file's length, since its bytes land inside the existing
// file.
struct DamageCase {
    const char* what;
    size_t offset;
    std::string bytes;  // written at offset; empty: cut the file at offset
    int32_t code;
};

// Copies the integer in the machine's own byte order, the same way ReadInt32At takes it back out.
std::string Le32(int32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

TEST(Open, DamagedHeadersAndDescriptors) {
    // Offsets below 116 hit the header and the later ones the single descriptor, where the type is
    // at +20, the field offset at +24 and the length at +28. The last case therefore writes three
    // integers in one go: type 10, offset 4, length 0. A cut at 150 falls inside the descriptor,
    // which runs from 116 to 187.
    const DamageCase cases[] = {
        {"short header", 50, "", -22},
        {"wrong magic", 0, "KVTX", -22},
        {"zero record length", 24, Le32(0), -22},
        {"negative record count", 16, Le32(-1), -22},
        {"next record id 0", 20, Le32(0), -22},
        {"version too high", 4, Le32(0x10001), -23},
        {"no field count", 112, "", -22},
        {"field count 0", 112, Le32(0), -22},
        {"field count beyond the file", 112, Le32(0x7fffffff), -22},
        {"short descriptors", 150, "", -22},
        {"name without NUL", 116, std::string(17, 'a'), -22},
        {"negative offset", 116 + 24, Le32(-4), -22},
        {"type 13", 116 + 20, Le32(13), -22},
        {"text of length 0", 116 + 20, Le32(10) + Le32(4) + Le32(0), -22},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string path = Path(MakeTable(dir, "t", 2));
        if (c.bytes.empty()) {
            testutil::WriteAll(path, testutil::ReadAll(path).substr(0, c.offset));
        } else {
            dbtest::WriteBytesAt(path, c.offset, c.bytes.data(), c.bytes.size());
        }
        CRecordDb db;
        EXPECT_EQ(db.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr), c.code) << c.what;
        // A refused open must not leave a half-opened file in an object that had none before.
        EXPECT_FALSE(db.MainFile) << c.what;
    }
}

TEST(Open, ArgumentsAndShareModes) {
    ScratchDir dir;
    const std::string path = Path(MakeTable(dir, "t", 1));
    CRecordDb db;
    // An empty path and a missing file share the code -3, while an alias that is not accepted has
    // its own, -24.
    EXPECT_EQ(db.Open("", nullptr, 0, 0, nullptr, nullptr), -3);
    EXPECT_EQ(db.Open(path.c_str(), nullptr, 0, 0, "1bad", nullptr), -24);
    EXPECT_EQ(db.Open(dir.file("missing").c_str(), nullptr, 0, 0, nullptr, nullptr), -3);
    // The default extension is added.
    ASSERT_EQ(db.Open(dir.file("t").c_str(), nullptr, 0, 0, "Alias", nullptr), 0);
    EXPECT_EQ(db.FullPath, path);
    EXPECT_EQ(db.BaseName, "t");
    EXPECT_EQ(db.Alias, "Alias");
    EXPECT_EQ(db.LockDepth, 0);
    // Pairs of share mode and the LockDepth expected right after Open. Modes 1, 3 and 7 start at
    // depth 1, which makes later lock calls succeed without locking bytes; modes 0 and 2 start at
    // 0 and lock for real.
    const std::pair<int32_t, int32_t> depths[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {7, 1}};
    for (auto [share, depth] : depths) {
        CRecordDb other;
        // In the first round db ends up holding the file open. Without this reset, the exclusive
        // open of a later round would meet that handle and fail.
        db.Reset();
        ASSERT_EQ(other.Open(path.c_str(), nullptr, 0, share, nullptr, nullptr), 0) << share;
        EXPECT_EQ(other.LockDepth, depth) << share;
        // A second open beside an exclusive or deny-read/write one fails with a
        // sharing violation; two deny-none opens share.
        EXPECT_EQ(db.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr), share == 0 ? 0 : -12) << share;
    }
}

// Open has to finish all its checks on the new file before it gives up the old one; the alias and
// the record count show that neither was replaced halfway.
TEST(Open, FailedOpenKeepsTheOldDatabase) {
    ScratchDir dir;
    const std::string a = Path(MakeTable(dir, "a", 3));
    const std::string b = Path(MakeTable(dir, "b", 1));
    dbtest::WriteBytesAt(b, 0, "XXXX", 4);
    CRecordDb db;
    ASSERT_EQ(db.Open(a.c_str(), nullptr, 0, 0, "a", nullptr), 0);
    EXPECT_EQ(db.Open(b.c_str(), nullptr, 0, 0, "b", nullptr), -22);
    EXPECT_EQ(db.Alias, "a");
    int32_t n = 0;
    EXPECT_EQ(db.GetRecordCount(n), 0);
    EXPECT_EQ(n, 3);
    // The failed open left nothing locked or open behind: b can be opened
    // exclusively once repaired.
    dbtest::WriteBytesAt(b, 0, "KVTA", 4);
    CRecordDb other;
    // Share mode 3 is the strictest probe available: a handle left over from the failed open would
    // turn this into a sharing violation.
    EXPECT_EQ(other.Open(b.c_str(), nullptr, 0, 3, nullptr, nullptr), 0);
}

// Answers the password dialog from a script, as a user would.
class ScriptedPassword : public DbPasswordUi {
public:
    std::vector<std::string> answers;  // "<cancel>" cancels
    std::vector<std::string> messageLines;
    // The message line is recorded before an answer is taken, so messageLines[i] is what the user
    // saw at showing i and its size is the number of showings. A script that has run out cancels,
    // which ends the asking instead of repeating it.
    int ShowPasswordDialog(CDbPasswordDlg& dlg) override {
        messageLines.push_back(dlg.MessageLine());
        if (answers.empty()) return IDCANCEL;
        std::string a = answers.front();
        answers.erase(answers.begin());
        if (a == "<cancel>") return IDCANCEL;
        dlg.OnOK(a);
        return IDOK;
    }
};

class PasswordTest : public ::testing::Test {
protected:
    // The table is made plain and enciphered afterwards, so the two records hold 0.0 and 1.0 as in
    // the other tests. The pointer to ui is registered for the whole program.
    void SetUp() override {
        path = Path(MakeTable(dir, "p", 2));
        dbtest::Encipher(path, "secret");
        old = DbSetPasswordUi(&ui);
    }
    // ui dies with the fixture, so the previous handler must be back in place before that happens.
    void TearDown() override { DbSetPasswordUi(old); }
    ScratchDir dir;
    std::string path;
    ScriptedPassword ui;
    DbPasswordUi* old = nullptr;
};

TEST_F(PasswordTest, GivenPassword) {
    CRecordDb db;
    // No password, an empty one and a wrong one give the same -78, so a caller cannot tell from
    // the code which it was.
    EXPECT_EQ(db.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr), -78);
    EXPECT_EQ(db.Open(path.c_str(), "", 0, 0, nullptr, nullptr), -78);
    EXPECT_EQ(db.Open(path.c_str(), "wrong", 0, 0, nullptr, nullptr), -78);
    EXPECT_TRUE(ui.messageLines.empty()) << "no dialog outside ask mode";
    ASSERT_EQ(db.Open(path.c_str(), "secret", 0, 0, nullptr, nullptr), 0);
    int32_t n = 0;
    EXPECT_EQ(db.GetRecordCount(n), 0);
    EXPECT_EQ(n, 2);
    // Record 1 was written with the value 1.0, so reading it back shows that the records, and not
    // just the header, are deciphered.
    db.CurrentRecord = 1;
    DbBuffer buf;
    ASSERT_EQ(db.ReadField(0, buf), 0);
    double v;
    std::memcpy(&v, buf.data(), 8);
    EXPECT_EQ(v, 1.0);
    // Appends and writes are stored enciphered.
    ASSERT_EQ(db.AppendBlank(), 0);
    v = 42.5;
    ASSERT_EQ(db.WriteField(0, reinterpret_cast<const uint8_t*>(&v), 8), 0);
    // Closing first makes sure the new record has reached the file before its raw bytes are
    // searched.
    db.Reset();
    EXPECT_EQ(testutil::ReadAll(path).find(std::string(reinterpret_cast<const char*>(&v), 8)), std::string::npos);
    ASSERT_EQ(db.Open(path.c_str(), "secret", 0, 0, nullptr, nullptr), 0);
    // The table had records 0 and 1, so the appended one has index 2. It is read through a fresh
    // open, so the value comes from the file and not from the object that wrote it.
    db.CurrentRecord = 2;
    ASSERT_EQ(db.ReadField(0, buf), 0);
    std::memcpy(&v, buf.data(), 8);
    EXPECT_EQ(v, 42.5);
}

// The password "?" switches on ask mode. An empty answer uses up a try like any wrong one, so the
// third showing is the last and its line speaks of one chance left.
TEST_F(PasswordTest, AskModeThreeTries) {
    CRecordDb db;
    ui.answers = {"", "nope", "secret"};
    ASSERT_EQ(db.Open(path.c_str(), "?", 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(ui.messageLines.size(), 3u);
    EXPECT_EQ(ui.messageLines[0], "");
    EXPECT_EQ(ui.messageLines[1], "密码错误，您还有 2 次重新输入的机会。");
    EXPECT_EQ(ui.messageLines[2], "密码错误，您还有 1 次重新输入的机会。");
}

TEST_F(PasswordTest, AskModeFailures) {
    struct Case {
        std::vector<std::string> answers;
        size_t showings;
    };
    // In the first case the right answer stands fourth and is never reached, because three wrong
    // tries end the open. A cancel ends it at once, even with tries left, so the third case stops
    // after two showings.
    const Case cases[] = {
        {{"a", "b", "c", "secret"}, 3},
        {{"<cancel>"}, 1},
        {{"a", "<cancel>", "secret"}, 2},
    };
    for (const auto& c : cases) {
        ui.answers = c.answers;
        ui.messageLines.clear();
        CRecordDb db;
        EXPECT_EQ(db.Open(path.c_str(), "?", 0, 0, nullptr, nullptr), -78);
        EXPECT_EQ(ui.messageLines.size(), c.showings);
    }
}

TEST_F(PasswordTest, PlainFiles) {
    const std::string plain = Path(MakeTable(dir, "plain", 1));
    CRecordDb db;
    // A password given for a file that has none is an error, whereas "?" only asks when the file
    // needs it and so opens a plain file without a dialog.
    EXPECT_EQ(db.Open(plain.c_str(), "x", 0, 0, nullptr, nullptr), -78);
    EXPECT_EQ(db.Open(plain.c_str(), "?", 0, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(ui.messageLines.empty());
}

TEST(PasswordDialog, WipesTheTypedText) {
    CDbPasswordDlg dlg;
    dlg.OnOK("hunter2");
    EXPECT_EQ(dlg.Password, "hunter2");
    dlg.Wipe();
    // The text is overwritten in place and keeps its length: seven characters become seven spaces.
    EXPECT_EQ(dlg.Password, "       ");
    EXPECT_EQ(dlg.MessageLine(), "");
    // The line counts down from three: after 2 failed tries, 3 - 2 = 1 is left. With none failed
    // it is empty.
    dlg.TryCount = 2;
    EXPECT_EQ(dlg.MessageLine(), "密码错误，您还有 1 次重新输入的机会。");
}

TEST(Open, MemoFileChecks) {
    struct Case {
        const char* what;
        size_t offset;
        std::string bytes;
        int readOnly;
        int32_t code;
    };
    // A fresh memo file is a single 512-byte block holding the header, and BlockCount includes
    // that block, so it is 1. Hence a free count of 1 is already too big, and so is any first free
    // block of 5. The first case rewrites the bytes already there and serves as the control.
    const Case cases[] = {
        {"good", 0, "KVTM", 0, 0},
        {"wrong magic", 0, "KVTX", 0, -35},
        {"block count 0", 16, Le32(0), 0, -35},
        {"free count too big", 20, Le32(1), 0, -35},
        {"first free out of range", 24, Le32(5), 0, -35},
        {"version", 4, Le32(0x20000), 0, -36},
        {"claims more blocks, writable: lowered", 16, Le32(4), 0, 0},
        {"claims more blocks, read-only: taken as it is", 16, Le32(4), 1, 0},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string path = dir.file("m");
        dbtest::Create(path, {{"t", 12, 0}});
        // The damage goes to the memo file (.KVR) while the main file stays good, so a failing
        // code can only come from the memo checks.
        dbtest::WriteBytesAt(path + ".KVR", c.offset, c.bytes.data(), c.bytes.size());
        CRecordDb db;
        EXPECT_EQ(db.Open((path + ".KVB").c_str(), nullptr, c.readOnly, 0, nullptr, nullptr), c.code) << c.what;
        if (c.code == 0) {
            EXPECT_TRUE(db.MemoFile) << c.what;
            // With 4 blocks claimed and one present, a writable open stores 1 in the header; a
            // read-only open leaves the 4 standing.
            EXPECT_EQ(dbtest::ReadInt32At(path + ".KVR", 16), c.readOnly ? 4 : 1) << c.what;
            EXPECT_EQ(testutil::ReadAll(path + ".KVR").size(), 512u) << "never cut";
        }
    }
    ScratchDir dir;
    const std::string path = dir.file("m");
    dbtest::Create(path, {{"t", 12, 0}});
    ASSERT_TRUE(plat::DeleteFile(path + ".KVR"));
    CRecordDb db;
    // A table with a memo field cannot be opened without its memo file; it gets the same code as a
    // damaged one.
    EXPECT_EQ(db.Open((path + ".KVB").c_str(), nullptr, 0, 0, nullptr, nullptr), -35);
}

// A memo file that holds fewer blocks than its header counts (a file cut by
// other means), or one cut inside its header block: the next writable open
// follows the records' chains, counts every block they name and marks the
// ones cut off so that they read -59 and are never given to another value,
// keeps the free list only up to its first block that is gone, and the
// database stays openable and takes new values from then on, with every
// record's other fields and every whole value intact.
TEST(Open, MemoFileShorterThanItsHeaderCounts) {
    struct Case {
        const char* what;
        size_t memoLength;       // the memo file is cut to this many bytes
        int32_t blocksAfter;     // BlockCount after the repair
        int32_t freeAfter;       // FreeBlockCount after the repair
        int32_t firstFreeAfter;  // FirstFreeBlock after the repair
        std::vector<int> cut;    // records whose value lost blocks
    };
    // Records 0 and 2 hold blocks 1-2 and 5-6; 3 and 4 are free.  Blocks of
    // the free list that the repair's extension brings back read as zeros.
    const Case cases[] = {
        {"cut to 3 blocks, first free block beyond them", 3 * 512, 6, 1, 3, {2}},
        {"cut to 2 blocks, free count and first free beyond them", 2 * 512, 6, 1, 3, {0, 2}},
        {"cut to the header block", 512, 6, 1, 3, {0, 2}},
        {"cut inside the header block", 100, 6, 1, 3, {0, 2}},
        {"cut behind the free list", 6 * 512, 7, 2, 3, {2}},
        {"cut inside the free list, 3 -> 4 with block 4 gone", 4 * 512, 6, 2, 3, {2}},
    };
    const int kRecords = 3;
    // Each value, with its closing NUL, needs two blocks: 601 bytes and 1001 bytes are both over
    // one 512-byte block. Written in order they take blocks 1-2, 3-4 and 5-6, the layout that the
    // cases rely on.
    const int32_t memoLengths[kRecords] = {600, 600, 1000};
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string path = dir.file("m");
        dbtest::Create(path, {{"名称", 10, 8}, {"数量", 3, 0}, {"备注", 12, 0}});
        const std::string mainPath = path + ".KVB";
        const std::string memoPath = path + ".KVR";
        std::vector<std::string> memos(kRecords);
        {
            CRecordDb db;
            ASSERT_EQ(db.Open(mainPath.c_str(), nullptr, 0, 0, nullptr, nullptr), 0);
            for (int i = 0; i < kRecords; ++i) {
                ASSERT_EQ(db.AppendBlank(), 0);
                const std::string name = "r" + std::to_string(i);
                const int32_t n = 10 * i + 1;
                memos[size_t(i)] = std::string(size_t(memoLengths[i]), char('a' + i));
                ASSERT_EQ(db.WriteField(0, reinterpret_cast<const uint8_t*>(name.c_str()), int32_t(name.size() + 1)), 0);
                ASSERT_EQ(db.WriteField(1, reinterpret_cast<const uint8_t*>(&n), 4), 0);
                ASSERT_EQ(db.WriteField(2, reinterpret_cast<const uint8_t*>(memos[size_t(i)].c_str()),
                                        int32_t(memos[size_t(i)].size() + 1)),
                          0);
            }
            // Record 1's blocks 3 and 4 go to the free list.
            db.CurrentRecord = 1;
            // Storing just the NUL empties the value and releases its chain, which puts a free
            // list between two used chains.
            ASSERT_EQ(db.WriteField(2, reinterpret_cast<const uint8_t*>(""), 1), 0);
            memos[1].clear();
        }
        // Confirms the starting layout before the cut: the header block plus six value blocks
        // makes 7, with 2 free starting at block 3. If the allocation order changed, the case
        // table would no longer fit, and the test stops here.
        ASSERT_EQ(dbtest::ReadInt32At(memoPath, 16), 7);
        ASSERT_EQ(dbtest::ReadInt32At(memoPath, 20), 2);
        ASSERT_EQ(dbtest::ReadInt32At(memoPath, 24), 3);
        testutil::WriteAll(memoPath, testutil::ReadAll(memoPath).substr(0, c.memoLength));
        auto isCut = [&](int r) { return std::find(c.cut.begin(), c.cut.end(), r) != c.cut.end(); };
        // Compares every record with memos, which the test keeps up to date as it writes. The
        // other fields must read correctly even where the memo value is cut. An ASSERT in here
        // leaves only this lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test
        // as well.
        auto expectRecords = [&](CRecordDb& db, const std::string& when) {
            for (int i = 0; i < kRecords; ++i) {
                db.CurrentRecord = i;
                DbBuffer buf;
                ASSERT_EQ(db.ReadField(0, buf), 0) << when;
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data())), "r" + std::to_string(i)) << when;
                ASSERT_EQ(db.ReadField(1, buf), 0) << when;
                int32_t n = 0;
                std::memcpy(&n, buf.data(), 4);
                EXPECT_EQ(n, 10 * i + 1) << when;
                if (isCut(i)) {
                    EXPECT_EQ(db.ReadField(2, buf), DbErrMemoAccess) << when << ", record " << i;
                } else {
                    ASSERT_EQ(db.ReadField(2, buf), 0) << when << ", record " << i;
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data())), memos[size_t(i)])
                        << when << ", record " << i;
                }
            }
        };

        // Read-only first: the file is taken as it is.
        for (int open = 0; open < 4; ++open) {
            const int readOnly = open == 0 || open == 3 ? 1 : 0;
            CRecordDb db;
            ASSERT_EQ(db.Open(mainPath.c_str(), nullptr, readOnly, 0, nullptr, nullptr), 0)
                << c.what << ", open " << open;
            ASSERT_NO_FATAL_FAILURE(expectRecords(db, std::string(c.what) + ", open " + std::to_string(open)));
            if (open == 0) {
                EXPECT_EQ(testutil::ReadAll(memoPath).size(), c.memoLength) << c.what << ": read-only writes nothing";
            }
        }
        // After the repair the file is again exactly as long as its count says, for example 6
        // blocks or 3072 bytes.
        EXPECT_EQ(testutil::ReadAll(memoPath).size(), size_t(c.blocksAfter) * 512) << c.what;
        EXPECT_EQ(dbtest::ReadInt32At(memoPath, 16), c.blocksAfter) << c.what;
        EXPECT_EQ(dbtest::ReadInt32At(memoPath, 20), c.freeAfter) << c.what;
        EXPECT_EQ(dbtest::ReadInt32At(memoPath, 24), c.firstFreeAfter) << c.what;

        // The repaired memo file takes new values, again and again; a value
        // that lost blocks is refused, and no write changes another value.
        CRecordDb db;
        ASSERT_EQ(db.Open(mainPath.c_str(), nullptr, 0, 0, nullptr, nullptr), 0) << c.what;
        // Values of 1201 characters and more need at least three blocks, more than the free list
        // holds, so the first write has to use the list and extend the file too. Record 1 comes
        // twice so that an existing long value is also replaced.
        for (const int32_t record : {1, 1, 0, 2}) {
            db.CurrentRecord = record;
            const std::string value(size_t(1200 + record), char('z' - record));
            const int32_t rc =
                db.WriteField(2, reinterpret_cast<const uint8_t*>(value.c_str()), int32_t(value.size() + 1));
            if (isCut(record)) {
                EXPECT_EQ(rc, DbErrMemoAccess) << c.what << ", record " << record;
            } else {
                ASSERT_EQ(rc, 0) << c.what << ", record " << record;
                memos[size_t(record)] = value;
            }
            // All records are read again after each write, since a block handed out twice would
            // show up as damage in another record's value.
            ASSERT_NO_FATAL_FAILURE(expectRecords(db, std::string(c.what) + ", after writing " + std::to_string(record)));
        }
    }
}

// ---------------------------------------------------------------------------
// Byte locks and the whole-database lock

TEST(Locks, CountedRecordLocks) {
    ScratchDir dir;
    const std::string path = Path(MakeTable(dir, "t", 6));
    CRecordDb db, other;
    ASSERT_EQ(db.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(other.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr), 0);
    // A record is locked through its first byte: for record 5 that is 188 + 5 * 12 = 248.
    const int32_t byte5 = int32_t(db.DataStart) + 5 * 12;
    EXPECT_EQ(db.LockRecord(5, 1), 0);
    EXPECT_EQ(db.LockRecord(5, 1), 0);
    ASSERT_EQ(db.LockEntries.size(), 1u);
    EXPECT_EQ(db.LockEntries[0].LockOffset, byte5);
    // Nesting counts the locks beyond the first, so two calls give 1. The first unlock only lowers
    // it; the second releases the byte and drops the entry, and a third finds nothing and returns
    // -29.
    EXPECT_EQ(db.LockEntries[0].Nesting, 1u);
    EXPECT_EQ(db.LockRecord(5, 0), 0);
    EXPECT_EQ(other.LockRecord(5, 1), -13) << "still held";
    EXPECT_EQ(db.LockRecord(5, 0), 0);
    EXPECT_TRUE(db.LockEntries.empty());
    EXPECT_EQ(db.LockRecord(5, 0), -29);
    EXPECT_EQ(other.LockRecord(5, 1), 0);
    EXPECT_EQ(other.LockRecord(5, 0), 0);
    // A negative record is refused with -28 when locking, but when unlocking it is merely a lock
    // that isn't held, -29.
    EXPECT_EQ(db.LockRecord(-1, 1), -28);
    EXPECT_EQ(db.LockRecord(-1, 0), -29);
    EXPECT_TRUE(db.LockEntries.empty());
    CRecordDb closed;
    EXPECT_EQ(closed.LockRecord(0, 1), -27);
    EXPECT_EQ(closed.LockAll(), -27);
}

TEST(Locks, WholeDatabaseLockRanges) {
    ScratchDir dir;
    const std::string path = Path(MakeTable(dir, "t", 1));
    // LockAll locks around a byte this object already holds. End is exclusive: with byte 100 held,
    // the ranges are 101 up to 0x7fffffff and then 0 up to 100, which covers 0 to 99. The upper
    // part comes first, and an empty part is left out, as happens below byte 0 and above byte
    // 0x7ffffffe.
    struct Case {
        int32_t held;  // -1 none
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
    };
    const Case cases[] = {
        {-1, {{0, 0x7fffffff}}},
        {100, {{101, 0x7fffffff}, {0, 100}}},
        {0, {{1, 0x7fffffff}}},
        {0x7ffffffe, {{0, 0x7ffffffe}}},
    };
    for (const auto& c : cases) {
        CRecordDb db;
        ASSERT_EQ(db.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr), 0);
        if (c.held >= 0) {
            ASSERT_EQ(db.LockByte(c.held, 1), 0);
        }
        ASSERT_EQ(db.LockAll(), 0);
        ASSERT_EQ(db.FreeRanges.size(), c.ranges.size());
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(db.FreeRanges[i].Start, c.ranges[i].first);
            EXPECT_EQ(db.FreeRanges[i].End, c.ranges[i].second);
            EXPECT_EQ(db.FreeRanges[i].Locked, 1u);
        }
        // Nested: only the outermost level unlocks.
        EXPECT_EQ(db.LockAll(), 0);
        EXPECT_EQ(db.UnlockAll(), 0);
        EXPECT_FALSE(db.FreeRanges.empty());
        EXPECT_EQ(db.UnlockAll(), 0);
        EXPECT_TRUE(db.FreeRanges.empty());
        EXPECT_EQ(db.LockDepth, 0);
    }
}

TEST(Locks, NoByteLocksAfterDenyReadOrExclusiveOpen) {
    ScratchDir dir;
    const std::string path = Path(MakeTable(dir, "t", 2));
    for (int32_t share : {1, 3}) {
        CRecordDb db;
        ASSERT_EQ(db.Open(path.c_str(), nullptr, 0, share, nullptr, nullptr), 0);
        EXPECT_EQ(db.LockRecord(1, 1), 0);
        EXPECT_EQ(db.LockByte(16, 1), 0);
        EXPECT_TRUE(db.LockEntries.empty());
        EXPECT_EQ(db.LockAll(), 0);
        EXPECT_TRUE(db.FreeRanges.empty());
        EXPECT_EQ(db.UnlockAll(), 0);
        // Open set the depth to 1 in these modes, and a balanced LockAll and UnlockAll must bring
        // it back to 1, not 0. At 0, later calls would start locking bytes.
        EXPECT_EQ(db.LockDepth, 1);
    }
}

TEST(Locks, AcrossProcesses) {
    ScratchDir dir;
    const std::string path = Path(MakeTable(dir, "t", 3));
    CRecordDb db;
    // The parent opens before the child takes its lock, because an open checks the file under the
    // whole-file lock and would be refused while a record is locked elsewhere.
    ASSERT_EQ(db.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr), 0);
    Child child([&](const std::function<void()>& ready) {
        CRecordDb mine;
        // The exit codes tell a failed open (2) from a failed lock (3). _exit ends the child
        // without running destructors or exit handlers.
        if (mine.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr) != 0) _exit(2);
        if (mine.LockRecord(1, 1) != 0) _exit(3);
        ready();
    });
    ASSERT_TRUE(child.ready());
    LockWaitTime = 0;
    EXPECT_EQ(db.LockRecord(1, 1), -13);
    EXPECT_TRUE(db.LockEntries.empty());
    // The whole-database lock fails at once and leaves nothing behind.
    EXPECT_EQ(db.LockAll(), -13);
    // A refused LockAll must undo its depth and ranges; a depth left at 1 would make later calls
    // behave as if the database were locked.
    EXPECT_EQ(db.LockDepth, 0);
    EXPECT_TRUE(db.FreeRanges.empty());
    db.CurrentRecord = 1;
    DbBuffer buf;
    // Reading takes the record's lock as well, so the child's lock on record 1 blocks a plain
    // read, and RemoveAll fails since it touches every record.
    EXPECT_EQ(db.ReadField(0, buf), -13);
    EXPECT_EQ(db.RemoveAll(), -13);
    db.CurrentRecord = 0;
    EXPECT_EQ(db.ReadField(0, buf), 0) << "other records stay readable";
    child.release();
    EXPECT_EQ(db.LockAll(), 0);
    EXPECT_EQ(db.UnlockAll(), 0);
}

// A process that may only read the database: its open checks the file under
// the whole-file lock, its record locks keep a writer in another process
// out, and a writer's record lock keeps its reads out.
TEST(Locks, ReadOnlyProcessAndAWriter) {
    ScratchDir dir;
    const std::string path = Path(MakeTable(dir, "t", 3));
    LockWaitTime = 0;
    CRecordDb reader;
    // rc starts at 1 so that a callback which never ran cannot pass for a successful open.
    auto openReader = [&] {
        int32_t rc = 1;
        EXPECT_TRUE(testutil::AsReaderOnly(path, [&] { rc = reader.Open(path.c_str(), nullptr, 1, 0, nullptr, nullptr); }));
        return rc;
    };
    // Returns a child that holds the given record's lock. The lock lasts as long as the returned
    // object, so the braces around each use decide when the writer is gone.
    auto writerHolding = [&](int32_t record) {
        return std::make_unique<Child>([&path, record](const std::function<void()>& ready) {
            CRecordDb mine;
            if (mine.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr) != 0) _exit(2);
            if (mine.LockRecord(record, 1) != 0) _exit(3);
            ready();
        });
    };
    {
        auto writer = writerHolding(1);
        ASSERT_TRUE(writer->ready());
        EXPECT_EQ(openReader(), -13) << "the whole-file check meets the writer's record lock";
    }
    ASSERT_EQ(openReader(), 0);
    // If the process had more rights than intended, the file might be open for writing and the
    // lock checks below would prove nothing about a read-only handle.
    ASSERT_EQ(fcntl(reader.MainFile->Handle(), F_GETFL) & O_ACCMODE, O_RDONLY) << "the reader can only read";
    DbBuffer buf;
    {
        auto writer = writerHolding(1);
        ASSERT_TRUE(writer->ready());
        reader.CurrentRecord = 1;
        EXPECT_EQ(reader.ReadField(0, buf), -13) << "record 1 is the writer's";
        reader.CurrentRecord = 2;
        EXPECT_EQ(reader.ReadField(0, buf), 0);
        EXPECT_EQ(reader.LockRecord(1, 1), -13);
        EXPECT_TRUE(reader.LockEntries.empty());
    }
    // The reader's own lock keeps a writer out, from its open on.
    ASSERT_EQ(reader.LockRecord(2, 1), 0);
    {
        Child writer([&](const std::function<void()>& ready) {
            CRecordDb mine;
            // The writer fails in Open itself, before it asks for any record: one record locked by
            // the reader is enough to refuse the whole-file lock. Exit code 0 therefore means that
            // the writer was kept out as expected.
            if (mine.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr) != -13) _exit(2);
            ready();
        });
        EXPECT_TRUE(writer.ready());
        writer.release();
        EXPECT_EQ(writer.exitCode(), 0);
    }
    // The same open must succeed once the lock is returned, which shows that the record lock alone
    // had kept the writer out, not the reader's open handle.
    ASSERT_EQ(reader.LockRecord(2, 0), 0);
    {
        Child writer([&](const std::function<void()>& ready) {
            CRecordDb mine;
            if (mine.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr) != 0) _exit(2);
            ready();
        });
        EXPECT_TRUE(writer.ready());
    }
    // Two readers do not keep each other out.
    CRecordDb second;
    int32_t rc = 1;
    EXPECT_TRUE(testutil::AsReaderOnly(path, [&] { rc = second.Open(path.c_str(), nullptr, 1, 0, nullptr, nullptr); }));
    EXPECT_EQ(rc, 0);
}

TEST(Locks, ReleaseLocksUnlocksOnce) {
    ScratchDir dir;
    const std::string path = Path(MakeTable(dir, "t", 1));
    CRecordDb db, other;
    ASSERT_EQ(db.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(other.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr), 0);
    // Byte 300 lies past the end of this 200-byte file; a lock covers an offset and needs no data
    // there.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(db.LockByte(300, 1), 0);
    EXPECT_EQ(db.LockEntries[0].Nesting, 3u);
    // Four locks on one byte leave a nesting of 3, yet one ReleaseLocks drops the entry whatever
    // its count. The other object can then take the byte, so the lock on the file is really gone
    // and not just the entry.
    EXPECT_EQ(db.ReleaseLocks(), 0);
    EXPECT_TRUE(db.LockEntries.empty());
    EXPECT_EQ(other.LockByte(300, 1), 0);
}

}  // namespace
