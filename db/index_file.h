// Accessor of one index file for the length of one operation: the whole-file
// lock, working copies of the header, a cache of at most 18 pages, page
// allocation, search-path nodes, and the B+-tree operations over them.
#pragma once

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "db/crypt_file.h"
#include "db/db_format.h"
#include "db/record_db.h"

// Page flags: bit 0 an inner page, bit 1 a page on the free list.
inline constexpr uint16_t kPageInner = 1;
inline constexpr uint16_t kPageFree = 2;
// The 16-bit key count of a page bounds the keys a page can hold.
inline constexpr int32_t kMaxPageKeys = 32767;

// Fields of a page image: flags and key count of every page, the two links
// of a free page.
inline uint16_t PageFlags(const uint8_t* page) {
    uint16_t v;
    std::memcpy(&v, page, 2);
    return v;
}
inline void SetPageFlags(uint8_t* page, uint16_t flags) {
    std::memcpy(page, &flags, 2);
}
inline int32_t PageKeyCount(const uint8_t* page) {
    int16_t v;
    std::memcpy(&v, page + 2, 2);
    return v;
}
inline void SetPageKeyCount(uint8_t* page, int32_t count) {
    const int16_t v = int16_t(count);
    std::memcpy(page + 2, &v, 2);
}
inline int32_t FreePagePrev(const uint8_t* page) {
    int32_t v;
    std::memcpy(&v, page + 4, 4);
    return v;
}
inline void SetFreePagePrev(uint8_t* page, int32_t prev) {
    std::memcpy(page + 4, &prev, 4);
}
inline int32_t FreePageNext(const uint8_t* page) {
    int32_t v;
    std::memcpy(&v, page + 8, 4);
    return v;
}
inline void SetFreePageNext(uint8_t* page, int32_t next) {
    std::memcpy(page + 8, &next, 4);
}

// One step of a search path from the root (head) to a leaf (tail).
struct PathNode {
    PathNode* Up = nullptr;
    PathNode* Down = nullptr;
    int32_t Page = 0;
    int32_t KeyCount = 0;
    int32_t Position = 0;
};

class CJournalRecord;

struct SplitRecord {
    int32_t LeftPage = 0;
    int32_t RightPage = 0;
    std::vector<uint8_t> Key;
};

class CIndexFile {
public:
    static constexpr int kCachePages = 18;

    CIndexFile(CCryptFile& file, IndexDesc& desc);
    virtual ~CIndexFile();
    CIndexFile(const CIndexFile&) = delete;
    CIndexFile& operator=(const CIndexFile&) = delete;

    // Locking, header and cache.  Begin locks the whole file (outermost call
    // only) and loads the header once: from `image` when given, else from the
    // file; 0, the lock's code or -52 for a short header.  Commit ends one
    // Begin; the outermost one writes the changed pages, the header and a
    // pending cut of the file, in an order that a kill cannot turn into a
    // file that does not open, and unlocks.  It answers 0 or the code of the
    // first write that failed (what came before it stays written).  In an
    // accessor that is Journaled, the outermost Commit writes nothing and
    // keeps the lock: the operation that owns it writes and unlocks (below).
    int32_t Begin(const IndexHeader* image = nullptr);
    int32_t Commit();

    // An accessor of an operation that keeps a journal (see index_journal.h)
    // keeps every change in memory: its cache never evicts, and the pages
    // it reads are kept as they were read.  The operation then has it add
    // what it will change to the journal (the before-images of its pages
    // and header, the file's length; 0 or a read's code), write its pages
    // and header (pages in ascending order, the header last; 0 or the
    // failed write's code), make a pending cut, and unlock.
    int32_t AddChangesTo(CJournalRecord& record);
    bool HasChanges() const;
    int32_t WriteChanges();
    int32_t CutIfPending();
    void Release();
    // Makes the index empty in memory: the header's counters of an empty
    // index, an empty root leaf as page 1, page 0 written whole and the
    // file cut to two pages.  0, or -31 for a header whose page size is not
    // this index's.
    int32_t ResetToEmpty();
    // Copies page `page` (PageSize bytes) into dest, through the cache; 0,
    // -52 for a page the file does not hold whole, or a file failure's code.
    int32_t ReadPage(int32_t page, uint8_t* dest);
    // Puts a changed page image into the cache; the outermost Commit (or an
    // eviction) writes it.  0 or an eviction's failure code.
    int32_t WritePage(int32_t page, const uint8_t* image);
    // With the cache full, writes and drops its three oldest pages; 0 or the
    // failed write's code.
    int32_t MakeRoom();
    // Answers in `page` a page for new use: the free list's first, else a new
    // one at the end (the header copy counts it); scratch (PageSize bytes,
    // or null) holds the free page read.  0, -31 for a damaged free list.
    int32_t AllocatePage(int32_t& page, uint8_t* scratch);
    // Puts `page` on the front of the free list, or, when it is the file's
    // last page, drops it with the free pages before it and has the commit
    // cut the file.  0 or a failure's code.
    int32_t FreePage(int32_t page, uint8_t* scratch);

    // Search paths.
    PathNode* NewPathNode();
    void RecyclePath(PathNode* first);
    int32_t PushPathNode(int32_t page, uint8_t* buffer, PathNode*& head, PathNode*& tail);
    int32_t DescendToLast(PathNode*& head, PathNode*& tail, int32_t page, uint8_t* buffer);

    // Slots of a page image.
    uint8_t* EntryAt(uint8_t* page, int32_t i) const;
    uint8_t* EntryKey(uint8_t* page, int32_t i) const;
    int32_t EntryNumber(const uint8_t* page, int32_t i) const;

    // Keys, with this index's settings.
    const uint8_t* NormaliseKey(const uint8_t* key, std::vector<uint8_t>& out) const;
    int CompareKeys(const uint8_t* a, const uint8_t* b) const;

    // Tree operations, each inside its own Begin and Commit.  Keys are
    // KeyLength bytes; normalise 1 folds a key with the index's settings
    // first.  Insert adds the entry (key, record), nothing when it is there
    // already; Delete removes it (-58 when it is missing); Replace moves the
    // record from the old key to the new one, inserting the new entry even
    // when the old one is missing.  Each answers 0 or a failure's code.
    int32_t Insert(const uint8_t* key, int32_t record, int normalise);
    int32_t Delete(const uint8_t* key, int32_t record, int normalise);
    int32_t Replace(const uint8_t* oldKey, const uint8_t* newKey, int32_t record);
    int32_t Search(const uint8_t* key, int32_t& record, PathNode*& head, PathNode*& tail, uint8_t* buffer);
    int32_t Next(PathNode*& head, PathNode*& tail, uint8_t* buffer);
    int32_t InsertKey(const uint8_t* key, int32_t record, PathNode*& head, PathNode*& tail);
    int32_t InsertLeaf(int32_t page, int32_t position, const uint8_t* key, int32_t record, uint8_t* image);
    int32_t InsertInner(int32_t page, int32_t position, const SplitRecord& split, uint8_t* image);
    int32_t SplitLeaf(SplitRecord& split, uint8_t* leaf, int32_t position, const uint8_t* key, int32_t record,
                      uint8_t* newPage);
    int32_t SplitInner(SplitRecord& split, int32_t position, const SplitRecord& incoming, uint8_t* page,
                       uint8_t* newPage);
    int32_t UpdateSeparator(PathNode* node, const uint8_t* key);
    int32_t DeleteAt(PathNode* leaf, uint8_t* image);
    int32_t RemoveChild(PathNode* node, uint8_t* a, uint8_t* b, uint8_t* c);

    // Helpers of the delete path: the largest key of a subtree, one
    // separator of an inner page, a sibling inner page.
    int32_t LargestKey(int32_t page, std::vector<uint8_t>& key);
    int32_t SetSeparator(int32_t page, int32_t position, const std::vector<uint8_t>& key, uint8_t* image);
    int32_t ReadSibling(int32_t page, uint8_t* image);

    // Checks that keep a damaged file from leading the operations outside a
    // page or round in circles; each answers 0 or -31.
    bool IsPageNumber(int32_t page) const;
    int32_t CheckShape() const;
    int32_t CheckTreePage(int32_t page, const uint8_t* image) const;

    // State, in the order of the accessor's fields.
    CCryptFile& File;
    IndexDesc& Desc;
    int32_t LockDepth = 0;
    PathNode* Recycled = nullptr;
    int32_t HeaderLoaded = 0;
    IndexHeader Header{};
    IndexHeader SavedHeader{};
    int32_t CachedCount = 0;
    std::vector<int32_t> CachedPages;  // the first CachedCount are in use
    std::vector<uint8_t> CachedChanged;
    std::vector<uint8_t> CachedData;
    // Pages this operation took from the free list, and whether freeing the
    // last page asks for the file to be cut at the commit.
    std::vector<int32_t> TakenPages;
    int32_t CutPending = 0;
    // Journaled: see AddChangesTo.  The pages read from the file as they were
    // read, and whether page 0 is to be written whole (a reset).
    int32_t Journaled = 0;
    std::vector<int32_t> OriginalPages;
    std::vector<uint8_t> OriginalData;
    int32_t ResetPending = 0;

private:
    int32_t WriteHeaderIfChanged();
    int32_t FindCached(int32_t page) const;
    void AddToCache(int32_t page, const uint8_t* image, uint8_t changed);
    void IndexCache();
    // Beyond this many cached pages (only a journaled accessor gets there) a
    // map finds them.
    static constexpr int32_t kLinearLookup = 32;
    std::unordered_map<int32_t, int32_t> m_slotOfPage;
};
