// Emptying an index file and rebuilding it from the records of its database.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "db/db_error.h"
#include "db/db_file.h"
#include "db/index_file.h"
#include "db/index_journal.h"
#include "db/record_db.h"

namespace {

// Records are read in batches of at most this many bytes (at least one record).
constexpr int32_t kBatchBytes = 0x28000;

}  // namespace

int32_t CRecordDb::ResetIndex(int32_t index, int emptyOnly) {
    if (!MainFile) return DbErrNotOpen;
    if (LockAll() != DbOk) return DbErrLockFailed;
    int32_t result = DbOk;
    try {
        // One operation of the journal: the index emptied and rebuilt in
        // memory, then written over the old one as a whole.
        CIndexOperation op(*this);
        CIndexFile* accessor = nullptr;
        result = op.Start();
        if (result == DbOk) result = op.AddIndex(index, accessor);
        if (result == DbErrLockViolation) result = DbErrLockFailed;
        if (result == DbOk) result = accessor->ResetToEmpty();
        if (result == DbOk && emptyOnly == 0) result = BuildIndex(*accessor);
        if (result == DbOk) result = op.Finish();
    } catch (const CFileException& e) {
        result = DbErrorFromFileException(e);
    } catch (...) {
        result = DbErrIndexCreate;
    }
    UnlockAll();
    return result;
}

int32_t CRecordDb::BuildIndex(CIndexFile& accessor) {
    const IndexDesc& desc = accessor.Desc;
    int32_t count = 0;
    MainFile->Seek(16, CFile::begin);
    if (MainFile->Read(&count, 4) < 4) return DbErrRecordCount;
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
        if (size <= 0 || field.Offset < 0 || int64_t(field.Offset) + size > recordLength ||
            keyBytes + size > desc.KeyLength)
            return DbErrReadRecord;
        parts.push_back({field.Offset, size});
        keyBytes += size;
    }

    int32_t batch = kBatchBytes / recordLength;
    if (batch == 0) batch = 1;
    std::vector<uint8_t> records;
    std::vector<uint8_t> key;
    try {
        records.resize(size_t(batch) * size_t(recordLength));
        key.assign(size_t(desc.KeyLength), 0);
    } catch (const std::bad_alloc&) {
        return DbErrNoMemory;
    }

    MainFile->Seek(DataStart, CFile::begin);
    int32_t next = 0;
    while (next < count) {
        const int32_t n = std::min(batch, count - next);
        const uint32_t want = uint32_t(n) * uint32_t(recordLength);
        if (MainFile->Read(records.data(), want) < want) return DbErrReadRecord;
        for (int32_t j = 0; j < n; ++j) {
            const uint8_t* record = records.data() + size_t(j) * size_t(recordLength);
            int32_t at = 0;
            for (const Part& p : parts) {
                std::memcpy(key.data() + at, record + p.Offset, size_t(p.Size));
                at += p.Size;
            }
            if (int32_t rc = accessor.Insert(key.data(), next, 1)) return rc;
            ++next;
        }
    }
    return DbOk;
}
