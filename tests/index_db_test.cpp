// Indexes kept by an open database: appending and writing fields, removing
// all records, and emptying and rebuilding an index.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_create.h"
#include "db/db_error.h"
#include "db/index_keys.h"
#include "db/record_db.h"
#include "tests/index_fixture.h"
#include "tests/test_util.h"

using indexfx::IndexSettings;
using indexfx::RawIndex;
using indexfx::TreeEntry;

namespace {

constexpr int32_t kName = 0;   // 名称, text of 12 bytes
constexpr int32_t kCount = 1;  // 数量, int
constexpr int32_t kNote = 2;   // 备注, text of 5 bytes

const std::string kNameField = "名称";
const std::string kCountField = "数量";

// Index "ia" orders by name in pinyin with upper-case folding; index "ib"
// by count, then name, as stored.
IndexSettings ByName() {
    IndexSettings s;
    s.Fields = {{kNameField, -12}};
    s.PinyinMode = 1;
    s.TextKeyFlags = 1;
    return s;
}
IndexSettings ByCountAndName() {
    IndexSettings s;
    s.Fields = {{kCountField, FieldInt}, {kNameField, -12}};
    return s;
}

struct Row {
    std::string Name;
    int32_t Count = 0;
};

struct IndexDb : ::testing::Test {
    testutil::ScratchDir dir;
    std::string main = dir.file("车辆.KVB");
    std::string indexA = dir.file("ia.KVX");
    std::string indexB = dir.file("ib.KVX");
    CRecordDb db;
    std::vector<Row> rows;

    void SetUp() override {
        const std::vector<DbFieldDescription> fields = {
            {kNameField, FieldText, 12}, {kCountField, FieldInt, 0}, {"备注", FieldText, 5}};
        ASSERT_EQ(DbCreateFiles(main, 3, fields), DbOk);
        indexfx::WriteEmptyIndex(indexA, ByName());
        indexfx::WriteEmptyIndex(indexB, ByCountAndName());
        const std::vector<std::string> names = {"ia", "ib"};
        ASSERT_EQ(db.Open(main.c_str(), nullptr, 0, 0, nullptr, &names), DbOk);
        ASSERT_EQ(db.IndexCount, 2);
    }

    void Append(const Row& row) {
        ASSERT_EQ(db.AppendBlank(), DbOk);
        WriteName(row.Name);
        ASSERT_EQ(db.WriteField(kCount, reinterpret_cast<const uint8_t*>(&row.Count), 4), DbOk);
        ASSERT_EQ(db.WriteField(kNote, reinterpret_cast<const uint8_t*>("x"), 2), DbOk);
        rows.push_back(row);
    }
    void WriteName(const std::string& name) {
        ASSERT_EQ(db.WriteField(kName, reinterpret_cast<const uint8_t*>(name.c_str()), int32_t(name.size() + 1)),
                  DbOk);
    }

    // The entries an index must hold for `rows`, in order.
    std::vector<TreeEntry> Expected(int32_t index) const {
        const IndexDesc& d = db.IndexDescs[size_t(index)];
        std::vector<TreeEntry> out;
        for (size_t r = 0; r < rows.size(); ++r) {
            std::vector<uint8_t> key(size_t(d.KeyLength), 0);
            std::vector<uint8_t> name(12, 0);
            std::memcpy(name.data(), rows[r].Name.data(), std::min<size_t>(12, rows[r].Name.size()));
            if (index == 0) {
                key = name;
            } else {
                std::memcpy(key.data(), &rows[r].Count, 4);
                std::memcpy(key.data() + 4, name.data(), 12);
            }
            std::vector<uint8_t> normalised;
            const uint8_t* s = DbNormaliseKey(key.data(), normalised, d);
            out.push_back({std::vector<uint8_t>(s, s + d.KeyLength), int32_t(r)});
        }
        std::stable_sort(out.begin(), out.end(), [&](const TreeEntry& a, const TreeEntry& b) {
            const int c = DbCompareKeys(a.Key.data(), b.Key.data(), d);
            return c != 0 ? c < 0 : a.Record < b.Record;
        });
        return out;
    }

    void ExpectTree(int32_t index, const std::string& path) {
        const indexfx::TreeReport report = indexfx::CheckTree(path, db.IndexDescs[size_t(index)]);
        ASSERT_EQ(report.Error, "") << path;
        const std::vector<TreeEntry> expected = Expected(index);
        ASSERT_EQ(report.Entries.size(), expected.size()) << path;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(report.Entries[i].Key, expected[i].Key) << path << " entry " << i;
            EXPECT_EQ(report.Entries[i].Record, expected[i].Record) << path << " entry " << i;
        }
    }

    void ExpectEmptyIndex(const std::string& path, const IndexHeader& before) {
        RawIndex raw(path, 512);
        ASSERT_EQ(raw.Bytes.size(), 1024u) << path;
        IndexHeader h = raw.Header();
        EXPECT_EQ(h.PageCount, 2);
        EXPECT_EQ(h.FreePageCount, 0);
        EXPECT_EQ(h.FirstFreePage, 0);
        EXPECT_EQ(h.RootPage, 1);
        // Every other header byte is kept.
        IndexHeader expected = before;
        expected.PageCount = 2;
        expected.FreePageCount = 0;
        expected.FirstFreePage = 0;
        expected.RootPage = 1;
        EXPECT_EQ(std::memcmp(&h, &expected, sizeof h), 0) << path;
        EXPECT_EQ(raw.Bytes.substr(224), std::string(1024 - 224, '\0')) << path;
    }

    void Fill(int32_t n) {
        const char* names[] = {"张三", "李四", "王五", "zhao", "Qian", "长安", "行者", "啊", "ab", "AB"};
        for (int32_t i = 0; i < n; ++i) {
            Append({std::string(names[i % 10]) + std::to_string(i % 7), (i * 37) % 11});
            if (HasFatalFailure()) return;
        }
    }
};

}  // namespace

TEST_F(IndexDb, AppendingAndWritingKeepBothIndexes) {
    Fill(200);
    ExpectTree(0, indexA);
    ExpectTree(1, indexB);
    EXPECT_GE(indexfx::CheckTree(indexA, db.IndexDescs[0]).Height, 2);

    // Rewriting a key field moves the record; rewriting a field that no
    // index uses, or a key with the bytes it already holds, changes nothing.
    db.CurrentRecord = 5;
    WriteName("赵六");
    rows[5].Name = "赵六";
    int32_t count = -4;
    ASSERT_EQ(db.WriteField(kCount, reinterpret_cast<const uint8_t*>(&count), 4), DbOk);
    rows[5].Count = count;
    ExpectTree(0, indexA);
    ExpectTree(1, indexB);
    const std::string before = testutil::ReadAll(indexA);
    WriteName("赵六");
    ASSERT_EQ(db.WriteField(kNote, reinterpret_cast<const uint8_t*>("yy"), 3), DbOk);
    EXPECT_EQ(testutil::ReadAll(indexA), before);
    // Upper and lower case give one stored key in the folding index.
    db.CurrentRecord = 8;
    const std::string upper = "AB1";
    ASSERT_EQ(rows[8].Name, "ab1");
    WriteName(upper);
    EXPECT_EQ(testutil::ReadAll(indexA), before);
    rows[8].Name = upper;
    ExpectTree(1, indexB);
}

// Another process holding an index file's lock refuses an append or a key
// field's write before anything changes: the record count, the record and
// both indexes stay as they were, and a retry once the lock is gone leaves
// exactly what a fresh build of each index gives.
TEST_F(IndexDb, AWriteRefusedByAnIndexLockChangesNothing) {
    Fill(30);
    for (const std::string* held : {&indexA, &indexB}) {
        const std::string files[] = {main, indexA, indexB};
        std::vector<std::string> before;
        for (const auto& f : files) before.push_back(testutil::ReadAll(f));
        {
            testutil::Child child([&](const std::function<void()>& ready) {
                CFile other;
                if (!other.Open(*held, CFile::modeReadWrite | CFile::shareDenyNone)) _exit(2);
                other.LockRange(0, kWholeFileLockLength);
                ready();
            });
            ASSERT_TRUE(child.ready());
            EXPECT_EQ(db.AppendBlank(), DbErrLockViolation) << *held;
            db.CurrentRecord = 7;
            const std::string name = held == &indexA ? "改名" : "再改";
            EXPECT_EQ(db.WriteField(kName, reinterpret_cast<const uint8_t*>(name.c_str()), int32_t(name.size() + 1)),
                      DbErrLockViolation)
                << *held;
            const int32_t count = 99;
            const bool countIndexed = held == &indexB;
            if (countIndexed) {
                EXPECT_EQ(db.WriteField(kCount, reinterpret_cast<const uint8_t*>(&count), 4), DbErrLockViolation);
            }
            for (size_t i = 0; i < 3; ++i) EXPECT_EQ(testutil::ReadAll(files[i]), before[i]) << files[i];
            if (!countIndexed) {
                // Only the other index orders by the count: not held up.
                ASSERT_EQ(db.WriteField(kCount, reinterpret_cast<const uint8_t*>(&count), 4), DbOk);
                rows[7].Count = count;
            }
        }
        // The retries, with the lock gone.
        Append({"重试", 5});
        db.CurrentRecord = 7;
        const std::string name = held == &indexA ? "改名" : "再改";
        WriteName(name);
        rows[7].Name = name;
        const int32_t count = held == &indexA ? 77 : 99;
        ASSERT_EQ(db.WriteField(kCount, reinterpret_cast<const uint8_t*>(&count), 4), DbOk);
        rows[7].Count = count;
        ExpectTree(0, indexA);
        ExpectTree(1, indexB);
        // A write of a field that no index uses is not held up.
        db.CurrentRecord = 3;
        ASSERT_EQ(db.WriteField(kNote, reinterpret_cast<const uint8_t*>("z"), 2), DbOk);
    }
    int32_t records = 0;
    ASSERT_EQ(db.GetRecordCount(records), DbOk);
    EXPECT_EQ(records, 32);
}

// Processes that append records and rewrite their key fields on one table,
// retrying whatever another's lock refused: every retried append adds one
// record, and both indexes end exactly as a fresh build gives them.
TEST_F(IndexDb, ProcessesRetryingRefusedWritesKeepTheIndexesExact) {
    db.Reset();
    constexpr int kProcesses = 3;
    constexpr int kEach = 150;
    auto work = [&](int who) -> int {
        CRecordDb mine;
        const std::vector<std::string> names = {"ia", "ib"};
        int32_t rc;
        while ((rc = mine.Open(main.c_str(), nullptr, 0, 0, nullptr, &names)) == DbErrLockViolation) {
        }
        if (rc != DbOk) return 1;
        for (int i = 0; i < kEach; ++i) {
            while ((rc = mine.AppendBlank()) == DbErrLockViolation) {
            }
            if (rc != DbOk) return 2;
            const std::string name = "p" + std::to_string(who) + "-" + std::to_string(i % 13);
            for (int round = 0; round < 2; ++round) {
                const int32_t count = who * 1000 + i + round;
                while ((rc = mine.WriteField(kName, reinterpret_cast<const uint8_t*>(name.c_str()),
                                             int32_t(name.size() + 1))) == DbErrLockViolation) {
                }
                if (rc != DbOk) return 3;
                while ((rc = mine.WriteField(kCount, reinterpret_cast<const uint8_t*>(&count), 4)) ==
                       DbErrLockViolation) {
                }
                if (rc != DbOk) return 4;
            }
        }
        return 0;
    };
    EXPECT_EQ(testutil::RunInProcesses(kProcesses, work), std::vector<int>(kProcesses, 0));
    const std::vector<std::string> names = {"ia", "ib"};
    ASSERT_EQ(db.Open(main.c_str(), nullptr, 0, 0, nullptr, &names), DbOk);
    int32_t n = 0;
    ASSERT_EQ(db.GetRecordCount(n), DbOk);
    ASSERT_EQ(n, kProcesses * kEach);
    rows.clear();
    for (int32_t r = 0; r < n; ++r) {
        db.CurrentRecord = r;
        DbBuffer name, count;
        ASSERT_EQ(db.ReadField(kName, name), DbOk);
        ASSERT_EQ(db.ReadField(kCount, count), DbOk);
        Row row;
        row.Name = reinterpret_cast<const char*>(name.data());
        std::memcpy(&row.Count, count.data(), 4);
        rows.push_back(row);
    }
    ExpectTree(0, indexA);
    ExpectTree(1, indexB);
}

TEST_F(IndexDb, RemoveAllEmptiesBothIndexes) {
    const IndexHeader a = RawIndex(indexA, 512).Header();
    const IndexHeader b = RawIndex(indexB, 512).Header();
    Fill(120);
    ASSERT_EQ(db.RemoveAll(), DbOk);
    ExpectEmptyIndex(indexA, a);
    ExpectEmptyIndex(indexB, b);
    // The next append inserts one all-zero key into each.
    ASSERT_EQ(db.AppendBlank(), DbOk);
    rows = {Row{"", 0}};
    ExpectTree(0, indexA);
    ExpectTree(1, indexB);
    EXPECT_EQ(indexfx::CheckTree(indexA, db.IndexDescs[0]).Entries.size(), 1u);
}

TEST_F(IndexDb, ResetIndexRebuildsFromTheRecords) {
    Fill(150);
    const IndexHeader before = RawIndex(indexB, 512).Header();
    ASSERT_EQ(db.ResetIndex(1, 1), DbOk);
    ExpectEmptyIndex(indexB, before);
    ASSERT_EQ(db.ResetIndex(1, 0), DbOk);
    ExpectTree(1, indexB);
    ASSERT_EQ(db.ResetIndex(0, 0), DbOk);
    ExpectTree(0, indexA);
    EXPECT_EQ(db.CurrentRecord, 149) << "the current record stays";
}

TEST_F(IndexDb, RebuildOfEqualKeysRunsInRecordOrder) {
    for (int i = 0; i < 80; ++i) Append({"同", 1});
    ASSERT_EQ(db.ResetIndex(0, 0), DbOk);
    const indexfx::TreeReport report = indexfx::CheckTree(indexA, db.IndexDescs[0]);
    ASSERT_EQ(report.Error, "");
    ASSERT_EQ(report.Entries.size(), 80u);
    for (int32_t i = 0; i < 80; ++i) EXPECT_EQ(report.Entries[size_t(i)].Record, i);
}

TEST_F(IndexDb, RebuildWithoutRecordsLeavesTheIndexEmpty) {
    const IndexHeader before = RawIndex(indexA, 512).Header();
    ASSERT_EQ(db.ResetIndex(0, 0), DbOk);
    ExpectEmptyIndex(indexA, before);
}

TEST_F(IndexDb, ResetWithAShortHeaderWritesNothing) {
    Fill(10);
    std::filesystem::resize_file(indexA, 100);
    const std::string before = testutil::ReadAll(indexA);
    EXPECT_EQ(db.ResetIndex(0, 0), DbErrIndexAccess);
    EXPECT_EQ(testutil::ReadAll(indexA), before);
    // The whole-database lock was given back.
    EXPECT_EQ(db.LockDepth, 0);
    EXPECT_TRUE(db.FreeRanges.empty());
}

TEST_F(IndexDb, ResetOfAClosedDatabase) {
    CRecordDb closed;
    EXPECT_EQ(closed.ResetIndex(0, 0), DbErrNotOpen);
}

// What an interrupted write leaves behind, and how it is mended: an index
// that lacks the entry of the last record appended is made whole by a
// rebuild; an index whose header counts pages that never reached the file
// refuses to open (-49) while the database opens without it, and is rebuilt
// once the file is lengthened to the pages its header counts.
TEST_F(IndexDb, RebuildMendsAnIndexThatMissedAnAppend) {
    Fill(20);
    db.Reset();
    const std::vector<std::string> onlyB = {"ib"};
    ASSERT_EQ(db.Open(main.c_str(), nullptr, 0, 0, nullptr, &onlyB), DbOk);
    Append({"新", 3});
    db.Reset();
    const std::vector<std::string> both = {"ia", "ib"};
    ASSERT_EQ(db.Open(main.c_str(), nullptr, 0, 0, nullptr, &both), DbOk);
    ASSERT_EQ(indexfx::CheckTree(indexA, db.IndexDescs[0]).Entries.size(), 20u);
    ASSERT_EQ(db.ResetIndex(0, 0), DbOk);
    ExpectTree(0, indexA);
    ExpectTree(1, indexB);
}

TEST_F(IndexDb, IndexCutShortOpensAgainAfterLengtheningAndRebuild) {
    Fill(150);
    db.Reset();
    const IndexHeader header = RawIndex(indexA, 512).Header();
    ASSERT_GT(header.PageCount, 3);
    // The header was written, the last page was not.
    std::filesystem::resize_file(indexA, uint64_t(header.PageCount - 1) * 512);
    const std::vector<std::string> both = {"ia", "ib"};
    ASSERT_EQ(db.Open(main.c_str(), nullptr, 0, 0, nullptr, &both), DbErrIndexSize);
    const std::vector<std::string> onlyB = {"ib"};
    ASSERT_EQ(db.Open(main.c_str(), nullptr, 0, 0, nullptr, &onlyB), DbOk);
    db.Reset();
    std::filesystem::resize_file(indexA, uint64_t(header.PageCount) * 512);
    ASSERT_EQ(db.Open(main.c_str(), nullptr, 0, 0, nullptr, &both), DbOk);
    ASSERT_EQ(db.ResetIndex(0, 0), DbOk);
    ExpectTree(0, indexA);
}

// Float and double keys that are not numbers: every write of a key field
// moves the record's one entry, so an index holds exactly one entry per
// record whatever values pass through the field, and its entries stay in
// order with the NaNs after every number.
TEST(IndexDbNaN, EveryRecordKeepsExactlyOneEntry) {
    testutil::ScratchDir dir;
    const std::string main = dir.file("n.KVB");
    const std::string indexF = dir.file("if.KVX");
    const std::string indexD = dir.file("id.KVX");
    const std::vector<DbFieldDescription> fields = {{"单精度", FieldFloat, 0}, {"双精度", FieldDouble, 0}};
    ASSERT_EQ(DbCreateFiles(main, 2, fields), DbOk);
    IndexSettings byFloat;
    byFloat.Fields = {{"单精度", FieldFloat}};
    IndexSettings byDouble;
    byDouble.Fields = {{"双精度", FieldDouble}};
    indexfx::WriteEmptyIndex(indexF, byFloat);
    indexfx::WriteEmptyIndex(indexD, byDouble);
    CRecordDb db;
    const std::vector<std::string> names = {"if", "id"};
    ASSERT_EQ(db.Open(main.c_str(), nullptr, 0, 0, nullptr, &names), DbOk);
    ASSERT_EQ(db.IndexCount, 2);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto write = [&](int32_t record, double v) {
        db.CurrentRecord = record;
        const float f = float(v);
        ASSERT_EQ(db.WriteField(0, reinterpret_cast<const uint8_t*>(&f), 4), DbOk);
        ASSERT_EQ(db.WriteField(1, reinterpret_cast<const uint8_t*>(&v), 8), DbOk);
    };
    // Enough records for a tree of more than one page, some of them NaN.
    const int32_t kRecords = 120;
    std::vector<double> values(kRecords);
    for (int32_t r = 0; r < kRecords; ++r) {
        ASSERT_EQ(db.AppendBlank(), DbOk);
        values[size_t(r)] = r % 5 == 0 ? nan : double((r * 37) % 23) - 11.0;
        write(r, values[size_t(r)]);
    }
    // NaN, then numbers, then NaN again, then a number, in several records.
    for (int32_t r : {3, 50, 51, 119, 0}) {
        for (double v : {nan, 1.0, 2.0, nan, nan, -7.5}) {
            write(r, v);
            values[size_t(r)] = v;
        }
    }
    values[119] = nan;
    write(119, nan);

    for (int32_t i = 0; i < 2; ++i) {
        const std::string& path = i == 0 ? indexF : indexD;
        const indexfx::TreeReport report = indexfx::CheckTree(path, db.IndexDescs[size_t(i)]);
        ASSERT_EQ(report.Error, "") << path;
        ASSERT_EQ(report.Entries.size(), size_t(kRecords)) << path;
        std::set<int32_t> seen;
        bool nanSeen = false;
        double last = -std::numeric_limits<double>::infinity();
        for (const TreeEntry& e : report.Entries) {
            EXPECT_TRUE(seen.insert(e.Record).second) << path << ": record " << e.Record << " twice";
            double v = 0;
            if (i == 0) {
                float f = 0;
                std::memcpy(&f, e.Key.data(), 4);
                v = f;
            } else {
                std::memcpy(&v, e.Key.data(), 8);
            }
            const double want = values[size_t(e.Record)];
            EXPECT_TRUE(std::isnan(want) ? std::isnan(v) : v == (i == 0 ? double(float(want)) : want))
                << path << ": record " << e.Record;
            if (std::isnan(v)) {
                nanSeen = true;
            } else {
                EXPECT_FALSE(nanSeen) << path << ": a number after a NaN";
                EXPECT_LE(last, v) << path;
                last = v;
            }
        }
    }
}
