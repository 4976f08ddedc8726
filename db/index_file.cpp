/*
 * Keeps the pages of one index file in memory while its tree is read and changed, and brings the
 * changes back to disk. Begin locks the file and loads the header; page reads and writes then go
 * through the cache, and page allocation edits the header in memory. Without a journal, Commit
 * writes everything and unlocks. With one, the changes stay in memory until AddChangesTo has
 * recorded the old bytes, after which WriteChanges, CutIfPending and Release finish the work.
 * SavedHeader holds the header as last read or written, so comparing it with Header shows whether
 * the header must be written.
 */
#include "db/index_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "db/db_error.h"
#include "db/db_file.h"
#include "db/index_journal.h"
#include "db/index_keys.h"

namespace {

// Slots given up at once when the cache of an accessor without a journal is full.
constexpr int kEvictBatch = 3;
// Length of the recycled node list from which returned paths are deleted instead of kept.
constexpr int kRecycleLimit = 500;

// Runs a file call; a file exception becomes its code, anything else -52.
template <typename F>
int32_t Guarded(F&& call) {
    return DbGuarded(DbErrIndexAccess, call);
}

}  // namespace

// File and Desc are held by reference and must outlive the accessor. Both header copies start
// equal, so an accessor that never loaded a header reports no header change.
CIndexFile::CIndexFile(CCryptFile& file, IndexDesc& desc) : File(file), Desc(desc) {
    std::memcpy(Header.Magic, "KVTX", 4);
    Header.Version = kDbVersion;
    SavedHeader = Header;
}

CIndexFile::~CIndexFile() {
    // Destruction gives the lock back but writes nothing: changes that were not committed are lost
    // with the cache.
    if (LockDepth > 0) DbLockFileRange(File, -1, 0);
    while (Recycled) {
        PathNode* next = Recycled->Down;
        delete Recycled;
        Recycled = next;
    }
}

// ---------------------------------------------------------------------------
// Lock and header

int32_t CIndexFile::Begin(const IndexHeader* image) {
    // Only the outermost Begin locks the file; nested calls just raise the depth, and each needs
    // its own Commit. A lock that fails leaves the depth unraised.
    if (LockDepth <= 0) {
        const int32_t rc = DbLockFileRange(File, -1, 1);
        if (rc != DbOk) return rc;
        LockDepth = 0;
    }
    ++LockDepth;
    if (HeaderLoaded) return DbOk;
    // A header image from the caller saves the read. It also becomes SavedHeader, so it has to
    // match the disk: later changes are detected against it.
    if (image) {
        Header = *image;
        SavedHeader = *image;
        HeaderLoaded = 1;
        return DbOk;
    }
    const int32_t rc = Guarded([&] {
        File.Seek(0, CFile::begin);
        IndexHeader read;
        if (File.Read(&read, sizeof read) < sizeof read) return int32_t(DbErrIndexAccess);
        Header = read;
        return int32_t(DbOk);
    });
    if (rc != DbOk) return rc;
    SavedHeader = Header;
    HeaderLoaded = 1;
    return DbOk;
}

int32_t CIndexFile::Commit() {
    // An inner commit only steps the depth down. After two Begins the first Commit takes it from 2
    // to 1 and writes nothing; the second one does the work.
    if (LockDepth >= 2) {
        --LockDepth;
        return DbOk;
    }
    // With a journal the outermost commit leaves both the changes and the lock in place, since the
    // old bytes must be recorded before the file is touched. Release gives the lock back later.
    if (Journaled) return DbOk;
    if (LockDepth < 1) return WriteHeaderIfChanged();

    // The outermost commit writes in an order that a kill between any two
    // writes leaves a file that opens and that later operations can work
    // on: first the pages beyond the page count on disk (nothing refers to
    // them yet, and the file then holds every page the new header counts),
    // then the header, then the pages taken from the free list, then the
    // other inner pages before the leaves that they lead to, and free pages
    // last; a cut of the file comes after all of them.
    const int32_t size = Desc.PageSize;
    // Taken before the passes start, because WriteHeaderIfChanged sets SavedHeader to the new
    // header halfway through. With 10 pages on disk and 12 now, pages 10 and 11 belong to the
    // first pass, ahead of the header that counts them.
    const int32_t countOnDisk = SavedHeader.PageCount;
    auto isTaken = [&](int32_t page) {
        return std::find(TakenPages.begin(), TakenPages.end(), page) != TakenPages.end();
    };
    enum { kNew, kTaken, kInner, kLeaf, kFree, kPasses };
    // The tests run in order of precedence: a page beyond the old count is new whatever its flags
    // say, and a page taken from the free list stays in the taken pass even if it was freed again
    // since.
    auto passOf = [&](int32_t i) {
        const int32_t page = CachedPages[i];
        if (page >= countOnDisk) return kNew;
        if (isTaken(page)) return kTaken;
        const uint16_t flags = PageFlags(CachedData.data() + size_t(i) * size_t(size));
        if (flags & kPageFree) return kFree;
        return (flags & kPageInner) ? kInner : kLeaf;
    };
    int32_t result = DbOk;
    for (int pass = kNew; pass < kPasses && result == DbOk; ++pass) {
        // The header goes out here even when no page was taken, as this pass runs whenever the
        // first one succeeded.
        if (pass == kTaken) result = WriteHeaderIfChanged();
        for (int32_t i = 0; i < CachedCount && result == DbOk; ++i) {
            if (!CachedChanged[i] || passOf(i) != pass) continue;
            result = Guarded([&] {
                File.Seek(int64_t(CachedPages[i]) * size, CFile::begin);
                File.Write(CachedData.data() + size_t(i) * size_t(size), uint32_t(size));
                return int32_t(DbOk);
            });
            // The mark is cleared per page, so after a failure the pages not yet written are still
            // marked as changed.
            if (result == DbOk) CachedChanged[i] = 0;
        }
    }
    if (result == DbOk && CutPending) {
        result = Guarded([&] {
            File.SetLength(uint64_t(Header.PageCount) * uint64_t(size));
            return int32_t(DbOk);
        });
        if (result == DbOk) CutPending = 0;
    }
    TakenPages.clear();
    // The lock is released whether or not the writes succeeded; the result still reports the write
    // error.
    DbLockFileRange(File, -1, 0);
    LockDepth = 0;
    return result;
}

int32_t CIndexFile::WriteHeaderIfChanged() {
    // The header structure is packed, so the byte comparison meets no padding with random content.
    if (!HeaderLoaded || std::memcmp(&Header, &SavedHeader, sizeof Header) == 0) return DbOk;
    const int32_t rc = Guarded([&] {
        File.Seek(0, CFile::begin);
        File.Write(&Header, sizeof Header);
        return int32_t(DbOk);
    });
    // SavedHeader follows only a successful write; after a failure the header still counts as
    // changed and is tried again.
    if (rc == DbOk) SavedHeader = Header;
    return rc;
}

// ---------------------------------------------------------------------------
// Page cache

int32_t CIndexFile::FindCached(int32_t page) const {
    // The map is either empty or complete. Empty means that the cache is small enough for the scan
    // below, so a page missing from a filled map is not cached.
    if (!m_slotOfPage.empty()) {
        const auto it = m_slotOfPage.find(page);
        return it == m_slotOfPage.end() ? -1 : it->second;
    }
    for (int32_t i = 0; i < CachedCount; ++i) {
        if (CachedPages[size_t(i)] == page) return i;
    }
    return -1;
}

// Slot numbers change when slots are removed, so code that compacts or empties the cache calls
// this to build the map anew.
void CIndexFile::IndexCache() {
    m_slotOfPage.clear();
    if (CachedCount <= kLinearLookup) return;
    for (int32_t i = 0; i < CachedCount; ++i) m_slotOfPage[CachedPages[size_t(i)]] = i;
}

// Appends without looking for the page first, so the caller must have made sure that it is not
// cached: two slots for one page could hold different images. The image must not lie inside
// CachedData, which may move when it grows.
void CIndexFile::AddToCache(int32_t page, const uint8_t* image, uint8_t changed) {
    const size_t size = size_t(Desc.PageSize);
    if (size_t(CachedCount) >= CachedPages.size()) {
        CachedPages.resize(std::max(size_t(kCachePages), CachedPages.size() * 2));
        CachedChanged.resize(CachedPages.size());
    }
    // A journaled accessor's cache grows as it fills; the other one takes its
    // 18 pages at once.
    const size_t need = size_t(CachedCount + 1) * size;
    if (CachedData.size() < need) {
        const size_t first = Journaled ? 4 * size : size_t(kCachePages) * size;
        // Growth doubles the buffer. With a journal and 512-byte pages it starts at 2048 bytes,
        // and the fifth page, needing 2560, raises it to 4096.
        CachedData.resize(std::max(need, std::max(first, CachedData.size() * 2)));
    }
    CachedPages[size_t(CachedCount)] = page;
    CachedChanged[size_t(CachedCount)] = changed;
    std::memcpy(CachedData.data() + size_t(CachedCount) * size, image, size);
    if (!m_slotOfPage.empty()) m_slotOfPage[page] = CachedCount;
    ++CachedCount;
    if (m_slotOfPage.empty() && CachedCount > kLinearLookup) IndexCache();
}

// Copies the page to dest, from the cache if it is there, else from the file, and then caches it.
// Callers work on their own copy, so a change counts only once WritePage hands it back.
int32_t CIndexFile::ReadPage(int32_t page, uint8_t* dest) {
    const int32_t size = Desc.PageSize;
    if (size <= 0) return DbErrNotIndex;
    const int32_t slot = FindCached(page);
    if (slot >= 0) {
        std::memcpy(dest, CachedData.data() + size_t(slot) * size_t(size), size_t(size));
        return DbOk;
    }
    // The whole page must end within the 31-bit range, so a wild page number from a damaged file
    // fails here before any seek.
    if (page < 0 || int64_t(page) * size > int64_t(INT32_MAX) - size) return DbErrIndexAccess;
    int32_t rc = Guarded([&] {
        File.Seek(int64_t(page) * size, CFile::begin);
        if (File.Read(dest, uint32_t(size)) < uint32_t(size)) return int32_t(DbErrIndexAccess);
        return int32_t(DbOk);
    });
    if (rc != DbOk) return rc;
    rc = MakeRoom();
    if (rc != DbOk) return rc;
    // The image just read is what the disk holds. It is kept apart from the cache, whose copy
    // later writes replace, so that AddChangesTo can record the old bytes without reading again.
    if (Journaled) {
        if (OriginalData.empty()) OriginalData.reserve(4 * size_t(size));
        OriginalPages.push_back(page);
        OriginalData.insert(OriginalData.end(), dest, dest + size);
    }
    AddToCache(page, dest, 0);
    return DbOk;
}

// Changes only the cache; the disk sees the page at a commit, at WriteChanges or when MakeRoom
// evicts it. A page that was never read is accepted too, which is how newly allocated pages enter
// the cache.
int32_t CIndexFile::WritePage(int32_t page, const uint8_t* image) {
    const int32_t size = Desc.PageSize;
    if (size <= 0) return DbErrNotIndex;
    const int32_t slot = FindCached(page);
    if (slot >= 0) {
        CachedChanged[size_t(slot)] = 1;
        std::memcpy(CachedData.data() + size_t(slot) * size_t(size), image, size_t(size));
        return DbOk;
    }
    const int32_t rc = MakeRoom();
    if (rc != DbOk) return rc;
    AddToCache(page, image, 1);
    return DbOk;
}

// Evicts the slots that entered the cache first, writing the changed ones. With 18 slots filled,
// 15 remain and move to the front. A journaled cache is never evicted, because a write here would
// reach the file before its old bytes are recorded.
int32_t CIndexFile::MakeRoom() {
    if (Journaled || CachedCount < kCachePages) return DbOk;
    const int32_t size = Desc.PageSize;
    for (int i = 0; i < kEvictBatch; ++i) {
        if (!CachedChanged[i]) continue;
        const int32_t rc = Guarded([&] {
            File.Seek(int64_t(CachedPages[i]) * size, CFile::begin);
            File.Write(CachedData.data() + size_t(i) * size_t(size), uint32_t(size));
            return int32_t(DbOk);
        });
        if (rc != DbOk) return rc;
    }
    const int32_t keep = CachedCount - kEvictBatch;
    std::memmove(CachedPages.data(), CachedPages.data() + kEvictBatch, sizeof(int32_t) * size_t(keep));
    std::memmove(CachedChanged.data(), CachedChanged.data() + kEvictBatch, size_t(keep));
    std::memmove(CachedData.data(), CachedData.data() + size_t(kEvictBatch) * size_t(size),
                 size_t(keep) * size_t(size));
    CachedCount = keep;
    return DbOk;
}

// ---------------------------------------------------------------------------
// Page allocation

int32_t CIndexFile::AllocatePage(int32_t& page, uint8_t* scratch) {
    // Free pages are used before the file grows. The page number is handed out without writing an
    // image: the caller has to fill the page and pass it to WritePage. A scratch buffer, if given,
    // is overwritten.
    if (Header.FreePageCount > 0) {
        const int32_t first = Header.FirstFreePage;
        if (!IsPageNumber(first)) return DbErrNotIndex;
        std::vector<uint8_t> own;
        if (!scratch) {
            own.resize(size_t(Desc.PageSize));
            scratch = own.data();
        }
        const int32_t rc = ReadPage(first, scratch);
        if (rc != DbOk) return rc;
        const int32_t next = FreePageNext(scratch);
        // A next link of 0 ends the free list. A page on the list without the free flag, or with a
        // link outside the file, means a damaged file, and nothing has been changed yet.
        if (!(PageFlags(scratch) & kPageFree) || next < 0 || next >= Header.PageCount) return DbErrNotIndex;
        page = first;
        // The new head keeps its old back link. That does no harm: FreePage ignores the back link
        // of the head and overwrites it when another page is put in front.
        Header.FirstFreePage = next;
        --Header.FreePageCount;
        TakenPages.push_back(page);
        return DbOk;
    }
    // Keeps the file length within the 31-bit range: with 512-byte pages at most 4194303 pages
    // fit.
    if (int64_t(Header.PageCount) + 1 > int64_t(INT32_MAX) / Desc.PageSize) return DbErrIndexAccess;
    page = Header.PageCount;
    ++Header.PageCount;
    return DbOk;
}

// A page in the middle of the file goes to the front of the free list; the last page shortens the
// file instead, together with the free pages directly below it. The caller must have removed all
// references to the page from the tree.
int32_t CIndexFile::FreePage(int32_t page, uint8_t* scratch) {
    if (!IsPageNumber(page)) return DbErrNotIndex;
    const int32_t size = Desc.PageSize;
    std::vector<uint8_t> own;
    if (!scratch) {
        own.resize(size_t(size));
        scratch = own.data();
    }
    int32_t rc = DbOk;

    if (page != Header.PageCount - 1) {
        if (Header.FreePageCount > 0) {
            const int32_t head = Header.FirstFreePage;
            // A page that already heads the list is being freed twice; linking it to itself would
            // make the list endless.
            if (!IsPageNumber(head) || head == page) return DbErrNotIndex;
            rc = ReadPage(head, scratch);
            if (rc != DbOk) return rc;
            SetFreePagePrev(scratch, page);
            rc = WritePage(head, scratch);
            if (rc != DbOk) return rc;
        }
        std::memset(scratch, 0, size_t(size));
        SetPageFlags(scratch, kPageFree);
        SetPageKeyCount(scratch, 0);
        SetFreePagePrev(scratch, 0);
        SetFreePageNext(scratch, Header.FirstFreePage);
        // The header takes over the new head only after the page image is in the cache, so a
        // failed write leaves the list as it was.
        rc = WritePage(page, scratch);
        if (rc == DbOk) {
            Header.FirstFreePage = page;
            ++Header.FreePageCount;
        }
        return rc;
    }

    // The last page: cut the file back to the last page in use below it.
    std::vector<uint8_t> neighbour(static_cast<size_t>(size));
    // Pages 0 and 1 are never cut, so the count stays at 2 when everything above them is free.
    // Example: with 8 pages of which 5 and 6 are free, freeing page 7 unlinks 6 and 5, stops at
    // page 4 and sets the count to 5.
    int32_t newCount = 2;
    for (int32_t k = page - 1; k > 1; --k) {
        rc = ReadPage(k, scratch);
        if (rc != DbOk) return rc;
        if (!(PageFlags(scratch) & kPageFree)) {
            newCount = k + 1;
            break;
        }
        const int32_t prev = FreePagePrev(scratch);
        const int32_t next = FreePageNext(scratch);
        // A free page that is cut must leave the list first, or a later AllocatePage would follow
        // a link past the end. The head is unlinked through the header, any other page through its
        // two neighbours.
        if (k == Header.FirstFreePage) {
            Header.FirstFreePage = next;
            if (next != 0) {
                if (!IsPageNumber(next)) return DbErrNotIndex;
                rc = ReadPage(next, neighbour.data());
                if (rc != DbOk) return rc;
                SetFreePagePrev(neighbour.data(), 0);
                rc = WritePage(next, neighbour.data());
                if (rc != DbOk) return rc;
            }
        } else {
            if (prev != 0) {
                if (!IsPageNumber(prev)) return DbErrNotIndex;
                rc = ReadPage(prev, neighbour.data());
                if (rc != DbOk) return rc;
                SetFreePageNext(neighbour.data(), next);
                rc = WritePage(prev, neighbour.data());
                if (rc != DbOk) return rc;
            }
            if (next != 0) {
                if (!IsPageNumber(next)) return DbErrNotIndex;
                rc = ReadPage(next, neighbour.data());
                if (rc != DbOk) return rc;
                SetFreePagePrev(neighbour.data(), prev);
                rc = WritePage(next, neighbour.data());
                if (rc != DbOk) return rc;
            }
        }
        if (Header.FreePageCount > 0) --Header.FreePageCount;
    }
    Header.PageCount = newCount;

    // Cached images of pages that were cut are dropped, changed or not. The others close up in
    // their old order, which moves slots and makes the map stale until IndexCache rebuilds it.
    int32_t kept = 0;
    for (int32_t i = 0; i < CachedCount; ++i) {
        if (CachedPages[size_t(i)] >= newCount) continue;
        if (kept != i) {
            CachedPages[size_t(kept)] = CachedPages[size_t(i)];
            CachedChanged[size_t(kept)] = CachedChanged[size_t(i)];
            std::memmove(CachedData.data() + size_t(kept) * size_t(size),
                         CachedData.data() + size_t(i) * size_t(size), size_t(size));
        }
        ++kept;
    }
    CachedCount = kept;
    IndexCache();

    // The file is cut when the operation commits, after the header.
    CutPending = 1;
    return DbOk;
}

// ---------------------------------------------------------------------------
// Changes kept for an operation with a journal

bool CIndexFile::HasChanges() const {
    // A pending cut or reset counts as a change by itself, even if no cached page is marked.
    if (CutPending || ResetPending || std::memcmp(&Header, &SavedHeader, sizeof Header) != 0) return true;
    for (int32_t i = 0; i < CachedCount; ++i) {
        if (CachedChanged[size_t(i)]) return true;
    }
    return false;
}

// Must run before WriteChanges: it takes the old bytes from the file and from SavedHeader, and it
// finds the pages by their changed marks, all of which WriteChanges replaces or clears.
int32_t CIndexFile::AddChangesTo(CJournalRecord& record) {
    const int32_t size = Desc.PageSize;
    if (size <= 0) return DbErrNotIndex;
    return Guarded([&] {
        // The file's length is asked only when it changes: pages past the
        // ones the header counted are new (a rollback cuts them away), the
        // pages between those and the file's end are kept like the others.
        bool grows = false;
        for (int32_t i = 0; i < CachedCount; ++i) {
            if (CachedChanged[size_t(i)] && CachedPages[size_t(i)] >= SavedHeader.PageCount) grows = true;
        }
        int64_t oldLength = -1;
        int64_t filePages = SavedHeader.PageCount;
        if (grows || CutPending || ResetPending) {
            oldLength = int64_t(File.GetLength());
            // Example: the header counts 10 pages but the file holds 12. If page 10 changes, its
            // old bytes are recorded because they exist on disk; a changed page 12 is new and has
            // none.
            filePages = oldLength / size;
        }
        const int64_t finalLength = CutPending ? int64_t(Header.PageCount) * size : -1;
        const int32_t file = record.AddFile(File.GetFilePath(), oldLength, finalLength);
        std::vector<uint8_t> page;
        // The answer points into one shared buffer and is good only until the next call; a short
        // read answers null.
        auto fromFile = [&](int32_t number) -> const uint8_t* {
            page.resize(size_t(size));
            File.Seek(int64_t(number) * size, CFile::begin);
            if (File.Read(page.data(), uint32_t(size)) < uint32_t(size)) return nullptr;
            return page.data();
        };
        for (int32_t i = 0; i < CachedCount; ++i) {
            const int32_t number = CachedPages[size_t(i)];
            if (!CachedChanged[size_t(i)] || number >= filePages) continue;
            const uint8_t* before = nullptr;
            for (size_t o = 0; o < OriginalPages.size() && !before; ++o) {
                if (OriginalPages[o] == number) before = OriginalData.data() + o * size_t(size);
            }
            // Pages written without having been read have no kept original, so their old bytes
            // come from the file.
            if (!before) before = fromFile(number);
            if (!before) return int32_t(DbErrIndexAccess);
            record.AddImage(file, uint64_t(number) * uint64_t(size), before, uint32_t(size));
        }
        // A reset overwrites the whole first page, so all of it is recorded; otherwise only the
        // header's bytes change there.
        if (ResetPending) {
            const uint8_t* before = fromFile(0);
            if (!before) return int32_t(DbErrIndexAccess);
            record.AddImage(file, 0, before, uint32_t(size));
        } else if (std::memcmp(&Header, &SavedHeader, sizeof Header) != 0) {
            record.AddImage(file, 0, &SavedHeader, uint32_t(sizeof SavedHeader));
        }
        return int32_t(DbOk);
    });
}

// Writes the changed pages in ascending order and the header after them. It neither cuts the file
// nor unlocks it; CutIfPending and Release do that.
int32_t CIndexFile::WriteChanges() {
    const int32_t size = Desc.PageSize;
    if (size <= 0) return DbErrNotIndex;
    std::vector<int32_t> order;
    for (int32_t i = 0; i < CachedCount; ++i) {
        if (CachedChanged[size_t(i)]) order.push_back(i);
    }
    std::sort(order.begin(), order.end(),
              [&](int32_t a, int32_t b) { return CachedPages[size_t(a)] < CachedPages[size_t(b)]; });
    // Pages that follow each other go in one write.
    std::vector<uint8_t> run;
    // Changed pages 7, 3 and 4 become two writes: 3 and 4 together, then 7. The run is gathered in
    // a buffer because neighbouring pages may lie in distant slots.
    for (size_t i = 0; i < order.size();) {
        size_t j = i + 1;
        while (j < order.size() && CachedPages[size_t(order[j])] == CachedPages[size_t(order[j - 1])] + 1) ++j;
        const uint8_t* bytes = CachedData.data() + size_t(order[i]) * size_t(size);
        if (j - i > 1) {
            run.resize((j - i) * size_t(size));
            for (size_t k = i; k < j; ++k) {
                std::memcpy(run.data() + (k - i) * size_t(size), CachedData.data() + size_t(order[k]) * size_t(size),
                            size_t(size));
            }
            bytes = run.data();
        }
        const int32_t rc = Guarded([&] {
            File.Seek(int64_t(CachedPages[size_t(order[i])]) * size, CFile::begin);
            File.Write(bytes, uint32_t((j - i) * size_t(size)));
            return int32_t(DbOk);
        });
        if (rc != DbOk) return rc;
        i = j;
    }
    // The marks are cleared only when every page is written, so a failure leaves them all set.
    for (const int32_t i : order) CachedChanged[size_t(i)] = 0;
    if (!ResetPending) return WriteHeaderIfChanged();
    // After a reset the first page is written in full, with zeros behind the header, so nothing of
    // the old content remains there.
    std::vector<uint8_t> first(size_t(size), 0);
    std::memcpy(first.data(), &Header, sizeof Header);
    const int32_t rc = Guarded([&] {
        File.Seek(0, CFile::begin);
        File.Write(first.data(), uint32_t(size));
        return int32_t(DbOk);
    });
    if (rc != DbOk) return rc;
    SavedHeader = Header;
    ResetPending = 0;
    return DbOk;
}

// Uses the page count in memory, so it belongs after WriteChanges, when the header on disk no
// longer counts the pages cut away.
int32_t CIndexFile::CutIfPending() {
    if (!CutPending) return DbOk;
    const int32_t rc = Guarded([&] {
        File.SetLength(uint64_t(Header.PageCount) * uint64_t(Desc.PageSize));
        return int32_t(DbOk);
    });
    if (rc == DbOk) CutPending = 0;
    return rc;
}

// Ends all nested levels at once and writes nothing; changes still in the cache stay there.
void CIndexFile::Release() {
    if (LockDepth > 0) DbLockFileRange(File, -1, 0);
    LockDepth = 0;
}

// Drops every cached change and leaves a header page and one empty root leaf, all in memory. The
// header must be loaded, as its remaining fields, such as the key description, are kept.
int32_t CIndexFile::ResetToEmpty() {
    const int32_t size = Desc.PageSize;
    if (!HeaderLoaded || Header.PageSize < 512 || Header.PageSize != size) return DbErrNotIndex;
    Header.PageCount = 2;
    Header.FreePageCount = 0;
    Header.FirstFreePage = 0;
    Header.RootPage = 1;
    CachedCount = 0;
    IndexCache();
    TakenPages.clear();
    // A zeroed page has neither the free nor the inner flag and so reads as a leaf without keys.
    const std::vector<uint8_t> leaf(size_t(size), 0);
    const int32_t rc = WritePage(1, leaf.data());
    if (rc != DbOk) return rc;
    // The two marks make the later write replace the whole first page and cut the file to two
    // pages.
    ResetPending = 1;
    CutPending = 1;
    return DbOk;
}

// ---------------------------------------------------------------------------
// Search paths

PathNode* CIndexFile::NewPathNode() {
    // Reuses the first recycled node if there is one. Either way the node is reset to default
    // values, so no link or position of an earlier path survives.
    PathNode* node = Recycled;
    if (node) {
        Recycled = node->Down;
        if (Recycled) Recycled->Up = nullptr;
    } else {
        node = new PathNode;
    }
    *node = PathNode{};
    return node;
}

// Takes the whole chain from first downward; the caller must not use any of its nodes afterwards.
void CIndexFile::RecyclePath(PathNode* first) {
    if (!first) return;
    first->Up = nullptr;
    if (!Recycled) {
        Recycled = first;
        return;
    }
    int count = 1;
    PathNode* tail = Recycled;
    while (tail->Down) {
        tail = tail->Down;
        ++count;
    }
    // The limit is tested before appending, so the list can pass it by one path: 499 nodes plus a
    // path of 4 make 503.
    if (count >= kRecycleLimit) {
        while (first) {
            PathNode* next = first->Down;
            delete first;
            first = next;
        }
        return;
    }
    tail->Down = first;
    first->Up = tail;
}

// Reads and checks a page and hangs it below tail. The node is created after the last check, so a
// failure leaves the path unchanged. On success buffer holds the page image, from which the caller
// picks the next child.
int32_t CIndexFile::PushPathNode(int32_t page, uint8_t* buffer, PathNode*& head, PathNode*& tail) {
    if (!IsPageNumber(page)) return DbErrNotIndex;
    // A path visits each page once and holds at most every tree page.
    int32_t length = 0;
    for (const PathNode* n = tail; n; n = n->Up) {
        if (n->Page == page) return DbErrNotIndex;
        // Page 0 is no tree page, so with a page count of 4 a path of three nodes accepts no
        // fourth. Together with the repeat test this ends a descent through a damaged file whose
        // links form a circle.
        if (++length >= Header.PageCount - 1) return DbErrNotIndex;
    }
    const int32_t rc = ReadPage(page, buffer);
    if (rc != DbOk) return rc;
    const int32_t check = CheckTreePage(page, buffer);
    if (check != DbOk) return check;
    PathNode* node = NewPathNode();
    node->Page = page;
    node->KeyCount = PageKeyCount(buffer);
    node->Up = tail;
    if (tail) tail->Down = node;
    else head = node;
    tail = node;
    return DbOk;
}

// Builds the path to the last key below page, where 0 means the root. The old values of head and
// tail are overwritten, so a path they still hold must be recycled first. On failure both are
// null.
int32_t CIndexFile::DescendToLast(PathNode*& head, PathNode*& tail, int32_t page, uint8_t* buffer) {
    head = nullptr;
    tail = nullptr;
    if (page < 0 || page > Header.PageCount) return DbErrIndexAccess;
    const int32_t shape = CheckShape();
    if (shape != DbOk) return shape;
    if (page == 0) page = Header.RootPage;
    std::vector<uint8_t> own;
    if (!buffer) {
        own.resize(size_t(Desc.PageSize));
        buffer = own.data();
    }
    for (;;) {
        const int32_t rc = PushPathNode(page, buffer, head, tail);
        if (rc != DbOk) {
            RecyclePath(head);
            head = nullptr;
            tail = nullptr;
            return rc;
        }
        if (PageFlags(buffer) & kPageInner) {
            // An inner page with n keys has n + 1 children, numbered 0 to n, so the entry at
            // KeyCount leads to the largest keys.
            tail->Position = tail->KeyCount;
            page = EntryNumber(buffer, tail->KeyCount);
            continue;
        }
        // In an empty root leaf this gives -1, which callers must not use as an entry index.
        tail->Position = tail->KeyCount - 1;
        return DbOk;
    }
}

// ---------------------------------------------------------------------------
// Slots and keys

uint8_t* CIndexFile::EntryAt(uint8_t* page, int32_t i) const {
    // A page starts with 4 bytes of flags and key count, then come entries of a 4-byte number and
    // the key. With 10-byte keys entry 2 starts at 4 + 2 * 14 = 32 and its key at 36.
    return page + 4 + size_t(i) * size_t(Desc.KeyLength + 4);
}

uint8_t* CIndexFile::EntryKey(uint8_t* page, int32_t i) const {
    return EntryAt(page, i) + 4;
}

int32_t CIndexFile::EntryNumber(const uint8_t* page, int32_t i) const {
    int32_t n;
    // Copied bytewise because entries need not be aligned: with 10-byte keys entry 1 starts at
    // offset 18.
    std::memcpy(&n, page + 4 + size_t(i) * size_t(Desc.KeyLength + 4), 4);
    return n;
}

const uint8_t* CIndexFile::NormaliseKey(const uint8_t* key, std::vector<uint8_t>& out) const {
    return DbNormaliseKey(key, out, Desc);
}

int CIndexFile::CompareKeys(const uint8_t* a, const uint8_t* b) const {
    return DbCompareKeys(a, b, Desc);
}

// ---------------------------------------------------------------------------
// Checks against damaged files

bool CIndexFile::IsPageNumber(int32_t page) const {
    // Page 0 holds the header and doubles as the end mark of the free list, so it is never a valid
    // page here.
    return page >= 1 && page < Header.PageCount;
}

// Checks the descriptor and the loaded header against each other before a descent, so that the
// entry arithmetic stays inside a page buffer.
int32_t CIndexFile::CheckShape() const {
    const IndexDesc& d = Desc;
    if (d.KeyLength < 1 || d.KeyLength > kMaxKeyLength || d.PageSize < 8) return DbErrNotIndex;
    if (d.MaxKeys > kMaxPageKeys || d.MaxKeys < 2 || d.MinKeys < 1 || d.MinKeys >= d.MaxKeys) return DbErrNotIndex;
    // The 8 extra bytes are the page's first 4 and the number of the last child, which has no key.
    // With 80-byte keys, 6 keys fill a 512-byte page exactly: 6 * 84 + 8 = 512.
    if (int64_t(d.MaxKeys) * (d.KeyLength + 4) + 8 > d.PageSize) return DbErrNotIndex;
    const IndexHeader& h = Header;
    if (h.PageSize != d.PageSize || h.KeyLength != d.KeyLength) return DbErrNotIndex;
    if (h.PageCount < 2 || int64_t(h.PageCount) * h.PageSize > int64_t(INT32_MAX)) return DbErrNotIndex;
    if (h.RootPage < 1 || h.RootPage >= h.PageCount) return DbErrNotIndex;
    if (h.FreePageCount < 0 || h.FreePageCount >= h.PageCount) return DbErrNotIndex;
    if (h.FirstFreePage < 0 || h.FirstFreePage >= h.PageCount) return DbErrNotIndex;
    return DbOk;
}

// Applied to each page before it joins a path. The bound on the key count keeps entry offsets
// inside the page, and refusing empty inner pages ensures that a descent finds at least one key on
// each of them.
int32_t CIndexFile::CheckTreePage(int32_t page, const uint8_t* image) const {
    const uint16_t flags = PageFlags(image);
    const int32_t count = PageKeyCount(image);
    if (flags & kPageFree) return DbErrNotIndex;
    if (count < 0 || count > Desc.MaxKeys) return DbErrNotIndex;
    if (flags & kPageInner) return count == 0 ? DbErrNotIndex : DbOk;
    // Only the root leaf may be empty.
    if (count == 0 && page != Header.RootPage) return DbErrNotIndex;
    return DbOk;
}
