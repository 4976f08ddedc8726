// The B+-tree operations of an index file: search, step, insert with splits
// up to a new root, delete with removal of emptied pages, merging into or
// borrowing from sibling pages, and collapse of the root.
#include <cstring>
#include <new>
#include <vector>

#include "db/db_error.h"
#include "db/index_file.h"

namespace {

// Record number answered by Search when no entry has the key.
constexpr int32_t kNoRecord = -1;

// A slot is KeyLength + 4 bytes long, so its number may lie at an unaligned address; hence the
// byte copy.
void PutNumber(uint8_t* at, int32_t n) {
    std::memcpy(at, &n, 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// Public operations

int32_t CIndexFile::Insert(const uint8_t* key, int32_t record, int normalise) {
    // Commit runs after a failed insertion too, to pair with Begin, and the error of the insertion
    // takes precedence over that of Commit.
    const int32_t rc = Begin();
    if (rc != DbOk) return rc;
    int32_t result = DbOk;
    PathNode* head = nullptr;
    PathNode* tail = nullptr;
    try {
        std::vector<uint8_t> normalised;
        // A value other than 1 means that the key is already in its stored form, as when Replace
        // calls.
        const uint8_t* stored = normalise == 1 ? NormaliseKey(key, normalised) : key;
        result = InsertKey(stored, record, head, tail);
    } catch (const std::bad_alloc&) {
        result = DbErrNoMemory;
    }
    RecyclePath(head);
    const int32_t committed = Commit();
    return result != DbOk ? result : committed;
}

// Removes the entry that has both this key and this record number, since one key may stand for
// several records. Equal keys lie in rising record order, so passing the number shows that the
// entry is missing: with records 4, 7 and 9, deleting 5 starts at 4, steps to 7 and answers
// DbErrIndexEntryMissing. `tail` and `leaf` must describe the same page throughout, because
// DeleteAt works on both.
int32_t CIndexFile::Delete(const uint8_t* key, int32_t record, int normalise) {
    int32_t rc = Begin();
    if (rc != DbOk) return rc;
    int32_t result = DbOk;
    PathNode* head = nullptr;
    PathNode* tail = nullptr;
    try {
        std::vector<uint8_t> normalised;
        const uint8_t* stored = normalise == 1 ? NormaliseKey(key, normalised) : key;
        std::vector<uint8_t> leaf(size_t(Desc.PageSize));
        int32_t found = kNoRecord;
        result = Search(stored, found, head, tail, leaf.data());
        if (result == DbOk) {
            if (found == kNoRecord || found > record) {
                result = DbErrIndexEntryMissing;
            } else if (found == record) {
                result = DeleteAt(tail, leaf.data());
            } else {
                // Walk the run of equal keys up to this record number.
                const int64_t limit = int64_t(Header.PageCount) * Desc.MaxKeys;
                // The pages cannot hold more than PageCount * MaxKeys entries, so a longer walk
                // means a damaged file whose pages lead round in a circle.
                for (int64_t steps = 0;; ++steps) {
                    if (steps > limit) {
                        result = DbErrNotIndex;
                        break;
                    }
                    rc = Next(head, tail, leaf.data());
                    if (rc == DbErrLastIndexEntry) {
                        result = DbErrIndexEntryMissing;
                        break;
                    }
                    if (rc != DbOk) {
                        result = rc;
                        break;
                    }
                    const int32_t at = tail->Position;
                    if (CompareKeys(EntryKey(leaf.data(), at), stored) != 0) {
                        result = DbErrIndexEntryMissing;
                        break;
                    }
                    const int32_t number = EntryNumber(leaf.data(), at);
                    if (number == record) {
                        result = DeleteAt(tail, leaf.data());
                        break;
                    }
                    if (number > record) {
                        result = DbErrIndexEntryMissing;
                        break;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        result = DbErrNoMemory;
    }
    RecyclePath(head);
    const int32_t committed = Commit();
    return result != DbOk ? result : committed;
}

// Moves a record to another key by a deletion and an insertion inside one outer pair of Begin and
// Commit. Both keys are normalised once here and passed on with normalise 0, because a second pass
// could take the pinyin codes for characters and code them again.
int32_t CIndexFile::Replace(const uint8_t* oldKey, const uint8_t* newKey, int32_t record) {
    const size_t length = size_t(Desc.KeyLength);
    if (std::memcmp(oldKey, newKey, length) == 0) return DbOk;
    int32_t result = DbOk;
    try {
        std::vector<uint8_t> oldOut, newOut;
        const uint8_t* oldStored = NormaliseKey(oldKey, oldOut);
        const uint8_t* newStored = NormaliseKey(newKey, newOut);
        // Keys that differ only in what normalising removes, such as letter case, have the same
        // stored form and leave nothing to change.
        if (std::memcmp(oldStored, newStored, length) == 0) return DbOk;
        const int32_t rc = Begin();
        if (rc != DbOk) return rc;
        // A missing old entry does not stop the record from getting its new key.
        Delete(oldStored, record, 0);
        result = Insert(newStored, record, 0);
    } catch (const std::bad_alloc&) {
        result = DbErrNoMemory;
    }
    const int32_t committed = Commit();
    return result != DbOk ? result : committed;
}

// ---------------------------------------------------------------------------
// Search and step

int32_t CIndexFile::Search(const uint8_t* key, int32_t& record, PathNode*& head, PathNode*& tail,
                           uint8_t* buffer) {
    // Walks from the root to a leaf and leaves one path node per level. Afterwards `tail` stands
    // at the first entry not below the key, or at KeyCount when the leaf has none, and `buffer`
    // holds that leaf. A key that is not there is no error: the answer is DbOk with kNoRecord.
    // After a failure the path built so far stays in `head` for the caller to recycle.
    record = kNoRecord;
    head = nullptr;
    tail = nullptr;
    int32_t rc = CheckShape();
    if (rc != DbOk) return rc;
    std::vector<uint8_t> own;
    if (!buffer) {
        own.resize(size_t(Desc.PageSize));
        buffer = own.data();
    }
    int32_t page = Header.RootPage;
    for (;;) {
        rc = PushPathNode(page, buffer, head, tail);
        if (rc != DbOk) return rc;
        const int32_t count = tail->KeyCount;
        if (PageFlags(buffer) & kPageInner) {
            // The first separator not below the key; equal keys go left.
            int32_t position = count;
            // A key above the last separator belongs to child `count`, the one child without a
            // separator.
            if (CompareKeys(key, EntryKey(buffer, count - 1)) <= 0) {
                // The last separator is known not to be below the key, so the answer lies in 0 to
                // count - 1. With separators 10, 20, 20, 30 and key 20, the halving tests 20 at 1,
                // then 10 at 0, and ends at 1, the leftmost child that can hold 20.
                int32_t lo = 0, hi = count - 1;
                while (lo < hi) {
                    const int32_t mid = lo + (hi - lo) / 2;
                    if (CompareKeys(key, EntryKey(buffer, mid)) <= 0) hi = mid;
                    else lo = mid + 1;
                }
                position = lo;
            }
            tail->Position = position;
            page = EntryNumber(buffer, position);
            continue;
        }
        int32_t lo = 0, hi = count;
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (CompareKeys(EntryKey(buffer, mid), key) >= 0) hi = mid;
            else lo = mid + 1;
        }
        tail->Position = lo;
        if (lo < count && CompareKeys(EntryKey(buffer, lo), key) == 0) record = EntryNumber(buffer, lo);
        return DbOk;
    }
}

// Moves the path one entry forward. Inside a leaf only Position changes and `buffer` is not read
// again, so the caller must pass the buffer that still holds this leaf. Behind the last entry of
// the tree the path stays as it was, which InsertKey relies on.
int32_t CIndexFile::Next(PathNode*& head, PathNode*& tail, uint8_t* buffer) {
    if (!tail) return DbErrLastIndexEntry;
    if (tail->Position < tail->KeyCount - 1) {
        ++tail->Position;
        return DbOk;
    }
    if (tail == head) return DbErrLastIndexEntry;
    // An inner page with KeyCount 3 has children 0 to 3, so Position 3 means its last child. The
    // climb continues until a page has a child further to the right.
    PathNode* node = tail->Up;
    while (node && node->Position >= node->KeyCount) node = node->Up;
    if (!node) return DbErrLastIndexEntry;

    std::vector<uint8_t> own;
    if (!buffer) {
        own.resize(size_t(Desc.PageSize));
        buffer = own.data();
    }
    // The nodes of the old subtree are unhooked before they are recycled, so that the new descent
    // can grow from `node` as the tail.
    PathNode* below = node->Down;
    node->Down = nullptr;
    RecyclePath(below);
    tail = node;
    ++node->Position;
    int32_t rc = ReadPage(node->Page, buffer);
    if (rc != DbOk) return rc;
    int32_t page = EntryNumber(buffer, node->Position);
    for (;;) {
        rc = PushPathNode(page, buffer, head, tail);
        if (rc != DbOk) return rc;
        // Taking child 0 on each level leads to the leftmost leaf of the next subtree, whose first
        // entry directly follows the one just left.
        tail->Position = 0;
        if (!(PageFlags(buffer) & kPageInner)) return DbOk;
        page = EntryNumber(buffer, 0);
    }
}

// ---------------------------------------------------------------------------
// Insert

int32_t CIndexFile::InsertKey(const uint8_t* key, int32_t record, PathNode*& head, PathNode*& tail) {
    head = nullptr;
    tail = nullptr;
    // The buffers are one slot longer than a page, because SplitLeaf and SplitInner first put the
    // extra entry into the full page and only then divide it.
    const size_t imageSize = size_t(Desc.PageSize) + size_t(Desc.KeyLength + 4);
    std::vector<uint8_t> image(imageSize);
    int32_t found = kNoRecord;
    int32_t rc = Search(key, found, head, tail, image.data());
    if (rc != DbOk) return rc;

    int32_t place = tail->Position;
    if (found != kNoRecord) {
        // The same key with the same record number is already stored; nothing is added, and that
        // counts as success.
        if (found == record) return DbOk;
        if (found < record) {
            // After the entries of this key with lower record numbers.
            const int64_t limit = int64_t(Header.PageCount) * Desc.MaxKeys;
            for (int64_t steps = 0;; ++steps) {
                if (steps > limit) return DbErrNotIndex;
                rc = Next(head, tail, image.data());
                if (rc == DbErrLastIndexEntry) {
                    // Next has left the path at the last leaf of the tree, so the new entry goes
                    // behind everything in it.
                    place = tail->KeyCount;
                    break;
                }
                if (rc != DbOk) return rc;
                const int32_t at = tail->Position;
                if (CompareKeys(EntryKey(image.data(), at), key) != 0) {
                    // The place may be the front of the following leaf, although the separator
                    // before that leaf has the same key. That is in order: Search goes left on
                    // equal keys, and the walk with Next crosses over.
                    place = at;
                    break;
                }
                const int32_t number = EntryNumber(image.data(), at);
                if (number == record) return DbOk;
                if (number > record) {
                    place = at;
                    break;
                }
            }
        }
    }

    PathNode* node = tail;
    // No separator has to change here. An entry becomes the last of its leaf only at the very end
    // of the tree, and the rightmost leaf has no separator above it.
    if (PageKeyCount(image.data()) < Desc.MaxKeys) return InsertLeaf(node->Page, place, key, record, image.data());

    std::vector<uint8_t> fresh(imageSize);
    SplitRecord split;
    split.Key.assign(size_t(Desc.KeyLength), 0);
    split.LeftPage = node->Page;
    // The new page is allocated before the split writes anything, so a failed allocation leaves
    // the leaf as it was.
    rc = AllocatePage(split.RightPage, fresh.data());
    if (rc != DbOk) return rc;
    rc = SplitLeaf(split, image.data(), place, key, record, fresh.data());
    if (rc != DbOk) return rc;

    for (node = node->Up; node; node = node->Up) {
        rc = ReadPage(node->Page, image.data());
        if (rc != DbOk) return rc;
        if (PageKeyCount(image.data()) < Desc.MaxKeys)
            return InsertInner(node->Page, node->Position, split, image.data());
        // A record of its own, because SplitInner still reads `split` while it fills `up`.
        SplitRecord up;
        up.Key.assign(size_t(Desc.KeyLength), 0);
        up.LeftPage = node->Page;
        rc = AllocatePage(up.RightPage, fresh.data());
        if (rc != DbOk) return rc;
        rc = SplitInner(up, node->Position, split, image.data(), fresh.data());
        if (rc != DbOk) return rc;
        split = std::move(up);
    }

    // The root was split: a new root above the two halves.
    int32_t root = 0;
    rc = AllocatePage(root, fresh.data());
    if (rc != DbOk) return rc;
    std::memset(fresh.data(), 0, fresh.size());
    SetPageFlags(fresh.data(), kPageInner);
    SetPageKeyCount(fresh.data(), 1);
    PutNumber(EntryAt(fresh.data(), 0), split.LeftPage);
    std::memcpy(EntryKey(fresh.data(), 0), split.Key.data(), size_t(Desc.KeyLength));
    PutNumber(EntryAt(fresh.data(), 1), split.RightPage);
    rc = WritePage(root, fresh.data());
    if (rc != DbOk) return rc;
    // The header is switched only after the new root has been written. The tree is then one level
    // higher, with all leaves still at the same depth.
    Header.RootPage = root;
    return DbOk;
}

int32_t CIndexFile::InsertLeaf(int32_t page, int32_t position, const uint8_t* key, int32_t record,
                               uint8_t* image) {
    // Without an image the page is read here; a given image must hold the current content of
    // `page`.
    std::vector<uint8_t> own;
    if (!image) {
        own.resize(size_t(Desc.PageSize));
        image = own.data();
        const int32_t rc = ReadPage(page, image);
        if (rc != DbOk) return rc;
    }
    const size_t slot = size_t(Desc.KeyLength + 4);
    const int32_t count = PageKeyCount(image);
    if (count < 0 || count >= Desc.MaxKeys || position < 0 || position > count) return DbErrNotIndex;
    // The entries from `position` on move up one slot. With position == count nothing moves and
    // the entry is appended.
    std::memmove(EntryAt(image, position + 1), EntryAt(image, position), size_t(count - position) * slot);
    PutNumber(EntryAt(image, position), record);
    std::memcpy(EntryKey(image, position), key, size_t(Desc.KeyLength));
    SetPageFlags(image, 0);
    SetPageKeyCount(image, count + 1);
    return WritePage(page, image);
}

int32_t CIndexFile::InsertInner(int32_t page, int32_t position, const SplitRecord& split, uint8_t* image) {
    std::vector<uint8_t> own;
    if (!image) {
        own.resize(size_t(Desc.PageSize));
        image = own.data();
        const int32_t rc = ReadPage(page, image);
        if (rc != DbOk) return rc;
    }
    const size_t slot = size_t(Desc.KeyLength + 4);
    const int32_t count = PageKeyCount(image);
    if (count < 1 || count >= Desc.MaxKeys || position < 0 || position > count) return DbErrNotIndex;
    // The new key and its right child go in as a pair, so child `position`, the left half of the
    // split, stays where it is. Splitting the child under 40 at key 30 turns the separators 20, 40
    // into 20, 30, 40, and 40 now belongs to the right half.
    uint8_t* at = EntryKey(image, position);
    std::memmove(at + slot, at, size_t(count - position) * slot);
    std::memcpy(at, split.Key.data(), size_t(Desc.KeyLength));
    PutNumber(at + Desc.KeyLength, split.RightPage);
    SetPageFlags(image, kPageInner);
    SetPageKeyCount(image, count + 1);
    return WritePage(page, image);
}

int32_t CIndexFile::SplitLeaf(SplitRecord& split, uint8_t* leaf, int32_t position, const uint8_t* key,
                              int32_t record, uint8_t* newPage) {
    // The buffer `leaf` needs room for count + 1 entries. After the insertion the first MinKeys
    // entries stay and the rest move: a leaf of 6 with MinKeys 3 is divided into 3 and 4.
    const size_t slot = size_t(Desc.KeyLength + 4);
    const size_t size = size_t(Desc.PageSize);
    const int32_t count = PageKeyCount(leaf);
    const int32_t keep = Desc.MinKeys;
    if (count < keep || position < 0 || position > count) return DbErrNotIndex;
    std::memmove(EntryAt(leaf, position + 1), EntryAt(leaf, position), size_t(count - position) * slot);
    PutNumber(EntryAt(leaf, position), record);
    std::memcpy(EntryKey(leaf, position), key, size_t(Desc.KeyLength));
    const int32_t total = count + 1;

    std::memset(newPage, 0, size);
    SetPageFlags(newPage, 0);
    SetPageKeyCount(newPage, total - keep);
    std::memcpy(EntryAt(newPage, 0), EntryAt(leaf, keep), size_t(total - keep) * slot);

    // The separator is a copy of the largest key that stays on the left; the leaf keeps its own
    // entry.
    split.Key.assign(EntryKey(leaf, keep - 1), EntryKey(leaf, keep - 1) + Desc.KeyLength);
    const size_t used = 4 + size_t(keep) * slot;
    // The clearing ends at PageSize, since the spare slot behind it is not part of the page.
    std::memset(leaf + used, 0, size - used);
    SetPageFlags(leaf, 0);
    SetPageKeyCount(leaf, keep);

    int32_t rc = WritePage(split.LeftPage, leaf);
    if (rc != DbOk) return rc;
    rc = WritePage(split.RightPage, newPage);
    return rc;
}

int32_t CIndexFile::SplitInner(SplitRecord& split, int32_t position, const SplitRecord& incoming, uint8_t* page,
                               uint8_t* newPage) {
    // Unlike in a leaf, the middle key stays in neither half. With 6 keys and MinKeys 3, the
    // incoming key makes 7: keys 0 to 2 stay with children 0 to 3, key 3 goes up, and keys 4 to 6
    // move with children 4 to 7.
    const size_t slot = size_t(Desc.KeyLength + 4);
    const size_t size = size_t(Desc.PageSize);
    const int32_t count = PageKeyCount(page);
    const int32_t keep = Desc.MinKeys;
    if (count <= keep || position < 0 || position > count) return DbErrNotIndex;
    uint8_t* at = EntryKey(page, position);
    std::memmove(at + slot, at, size_t(count - position) * slot);
    std::memcpy(at, incoming.Key.data(), size_t(Desc.KeyLength));
    PutNumber(at + Desc.KeyLength, incoming.RightPage);
    const int32_t total = count + 1;

    // Key `keep` goes up; the keys after it and their children move right.
    split.Key.assign(EntryKey(page, keep), EntryKey(page, keep) + Desc.KeyLength);
    const int32_t moved = total - keep - 1;
    std::memset(newPage, 0, size);
    SetPageFlags(newPage, kPageInner);
    SetPageKeyCount(newPage, moved);
    // The 4 bytes beyond the whole slots are the last child number, which has no key behind it.
    std::memcpy(newPage + 4, EntryAt(page, keep + 1), size_t(moved) * slot + 4);

    const size_t used = 4 + size_t(keep) * slot + 4;
    std::memset(page + used, 0, size - used);
    SetPageFlags(page, kPageInner);
    SetPageKeyCount(page, keep);

    int32_t rc = WritePage(split.LeftPage, page);
    if (rc != DbOk) return rc;
    return WritePage(split.RightPage, newPage);
}

// ---------------------------------------------------------------------------
// Delete

int32_t CIndexFile::UpdateSeparator(PathNode* node, const uint8_t* key) {
    // A separator equals the largest key below the child in front of it. Where the path runs
    // through the last child of a page there is no such separator, so the climb goes on to the
    // next ancestor; if none has one, the subtree is the rightmost and nothing changes. A stale
    // separator would mislead Search: it would go left for a key that is gone from there, while
    // equal keys may begin the next leaf.
    PathNode* at = node ? node->Up : nullptr;
    while (at && at->Position >= at->KeyCount) at = at->Up;
    if (!at) return DbOk;
    std::vector<uint8_t> image(size_t(Desc.PageSize));
    const int32_t rc = ReadPage(at->Page, image.data());
    if (rc != DbOk) return rc;
    if (at->Position < 0 || at->Position >= PageKeyCount(image.data())) return DbErrNotIndex;
    uint8_t* separator = EntryKey(image.data(), at->Position);
    if (std::memcmp(separator, key, size_t(Desc.KeyLength)) == 0) return DbOk;
    std::memcpy(separator, key, size_t(Desc.KeyLength));
    return WritePage(at->Page, image.data());
}

int32_t CIndexFile::DeleteAt(PathNode* leaf, uint8_t* image) {
    const size_t slot = size_t(Desc.KeyLength + 4);
    const int32_t count = PageKeyCount(image);
    const int32_t position = leaf->Position;
    if (position < 0 || position >= count) return DbErrNotIndex;
    if (count > 1) {
        if (position == count - 1) {
            // The leaf loses its largest key, so the separator takes the key before it. `image` is
            // still intact at this point, because UpdateSeparator reads into a buffer of its own.
            const int32_t rc = UpdateSeparator(leaf, EntryKey(image, count - 2));
            if (rc != DbOk) return rc;
        } else {
            std::memmove(EntryAt(image, position), EntryAt(image, position + 1),
                         size_t(count - position - 1) * slot);
        }
        SetPageKeyCount(image, count - 1);
        leaf->KeyCount = count - 1;
        std::memset(EntryAt(image, count - 1), 0, slot);
        return WritePage(leaf->Page, image);
    }
    if (!leaf->Up) {
        // An all-zero page is a leaf with no entries, so the tree keeps a root after its last
        // entry is gone.
        std::memset(image, 0, size_t(Desc.PageSize));
        return WritePage(leaf->Page, image);
    }
    // The leaf would be empty and is freed. Its parent goes on naming it until RemoveChild takes
    // the child number out.
    const int32_t rc = FreePage(leaf->Page, nullptr);
    if (rc != DbOk) return rc;
    return RemoveChild(leaf->Up, nullptr, nullptr, nullptr);
}

int32_t CIndexFile::LargestKey(int32_t page, std::vector<uint8_t>& key) {
    // Follows the last child on each level down to a leaf. It reads the pages through the file and
    // not from the caller's buffers, so the answer depends on whether a changed page has been
    // written yet; RemoveChild uses it on both sides of a write.
    std::vector<uint8_t> image(size_t(Desc.PageSize));
    PathNode* head = nullptr;
    PathNode* tail = nullptr;
    const int32_t rc = DescendToLast(head, tail, page, image.data());
    if (rc != DbOk) return rc;
    const int32_t position = tail->Position;
    // An empty leaf has no largest key: `key` keeps its content and the answer is DbErrNotIndex.
    if (position >= 0) key.assign(EntryKey(image.data(), position), EntryKey(image.data(), position) + Desc.KeyLength);
    RecyclePath(head);
    return position >= 0 ? DbOk : DbErrNotIndex;
}

// Sets key `position` of an inner page, writing the page only when it changes.
int32_t CIndexFile::SetSeparator(int32_t page, int32_t position, const std::vector<uint8_t>& key, uint8_t* image) {
    const int32_t rc = ReadPage(page, image);
    if (rc != DbOk) return rc;
    if (position < 0 || position >= PageKeyCount(image)) return DbErrNotIndex;
    uint8_t* at = EntryKey(image, position);
    if (std::memcmp(at, key.data(), size_t(Desc.KeyLength)) == 0) return DbOk;
    std::memcpy(at, key.data(), size_t(Desc.KeyLength));
    return WritePage(page, image);
}

// Reads a sibling of an inner page and checks that it is an inner page too.
int32_t CIndexFile::ReadSibling(int32_t page, uint8_t* image) {
    // Pages on the same level are of the same kind, so a leaf beside an inner page means a damaged
    // file.
    if (!IsPageNumber(page)) return DbErrNotIndex;
    const int32_t rc = ReadPage(page, image);
    if (rc != DbOk) return rc;
    const int32_t check = CheckTreePage(page, image);
    if (check != DbOk) return check;
    return (PageFlags(image) & kPageInner) ? DbOk : DbErrNotIndex;
}

// Takes the child at node->Position, which the caller has already freed or emptied into a sibling,
// out of an inner page, and goes on upwards when that page disappears too. `a`, `b` and `c` are
// buffers for this page, its parent and a sibling; null stands for a local one, and the recursion
// reuses them. A page may fall below MinKeys: merging and borrowing start only when a page with
// one key loses a child and would be left without a key.
int32_t CIndexFile::RemoveChild(PathNode* node, uint8_t* a, uint8_t* b, uint8_t* c) {
    if (!node) return DbOk;
    const size_t size = size_t(Desc.PageSize);
    const size_t slot = size_t(Desc.KeyLength + 4);
    const size_t keyLength = size_t(Desc.KeyLength);
    std::vector<uint8_t> ownA, ownB, ownC;
    if (!a) {
        ownA.resize(size);
        a = ownA.data();
    }
    if (!b) {
        ownB.resize(size);
        b = ownB.data();
    }
    if (!c) {
        ownC.resize(size);
        c = ownC.data();
    }

    int32_t rc = ReadPage(node->Page, a);
    if (rc != DbOk) return rc;
    const int32_t count = PageKeyCount(a);
    const int32_t position = node->Position;
    if (!(PageFlags(a) & kPageInner) || count < 1 || count > Desc.MaxKeys || position < 0 || position > count)
        return DbErrNotIndex;

    if (count >= 2) {
        // Remove the freed child with its separator (at the last child: the
        // last separator, and the child before becomes the last).
        if (position < count)
            std::memmove(EntryAt(a, position), EntryAt(a, position + 1), size_t(count - position - 1) * slot + 4);
        SetPageKeyCount(a, count - 1);
        node->KeyCount = count - 1;
        if (node->Position > count - 1) node->Position = count - 1;
        std::memset(a + 4 + size_t(count - 1) * slot + 4, 0, slot);
        rc = WritePage(node->Page, a);
        if (rc != DbOk) return rc;
        // The largest key of the page can have changed only if the path now stands at its last
        // child; the separator above is then brought up to date.
        if (node->Position != node->KeyCount) return DbOk;
        std::vector<uint8_t> largest;
        rc = LargestKey(node->Page, largest);
        if (rc != DbOk) return rc;
        return UpdateSeparator(node, largest.data());
    }

    // One key: the page is left with the single child `remaining`.
    const int32_t remaining = EntryNumber(a, position == 0 ? 1 : 0);
    if (!IsPageNumber(remaining)) return DbErrNotIndex;
    PathNode* parent = node->Up;
    if (!parent) {
        // The root had two children and one is gone, so the other becomes the root and the tree
        // loses a level.
        Header.RootPage = remaining;
        return FreePage(node->Page, nullptr);
    }

    rc = ReadPage(parent->Page, b);
    if (rc != DbOk) return rc;
    const int32_t parentCount = PageKeyCount(b);
    const int32_t at = parent->Position;
    if (parentCount < 0 || parentCount > Desc.MaxKeys || at < 0 || at > parentCount) return DbErrNotIndex;
    const int32_t minKeys = Desc.MinKeys;

    // Merge into the left sibling.
    if (at > 0) {
        const int32_t left = EntryNumber(b, at - 1);
        rc = ReadSibling(left, c);
        if (rc != DbOk) return rc;
        const int32_t leftCount = PageKeyCount(c);
        if (leftCount < Desc.MaxKeys) {
            std::vector<uint8_t> largest;
            // The last child of the left page had no separator and needs one now that `remaining`
            // follows it. Its largest key has to be fetched before the page is written, while it
            // is still the last child.
            rc = LargestKey(left, largest);
            if (rc != DbOk) return rc;
            std::memcpy(EntryKey(c, leftCount), largest.data(), keyLength);
            PutNumber(EntryAt(c, leftCount + 1), remaining);
            SetPageKeyCount(c, leftCount + 1);
            rc = WritePage(left, c);
            if (rc != DbOk) return rc;
            rc = FreePage(node->Page, nullptr);
            if (rc != DbOk) return rc;
            // After the write the left page ends with the keys of `remaining`. With parent
            // separators 20 and 40 and a remaining child that goes up to 35, the 20 becomes 35,
            // and RemoveChild then takes this page out together with the 40. The order matters,
            // because RemoveChild drops separator at - 1 itself when this page is the last child.
            rc = LargestKey(left, largest);
            if (rc != DbOk) return rc;
            rc = SetSeparator(parent->Page, at - 1, largest, b);
            if (rc != DbOk) return rc;
            return RemoveChild(parent, a, b, c);
        }
    }

    // Merge into the right sibling.
    if (at < parentCount) {
        const int32_t right = EntryNumber(b, at + 1);
        rc = ReadSibling(right, c);
        if (rc != DbOk) return rc;
        const int32_t rightCount = PageKeyCount(c);
        if (rightCount < Desc.MaxKeys) {
            std::vector<uint8_t> largest;
            rc = LargestKey(remaining, largest);
            if (rc != DbOk) return rc;
            // Opens slot 0 for the remaining child. The right page keeps its largest key and
            // therefore its separator, while the separator of this page leaves the parent in
            // RemoveChild.
            std::memmove(c + 4 + slot, c + 4, size_t(rightCount) * slot + 4);
            PutNumber(EntryAt(c, 0), remaining);
            std::memcpy(EntryKey(c, 0), largest.data(), keyLength);
            SetPageKeyCount(c, rightCount + 1);
            rc = WritePage(right, c);
            if (rc != DbOk) return rc;
            rc = FreePage(node->Page, nullptr);
            if (rc != DbOk) return rc;
            return RemoveChild(parent, a, b, c);
        }
    }

    // Borrow from the left sibling, which is full.
    if (at > 0) {
        const int32_t left = EntryNumber(b, at - 1);
        rc = ReadSibling(left, c);
        if (rc != DbOk) return rc;
        const int32_t h = PageKeyCount(c);
        // The left page gives away MinKeys children and must keep at least one key.
        if (h <= minKeys) return DbErrNotIndex;
        std::vector<uint8_t> largest;
        rc = LargestKey(left, largest);
        if (rc != DbOk) return rc;
        std::memset(a, 0, size);
        SetPageFlags(a, kPageInner);
        SetPageKeyCount(a, minKeys);
        // With h 7 and MinKeys 3, children 0 to 4 and keys 0 to 3 stay on the left, and children 5
        // to 7 move here with keys 5 and 6. The old largest key of the left page and the remaining
        // child complete this page. Key 4 drops out of both pages.
        std::memcpy(a + 4, EntryAt(c, h - minKeys + 1), size_t(minKeys - 1) * slot + 4);
        std::memcpy(EntryKey(a, minKeys - 1), largest.data(), keyLength);
        PutNumber(EntryAt(a, minKeys), remaining);
        node->KeyCount = minKeys;
        rc = WritePage(node->Page, a);
        if (rc != DbOk) return rc;
        const size_t used = 4 + size_t(h - minKeys) * slot + 4;
        SetPageKeyCount(c, h - minKeys);
        std::memset(c + used, 0, size - used);
        rc = WritePage(left, c);
        if (rc != DbOk) return rc;
        // The left page now ends earlier, so the separator between the two pages goes down to its
        // new largest key, key 4 in the example above.
        rc = LargestKey(left, largest);
        if (rc != DbOk) return rc;
        rc = SetSeparator(parent->Page, at - 1, largest, b);
        if (rc != DbOk) return rc;
        // When the freed child was the page's last, its largest key is now
        // the remaining child's: keep the separator above in step.
        rc = LargestKey(node->Page, largest);
        if (rc != DbOk) return rc;
        return UpdateSeparator(node, largest.data());
    }

    // Position 0 is the only one that gets here, so child at + 1 exists as soon as the parent has
    // a key.
    if (parentCount == 0) return DbErrNotIndex;

    // Borrow from the right sibling, which is full.
    const int32_t right = EntryNumber(b, at + 1);
    rc = ReadSibling(right, c);
    if (rc != DbOk) return rc;
    const int32_t h = PageKeyCount(c);
    if (h <= minKeys) return DbErrNotIndex;
    std::vector<uint8_t> largest;
    rc = LargestKey(remaining, largest);
    if (rc != DbOk) return rc;
    std::memset(a, 0, size);
    SetPageFlags(a, kPageInner);
    SetPageKeyCount(a, minKeys);
    // The mirror image of the case above. With h 7 and MinKeys 3, this page gets the remaining
    // child with its largest key, then children 0 to 2 of the right page with keys 0 and 1. Key 2
    // drops out of both pages.
    PutNumber(EntryAt(a, 0), remaining);
    std::memcpy(EntryKey(a, 0), largest.data(), keyLength);
    std::memcpy(EntryAt(a, 1), c + 4, size_t(minKeys - 1) * slot + 4);
    node->KeyCount = minKeys;
    rc = WritePage(node->Page, a);
    if (rc != DbOk) return rc;
    // Children 3 to 7 and keys 3 to 6 of the example slide to the front of the right page; the
    // additional 4 bytes carry the last child number.
    std::memmove(c + 4, EntryAt(c, minKeys), size_t(h - minKeys) * slot + 4);
    const size_t used = 4 + size_t(h - minKeys) * slot + 4;
    SetPageKeyCount(c, h - minKeys);
    std::memset(c + used, 0, size - used);
    rc = WritePage(right, c);
    if (rc != DbOk) return rc;
    // The separator between the pages becomes the new largest key here, key 2 in the example. This
    // page is not the parent's last child, so the separator is found directly at `at` without a
    // climb, and the one of the right page still holds.
    rc = LargestKey(node->Page, largest);
    if (rc != DbOk) return rc;
    return SetSeparator(parent->Page, at, largest, b);
}
