// The index accessor's lock, header copies, page cache, page allocation and
// freeing, and search-path nodes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_error.h"
#include "db/index_file.h"
#include "tests/index_fixture.h"
#include "tests/test_util.h"

using indexfx::IndexSettings;
using indexfx::OpenIndex;
using indexfx::RawIndex;

namespace {

// One int key gives 4-byte keys and 8-byte slots, so MakeIndexDesc allows (512 - 8) / 8 = 63 keys
// on a page.
IndexSettings IntSettings() {
    IndexSettings s;
    s.Fields = {{"N", FieldInt}};
    s.PageSize = 512;
    return s;
}

// An index file of `pages` pages whose pages 1 .. pages - 1 are leaves
// holding their own page number as the one key (pages in use).
void WritePages(const std::string& path, const IndexSettings& s, int32_t pages) {
    // MakeIndexHeader describes an empty index of two pages, so the page count has to be raised to
    // match the bytes built here. The root stays page 1 and nothing links to the later pages; the
    // result serves page-level tests and is not a sound tree.
    IndexHeader h = indexfx::MakeIndexHeader(s);
    h.PageCount = pages;
    std::string bytes(size_t(s.PageSize) * size_t(pages), '\0');
    std::memcpy(bytes.data(), &h, sizeof h);
    for (int32_t p = 1; p < pages; ++p) {
        uint8_t* page = reinterpret_cast<uint8_t*>(bytes.data()) + size_t(p) * size_t(s.PageSize);
        SetPageKeyCount(page, 1);
        // The slot starts at byte 4 with its number, and the key follows at byte 8. Both hold p,
        // so a test can tell from the bytes which page it was given.
        std::memcpy(page + 4, &p, 4);
        std::memcpy(page + 8, &p, 4);
    }
    testutil::WriteAll(path, bytes);
}

// The flags and key count are set after the fill because they overwrite its first four bytes; the
// page then reads as a leaf with one key, and the rest holds the value that tells it from a page
// of WritePages.
std::vector<uint8_t> Filled(int32_t size, uint8_t value) {
    std::vector<uint8_t> page(size_t(size), value);
    SetPageFlags(page.data(), 0);
    SetPageKeyCount(page.data(), 1);
    return page;
}

// Whether another open of the file can take the whole-file lock now.
bool OthersCanLock(const std::string& path) {
    // The probe needs its own open of the file, since the question is whether a second holder
    // would be refused. It gives the lock back before answering, so asking leaves the file as it
    // was. A failed open also answers false.
    CCryptFile other(nullptr, 0);
    if (DbOpenFileRetry(other, path, CFile::modeReadWrite | CFile::shareDenyNone) != DbOk) return false;
    if (DbLockFileRange(other, -1, 1) != DbOk) return false;
    DbLockFileRange(other, -1, 0);
    return true;
}

// dir is declared before path because members are initialised in order and path is built from it.
// The aliases IndexCache and IndexPages give this one fixture two suite names.
struct Fixture : ::testing::Test {
    testutil::ScratchDir dir;
    std::string path = dir.file("t.KVX");
    IndexSettings s = IntSettings();
};

}  // namespace

using IndexCache = Fixture;

TEST_F(IndexCache, SecondReadComesFromTheCacheWithItsChanges) {
    WritePages(path, s, 4);
    // The false keeps the pages just written; by default OpenIndex would replace them with an
    // empty index of two pages.
    OpenIndex ix(path, s, false);
    CIndexFile f(ix.File, ix.Desc);
    ASSERT_EQ(f.Begin(), DbOk);
    std::vector<uint8_t> page(512);
    ASSERT_EQ(f.ReadPage(2, page.data()), DbOk);
    EXPECT_EQ(f.EntryNumber(page.data(), 0), 2);
    // The file changes behind the cache; the cached copy is answered.
    indexfx::PatchValue<int32_t>(path, 2 * 512 + 4, 99);
    // The 99 went to byte 1028, the number of page 2's first slot, so a read that went to the file
    // would answer 99 here.
    ASSERT_EQ(f.ReadPage(2, page.data()), DbOk);
    EXPECT_EQ(f.EntryNumber(page.data(), 0), 2);
    const std::vector<uint8_t> changed = Filled(512, 7);
    ASSERT_EQ(f.WritePage(2, changed.data()), DbOk);
    ASSERT_EQ(f.ReadPage(2, page.data()), DbOk);
    EXPECT_EQ(page, changed);
    // Writing a page that is already cached replaces its copy and adds no second one.
    EXPECT_EQ(f.CachedCount, 1);
    ASSERT_EQ(f.Commit(), DbOk);
    EXPECT_EQ(RawIndex(path, 512).Bytes.substr(1024, 512), std::string(changed.begin(), changed.end()));
}

TEST_F(IndexCache, NineteenthPageEvictsTheThreeOldest) {
    WritePages(path, s, 24);
    OpenIndex ix(path, s, false);
    CIndexFile f(ix.File, ix.Desc);
    ASSERT_EQ(f.Begin(), DbOk);
    std::vector<uint8_t> page(512);
    for (int32_t p = 1; p <= 18; ++p) ASSERT_EQ(f.ReadPage(p, page.data()), DbOk);
    // One changed page lies among the three oldest and one outside them, so eviction and commit
    // can be told apart.
    const std::vector<uint8_t> two = Filled(512, 0x22), five = Filled(512, 0x55);
    ASSERT_EQ(f.WritePage(2, two.data()), DbOk);
    ASSERT_EQ(f.WritePage(5, five.data()), DbOk);
    // Reading page 1 again does not make it newer.
    ASSERT_EQ(f.ReadPage(1, page.data()), DbOk);
    ASSERT_EQ(f.CachedCount, 18);

    // Eighteen pages are held, so this read drops pages 1, 2 and 3 and adds 19: 18 - 3 + 1 = 16.
    // Age counts from when a page entered the cache, which is why page 1 goes in spite of its
    // second read.
    ASSERT_EQ(f.ReadPage(19, page.data()), DbOk);
    EXPECT_EQ(f.CachedCount, 16);
    EXPECT_EQ(f.CachedPages[0], 4);
    EXPECT_EQ(f.CachedPages[15], 19);
    // The changed page among the three oldest reached the file, the other
    // changed page waits for the commit.
    RawIndex before(path, 512);
    EXPECT_EQ(before.Bytes.substr(2 * 512, 512), std::string(two.begin(), two.end()));
    EXPECT_NE(before.Bytes.substr(5 * 512, 512), std::string(five.begin(), five.end()));
    ASSERT_EQ(f.Commit(), DbOk);
    EXPECT_EQ(RawIndex(path, 512).Bytes.substr(5 * 512, 512), std::string(five.begin(), five.end()));
}

TEST_F(IndexCache, NestedBeginLocksAndReadsOnce) {
    WritePages(path, s, 3);
    OpenIndex ix(path, s, false);
    CIndexFile f(ix.File, ix.Desc);
    ASSERT_TRUE(OthersCanLock(path));
    ASSERT_EQ(f.Begin(), DbOk);
    EXPECT_FALSE(OthersCanLock(path));
    indexfx::PatchValue<int32_t>(path, 36, 2);  // RootPage on disk
    ASSERT_EQ(f.Begin(), DbOk);
    EXPECT_EQ(f.LockDepth, 2);
    EXPECT_EQ(f.Header.RootPage, 1) << "the header is read once";

    f.Header.Reserved = 0x1234;
    const std::vector<uint8_t> changed = Filled(512, 9);
    ASSERT_EQ(f.WritePage(1, changed.data()), DbOk);
    ASSERT_EQ(f.Commit(), DbOk);
    RawIndex inner(path, 512);
    // Only the outermost commit writes, the header among the pages: an inner
    // one that wrote the header could leave it naming pages not yet written.
    EXPECT_EQ(inner.Header().Reserved, 0) << "an inner commit writes nothing";
    EXPECT_NE(inner.Bytes.substr(512, 512), std::string(changed.begin(), changed.end()));
    EXPECT_FALSE(OthersCanLock(path));

    ASSERT_EQ(f.Commit(), DbOk);
    EXPECT_EQ(f.LockDepth, 0);
    EXPECT_TRUE(OthersCanLock(path));
    RawIndex outer(path, 512);
    EXPECT_EQ(outer.Header().Reserved, 0x1234);
    EXPECT_EQ(outer.Bytes.substr(512, 512), std::string(changed.begin(), changed.end()));
}

TEST_F(IndexCache, BeginWithAnImageReadsNothing) {
    testutil::WriteAll(path, "");
    OpenIndex ix(path, s, false);
    const IndexHeader image = indexfx::MakeIndexHeader(s);
    CIndexFile f(ix.File, ix.Desc);
    // The file is empty, so a Begin that read the header would fail; the image stands in for it
    // and is also what Commit compares against.
    ASSERT_EQ(f.Begin(&image), DbOk);
    EXPECT_EQ(std::memcmp(&f.Header, &image, sizeof image), 0);
    ASSERT_EQ(f.Commit(), DbOk);
    EXPECT_EQ(RawIndex(path, 512).Bytes.size(), 0u) << "an unchanged header is not written";
}

TEST_F(IndexCache, ShortHeaderKeepsTheLockUntilDestruction) {
    testutil::WriteAll(path, std::string(100, '\0'));
    OpenIndex ix(path, s, false);
    {
        // The inner block ends the accessor's life without a Commit, so the lock can only have
        // been released by its destructor.
        CIndexFile f(ix.File, ix.Desc);
        EXPECT_EQ(f.Begin(), DbErrIndexAccess);
        EXPECT_EQ(f.LockDepth, 1);
        EXPECT_FALSE(OthersCanLock(path));
    }
    EXPECT_TRUE(OthersCanLock(path));
}

TEST_F(IndexCache, ShortPageReadFails) {
    WritePages(path, s, 3);
    OpenIndex ix(path, s, false);
    CIndexFile f(ix.File, ix.Desc);
    ASSERT_EQ(f.Begin(), DbOk);
    std::vector<uint8_t> page(512);
    // Three pages are numbered 0 to 2, so page 3 would start at byte 1536, the end of the file. A
    // failed read must leave no cache entry, or a later read would answer bytes that were not
    // loaded.
    EXPECT_EQ(f.ReadPage(3, page.data()), DbErrIndexAccess);
    EXPECT_EQ(f.ReadPage(-1, page.data()), DbErrIndexAccess);
    EXPECT_EQ(f.CachedCount, 0);
    f.Commit();
}

using IndexPages = Fixture;

TEST_F(IndexPages, FreedPagesGoToTheHeadOfTheList) {
    WritePages(path, s, 6);
    OpenIndex ix(path, s, false);
    {
        CIndexFile f(ix.File, ix.Desc);
        ASSERT_EQ(f.Begin(), DbOk);
        // Neither page is the last one, which is 5, so both go on the free list and the file keeps
        // its length. Page 2, freed last, becomes the head and links to 3.
        ASSERT_EQ(f.FreePage(3, nullptr), DbOk);
        ASSERT_EQ(f.FreePage(2, nullptr), DbOk);
        ASSERT_EQ(f.Commit(), DbOk);
    }
    RawIndex raw(path, 512);
    const IndexHeader h = raw.Header();
    EXPECT_EQ(h.PageCount, 6);
    EXPECT_EQ(h.FreePageCount, 2);
    EXPECT_EQ(h.FirstFreePage, 2);
    EXPECT_EQ(PageFlags(raw.Page(2)), kPageFree);
    EXPECT_EQ(FreePagePrev(raw.Page(2)), 0);
    EXPECT_EQ(FreePageNext(raw.Page(2)), 3);
    EXPECT_EQ(FreePagePrev(raw.Page(3)), 2);
    EXPECT_EQ(FreePageNext(raw.Page(3)), 0);
    // Flags, key count and the two links take the first 12 bytes; the other 500 are cleared, as
    // CheckTree also demands of a free page.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.Page(2)) + 12, 500), std::string(500, '\0'));

    // Allocation takes the head; the new head keeps its previous link.
    CIndexFile f(ix.File, ix.Desc);
    ASSERT_EQ(f.Begin(), DbOk);
    int32_t page = 0;
    std::vector<uint8_t> scratch(512);
    ASSERT_EQ(f.AllocatePage(page, scratch.data()), DbOk);
    EXPECT_EQ(page, 2);
    EXPECT_EQ(f.Header.FirstFreePage, 3);
    EXPECT_EQ(f.Header.FreePageCount, 1);
    ASSERT_EQ(f.AllocatePage(page, scratch.data()), DbOk);
    EXPECT_EQ(page, 3);
    EXPECT_EQ(f.Header.FreePageCount, 0);
    // With the list empty a new page follows the last one, unwritten.
    ASSERT_EQ(f.AllocatePage(page, scratch.data()), DbOk);
    // The new page takes the old PageCount, 6, as its number. Only the header copy grows; the file
    // keeps six pages until the new one is written.
    EXPECT_EQ(page, 6);
    EXPECT_EQ(f.Header.PageCount, 7);
    EXPECT_EQ(RawIndex(path, 512).Bytes.size(), 6u * 512);
    f.Commit();
}

TEST_F(IndexPages, FreeingTheLastPageCutsTheFile) {
    // The last three members are the header values expected after page 5 has been freed as well.
    struct Case {
        const char* what;
        std::vector<int32_t> freedBefore;  // in this order, before the last page
        int32_t pageCount;
        int32_t freeCount;
        int32_t firstFree;
    };
    // Pages 1 to 5 start in use. Freeing 5 cuts it off, and the cut goes on down through free
    // pages, taking each off the list. With {2, 4} freed before, 5 and 4 go and page 3, in use,
    // stops it: PageCount is 4 and page 2 alone stays on the list.
    const Case cases[] = {
        {"all pages below free", {3, 2, 4}, 2, 0, 0},
        {"the page below in use", {2, 3}, 5, 2, 3},
        {"a free page in the middle of the list", {4, 2, 3}, 2, 0, 0},
        {"the walk stops at the first page in use", {2, 4}, 4, 1, 2},
        {"nothing free", {}, 5, 0, 0},
    };
    for (const Case& c : cases) {
        WritePages(path, s, 6);
        OpenIndex ix(path, s, false);
        {
            CIndexFile f(ix.File, ix.Desc);
            ASSERT_EQ(f.Begin(), DbOk);
            for (int32_t p : c.freedBefore) ASSERT_EQ(f.FreePage(p, nullptr), DbOk) << c.what;
            // A changed copy of the last page must not reach the file.
            const std::vector<uint8_t> changed = Filled(512, 0x77);
            // If FreePage left this copy in the cache, the commit would write it at byte 2560 and
            // lengthen the file again; the size check below would show it.
            ASSERT_EQ(f.WritePage(5, changed.data()), DbOk);
            ASSERT_EQ(f.FreePage(5, nullptr), DbOk) << c.what;
            ASSERT_EQ(f.Commit(), DbOk);
        }
        RawIndex raw(path, 512);
        const IndexHeader h = raw.Header();
        EXPECT_EQ(h.PageCount, c.pageCount) << c.what;
        EXPECT_EQ(h.FreePageCount, c.freeCount) << c.what;
        EXPECT_EQ(h.FirstFreePage, c.firstFree) << c.what;
        EXPECT_EQ(raw.Bytes.size(), size_t(c.pageCount) * 512) << c.what;
        // The remaining list is intact.
        int32_t members = 0;
        // The bound on members ends the walk if the links form a loop. The head's previous link is
        // not compared, because a page that becomes the head may keep an old one.
        for (int32_t p = h.FirstFreePage, prev = 0; p != 0 && members <= h.PageCount; ++members) {
            ASSERT_LT(p, h.PageCount) << c.what;
            EXPECT_EQ(PageFlags(raw.Page(p)), kPageFree) << c.what;
            if (members > 0) {
                EXPECT_EQ(FreePagePrev(raw.Page(p)), prev) << c.what;
            }
            prev = p;
            p = FreePageNext(raw.Page(p));
        }
        EXPECT_EQ(members, c.freeCount) << c.what;
    }
}

TEST_F(IndexPages, PathNodesAreRecycled) {
    WritePages(path, s, 2);
    OpenIndex ix(path, s, false);
    CIndexFile f(ix.File, ix.Desc);
    PathNode* a = f.NewPathNode();
    PathNode* b = f.NewPathNode();
    a->Down = b;
    b->Up = a;
    a->Page = 5;
    b->Position = 7;
    // Recycling the head of a path takes the nodes below it too, so b goes back along with a.
    f.RecyclePath(a);
    PathNode* c = f.NewPathNode();
    EXPECT_EQ(c, a);
    EXPECT_EQ(c->Page, 0);
    EXPECT_EQ(c->Down, nullptr);
    EXPECT_EQ(f.Recycled, b);
    // Node a is in use again as c, so an upward link left in b would join it to a path it is not
    // part of.
    EXPECT_EQ(b->Up, nullptr);
    f.RecyclePath(c);
}

TEST_F(IndexPages, DescendToLastOfAnEmptyRoot) {
    indexfx::WriteEmptyIndex(path, s);
    OpenIndex ix(path, s, false);
    CIndexFile f(ix.File, ix.Desc);
    ASSERT_EQ(f.Begin(), DbOk);
    PathNode *head = nullptr, *tail = nullptr;
    // A start page of 0 means the root. The position is that of the last key, count - 1, which is
    // -1 on an empty leaf.
    ASSERT_EQ(f.DescendToLast(head, tail, 0, nullptr), DbOk);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head, tail);
    EXPECT_EQ(head->Page, 1);
    EXPECT_EQ(head->Position, -1);
    f.RecyclePath(head);
    // The file has only pages 0 and 1, so page 3 cannot be read. The old nodes were recycled
    // above, and the failed calls must answer a null head so that the caller does not keep a
    // pointer to them.
    EXPECT_EQ(f.DescendToLast(head, tail, 3, nullptr), DbErrIndexAccess);
    EXPECT_EQ(f.DescendToLast(head, tail, -1, nullptr), DbErrIndexAccess);
    EXPECT_EQ(head, nullptr);
    f.Commit();
}

TEST_F(IndexPages, FileFailuresBecomeTheirCodes) {
    // A read-only open: nothing can be written, and the failure's cause is
    // answered (access denied); the lock is given back all the same.
    WritePages(path, s, 2);
    CCryptFile file(nullptr, 0);
    ASSERT_EQ(DbOpenFileRetry(file, path, CFile::modeRead | CFile::shareDenyNone), DbOk);
    IndexDesc desc = indexfx::MakeIndexDesc(s);
    const std::string before = testutil::ReadAll(path);
    {
        CIndexFile f(file, desc);
        const int32_t key = 3;
        EXPECT_EQ(f.Insert(reinterpret_cast<const uint8_t*>(&key), 0, 1), DbErrAccessDenied);
        EXPECT_EQ(f.LockDepth, 0);
    }
    {
        CIndexFile f(file, desc);
        ASSERT_EQ(f.Begin(), DbOk);
        EXPECT_EQ(f.FreePage(1, nullptr), DbOk) << "the file is cut at the commit";
        int32_t page = 0;
        ASSERT_EQ(f.AllocatePage(page, nullptr), DbOk);
        std::vector<uint8_t> image(512, 0);
        ASSERT_EQ(f.WritePage(page, image.data()), DbOk);
        EXPECT_EQ(f.Commit(), DbErrAccessDenied);
    }
    EXPECT_EQ(testutil::ReadAll(path), before);
}
