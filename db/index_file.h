// Accessor of one index file for the length of one operation: the whole-file
// lock, working copies of the header, a cache of at most 18 pages, page
// allocation, search-path nodes, and the B+-tree operations over them.
#pragma once

#include <cstdint>
#include <vector>

#include "db/crypt_file.h"
#include "db/db_format.h"
#include "db/record_db.h"

// One step of a search path from the root (head) to a leaf (tail).
struct PathNode {
    PathNode* Up = nullptr;
    PathNode* Down = nullptr;
    int32_t Page = 0;
    int32_t KeyCount = 0;
    int32_t Position = 0;
};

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

    // Locking, header and cache.
    int32_t Begin(const IndexHeader* image = nullptr);
    int32_t Commit();
    int32_t ReadPage(int32_t page, uint8_t* dest);
    int32_t WritePage(int32_t page, const uint8_t* image);
    int32_t MakeRoom();
    int32_t AllocatePage(int32_t& page, uint8_t* scratch);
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

    // Tree operations.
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

    // State, in the order of the accessor's fields.
    CCryptFile& File;
    IndexDesc& Desc;
    int32_t LockDepth = 0;
    PathNode* Recycled = nullptr;
    int32_t HeaderLoaded = 0;
    IndexHeader Header{};
    IndexHeader SavedHeader{};
    int32_t CachedCount = 0;
    int32_t CachedPages[kCachePages] = {};
    uint8_t CachedChanged[kCachePages] = {};
    std::vector<uint8_t> CachedData;
};
