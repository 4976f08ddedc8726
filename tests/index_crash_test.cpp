// Index operations cut short at every disk write: by a kill (the process
// dies there and the system drops its locks), by the loss of a killed
// process's writes (they stop there and the process then closes its files),
// and by a full disk (that write fails, or it and every one after it).
// Whatever the cut, the next user of the table -- a read-only open, a
// writable open, a process that had the table open all along -- finds the
// record being appended or written wholly in or wholly out, and every index
// holding exactly the entries that a fresh build from the records gives, in
// a sound tree; an operation that answered an error has changed nothing; and
// later appends and key writes keep all of that.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_create.h"
#include "db/db_error.h"
#include "db/db_format.h"
#include "db/index_file.h"
#include "db/index_keys.h"
#include "db/record_db.h"
#include "platform/file.h"
#include "tests/index_fixture.h"
#include "tests/test_util.h"

namespace {

using Numbers = std::vector<int32_t>;

// The table: 编号 (int), the key of both indexes, and 名称 (text), which
// fills the tree index's key to 80 bytes.  Six such keys fill a 512-byte
// page, so that a few records make a tree of several levels.
constexpr int32_t kNumber = 0;
constexpr int32_t kNameLength = 76;
constexpr int32_t kTreeMaxKeys = 6;

// A read-only open cannot undo what a writer stopped half-way left behind.
// While that waits for a writable open, a read-only open may refuse the
// table with this code instead of opening it.
constexpr int32_t kReadOnlyOpenBeforeRepair = DbErrNeedsRepair;

bool ReadOnlyOpenMayAnswer(int32_t rc) {
    return rc == DbOk || rc == kReadOnlyOpenBeforeRepair;
}

indexfx::IndexSettings TreeIndex() {
    indexfx::IndexSettings s;
    s.Fields = {{"编号", FieldInt}, {"名称", -kNameLength}};
    return s;
}

indexfx::IndexSettings NumberIndex() {
    indexfx::IndexSettings s;
    s.Fields = {{"编号", FieldInt}};
    return s;
}

// The files of one table, with its two indexes: "tree" (index 0) and
// "number" (index 1).
struct TableFiles {
    testutil::ScratchDir Dir;
    std::string Main = Dir.file("table.KVB");
    std::vector<std::string> IndexPaths = {Dir.file("tree.KVX"), Dir.file("number.KVX")};
    std::vector<std::string> Names = {"tree", "number"};
    std::string Report = Dir.file("second.txt");

    int32_t Open(CRecordDb& db, bool readOnly = false) const {
        return db.Open(Main.c_str(), nullptr, readOnly ? 1 : 0, 0, nullptr, &Names);
    }
};

const char* const kIndexNames[] = {"tree index", "number index"};

// Every file of a folder, to start each cut from the same state: a restore
// also removes the files made since.
class FolderSnapshot {
public:
    void Take(const std::string& folder) {
        m_files.clear();
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_regular_file()) m_files[entry.path().string()] = testutil::ReadAll(entry.path().string());
        }
    }
    void Restore(const std::string& folder) const {
        std::vector<std::filesystem::path> made;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!m_files.count(entry.path().string())) made.push_back(entry.path());
        }
        for (const auto& p : made) std::filesystem::remove_all(p);
        for (const auto& [path, bytes] : m_files) testutil::WriteAll(path, bytes);
    }

private:
    std::map<std::string, std::string> m_files;
};

int32_t KeyNumber(const std::vector<uint8_t>& key) {
    int32_t n = 0;
    if (key.size() >= 4) std::memcpy(&n, key.data(), 4);
    return n;
}

// 编号 of every record, through the database's own reads.
std::string ReadNumbers(CRecordDb& db, Numbers& out) {
    out.clear();
    int32_t count = 0;
    if (const int32_t rc = db.GetRecordCount(count)) return "the record count reads " + std::to_string(rc);
    for (int32_t r = 0; r < count; ++r) {
        db.CurrentRecord = r;
        DbBuffer got;
        if (const int32_t rc = db.ReadField(kNumber, got)) {
            return "record " + std::to_string(r) + " reads " + std::to_string(rc);
        }
        int32_t v = 0;
        std::memcpy(&v, got.data(), 4);
        out.push_back(v);
    }
    return {};
}

std::string Describe(const Numbers& n) {
    std::ostringstream s;
    s << n.size() << " records";
    if (!n.empty()) s << ", the last " << n.back();
    return s.str();
}

// How `got` differs from `want`, or "" when it does not.
std::string Difference(const Numbers& got, const Numbers& want) {
    if (got.size() != want.size()) return Describe(got) + " instead of " + Describe(want);
    for (size_t r = 0; r < got.size(); ++r) {
        if (got[r] != want[r]) {
            return "record " + std::to_string(r) + " holds " + std::to_string(got[r]) + " instead of " +
                   std::to_string(want[r]);
        }
    }
    return {};
}

// The entries that a fresh build of the index gives for the records that
// the main file holds now, in order.
std::string FreshBuild(const std::string& main, const CRecordDb& db, const IndexDesc& desc,
                       std::vector<indexfx::TreeEntry>& out) {
    out.clear();
    int32_t count = 0;
    if (main.size() < 20) return "the main file has no header";
    std::memcpy(&count, main.data() + 16, 4);
    const size_t length = size_t(db.Header.RecordLength);
    if (count < 0 || main.size() < db.DataStart + size_t(count) * length) {
        return "the main file holds fewer than its " + std::to_string(count) + " records";
    }
    for (int32_t r = 0; r < count; ++r) {
        const uint8_t* record = reinterpret_cast<const uint8_t*>(main.data()) + db.DataStart + size_t(r) * length;
        std::vector<uint8_t> key;
        for (int32_t k = 0; k < desc.KeyFieldCount; ++k) {
            const DbFieldDesc& f = db.Fields[size_t(desc.KeyFields[k])];
            key.insert(key.end(), record + f.Offset, record + f.Offset + DbStoredSize(f));
        }
        std::vector<uint8_t> normalised;
        const uint8_t* stored = DbNormaliseKey(key.data(), normalised, desc);
        out.push_back({std::vector<uint8_t>(stored, stored + desc.KeyLength), r});
    }
    std::stable_sort(out.begin(), out.end(), [&](const indexfx::TreeEntry& a, const indexfx::TreeEntry& b) {
        const int c = DbCompareKeys(a.Key.data(), b.Key.data(), desc);
        return c != 0 ? c < 0 : a.Record < b.Record;
    });
    return {};
}

// How the entries of a tree differ from those of a fresh build: the records
// missing, listed twice, under a wrong key or not in the table.
std::string EntryDifference(const std::vector<indexfx::TreeEntry>& tree,
                            const std::vector<indexfx::TreeEntry>& fresh) {
    bool same = tree.size() == fresh.size();
    for (size_t i = 0; same && i < tree.size(); ++i) {
        same = tree[i].Key == fresh[i].Key && tree[i].Record == fresh[i].Record;
    }
    if (same) return {};
    std::map<int32_t, std::vector<int32_t>> listed;
    for (const auto& e : tree) listed[e.Record].push_back(KeyNumber(e.Key));
    std::vector<std::string> found;
    for (const auto& e : fresh) {
        const auto it = listed.find(e.Record);
        const std::string record = "record " + std::to_string(e.Record);
        if (it == listed.end()) {
            found.push_back(record + " missing");
        } else if (it->second.size() > 1) {
            found.push_back(record + " listed " + std::to_string(it->second.size()) + " times");
        } else if (it->second[0] != KeyNumber(e.Key)) {
            found.push_back(record + " under " + std::to_string(it->second[0]) + ", its record holds " +
                            std::to_string(KeyNumber(e.Key)));
        }
        if (it != listed.end()) listed.erase(it);
    }
    for (const auto& [record, keys] : listed) {
        found.push_back("record " + std::to_string(record) + " listed but not in the table");
    }
    if (found.empty()) return "its entries stand in another order than a fresh build's";
    std::string text = std::to_string(tree.size()) + " entries for " + std::to_string(fresh.size()) + " records";
    for (size_t i = 0; i < found.size() && i < 4; ++i) text += "; " + found[i];
    if (found.size() > 4) text += "; and " + std::to_string(found.size() - 4) + " more";
    return text;
}

// Index i of the open table against a fresh build from its records: a sound
// tree (see indexfx::CheckTree) in a file of exactly the pages that the
// header counts, the last of them in use, with the entries of the build.
std::string IndexError(const TableFiles& t, const CRecordDb& db, int32_t i) {
    const IndexDesc& desc = db.IndexDescs[size_t(i)];
    const std::string& path = t.IndexPaths[size_t(i)];
    const std::string name = kIndexNames[i];
    const indexfx::TreeReport tree = indexfx::CheckTree(path, desc);
    if (!tree.Error.empty()) return name + ": " + tree.Error;
    std::vector<indexfx::TreeEntry> fresh;
    if (std::string e = FreshBuild(testutil::ReadAll(t.Main), db, desc, fresh); !e.empty()) return e;
    if (std::string e = EntryDifference(tree.Entries, fresh); !e.empty()) return name + ": " + e;
    const indexfx::RawIndex raw(path, desc.PageSize);
    const IndexHeader h = raw.Header();
    if (raw.Bytes.size() != size_t(h.PageCount) * size_t(desc.PageSize)) {
        return name + ": the file holds " + std::to_string(raw.Bytes.size() / size_t(desc.PageSize)) +
               " pages, its header counts " + std::to_string(h.PageCount);
    }
    if (h.PageCount > 2 && (PageFlags(raw.Page(h.PageCount - 1)) & kPageFree)) {
        return name + ": its last page is free";
    }
    return {};
}

// The records read as `want`, and both indexes are what a fresh build gives.
std::string StateError(const TableFiles& t, CRecordDb& db, const Numbers& want) {
    Numbers got;
    if (std::string e = ReadNumbers(db, got); !e.empty()) return e;
    if (std::string e = Difference(got, want); !e.empty()) return "the records: " + e;
    for (int32_t i = 0; i < 2; ++i) {
        if (std::string e = IndexError(t, db, i); !e.empty()) return e;
    }
    return {};
}

// The shape of a sound tree: its pages level by level, its leaves with the
// records they list, its free list.
struct Shape {
    IndexHeader Header{};
    int32_t Height = 0;
    std::vector<int32_t> TreePages;        // ascending
    std::vector<int32_t> FreePages;        // in list order
    std::vector<int32_t> RootSeparators;   // 编号 of an inner root's keys
    std::vector<int32_t> SecondLevelKeys;  // key counts of the inner pages under the root
    std::vector<int32_t> LeafPages;        // left to right
    std::vector<Numbers> Leaves;           // the records each leaf lists

    int32_t LeafOf(int32_t record) const {
        for (size_t l = 0; l < Leaves.size(); ++l) {
            if (std::count(Leaves[l].begin(), Leaves[l].end(), record)) return int32_t(l);
        }
        return -1;
    }
    bool WasFree(int32_t page) const { return std::count(FreePages.begin(), FreePages.end(), page) > 0; }

    std::string Text() const {
        std::ostringstream s;
        s << "pages " << Header.PageCount << ", root " << Header.RootPage << ", height " << Height << ", inner keys";
        for (const int32_t n : SecondLevelKeys) s << " " << n;
        s << ", leaves";
        for (size_t l = 0; l < Leaves.size(); ++l) s << " " << LeafPages[l] << ":" << Leaves[l].size();
        s << ", free";
        for (const int32_t p : FreePages) s << " " << p;
        return s.str();
    }
};

Shape ShapeOf(const std::string& path, const IndexDesc& desc) {
    Shape shape;
    const indexfx::RawIndex raw(path, desc.PageSize);
    shape.Header = raw.Header();
    const int32_t slot = desc.KeyLength + 4;
    auto number = [&](const uint8_t* page, int32_t i) {
        int32_t n;
        std::memcpy(&n, page + 4 + size_t(i) * size_t(slot), 4);
        return n;
    };
    std::function<void(int32_t, int32_t)> walk = [&](int32_t pageNo, int32_t depth) {
        if (pageNo < 1 || pageNo >= raw.PageCountInFile() || depth > 32) return;
        shape.TreePages.push_back(pageNo);
        shape.Height = std::max(shape.Height, depth + 1);
        const uint8_t* page = raw.Page(pageNo);
        const int32_t count = PageKeyCount(page);
        if (!(PageFlags(page) & kPageInner)) {
            shape.LeafPages.push_back(pageNo);
            shape.Leaves.emplace_back();
            for (int32_t i = 0; i < count; ++i) shape.Leaves.back().push_back(number(page, i));
            return;
        }
        if (depth == 1) shape.SecondLevelKeys.push_back(count);
        if (depth == 0) {
            for (int32_t i = 0; i < count; ++i) {
                int32_t key;
                std::memcpy(&key, page + 4 + size_t(i) * size_t(slot) + 4, 4);
                shape.RootSeparators.push_back(key);
            }
        }
        for (int32_t i = 0; i <= count; ++i) walk(number(page, i), depth + 1);
    };
    walk(shape.Header.RootPage, 0);
    std::sort(shape.TreePages.begin(), shape.TreePages.end());
    for (int32_t p = shape.Header.FirstFreePage; p > 0 && p < raw.PageCountInFile() &&
                                                 shape.FreePages.size() < size_t(shape.Header.PageCount);
         p = FreePageNext(raw.Page(p))) {
        shape.FreePages.push_back(p);
    }
    return shape;
}

// ---------------------------------------------------------------------------
// The operations and what each must do to the tree index when nothing cuts it

enum class Operation { Append, KeyWrite, RemoveAll, Rebuild };

struct IndexCase;
// "" when the uncut operation did to the tree what the case is about, else
// what it did not do.
using Premise = std::string (*)(const IndexCase&, const Shape& before, const Shape& after);

struct IndexCase {
    const char* Name;
    Numbers Records;                                 // 编号 of the records when the indexes are built
    std::vector<std::pair<int32_t, int32_t>> Moves;  // then key writes: record, new 编号
    Operation Op;
    int32_t Record;  // a key write's record and new 编号
    int32_t Value;
    Premise Expect;
};

void PrintTo(const IndexCase& c, std::ostream* os) {
    *os << c.Name;
}

int32_t RunOperation(CRecordDb& db, const IndexCase& c) {
    switch (c.Op) {
    case Operation::Append: return db.AppendBlank();
    case Operation::KeyWrite:
        db.CurrentRecord = c.Record;
        return db.WriteField(kNumber, reinterpret_cast<const uint8_t*>(&c.Value), 4);
    case Operation::RemoveAll: return db.RemoveAll();
    case Operation::Rebuild: return db.ResetIndex(0, 0);
    }
    return DbErrUnknown;
}

// The records after the operation, given those before it.
Numbers Outcome(const IndexCase& c, Numbers n) {
    switch (c.Op) {
    case Operation::Append: n.push_back(0); break;
    case Operation::KeyWrite: n[size_t(c.Record)] = c.Value; break;
    case Operation::RemoveAll: n.clear(); break;
    case Operation::Rebuild: break;
    }
    return n;
}

Numbers Ascending(int32_t n) {
    Numbers v;
    for (int32_t r = 0; r < n; ++r) v.push_back(10 * (r + 1));
    return v;
}

Numbers Descending(int32_t n) {
    Numbers v;
    for (int32_t r = 0; r < n; ++r) v.push_back(10 * (n - r));
    return v;
}

bool SamePages(const Shape& a, const Shape& b) {
    return a.Header.PageCount == b.Header.PageCount && a.TreePages == b.TreePages && a.FreePages == b.FreePages;
}

std::string IntoALeafWithRoom(const IndexCase&, const Shape& b, const Shape& a) {
    if (b.Height != 2) return "the tree is not two levels high";
    if (b.Leaves[0].size() >= size_t(kTreeMaxKeys)) return "the first leaf is full";
    if (!SamePages(a, b) || a.Leaves[0].size() != b.Leaves[0].size() + 1) return "the first leaf did not take it";
    return {};
}

std::string SplittingTheRootLeaf(const IndexCase&, const Shape& b, const Shape& a) {
    if (b.Height != 1 || b.Leaves[0].size() != size_t(kTreeMaxKeys)) return "the root is not a full leaf";
    if (a.Height != 2 || a.Leaves.size() != 2 || a.Header.PageCount != b.Header.PageCount + 2) {
        return "the root leaf did not split under a new root";
    }
    return {};
}

std::string SplittingALeafUnderAnInnerRoot(const IndexCase&, const Shape& b, const Shape& a) {
    if (b.Height != 2 || b.Leaves[0].size() != size_t(kTreeMaxKeys)) return "the first leaf under the root is not full";
    if (a.Height != 2 || a.Header.RootPage != b.Header.RootPage || a.Leaves.size() != b.Leaves.size() + 1 ||
        a.Header.PageCount != b.Header.PageCount + 1) {
        return "the leaf did not split under the same root";
    }
    return {};
}

std::string SplittingTheRootIntoFreePages(const IndexCase&, const Shape& b, const Shape& a) {
    if (b.Height != 2 || b.RootSeparators.size() != size_t(kTreeMaxKeys) ||
        b.Leaves[0].size() != size_t(kTreeMaxKeys)) {
        return "the root and its first leaf are not full";
    }
    if (b.FreePages.size() < 3) return "fewer free pages than the split takes";
    if (a.Height != 3 || !b.WasFree(a.Header.RootPage) || a.Header.PageCount != b.Header.PageCount) {
        return "the root did not split into pages of the free list";
    }
    return {};
}

std::string EmptyingALeaf(const IndexCase& c, const Shape& b, const Shape& a) {
    const int32_t leaf = b.LeafOf(c.Record);
    if (b.Height != 2 || leaf < 0 || b.Leaves[size_t(leaf)].size() != 1) return "the record is not alone in a leaf";
    if (a.Height != 2 || a.Leaves.size() + 1 != b.Leaves.size() || !a.WasFree(b.LeafPages[size_t(leaf)]) ||
        a.Header.PageCount != b.Header.PageCount) {
        return "its leaf did not go onto the free list";
    }
    return {};
}

std::string TakingALeafsLastEntry(const IndexCase& c, const Shape& b, const Shape& a) {
    const int32_t leaf = b.LeafOf(c.Record);
    if (b.Height != 2 || leaf < 0 || leaf + 1 >= int32_t(b.Leaves.size()) || b.Leaves[size_t(leaf)].size() < 2 ||
        b.Leaves[size_t(leaf)].back() != c.Record) {
        return "the record is not the last entry of a leaf that a separator stands for";
    }
    if (!SamePages(a, b) || a.RootSeparators == b.RootSeparators) return "no separator changed";
    return {};
}

std::string FreeingTheLastPage(const IndexCase& c, const Shape& b, const Shape& a) {
    const int32_t leaf = b.LeafOf(c.Record);
    if (leaf < 0 || b.Leaves[size_t(leaf)].size() != 1 || b.LeafPages[size_t(leaf)] != b.Header.PageCount - 1) {
        return "the record is not alone in the file's last page";
    }
    if (a.Header.PageCount >= b.Header.PageCount) return "the page count did not fall";
    return {};
}

std::string CollapsingTheRootThenSplitting(const IndexCase& c, const Shape& b, const Shape& a) {
    const int32_t leaf = b.LeafOf(c.Record);
    if (b.Height != 2 || b.Leaves.size() != 2 || leaf < 0 || b.Leaves[size_t(leaf)].size() != 1 ||
        b.Leaves[size_t(1 - leaf)].size() != size_t(kTreeMaxKeys)) {
        return "the root does not stand over a full leaf and the record alone";
    }
    // The root gives way to the full leaf, which then splits into the pages
    // that the collapse freed.
    if (a.Height != 2 || a.Leaves.size() != 2 || a.TreePages != b.TreePages || !a.FreePages.empty()) {
        return "the collapsed root did not split into the freed pages";
    }
    return {};
}

std::string MergingIntoTheLeftSibling(const IndexCase& c, const Shape& b, const Shape& a) {
    const int32_t leaf = b.LeafOf(c.Record);
    if (b.Height != 3 || b.SecondLevelKeys != std::vector<int32_t>{kTreeMaxKeys - 1, 1} || leaf < 0 ||
        b.Leaves[size_t(leaf)].size() != 1) {
        return "the record is not alone in a leaf under a one-key inner page whose left sibling has room";
    }
    // The inner page goes into its sibling, and the root that then stands
    // over one child gives way to it.
    if (a.Height != 2 || a.RootSeparators.size() != size_t(kTreeMaxKeys) ||
        a.FreePages.size() != b.FreePages.size() + 3 || !a.WasFree(b.Header.RootPage)) {
        return "the inner page was not merged and the root did not collapse";
    }
    return {};
}

std::string BorrowingFromTheLeftSibling(const IndexCase& c, const Shape& b, const Shape& a) {
    const int32_t leaf = b.LeafOf(c.Record);
    if (b.Height != 3 || b.SecondLevelKeys != std::vector<int32_t>{kTreeMaxKeys, 1} || leaf < 0 ||
        b.Leaves[size_t(leaf)].size() != 1) {
        return "the record is not alone in a leaf under a one-key inner page whose left sibling is full";
    }
    // The inner page takes the left one's last keys and children.
    if (a.Height != 3 || a.SecondLevelKeys != std::vector<int32_t>{kTreeMaxKeys / 2, kTreeMaxKeys / 2}) {
        return "no keys were borrowed";
    }
    return {};
}

std::string EmptyingEveryIndex(const IndexCase&, const Shape& b, const Shape& a) {
    if (b.Height < 3) return "the tree is not three levels high";
    if (a.Header.PageCount != 2 || a.Leaves.size() != 1 || !a.Leaves[0].empty()) return "the tree was not emptied";
    return {};
}

std::string RebuildingThroughTheCache(const IndexCase&, const Shape& b, const Shape& a) {
    if (b.Leaves == a.Leaves) return "the rebuild gave the tree it had";
    if (a.Header.PageCount - 1 <= CIndexFile::kCachePages) return "the rebuilt tree fits the page cache";
    return {};
}

// 90 records, every fourth of them moved to another key after the build.
IndexCase RebuildCase() {
    IndexCase c{"RebuildOfAnIndexLargerThanThePageCache", Ascending(90), {}, Operation::Rebuild, 0, 0,
                RebuildingThroughTheCache};
    for (int32_t r = 0; r < 90; r += 4) c.Moves.push_back({r, 10 * r + 5});
    return c;
}

const IndexCase kCases[] = {
    {"AppendIntoALeafWithRoom", Ascending(10), {}, Operation::Append, 0, 0, IntoALeafWithRoom},
    {"AppendSplittingTheRootLeaf", Ascending(6), {}, Operation::Append, 0, 0, SplittingTheRootLeaf},
    {"AppendSplittingALeafUnderAnInnerRoot", Descending(10), {}, Operation::Append, 0, 0,
     SplittingALeafUnderAnInnerRoot},
    // A tree three levels high loses the leaves of its right half, which
    // takes that half's inner page and the root with it onto the free list;
    // its left half, the new root, is full, and so is its first leaf.
    {"AppendSplittingTheRootIntoFreePages",
     Ascending(25),
     {{12, 41}, {15, 42}, {18, 43}, {13, 44}, {16, 71}, {19, 72}, {21, 73}, {22, 74}, {14, 11}, {17, 12}, {20, 13}},
     Operation::Append,
     0,
     0,
     SplittingTheRootIntoFreePages},
    // The same tree just before its right half goes: that half's inner
    // page stands over two leaves, and the key write empties one of them.
    {"KeyWriteMergingAnInnerPageAndCollapsingTheRoot",
     Ascending(25),
     {{12, 41}, {15, 42}, {18, 43}, {13, 44}, {16, 71}, {19, 72}, {21, 73}, {22, 74}, {14, 11}, {17, 12}},
     Operation::KeyWrite,
     20,
     13,
     MergingIntoTheLeftSibling},
    // Three levels again; the left half takes entries until it is full and
    // the right half keeps one key over two leaves.
    {"KeyWriteBorrowingFromAFullInnerPage",
     Ascending(25),
     {{12, 41}, {13, 42}, {14, 43}, {15, 44}, {16, 45}, {17, 46}, {18, 47}, {19, 48}, {21, 49}, {22, 51}},
     Operation::KeyWrite,
     20,
     5,
     BorrowingFromTheLeftSibling},
    {"KeyWriteEmptyingALeaf", Ascending(13), {{4, 1000}, {5, 1010}}, Operation::KeyWrite, 3, 5, EmptyingALeaf},
    {"KeyWriteTakingALeafsLastEntry", Ascending(13), {}, Operation::KeyWrite, 2, 125, TakingALeafsLastEntry},
    {"KeyWriteFreeingTheLastPage", Ascending(13), {{10, 11}, {11, 12}, {12, 13}}, Operation::KeyWrite, 9, 41,
     FreeingTheLastPage},
    {"KeyWriteCollapsingTheRootThenSplitting", Ascending(7), {{4, 11}, {5, 12}, {6, 13}}, Operation::KeyWrite, 3, 14,
     CollapsingTheRootThenSplitting},
    {"RemoveAll", Ascending(25), {}, Operation::RemoveAll, 0, 0, EmptyingEveryIndex},
    RebuildCase(),
};

// ---------------------------------------------------------------------------
// Who comes after the cut

// A process that opened the table before the cut and, when told to, makes
// its next operation (an append and the write of its key), checks what it
// then finds and reports it: "ok", or what is wrong.
class SecondProcess {
public:
    SecondProcess(const TableFiles& t, int32_t value)
        : m_report(t.Report), m_child([&t, value](const std::function<void()>& ready) {
              CRecordDb db;
              if (const int32_t rc = t.Open(db)) {
                  testutil::WriteAll(t.Report, "its open answered " + std::to_string(rc));
                  return;
              }
              ready();
              testutil::WriteAll(t.Report, NextOperation(t, db, value));
          }) {}

    bool Ready() const { return m_child.ready(); }
    std::string Finish() {
        m_child.release();
        const std::string report = testutil::ReadAll(m_report);
        return report.empty() ? "it ended without a report" : report;
    }

private:
    static std::string NextOperation(const TableFiles& t, CRecordDb& db, int32_t value) {
        Numbers seen;
        if (std::string e = ReadNumbers(db, seen); !e.empty()) return e;
        if (const int32_t rc = db.AppendBlank()) return "its append answered " + std::to_string(rc);
        if (db.CurrentRecord != int32_t(seen.size())) return "its append went elsewhere than after the records";
        if (const int32_t rc = db.WriteField(kNumber, reinterpret_cast<const uint8_t*>(&value), 4)) {
            return "its key write answered " + std::to_string(rc);
        }
        seen.push_back(value);
        if (std::string e = StateError(t, db, seen); !e.empty()) return "after its append: " + e;
        return "ok";
    }

    std::string m_report;
    testutil::Child m_child;
};

// A writer that runs the operation in a child process, which kills itself
// instead of making its (k+1)-th disk write.
enum class ChildEnd { Killed, Done, Failed, NotOpened };

ChildEnd RunKilled(const TableFiles& t, const IndexCase& c, int64_t k) {
    const pid_t pid = fork();
    if (pid == 0) {
        CRecordDb db;
        if (t.Open(db) != DbOk) _exit(2);
        plat::CutDiskWritesAfterForTesting(k, plat::DiskCut::kill);
        const int32_t rc = RunOperation(db, c);
        _exit(rc == DbOk ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ChildEnd::Killed;
    if (!WIFEXITED(status)) return ChildEnd::Failed;
    switch (WEXITSTATUS(status)) {
    case 0: return ChildEnd::Done;
    case 2: return ChildEnd::NotOpened;
    default: return ChildEnd::Failed;
    }
}

struct ReadOnlyLook {
    int32_t Code = DbOk;
    Numbers Records;
    std::string Error;
};

ReadOnlyLook LookReadOnly(const TableFiles& t) {
    ReadOnlyLook look;
    CRecordDb db;
    look.Code = t.Open(db, true);
    if (look.Code == DbOk) look.Error = ReadNumbers(db, look.Records);
    return look;
}

// Two more appends with their keys, and two key writes that move a record
// to the front of the indexes and another one near their end.
std::string LaterOperations(const TableFiles& t, CRecordDb& db, Numbers& model) {
    for (const int32_t value : {8001, 8002}) {
        if (const int32_t rc = db.AppendBlank()) return "a later append answered " + std::to_string(rc);
        if (const int32_t rc = db.WriteField(kNumber, reinterpret_cast<const uint8_t*>(&value), 4)) {
            return "a later append's key write answered " + std::to_string(rc);
        }
        model.push_back(value);
    }
    const std::pair<int32_t, int32_t> writes[] = {{0, 1}, {int32_t(model.size() / 2), 8500}};
    for (const auto& [record, value] : writes) {
        db.CurrentRecord = record;
        if (const int32_t rc = db.WriteField(kNumber, reinterpret_cast<const uint8_t*>(&value), 4)) {
            return "a later key write answered " + std::to_string(rc);
        }
        model[size_t(record)] = value;
    }
    if (std::string e = StateError(t, db, model); !e.empty()) return "after later operations: " + e;
    return {};
}

// What becomes of the writes past the cut, named for the test names.
struct CutKind {
    plat::DiskCut Kind;
    const char* Name;
};

void PrintTo(const CutKind& k, std::ostream* os) {
    *os << k.Name;
}

const CutKind kCutKinds[] = {{plat::DiskCut::drop, "WritesLost"},
                             {plat::DiskCut::kill, "Killed"},
                             {plat::DiskCut::fail, "DiskFull"},
                             {plat::DiskCut::failOnce, "OneWriteFails"}};

// Which of `outcomes` the records show (its index, -1 for none), each
// followed by the second process's record when `second` gives its 编号;
// both indexes must be what a fresh build gives.
std::string MatchOutcome(const TableFiles& t, CRecordDb& db, const std::vector<Numbers>& outcomes,
                         const int32_t* second, int& chosen, Numbers& got) {
    chosen = -1;
    if (std::string e = ReadNumbers(db, got); !e.empty()) return e;
    Numbers want;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        want = outcomes[i];
        if (second) want.push_back(*second);
        if (got == want) chosen = int(i);
    }
    if (chosen < 0) {
        return "the records hold neither the state before the operation nor the one after it: " +
               Difference(got, want);
    }
    for (int32_t i = 0; i < 2; ++i) {
        if (std::string e = IndexError(t, db, i); !e.empty()) return e;
    }
    return {};
}

// ---------------------------------------------------------------------------

class IndexCrash : public ::testing::TestWithParam<std::tuple<IndexCase, CutKind>> {
protected:
    const IndexCase& Case() const { return std::get<0>(GetParam()); }
    plat::DiskCut Kind() const { return std::get<1>(GetParam()).Kind; }

    void SetUp() override {
        const IndexCase& c = Case();
        const std::vector<DbFieldDescription> fields = {{"编号", FieldInt, 0}, {"名称", FieldText, kNameLength}};
        ASSERT_EQ(DbCreateFiles(t.Main, 2, fields), DbOk);
        indexfx::WriteEmptyIndex(t.IndexPaths[0], TreeIndex());
        indexfx::WriteEmptyIndex(t.IndexPaths[1], NumberIndex());
        {
            CRecordDb db;
            ASSERT_EQ(db.Open(t.Main.c_str(), nullptr, 0, 0, nullptr, nullptr), DbOk);
            for (const int32_t v : c.Records) {
                ASSERT_EQ(db.AppendBlank(), DbOk);
                ASSERT_EQ(db.WriteField(kNumber, reinterpret_cast<const uint8_t*>(&v), 4), DbOk);
            }
        }
        CRecordDb db;
        ASSERT_EQ(t.Open(db), DbOk);
        ASSERT_EQ(db.IndexDescs[0].MaxKeys, kTreeMaxKeys);
        ASSERT_EQ(db.ResetIndex(0, 0), DbOk);
        ASSERT_EQ(db.ResetIndex(1, 0), DbOk);
        before = c.Records;
        for (const auto& [record, value] : c.Moves) {
            db.CurrentRecord = record;
            ASSERT_EQ(db.WriteField(kNumber, reinterpret_cast<const uint8_t*>(&value), 4), DbOk);
            before[size_t(record)] = value;
        }
        ASSERT_EQ(StateError(t, db, before), "");
        shapeBefore = ShapeOf(t.IndexPaths[0], db.IndexDescs[0]);
        after = Outcome(c, before);
        db.Reset();
        start.Take(t.Dir.path());
    }

    // Runs the operation uncut: it must succeed, do what the case is about
    // and leave the new state.  Answers how many disk writes it made.
    void RunUncut(int64_t& writes) {
        CRecordDb db;
        ASSERT_EQ(t.Open(db), DbOk);
        plat::CutDiskWritesAfterForTesting(-1);
        ASSERT_EQ(RunOperation(db, Case()), DbOk);
        writes = plat::DiskWritesForTesting();
        const Shape shapeAfter = ShapeOf(t.IndexPaths[0], db.IndexDescs[0]);
        EXPECT_EQ(Case().Expect(Case(), shapeBefore, shapeAfter), "")
            << "before: " << shapeBefore.Text() << "\nafter: " << shapeAfter.Text();
        EXPECT_EQ(StateError(t, db, after), "");
    }

    // The operation cut after its k-th disk write of `writes`, and everything
    // that comes after; "" when all of it is as it must be.
    std::string CutAt(int64_t k, int64_t writes);

    TableFiles t;
    FolderSnapshot start;
    Numbers before, after;
    Shape shapeBefore;
};

std::string IndexCrash::CutAt(int64_t k, int64_t writes) {
    const IndexCase& c = Case();
    const plat::DiskCut kind = Kind();
    const bool diskFull = kind == plat::DiskCut::fail || kind == plat::DiskCut::failOnce;
    start.Restore(t.Dir.path());

    const int32_t secondValue = 9000 + int32_t(k);
    SecondProcess second(t, secondValue);
    if (!second.Ready()) return "the second process: " + second.Finish();

    // The operation, and the states that the records may show after it:
    // after a kill the one before it or the one after it, whole; after a
    // full disk the one that its answer names.
    std::vector<Numbers> outcomes;
    if (k == 0) outcomes = {before};
    else if (k >= writes) outcomes = {after};
    else outcomes = {before, after};
    CRecordDb writer;
    if (kind == plat::DiskCut::kill) {
        const ChildEnd end = RunKilled(t, c, k);
        if (end == ChildEnd::NotOpened) return "the writer could not open the table";
        if (k < writes && end != ChildEnd::Killed) return "the writer was not killed";
        if (k >= writes && end != ChildEnd::Done) return "the uncut operation failed";
    } else {
        if (const int32_t rc = t.Open(writer)) return "the writer's open answered " + std::to_string(rc);
        plat::CutDiskWritesAfterForTesting(k, kind);
        const int32_t rc = RunOperation(writer, c);
        // Lost writes stand for a killed writer: it closes its files
        // without another write getting through.
        if (kind == plat::DiskCut::drop) writer.Reset();
        plat::CutDiskWritesAfterForTesting(-1);
        if (k >= writes && rc != DbOk) return "the uncut operation answered " + std::to_string(rc);
        if (diskFull) {
            // An operation that answered an error has changed nothing, and
            // one that answered 0 is done, as the writer itself reads it.
            outcomes = {rc == DbOk ? after : before};
            const std::string answered = "the operation answered " + std::to_string(rc) + ", and ";
            Numbers seen;
            if (std::string e = ReadNumbers(writer, seen); !e.empty()) return answered + "the writer: " + e;
            if (std::string e = Difference(seen, outcomes[0]); !e.empty()) return answered + "the writer reads " + e;
            // With the disk writing again, nothing is left to undo.
            if (kind == plat::DiskCut::failOnce) {
                for (int32_t i = 0; i < 2; ++i) {
                    if (std::string e = IndexError(t, writer, i); !e.empty()) return answered + e;
                }
            }
        }
    }
    const std::vector<Numbers> cut = outcomes;

    // A read-only open first, before anything could repair the table.
    const ReadOnlyLook early = LookReadOnly(t);
    if (!ReadOnlyOpenMayAnswer(early.Code)) return "a read-only open answered " + std::to_string(early.Code);
    if (!early.Error.empty()) return "a read-only open: " + early.Error;

    // Who comes next: a writer whose disk was full goes on with the table
    // it has open; the second process makes its next operation; the table
    // is opened for writing.  A killed writer's table is repaired by the
    // writable open, the others' by the next lock of the writer or of the
    // second process.
    if (kind == plat::DiskCut::fail) {
        if (std::string e = LaterOperations(t, writer, outcomes[0]); !e.empty()) return "the writer: " + e;
    }
    CRecordDb reopened;
    auto openWritable = [&]() -> std::string {
        if (const int32_t rc = t.Open(reopened)) return "the writable open answered " + std::to_string(rc);
        return {};
    };
    auto secondGoes = [&]() -> std::string {
        const std::string report = second.Finish();
        return report == "ok" ? std::string() : "the second process: " + report;
    };
    int chosen = -1;
    Numbers got;
    if (kind == plat::DiskCut::kill) {
        if (std::string e = openWritable(); !e.empty()) return e;
        if (std::string e = MatchOutcome(t, reopened, outcomes, nullptr, chosen, got); !e.empty()) {
            return "after the writable open: " + e;
        }
        if (std::string e = secondGoes(); !e.empty()) return e;
    } else {
        if (std::string e = secondGoes(); !e.empty()) return e;
        if (std::string e = openWritable(); !e.empty()) return e;
    }
    int whole = -1;
    if (std::string e = MatchOutcome(t, reopened, outcomes, &secondValue, whole, got); !e.empty()) {
        return "after the second process's operation: " + e;
    }
    if (chosen >= 0 && chosen != whole) return "the second process's operation changed the outcome of the cut";
    if (early.Code == DbOk) {
        if (std::string e = Difference(early.Records, cut[size_t(whole)]); !e.empty()) {
            return "a read-only open before the repair read " + e;
        }
    }
    const ReadOnlyLook late = LookReadOnly(t);
    if (late.Code != DbOk) return "a read-only open after the repair answered " + std::to_string(late.Code);
    if (!late.Error.empty()) return "a read-only open after the repair: " + late.Error;
    if (std::string e = Difference(late.Records, got); !e.empty()) return "a read-only open after the repair read " + e;

    CRecordDb& later = kind == plat::DiskCut::failOnce ? writer : reopened;
    return LaterOperations(t, later, got);
}

TEST_P(IndexCrash, EveryCutLeavesAWholeStateWithFreshIndexes) {
    int64_t writes = 0;
    ASSERT_NO_FATAL_FAILURE(RunUncut(writes));
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(writes, 1);
    std::vector<std::string> failures;
    for (int64_t k = 0; k <= writes; ++k) {
        const std::string e = CutAt(k, writes);
        if (!e.empty()) {
            failures.push_back("cut after " + std::to_string(k) + " of " + std::to_string(writes) + ": " + e);
        }
    }
    std::string text;
    for (const std::string& f : failures) text += "\n  " + f;
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << writes + 1 << " cut points fail:" << text;
}

INSTANTIATE_TEST_SUITE_P(Operations, IndexCrash,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kCutKinds)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

}  // namespace
