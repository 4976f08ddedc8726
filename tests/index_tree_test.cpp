// The tree operations of an index file: insert with splits, delete with
// removal, merging and borrowing, replace, search and step; a randomized
// comparison with a model; damaged files.
#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_error.h"
#include "db/index_file.h"
#include "db/index_keys.h"
#include "tests/index_fixture.h"
#include "tests/test_util.h"

using indexfx::IndexSettings;
using indexfx::OpenIndex;
using indexfx::RawIndex;

namespace {

// Runs insert, delete, replace, search and step on real index files with small pages, so that a
// few keys are enough to force splits, merges and borrowing. Tree performs each operation through
// a CIndexFile of its own, while RawIndex and CheckTree read the file separately and judge what
// was written. Trees that are hard to reach by inserting are written byte by byte from a Shape.
// The random test holds the whole against a sorted model, and the last tests patch single fields
// to see damage reported.
constexpr int32_t kPage = 512;
// A slot is a 4-byte number plus the key, here 84 bytes. A page has a 4-byte head, and an inner
// page needs one more child number after its last key, so 4 + 6 * 84 + 4 fills the 512 bytes
// exactly. Changing this size changes the split points and the hand-made full pages below.
constexpr int32_t kTextPart = 76;  // with the 4-byte number: key length 80, 6 keys a page

IndexSettings WideSettings(int32_t pinyin = 0, int32_t flags = 0) {
    IndexSettings s;
    s.Fields = {{"N", FieldInt}, {"T", -kTextPart}};
    s.PageSize = kPage;
    s.PinyinMode = pinyin;
    s.TextKeyFlags = flags;
    return s;
}

std::vector<uint8_t> Key(int32_t n, const std::string& text = "") {
    std::vector<uint8_t> k(4 + kTextPart, 0);
    std::memcpy(k.data(), &n, 4);
    std::memcpy(k.data() + 4, text.data(), std::min<size_t>(text.size(), kTextPart));
    return k;
}

int32_t NumberOf(const uint8_t* key) {
    int32_t n;
    // The key is read in place inside a page and need not be aligned for an int32_t, so it is
    // copied.
    std::memcpy(&n, key, 4);
    return n;
}

using Pairs = std::vector<std::pair<int32_t, int32_t>>;  // (key number, record)

// One index file under test; every operation runs on an accessor of its own,
// as the engine runs them.
struct Tree {
    std::string path;
    IndexSettings settings;
    OpenIndex ix;

    Tree(const std::string& p, const IndexSettings& s, bool create = true) : path(p), settings(s), ix(p, s, create) {}

    int32_t Insert(int32_t n, int32_t record, const std::string& text = "") {
        CIndexFile f(ix.File, ix.Desc);
        return f.Insert(Key(n, text).data(), record, 1);
    }
    int32_t Delete(int32_t n, int32_t record, const std::string& text = "") {
        CIndexFile f(ix.File, ix.Desc);
        return f.Delete(Key(n, text).data(), record, 1);
    }
    int32_t Replace(int32_t from, int32_t to, int32_t record) {
        CIndexFile f(ix.File, ix.Desc);
        return f.Replace(Key(from).data(), Key(to).data(), record);
    }
    // The header is read afresh from the file, so it shows what an accessor has written back and
    // not what one still holds in memory.
    IndexHeader Header() const { return RawIndex(path, kPage).Header(); }
    indexfx::TreeReport Check() const { return indexfx::CheckTree(path, ix.Desc); }

    // Every entry in order, found with Search from the smallest key and Next.
    std::vector<indexfx::TreeEntry> Walk(int32_t* rc = nullptr) {
        std::vector<indexfx::TreeEntry> out;
        CIndexFile f(ix.File, ix.Desc);
        int32_t result = f.Begin();
        std::vector<uint8_t> page(kPage);
        PathNode *head = nullptr, *tail = nullptr;
        int32_t record = 0;
        if (result == DbOk) result = f.Search(Key(INT32_MIN).data(), record, head, tail, page.data());
        // An empty index is a root leaf with no keys: the search succeeds, but the path stands on
        // no entry that could be read.
        if (result == DbOk && tail->KeyCount > 0) {
            // No sound tree can hold more entries than this. The bound stops the walk if damaged
            // links lead round in a circle without Next reporting an error.
            const size_t limit = size_t(f.Header.PageCount) * size_t(ix.Desc.MaxKeys);
            for (;;) {
                const uint8_t* key = f.EntryKey(page.data(), tail->Position);
                // The key is copied because the next step may load another page into the same
                // buffer.
                out.push_back({std::vector<uint8_t>(key, key + ix.Desc.KeyLength),
                               f.EntryNumber(page.data(), tail->Position)});
                result = f.Next(head, tail, page.data());
                if (result != DbOk || out.size() > limit) break;
            }
            // Running out of entries is the normal end of a walk, so it is turned into success;
            // other codes are passed on to the caller.
            if (result == DbErrLastIndexEntry) result = DbOk;
        }
        f.RecyclePath(head);
        f.Commit();
        if (rc) *rc = result;
        return out;
    }
    Pairs WalkPairs() {
        Pairs out;
        for (const auto& e : Walk()) out.push_back({NumberOf(e.Key.data()), e.Record});
        return out;
    }
};

// Hand-made trees: a leaf lists its key numbers (each entry's record is its
// key number); an inner page lists its children and gets the largest key of
// each child but the last as its separators.
struct Shape {
    std::vector<int32_t> entries;
    std::vector<Shape> children;
};
Shape L(std::initializer_list<int32_t> entries) {
    return Shape{entries, {}};
}
Shape I(std::initializer_list<Shape> children) {
    return Shape{{}, children};
}
// The range fixes how full the inner page is: Leaves(1, 7) has seven children and thus six keys,
// the most a page takes. The borrowing cases need exactly such a full sibling.
Shape Leaves(int32_t from, int32_t to) {
    Shape s;
    for (int32_t n = from; n <= to; ++n) s.children.push_back(L({n}));
    return s;
}

struct ShapeWriter {
    std::string bytes;
    const int32_t slot = 4 + 4 + kTextPart;
    // Page 0 holds the file header, so tree pages are numbered from 1.
    int32_t next = 1;

    uint8_t* Page(int32_t n) {
        // Growing the string can move its storage, so an address from an earlier call becomes
        // invalid. Write therefore asks for its page again after each child instead of keeping the
        // pointer.
        if (bytes.size() < size_t(n + 1) * kPage) bytes.resize(size_t(n + 1) * kPage, '\0');
        return reinterpret_cast<uint8_t*>(bytes.data()) + size_t(n) * kPage;
    }
    // Writes the subtree; answers its page number and largest key number.
    std::pair<int32_t, int32_t> Write(const Shape& s) {
        // The number is taken before the children are written, so the root is page 1 and its first
        // leaf page 2. The tests that patch bytes by page number rely on this order.
        const int32_t page = next++;
        Page(page);
        if (s.children.empty()) {
            SetPageKeyCount(Page(page), int32_t(s.entries.size()));
            for (size_t i = 0; i < s.entries.size(); ++i) {
                uint8_t* at = Page(page) + 4 + i * size_t(slot);
                // A leaf slot starts with the record number, which equals the key number in these
                // trees. That lets the tests state expected contents as plain ranges.
                std::memcpy(at, &s.entries[i], 4);
                std::memcpy(at + 4, Key(s.entries[i]).data(), size_t(slot - 4));
            }
            return {page, s.entries.empty() ? 0 : s.entries.back()};
        }
        const int32_t count = int32_t(s.children.size()) - 1;
        int32_t largest = 0;
        for (int32_t i = 0; i <= count; ++i) {
            const auto [child, max] = Write(s.children[size_t(i)]);
            uint8_t* at = Page(page) + 4 + size_t(i) * size_t(slot);
            std::memcpy(at, &child, 4);
            // The last child has no separator, because keys larger than the last separator lead to
            // it. Its slot consists of the child number alone.
            if (i < count) std::memcpy(at + 4, Key(max).data(), size_t(slot - 4));
            // After the loop this is the largest key of the last child, and so of the whole
            // subtree; the parent uses it as the separator.
            largest = max;
        }
        SetPageFlags(Page(page), kPageInner);
        SetPageKeyCount(Page(page), count);
        return {page, largest};
    }
};

void WriteShape(const std::string& path, const IndexSettings& s, const Shape& root) {
    ShapeWriter w;
    w.Page(1);
    w.Write(root);
    IndexHeader h = indexfx::MakeIndexHeader(s);
    // The next unused number is also the number of pages, header included: a root with three
    // leaves uses pages 1 to 4 and gives 5.
    h.PageCount = w.next;
    // The header goes in last, when the page count is known and the string no longer grows.
    std::memcpy(w.bytes.data(), &h, sizeof h);
    testutil::WriteAll(path, w.bytes);
}

Pairs Range(int32_t from, int32_t to, int32_t except = INT32_MIN) {
    Pairs p;
    for (int32_t k = from; k <= to; ++k)
        if (k != except) p.push_back({k, k});
    return p;
}

// Key number of separator i of the root page.
int32_t RootSeparator(const std::string& path, int32_t i) {
    RawIndex raw(path, kPage);
    // The offset skips the 4-byte page head, i slots of 84 bytes and the child number at the start
    // of the slot.
    return NumberOf(raw.Page(raw.Header().RootPage) + 4 + size_t(i) * (8 + kTextPart) + 4);
}

struct IndexTree : ::testing::Test {
    // The directory has to be declared before the path, since members are initialised in this
    // order and the path is made from it.
    testutil::ScratchDir dir;
    std::string path = dir.file("t.KVX");
};

}  // namespace

TEST_F(IndexTree, InsertingIntoAnEmptyIndex) {
    Tree t(path, WideSettings());
    EXPECT_EQ(t.Insert(7, 0), DbOk);
    EXPECT_EQ(t.WalkPairs(), (Pairs{{7, 0}}));
    // The two pages are the header and the root leaf.
    EXPECT_EQ(t.Header().PageCount, 2);
    EXPECT_EQ(t.Check().Error, "");
    // The same pair again changes nothing.
    const std::string before = testutil::ReadAll(path);
    EXPECT_EQ(t.Insert(7, 0), DbOk);
    EXPECT_EQ(testutil::ReadAll(path), before);
}

TEST_F(IndexTree, EqualKeysRunByRecordNumber) {
    Tree t(path, WideSettings());
    // Records are part of the order: among equal keys the smaller record number comes first,
    // whatever the order of insertion. A delete therefore needs the record to know which of the
    // entries is meant.
    for (int32_t r : {5, 3, 9}) ASSERT_EQ(t.Insert(1, r), DbOk);
    EXPECT_EQ(t.WalkPairs(), (Pairs{{1, 3}, {1, 5}, {1, 9}}));
    EXPECT_EQ(t.Delete(1, 5), DbOk);
    EXPECT_EQ(t.WalkPairs(), (Pairs{{1, 3}, {1, 9}}));
}

TEST_F(IndexTree, RootLeafSplit) {
    Tree t(path, WideSettings());
    ASSERT_EQ(t.ix.Desc.MaxKeys, 6);
    for (int32_t n = 1; n <= 6; ++n) ASSERT_EQ(t.Insert(n, n), DbOk);
    EXPECT_EQ(t.Header().PageCount, 2);
    // The seventh key does not fit. Page 1 keeps 1 to 3, the new page 2 takes 4 to 7, and the new
    // page 3 becomes the root. Its separator is 3, the largest key that stayed on the left.
    ASSERT_EQ(t.Insert(7, 7), DbOk);
    const IndexHeader h = t.Header();
    EXPECT_EQ(h.PageCount, 4);
    EXPECT_EQ(h.RootPage, 3);
    RawIndex raw(path, kPage);
    EXPECT_EQ(PageFlags(raw.Page(3)), kPageInner);
    EXPECT_EQ(PageKeyCount(raw.Page(3)), 1);
    EXPECT_EQ(RootSeparator(path, 0), 3);
    EXPECT_EQ(PageKeyCount(raw.Page(1)), 3);
    EXPECT_EQ(PageKeyCount(raw.Page(2)), 4);
    EXPECT_EQ(t.WalkPairs(), Range(1, 7));
    EXPECT_EQ(t.Check().Error, "");

    // The last entry of a leaf that is not its parent's last child leaves:
    // the separator follows the leaf's new last key.
    ASSERT_EQ(t.Delete(3, 3), DbOk);
    EXPECT_EQ(RootSeparator(path, 0), 2);
    EXPECT_EQ(t.Check().Error, "");
}

TEST_F(IndexTree, SplitInsideARunOfEqualKeys) {
    Tree t(path, WideSettings());
    // Records 0 to 2 stay in page 1 and 3 to 6 move to page 2, so the separator 5 equals keys on
    // both of its sides. A search for 5 must still go left to reach the first entry, record 0.
    for (int32_t r = 0; r <= 6; ++r) ASSERT_EQ(t.Insert(5, r), DbOk);
    RawIndex raw(path, kPage);
    ASSERT_EQ(raw.Header().RootPage, 3);
    EXPECT_EQ(NumberOf(raw.Page(2) + 8), 5) << "the right page begins with the separator's key";
    {
        CIndexFile f(t.ix.File, t.ix.Desc);
        ASSERT_EQ(f.Begin(), DbOk);
        PathNode *head = nullptr, *tail = nullptr;
        int32_t record = -1;
        ASSERT_EQ(f.Search(Key(5).data(), record, head, tail, nullptr), DbOk);
        EXPECT_EQ(record, 0);
        EXPECT_EQ(tail->Page, 1);
        f.RecyclePath(head);
        f.Commit();
    }
    ASSERT_EQ(t.Insert(5, 10), DbOk);
    // Record 4 is already there, so this insert succeeds without adding an entry; the expected
    // list holds the pair once.
    ASSERT_EQ(t.Insert(5, 4), DbOk);
    ASSERT_EQ(t.Insert(4, 99), DbOk);
    EXPECT_EQ(t.WalkPairs(), (Pairs{{4, 99}, {5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 10}}));
    EXPECT_EQ(t.Check().Error, "");
}

TEST_F(IndexTree, DeletingTheOnlyEntryOfTheRootLeaf) {
    Tree t(path, WideSettings());
    ASSERT_EQ(t.Insert(1, 1, "x"), DbOk);
    ASSERT_EQ(t.Delete(1, 1, "x"), DbOk);
    RawIndex raw(path, kPage);
    EXPECT_EQ(raw.Header().PageCount, 2);
    EXPECT_EQ(raw.Header().FreePageCount, 0);
    // The last entry leaves a zeroed page that remains the root. It does not go to the free list,
    // and nothing of the old key stays in it.
    EXPECT_EQ(raw.Bytes.substr(kPage, kPage), std::string(kPage, '\0'));
}

TEST_F(IndexTree, DeletingAPairThatIsNotThereChangesNothing) {
    Tree t(path, WideSettings());
    for (int32_t n = 1; n <= 20; ++n) ASSERT_EQ(t.Insert(n % 5, n), DbOk);
    const std::string before = testutil::ReadAll(path);
    // Key 2 has records 2, 7, 12 and 17, so 1 and 3 miss before and between existing entries. The
    // other pairs miss past the end of the index, before its start or before the first record of a
    // key. A delete needs key and record to match together.
    const std::pair<int32_t, int32_t> missing[] = {{7, 1}, {2, 1}, {2, 3}, {4, 100}, {0, 0}, {-1, 5}};
    for (const auto& [k, r] : missing) EXPECT_EQ(t.Delete(k, r), DbErrIndexEntryMissing) << k << "," << r;
    EXPECT_EQ(testutil::ReadAll(path), before);
}

TEST_F(IndexTree, NextAtTheLastEntryLeavesThePath) {
    Tree t(path, WideSettings());
    for (int32_t n = 1; n <= 12; ++n) ASSERT_EQ(t.Insert(n, n), DbOk);
    CIndexFile f(t.ix.File, t.ix.Desc);
    ASSERT_EQ(f.Begin(), DbOk);
    std::vector<uint8_t> page(kPage);
    PathNode *head = nullptr, *tail = nullptr;
    int32_t record = -1;
    ASSERT_EQ(f.Search(Key(12).data(), record, head, tail, page.data()), DbOk);
    ASSERT_EQ(record, 12);
    std::vector<std::pair<int32_t, int32_t>> before;
    // The path is copied as page and position pairs, because Next works on the same nodes and
    // could change them before it notices that nothing follows.
    for (PathNode* n = head; n; n = n->Down) before.push_back({n->Page, n->Position});
    EXPECT_EQ(f.Next(head, tail, page.data()), DbErrLastIndexEntry);
    std::vector<std::pair<int32_t, int32_t>> after;
    for (PathNode* n = head; n; n = n->Down) after.push_back({n->Page, n->Position});
    EXPECT_EQ(before, after);
    EXPECT_EQ(f.EntryNumber(page.data(), tail->Position), 12);
    f.RecyclePath(head);
    f.Commit();
}

TEST_F(IndexTree, ReplaceMovesTheRecord) {
    Tree t(path, WideSettings());
    for (int32_t n = 1; n <= 10; ++n) ASSERT_EQ(t.Insert(n, n), DbOk);
    EXPECT_EQ(t.Replace(3, 30, 3), DbOk);
    EXPECT_EQ(t.Replace(50, 4, 40), DbOk) << "a missing old entry still gives the new one";
    Pairs expected = Range(1, 10, 3);
    // Without key 3 the list begins 1, 2, 4, so the new pair goes in at place 3, behind {4, 4},
    // since record 40 is larger.
    expected.insert(expected.begin() + 3, {4, 40});
    expected.push_back({30, 3});
    EXPECT_EQ(t.WalkPairs(), expected);
    EXPECT_EQ(t.Check().Error, "");
}

TEST_F(IndexTree, ReplaceWithAnEqualKeyTakesNoLock) {
    Tree t(path, WideSettings(0, 1));
    ASSERT_EQ(t.Insert(1, 1, "ab"), DbOk);
    CCryptFile other(nullptr, 0);
    ASSERT_EQ(DbOpenFileRetry(other, path, CFile::modeReadWrite | CFile::shareDenyNone), DbOk);
    // The lock is held through a second file object, so an operation that asks for the range must
    // fail. The first two replaces succeed because their stored forms are equal, "ab" and "AB"
    // both folding to "AB", and they return before a lock is needed. The third changes the key and
    // runs into the lock.
    ASSERT_EQ(DbLockFileRange(other, -1, 1), DbOk);
    CIndexFile f(t.ix.File, t.ix.Desc);
    EXPECT_EQ(f.Replace(Key(1, "ab").data(), Key(1, "ab").data(), 1), DbOk);
    EXPECT_EQ(f.Replace(Key(1, "ab").data(), Key(1, "AB").data(), 1), DbOk) << "same stored form";
    EXPECT_EQ(f.Replace(Key(1, "ab").data(), Key(1, "ac").data(), 1), DbErrLockViolation);
    DbLockFileRange(other, -1, 0);
}

// ---------------------------------------------------------------------------
// Removal of emptied pages, on hand-made trees

TEST_F(IndexTree, RemovingChildren) {
    struct Case {
        const char* what;
        Shape shape;
        int32_t deleted;
        int32_t rootSeparator0;  // INT32_MIN: the root is a leaf afterwards
        int32_t height;
    };
    // An inner page left with one child and no key needs a sibling. If there is room, the two
    // merge: deleting 4 joins child 3 with 1 and 2, and the root separator moves from 2 to 3. A
    // full sibling has seven children and cannot take another, so the eight are shared out four
    // and four: after deleting 9, 1 to 4 stay left and 5 to 8 go right, which gives separator 4.
    // If a merge takes the root's last key, the tree loses a level.
    const Case cases[] = {
        {"a parent with two keys loses a middle child", I({L({1}), L({2}), L({3})}), 2, 1, 2},
        {"a parent with two keys loses its last child", I({I({L({1}), L({2}), L({3})}), I({L({4}), L({5})})}), 3,
         2, 3},
        {"a root with one key collapses", I({L({1}), L({2})}), 1, INT32_MIN, 1},
        {"merge into the left sibling", I({I({L({1}), L({2})}), I({L({3}), L({4})}), I({L({5}), L({6})})}), 4, 3,
         3},
        {"merge into the right sibling", I({I({L({1}), L({2})}), I({L({3}), L({4})}), I({L({5}), L({6})})}), 1,
         4, 3},
        {"borrow from the full left sibling (the freed child was the last)",
         I({Leaves(1, 7), I({L({8}), L({9})}), Leaves(10, 16)}), 9, 4, 3},
        {"borrow from the full left sibling (the freed child was the first)",
         I({Leaves(1, 7), I({L({8}), L({9})}), Leaves(10, 16)}), 8, 4, 3},
        {"borrow from the full right sibling", I({I({L({1}), L({2})}), Leaves(3, 9)}), 1, 5, 3},
        {"merging empties the root, whose child takes its place",
         I({I({L({1}), L({2})}), I({L({3}), L({4})})}), 4, 1, 2},
    };
    for (const Case& c : cases) {
        const IndexSettings s = WideSettings();
        WriteShape(path, s, c.shape);
        Tree t(path, s, false);
        const Pairs before = t.WalkPairs();
        ASSERT_EQ(t.Check().Error, "") << c.what;
        ASSERT_EQ(t.Delete(c.deleted, c.deleted), DbOk) << c.what;
        const indexfx::TreeReport report = t.Check();
        EXPECT_EQ(report.Error, "") << c.what;
        EXPECT_EQ(report.Height, c.height) << c.what;
        Pairs expected = before;
        // The expected result is the earlier walk without the one pair, so the cases need no
        // hand-written lists.
        expected.erase(std::find(expected.begin(), expected.end(), std::pair(c.deleted, c.deleted)));
        EXPECT_EQ(t.WalkPairs(), expected) << c.what;
        const IndexHeader h = t.Header();
        RawIndex raw(path, kPage);
        if (c.rootSeparator0 == INT32_MIN) {
            EXPECT_EQ(PageFlags(raw.Page(h.RootPage)), 0) << c.what;
        } else {
            EXPECT_EQ(RootSeparator(path, 0), c.rootSeparator0) << c.what;
        }
        // Every remaining key is still found by a search.
        for (const auto& [k, r] : expected) {
            CIndexFile f(t.ix.File, t.ix.Desc);
            ASSERT_EQ(f.Begin(), DbOk);
            PathNode *head = nullptr, *tail = nullptr;
            int32_t record = -1;
            // A walk begins at the smallest key and moves on with Next, so a wrong separator might
            // go unnoticed there. Looking up each key from the root depends on the separators
            // being right.
            EXPECT_EQ(f.Search(Key(k).data(), record, head, tail, nullptr), DbOk);
            EXPECT_EQ(record, r) << c.what << " key " << k;
            f.RecyclePath(head);
            f.Commit();
        }
    }
}

// ---------------------------------------------------------------------------
// Randomized comparison with a model

namespace {

struct ModelEntry {
    std::vector<uint8_t> Raw;
    std::vector<uint8_t> Stored;
    int32_t Record;
};

// Orders the model as the index is ordered: by stored key, then by record. Raw keys that normalise
// to the same bytes count as equal, so "aB" and "Ab" fall together. It keeps a pointer to the
// descriptor, which must outlive the model.
struct ModelLess {
    const IndexDesc* Desc;
    bool operator()(const ModelEntry& a, const ModelEntry& b) const {
        const int c = DbCompareKeys(a.Stored.data(), b.Stored.data(), *Desc);
        return c != 0 ? c < 0 : a.Record < b.Record;
    }
};

}  // namespace

TEST_F(IndexTree, RandomOperationsMatchAModel) {
    // Upper-case folding and pinyin codes, so that keys are stored normalised.
    const IndexSettings s = WideSettings(1, 1);
    Tree t(path, s);
    const IndexDesc& desc = t.ix.Desc;
    ASSERT_EQ(desc.MaxKeys, 6);
    std::multiset<ModelEntry, ModelLess> model(ModelLess{&desc});
    // The seed is fixed and the numbers are reduced with a plain remainder instead of a library
    // distribution, whose results may differ between implementations. A failing run can thus be
    // repeated.
    std::mt19937 rng(20240611);
    const std::vector<std::string> pieces = {"a", "B", "c", " ", "中", "长", "行", "啊", "zz", "Ab"};
    auto randomKey = [&] {
        std::string text;
        const int n = int(rng() % 4);
        for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
        return Key(int32_t(rng() % 40) - 20, text);
    };
    auto stored = [&](const std::vector<uint8_t>& raw) {
        std::vector<uint8_t> out;
        const uint8_t* p = DbNormaliseKey(raw.data(), out, desc);
        return std::vector<uint8_t>(p, p + desc.KeyLength);
    };
    auto find = [&](const std::vector<uint8_t>& raw, int32_t record) {
        return model.find(ModelEntry{raw, stored(raw), record});
    };
    auto addToModel = [&](const std::vector<uint8_t>& raw, int32_t record) {
        // The tree ignores a pair that it already holds, so the model must not gain a second copy,
        // although a multiset would accept one.
        if (find(raw, record) == model.end()) model.insert(ModelEntry{raw, stored(raw), record});
    };
    auto pick = [&]() -> const ModelEntry& {
        auto it = model.begin();
        // The model must not be empty, as the remainder by zero is undefined. The loop inserts
        // whenever the model is empty, which protects the calls below. Callers copy the entry
        // because erasing it would leave the reference dangling.
        std::advance(it, rng() % model.size());
        return *it;
    };

    int32_t maxHeight = 0;
    size_t maxSize = 0;
    const int kBatches = 60;
    for (int batch = 0; batch < kBatches; ++batch) {
        // Grow, then shrink back to nothing.
        const bool growing = batch < kBatches / 2;
        // Every other batch runs inside one outer accessor, as a rebuild does,
        // so that its cache fills, evicts and commits at the end.
        std::unique_ptr<CIndexFile> outer;
        if (batch % 2 == 1) {
            outer = std::make_unique<CIndexFile>(t.ix.File, t.ix.Desc);
            ASSERT_EQ(outer->Begin(), DbOk);
        }
        auto run = [&](auto&& op) {
            if (outer) return op(*outer);
            CIndexFile f(t.ix.File, t.ix.Desc);
            return op(f);
        };
        for (int i = 0; i < 120; ++i) {
            const unsigned roll = rng() % 100;
            // In the first half rolls 0 to 59 insert, 60 to 84 delete and 85 to 99 replace. In the
            // second half the limits are 20 and 45, so replacing takes more than half of the
            // steps.
            const unsigned insertShare = growing ? 60 : 20;
            if (roll < insertShare || model.empty()) {
                const std::vector<uint8_t> raw = randomKey();
                const int32_t record = int32_t(rng() % 300);
                ASSERT_EQ(run([&](CIndexFile& f) { return f.Insert(raw.data(), record, 1); }), DbOk);
                addToModel(raw, record);
            } else if (roll < insertShare + 25) {
                const bool present = rng() % 4 != 0;
                // About one delete in four uses a random pair. Its stored form stays empty because
                // the lookup works it out from the raw key.
                const ModelEntry e = present ? pick() : ModelEntry{randomKey(), {}, int32_t(rng() % 300)};
                // A random pair may exist by chance, so the model is asked first and decides which
                // code the tree must return.
                const bool there = find(e.Raw, e.Record) != model.end();
                const int32_t rc = run([&](CIndexFile& f) { return f.Delete(e.Raw.data(), e.Record, 1); });
                ASSERT_EQ(rc, there ? DbOk : DbErrIndexEntryMissing);
                if (there) model.erase(find(e.Raw, e.Record));
            } else {
                const ModelEntry e = pick();
                const std::vector<uint8_t> to = randomKey();
                ASSERT_EQ(run([&](CIndexFile& f) { return f.Replace(e.Raw.data(), to.data(), e.Record); }), DbOk);
                // With equal stored forms the entry stays as it is. Otherwise the old pair goes
                // and the new one comes; if the new pair was already there, the index ends up one
                // entry smaller.
                if (stored(e.Raw) != stored(to)) {
                    model.erase(find(e.Raw, e.Record));
                    addToModel(to, e.Record);
                }
            }
        }
        if (outer) {
            // The walk and the check below do not use this accessor, so its changes have to be in
            // the file before they start.
            ASSERT_EQ(outer->Commit(), DbOk);
        }
        outer.reset();
        if (!growing) {
            // Finally empty the index, in random order.
            if (batch == kBatches - 1) {
                while (!model.empty()) {
                    const ModelEntry e = pick();
                    CIndexFile f(t.ix.File, t.ix.Desc);
                    ASSERT_EQ(f.Delete(e.Raw.data(), e.Record, 1), DbOk);
                    model.erase(find(e.Raw, e.Record));
                    // The whole tree is checked at every fiftieth size only, as a full check after
                    // each delete would read all pages each time.
                    if (model.size() % 50 == 0) {
                        ASSERT_EQ(t.Check().Error, "") << model.size() << " left";
                    }
                }
            }
        }

        int32_t rc = DbOk;
        const auto walked = t.Walk(&rc);
        ASSERT_EQ(rc, DbOk) << "batch " << batch;
        ASSERT_EQ(walked.size(), model.size()) << "batch " << batch;
        auto it = model.begin();
        for (size_t i = 0; i < walked.size(); ++i, ++it) {
            ASSERT_EQ(walked[i].Key, it->Stored) << "batch " << batch << " entry " << i;
            ASSERT_EQ(walked[i].Record, it->Record) << "batch " << batch << " entry " << i;
        }
        const indexfx::TreeReport report = t.Check();
        ASSERT_EQ(report.Error, "") << "batch " << batch;
        ASSERT_EQ(report.Entries.size(), model.size());
        const IndexHeader h = t.Header();
        // Every page must be accounted for: the header, the pages reachable from the root and
        // those on the free list. A page lost in a merge or split would break the sum.
        EXPECT_EQ(h.PageCount, 1 + report.TreePages + h.FreePageCount) << "batch " << batch;
        EXPECT_EQ(RawIndex(path, kPage).Bytes.size(), size_t(h.PageCount) * kPage) << "batch " << batch;
        maxHeight = std::max(maxHeight, report.Height);
        maxSize = std::max(maxSize, model.size());
    }
    EXPECT_GE(maxHeight, 4) << "the tree grew deep enough to merge and borrow inner pages";
    EXPECT_GE(maxSize, 500u);
    const IndexHeader h = t.Header();
    RawIndex raw(path, kPage);
    // Emptying the index must bring it back to a single empty leaf as root, with no inner flag
    // left over.
    EXPECT_EQ(PageKeyCount(raw.Page(h.RootPage)), 0);
    EXPECT_EQ(PageFlags(raw.Page(h.RootPage)), 0);
}

// ---------------------------------------------------------------------------
// Damaged files

TEST_F(IndexTree, DamagedFilesAreReportedAndNeverLoop) {
    const IndexSettings s = WideSettings();
    // Root 1 (inner, keys 2 and 4) over leaves 2 {1, 2}, 3 {3, 4}, 4 {5, 6}.
    const Shape shape = I({L({1, 2}), L({3, 4}), L({5, 6})});
    const int32_t slot = 8 + kTextPart;
    // Gives the file offset of a child number. For page 1 and child 1 this is 512 + 4 + 84 = 600,
    // the link to leaf page 3.
    auto childAt = [&](int32_t page, int32_t i) { return int64_t(page) * kPage + 4 + int64_t(i) * slot; };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
        int32_t code;
    };
    // The file has pages 0 to 4, so a link to 5 is just past the end. A page head holds the flags
    // in its first two bytes and the key count in the next two, which is why the leaf's count is
    // patched at 3 * kPage + 2. Impossible values give DbErrNotIndex.
    const Case cases[] = {
        {"child 0", [&](const std::string& p) { indexfx::PatchValue<int32_t>(p, childAt(1, 1), 0); }, DbErrNotIndex},
        {"child beyond the page count",
         [&](const std::string& p) { indexfx::PatchValue<int32_t>(p, childAt(1, 1), 5); }, DbErrNotIndex},
        {"negative child", [&](const std::string& p) { indexfx::PatchValue<int32_t>(p, childAt(1, 1), -3); },
         DbErrNotIndex},
        {"leaf with more keys than a page holds",
         [&](const std::string& p) { indexfx::PatchValue<int16_t>(p, 3 * kPage + 2, 7); }, DbErrNotIndex},
        {"leaf with a negative key count",
         [&](const std::string& p) { indexfx::PatchValue<int16_t>(p, 3 * kPage + 2, -1); }, DbErrNotIndex},
        {"inner page without keys", [&](const std::string& p) { indexfx::PatchValue<int16_t>(p, kPage + 2, 0); },
         DbErrNotIndex},
        {"cycle back to the root", [&](const std::string& p) { indexfx::PatchValue<int32_t>(p, childAt(1, 1), 1); },
         DbErrNotIndex},
        {"child on the free list",
         [&](const std::string& p) { indexfx::PatchValue<uint16_t>(p, 3 * kPage, kPageFree); }, DbErrNotIndex},
        {"root page 0", [&](const std::string& p) { indexfx::PatchValue<int32_t>(p, 36, 0); }, DbErrNotIndex},
        {"root page beyond the page count",
         [&](const std::string& p) { indexfx::PatchValue<int32_t>(p, 36, 9); }, DbErrNotIndex},
        {"child within the page count but beyond the file",
         [&](const std::string& p) {
             // The page count is raised to 9 so that page 7 passes the range check. The failure
             // then comes from reading beyond the end of the file, and the code is a different
             // one.
             indexfx::PatchValue<int32_t>(p, 24, 9);
             indexfx::PatchValue<int32_t>(p, childAt(1, 1), 7);
         },
         DbErrIndexAccess},
        {"page size of the header differs",
         [&](const std::string& p) { indexfx::PatchValue<int32_t>(p, 40, 1024); }, DbErrNotIndex},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh file; otherwise the patches of the earlier cases would
        // still be in it and decide the result.
        WriteShape(path, s, shape);
        c.damage(path);
        Tree t(path, s, false);
        // Keys 3 and 4 lie behind child 1; every operation must reach it.
        EXPECT_EQ(t.Insert(3, 30), c.code) << c.what;
        EXPECT_EQ(t.Delete(4, 4), c.code) << c.what;
        int32_t rc = DbOk;
        // The walk begins in leaf 2 and gets to the damaged link through Next, while Insert and
        // Delete come down to it from the root. Both ways must report the same code.
        t.Walk(&rc);
        EXPECT_EQ(rc, c.code) << c.what;
    }
}

TEST_F(IndexTree, DamagedFreeListIsNotFollowed) {
    const IndexSettings s = WideSettings();
    struct Case {
        const char* what;
        int32_t firstFree;
    };
    const Case cases[] = {{"free list head beyond the file", 9}, {"free list head on a tree page", 1},
                          {"free list head 0 with pages counted", 0}};
    for (const Case& c : cases) {
        // The leaf is full, so a seventh key needs new pages. With one free page counted in the
        // header, the insert has to look at the head of the free list, and each of the three heads
        // must be refused before it is used.
        WriteShape(path, s, L({1, 2, 3, 4, 5, 6}));
        indexfx::PatchValue<int32_t>(path, 28, 1);
        indexfx::PatchValue<int32_t>(path, 32, c.firstFree);
        Tree t(path, s, false);
        EXPECT_EQ(t.Insert(7, 7), DbErrNotIndex) << c.what;
    }
}

TEST_F(IndexTree, SharedPagesEndTheWalk) {
    // Every child of the root is the same leaf: a walk over equal keys ends.
    const IndexSettings s = WideSettings();
    WriteShape(path, s, I({L({5, 5, 5}), L({5}), L({5})}));
    const int32_t slot = 8 + kTextPart;
    // Both patched links now lead to page 2 like the first one, so the run of equal keys passes
    // the same leaf three times. There is no link back to the root, so the run ends with the
    // root's last child.
    indexfx::PatchValue<int32_t>(path, kPage + 4 + slot, 2);
    indexfx::PatchValue<int32_t>(path, kPage + 4 + 2 * slot, 2);
    Tree t(path, s, false);
    EXPECT_EQ(t.Delete(5, 100), DbErrIndexEntryMissing);
    EXPECT_EQ(t.Insert(5, 100), DbOk);
}

TEST_F(IndexTree, PagesWithMoreKeysThanTheCountCanHoldAreRefused) {
    IndexSettings s;
    s.Fields = {{"C", -1}};
    // A one-byte key makes slots of 5 bytes, and 8 bytes go to the page head and the extra child
    // number. This gives 32768 keys, one more than a signed 16-bit count can hold. The file itself
    // can be created; it is the operations that refuse.
    s.PageSize = 8 + 32768 * 5;
    Tree t(path, s);
    ASSERT_EQ(t.ix.Desc.MaxKeys, 32768);
    CIndexFile f(t.ix.File, t.ix.Desc);
    const uint8_t key[1] = {'a'};
    EXPECT_EQ(f.Insert(key, 0, 1), DbErrNotIndex);
    EXPECT_EQ(f.Delete(key, 0, 1), DbErrNotIndex);

    // One slot less gives 32767, the largest count that fits, and the same insert must succeed.
    // The two halves together pin the limit exactly.
    s.PageSize = 8 + 32767 * 5;
    testutil::ScratchDir other;
    Tree ok(other.file("ok.KVX"), s);
    ASSERT_EQ(ok.ix.Desc.MaxKeys, 32767);
    CIndexFile g(ok.ix.File, ok.ix.Desc);
    EXPECT_EQ(g.Insert(key, 0, 1), DbOk);
}
