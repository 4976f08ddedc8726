// Emptying an index file and rebuilding it from the records of its database.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "db/db_error.h"
#include "db/db_file.h"
#include "db/index_file.h"
#include "db/record_db.h"

namespace {

// Records are read in batches of at most this many bytes (at least one record).
constexpr int32_t kBatchBytes = 0x28000;

}  // namespace

// Rewrites the index as a header and one empty root leaf, then fills it through BuildIndex unless
// emptyOnly is set. The database lock is taken before the index lock and released after it. The
// index argument must be a valid position in IndexFiles.
int32_t CRecordDb::ResetIndex(int32_t index, int emptyOnly) {
    if (!MainFile) return DbErrNotOpen;
    if (LockAll() != DbOk) return DbErrLockFailed;
    CCryptFile& file = *IndexFiles[size_t(index)];
    if (DbLockFileRange(file, -1, 1) != DbOk) {
        UnlockAll();
        return DbErrLockFailed;
    }
    bool indexLocked = true;
    int32_t result = DbOk;
    try {
        IndexHeader image;
        file.Seek(0, CFile::begin);
        if (file.Read(&image, sizeof image) < sizeof image) {
            result = DbErrIndexAccess;
        } else if (image.PageSize < 512) {
            // Nothing sensible can be written over a header this damaged.
            result = DbErrNotIndex;
        } else {
            // Page 0 is the header and page 1 the empty root leaf. The page size and the other
            // fields keep the values read from the file.
            image.PageCount = 2;
            image.FreePageCount = 0;
            image.FirstFreePage = 0;
            image.RootPage = 1;
            const int32_t pageSize = image.PageSize;
            file.Seek(0, CFile::begin);
            DbWriteBytes(file, &image, int32_t(sizeof image));
            DbWriteBytes(file, nullptr, pageSize - int32_t(sizeof image));
            const uint8_t emptyLeaf[4] = {0, 0, 0, 0};
            DbWriteBytes(file, emptyLeaf, 4);
            DbWriteBytes(file, nullptr, pageSize - 4);
            // Cuts off the pages of the old tree. With a page size of 1024 the file is now 2048
            // bytes long.
            file.SetLength(uint64_t(pageSize) * 2);
            if (emptyOnly == 0) {
                // BuildIndex takes the index lock itself through CIndexFile::Begin, so it is given
                // up here, while the database lock stays held. Clearing the flag prevents a second
                // unlock at the end.
                DbLockFileRange(file, -1, 0);
                indexLocked = false;
                result = BuildIndex(file, IndexDescs[size_t(index)], image);
            }
        }
    } catch (const CFileException& e) {
        result = DbErrorFromFileException(e);
    } catch (...) {
        result = DbErrIndexCreate;
    }
    if (indexLocked) DbLockFileRange(file, -1, 0);
    UnlockAll();
    return result;
}

// Expects the empty tree that ResetIndex has just written, with image as its header. Each record's
// key is put together from its key fields and inserted with the record's zero-based number.
int32_t CRecordDb::BuildIndex(CCryptFile& file, IndexDesc& desc, const IndexHeader& image) {
    int32_t count = 0;
    MainFile->Seek(16, CFile::begin);
    if (MainFile->Read(&count, 4) < 4) return DbErrRecordCount;
    // Without records the empty tree is already the finished index.
    if (count <= 0) return DbOk;

    const int32_t recordLength = Header.RecordLength;
    if (recordLength <= 0 || desc.KeyLength <= 0) return DbErrReadRecord;
    // Where each key field lies in a record; a descriptor that points outside
    // the record cannot give a key.
    struct Part {
        int32_t Offset;
        int32_t Size;
    };
    std::vector<Part> parts;
    int32_t keyBytes = 0;
    for (int32_t k = 0; k < desc.KeyFieldCount && k < kMaxKeyFields; ++k) {
        const int32_t f = desc.KeyFields[k];
        if (f < 0 || f >= FieldCount) return DbErrReadRecord;
        const DbFieldDesc& field = Fields[size_t(f)];
        const int32_t size = DbStoredSize(field);
        // The sum is widened to 64 bits so that a damaged offset cannot overflow past the test.
        // With a KeyLength of 12, fields of 8 and 4 bytes fit, and one more would be refused.
        if (size <= 0 || field.Offset < 0 || int64_t(field.Offset) + size > recordLength ||
            keyBytes + size > desc.KeyLength)
            return DbErrReadRecord;
        parts.push_back({field.Offset, size});
        keyBytes += size;
    }

    // Records of 100 bytes give batches of 163840 / 100 = 1638. A record longer than 163840 bytes
    // gives 0, hence the minimum of one.
    int32_t batch = kBatchBytes / recordLength;
    if (batch == 0) batch = 1;
    std::vector<uint8_t> records;
    std::vector<uint8_t> key;
    try {
        records.resize(size_t(batch) * size_t(recordLength));
        // Key bytes that the fields do not cover stay zero for every record.
        key.assign(size_t(desc.KeyLength), 0);
    } catch (const std::bad_alloc&) {
        return DbErrNoMemory;
    }

    CIndexFile accessor(file, desc);
    int32_t rc = accessor.Begin(&image);
    if (rc != DbOk) return rc;

    // A rebuild that fails half-way still writes back what it has inserted,
    // so that the file agrees with the header its inner commits wrote.
    try {
        // Only the first batch is positioned. Later reads continue where the last one ended, so
        // nothing in the loop may move the position of MainFile.
        MainFile->Seek(DataStart, CFile::begin);
        int32_t next = 0;
        while (next < count) {
            const int32_t n = std::min(batch, count - next);
            const uint32_t want = uint32_t(n) * uint32_t(recordLength);
            if (MainFile->Read(records.data(), want) < want) {
                accessor.Commit();
                return DbErrReadRecord;
            }
            for (int32_t j = 0; j < n; ++j) {
                const uint8_t* record = records.data() + size_t(j) * size_t(recordLength);
                int32_t at = 0;
                for (const Part& p : parts) {
                    std::memcpy(key.data() + at, record + p.Offset, size_t(p.Size));
                    at += p.Size;
                }
                rc = accessor.Insert(key.data(), next, 1);
                if (rc != DbOk) {
                    accessor.Commit();
                    return rc;
                }
                ++next;
            }
        }
    } catch (...) {
        accessor.Commit();
        throw;
    }
    // Changed pages may still be only in the cache, so the build has succeeded only if this Commit
    // does.
    return accessor.Commit();
}
