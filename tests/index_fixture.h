// Index files for tests: a fresh, empty index file (IndexHeader in page 0 and
// an empty leaf as page 1) for given key fields, page size and settings, the
// matching IndexDesc, and a reader of the raw pages of an index file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/crypt_file.h"
#include "db/db_file.h"
#include "db/db_format.h"
#include "db/index_file.h"
#include "db/index_keys.h"
#include "db/record_db.h"

namespace indexfx {

// One key field: the name of its database field and its key type (a field
// type code 1 to 9, or minus the length of a text field).
struct KeyField {
    std::string Name;
    int32_t Type = 0;
};

inline int32_t KeyFieldSize(int32_t type) {
    if (type < 0) return -type;
    const int32_t size = DbFieldSize(type);
    return size > 0 && type != FieldByteSet && type != FieldMemo ? size : 0;
}

struct IndexSettings {
    std::vector<KeyField> Fields;
    int32_t PageSize = 512;
    int32_t PinyinMode = 0;
    int32_t TextKeyFlags = 0;
};

inline int32_t KeyLengthOf(const IndexSettings& s) {
    int32_t length = 0;
    for (const KeyField& f : s.Fields) length += KeyFieldSize(f.Type);
    return length;
}

// The header of an empty index.
inline IndexHeader MakeIndexHeader(const IndexSettings& s) {
    IndexHeader h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.Magic, "KVTX", 4);
    h.Version = kDbVersion;
    h.PinyinMode = s.PinyinMode;
    h.TextKeyFlags = s.TextKeyFlags;
    h.PageCount = 2;
    h.FreePageCount = 0;
    h.FirstFreePage = 0;
    h.RootPage = 1;
    h.PageSize = s.PageSize;
    h.KeyLength = KeyLengthOf(s);
    h.KeyFieldCount = int32_t(s.Fields.size());
    for (size_t k = 0; k < s.Fields.size() && k < size_t(kMaxKeyFields); ++k) {
        std::strncpy(h.KeyFieldNames[k], s.Fields[k].Name.c_str(), 16);
        h.KeyTypes[k] = s.Fields[k].Type;
    }
    return h;
}

// Writes a fresh, empty index file: the header, zeros to the end of page 0,
// and an empty leaf (flags 0, key count 0) as page 1.
inline void WriteEmptyIndex(const std::string& path, const IndexSettings& s) {
    const IndexHeader h = MakeIndexHeader(s);
    std::string bytes(size_t(s.PageSize) * 2, '\0');
    std::memcpy(bytes.data(), &h, sizeof h);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The descriptor that an open would fill for this index, the key fields
// being fields 0, 1, ... of the database in key order.
inline IndexDesc MakeIndexDesc(const IndexSettings& s) {
    IndexDesc d;
    d.PinyinMode = s.PinyinMode;
    d.TextKeyFlags = s.TextKeyFlags;
    d.PageSize = s.PageSize;
    d.KeyLength = KeyLengthOf(s);
    d.MaxKeys = (d.PageSize - 8) / (d.KeyLength + 4);
    d.MinKeys = d.MaxKeys / 2;
    d.KeyFieldCount = int32_t(s.Fields.size());
    for (size_t k = 0; k < s.Fields.size() && k < size_t(kMaxKeyFields); ++k) {
        d.KeyFields[k] = int32_t(k);
        d.KeyTypes[k] = s.Fields[k].Type;
    }
    return d;
}

// An index file opened as the engine opens it (plain, deny none), with its
// descriptor.
struct OpenIndex {
    CCryptFile File{nullptr, 0};
    IndexDesc Desc;

    OpenIndex(const std::string& path, const IndexSettings& s, bool create = true) : Desc(MakeIndexDesc(s)) {
        if (create) WriteEmptyIndex(path, s);
        DbOpenFileRetry(File, path, CFile::modeReadWrite | CFile::shareDenyNone);
    }
};

// The raw bytes of an index file, page by page.
struct RawIndex {
    std::string Bytes;
    int32_t PageSize = 0;

    explicit RawIndex(const std::string& path, int32_t pageSize) : PageSize(pageSize) {
        std::ifstream in(path, std::ios::binary);
        Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    IndexHeader Header() const {
        IndexHeader h;
        std::memset(&h, 0, sizeof h);
        std::memcpy(&h, Bytes.data(), std::min(Bytes.size(), sizeof h));
        return h;
    }
    int32_t PageCountInFile() const { return int32_t(Bytes.size() / size_t(PageSize)); }
    const uint8_t* Page(int32_t n) const {
        return reinterpret_cast<const uint8_t*>(Bytes.data()) + size_t(n) * size_t(PageSize);
    }
};

// Patches bytes of a file in place.
inline void PatchFile(const std::string& path, int64_t offset, const void* bytes, size_t n) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    f.write(static_cast<const char*>(bytes), std::streamsize(n));
}

template <typename T>
void PatchValue(const std::string& path, int64_t offset, T value) {
    PatchFile(path, offset, &value, sizeof value);
}

// One leaf entry as the tree holds it.
struct TreeEntry {
    std::vector<uint8_t> Key;
    int32_t Record = 0;
};

// What a walk over the raw pages of an index file found.
struct TreeReport {
    std::string Error;  // empty when the file is a sound tree
    std::vector<TreeEntry> Entries;
    int32_t TreePages = 0;
    int32_t Height = 0;
};

// Checks an index file page by page: every page from 1 to PageCount - 1 is
// either in the tree (reached once from the root) or on the free list;
// inner pages hold 1 .. MaxKeys keys, each the largest key of its child's
// subtree; only the root leaf may be empty; all leaves lie at one depth;
// entries run in (key, record) order; bytes after the slots are zero; the
// free list is linked both ways and its length is FreePageCount.
inline TreeReport CheckTree(const std::string& path, const IndexDesc& desc) {
    TreeReport report;
    RawIndex raw(path, desc.PageSize);
    const IndexHeader h = raw.Header();
    std::ostringstream err;
    const int32_t slot = desc.KeyLength + 4;
    if (h.PageCount < 2 || raw.PageCountInFile() < h.PageCount) {
        report.Error = "page count beyond the file";
        return report;
    }
    std::vector<int> seen(size_t(h.PageCount), 0);
    int32_t leafDepth = -1;
    auto zeroFrom = [&](const uint8_t* page, size_t from) {
        for (size_t i = from; i < size_t(desc.PageSize); ++i)
            if (page[i] != 0) return false;
        return true;
    };
    // Walks a subtree; answers its largest key in `largest`.
    std::function<bool(int32_t, int32_t, std::vector<uint8_t>&)> walk =
        [&](int32_t pageNo, int32_t depth, std::vector<uint8_t>& largest) -> bool {
        if (pageNo < 1 || pageNo >= h.PageCount) {
            err << "child " << pageNo << " out of range";
            return false;
        }
        if (seen[size_t(pageNo)]++) {
            err << "page " << pageNo << " reached twice";
            return false;
        }
        ++report.TreePages;
        const uint8_t* page = raw.Page(pageNo);
        const uint16_t flags = PageFlags(page);
        const int32_t count = PageKeyCount(page);
        if (count < 0 || count > desc.MaxKeys) {
            err << "page " << pageNo << " key count " << count;
            return false;
        }
        auto key = [&](int32_t i) { return page + 4 + size_t(i) * size_t(slot) + 4; };
        auto number = [&](int32_t i) {
            int32_t n;
            std::memcpy(&n, page + 4 + size_t(i) * size_t(slot), 4);
            return n;
        };
        if (flags == 0) {
            if (leafDepth < 0) leafDepth = depth;
            if (depth != leafDepth) {
                err << "leaf " << pageNo << " at depth " << depth << " not " << leafDepth;
                return false;
            }
            if (count == 0 && pageNo != h.RootPage) {
                err << "empty leaf " << pageNo;
                return false;
            }
            if (!zeroFrom(page, 4 + size_t(count) * size_t(slot))) {
                err << "leaf " << pageNo << " not zero after its slots";
                return false;
            }
            for (int32_t i = 0; i < count; ++i) {
                report.Entries.push_back({std::vector<uint8_t>(key(i), key(i) + desc.KeyLength), number(i)});
            }
            if (count > 0) largest.assign(key(count - 1), key(count - 1) + desc.KeyLength);
            return true;
        }
        if (flags != kPageInner || count < 1) {
            err << "page " << pageNo << " flags " << flags << " count " << count;
            return false;
        }
        if (!zeroFrom(page, 4 + size_t(count) * size_t(slot) + 4)) {
            err << "inner page " << pageNo << " not zero after its last child";
            return false;
        }
        for (int32_t i = 0; i <= count; ++i) {
            std::vector<uint8_t> childLargest;
            if (!walk(number(i), depth + 1, childLargest)) return false;
            if (i < count && DbCompareKeys(childLargest.data(), key(i), desc) != 0) {
                err << "separator " << i << " of page " << pageNo << " is not the largest key of child "
                    << number(i);
                return false;
            }
            if (i == count) largest = childLargest;
        }
        return true;
    };
    std::vector<uint8_t> largest;
    if (!walk(h.RootPage, 0, largest)) {
        report.Error = err.str();
        return report;
    }
    report.Height = leafDepth + 1;
    for (size_t i = 1; i < report.Entries.size(); ++i) {
        const TreeEntry& a = report.Entries[i - 1];
        const TreeEntry& b = report.Entries[i];
        const int c = DbCompareKeys(a.Key.data(), b.Key.data(), desc);
        if (c > 0 || (c == 0 && a.Record >= b.Record)) {
            report.Error = "entries out of order at " + std::to_string(i);
            return report;
        }
    }
    int32_t members = 0;
    for (int32_t p = h.FirstFreePage, prev = 0; p != 0; ++members) {
        if (p < 1 || p >= h.PageCount || members >= h.PageCount) {
            report.Error = "free list leaves the file or loops";
            return report;
        }
        if (seen[size_t(p)]++) {
            report.Error = "free page " + std::to_string(p) + " is also used";
            return report;
        }
        const uint8_t* page = raw.Page(p);
        if (PageFlags(page) != kPageFree || PageKeyCount(page) != 0 || (members > 0 && FreePagePrev(page) != prev) ||
            !zeroFrom(page, 12)) {
            report.Error = "bad free page " + std::to_string(p);
            return report;
        }
        prev = p;
        p = FreePageNext(page);
    }
    if (members != h.FreePageCount) {
        report.Error = "free list holds " + std::to_string(members) + " pages, header says " +
                       std::to_string(h.FreePageCount);
        return report;
    }
    for (int32_t p = 1; p < h.PageCount; ++p) {
        if (!seen[size_t(p)]) {
            report.Error = "page " + std::to_string(p) + " is neither in the tree nor free";
            return report;
        }
    }
    return report;
}

}  // namespace indexfx
