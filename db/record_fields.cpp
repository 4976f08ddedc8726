// Records and fields of an open database: counting, navigating, appending,
// reading and writing one field of the current record, removing all.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "db/db_error.h"
#include "db/db_file.h"
#include "db/db_text.h"
#include "db/index_file.h"
#include "db/index_journal.h"
#include "db/memo_file.h"
#include "db/record_db.h"

namespace {

// Releases a counted byte lock of the database when it goes out of scope.
class HeldByte {
public:
    // The byte must already be locked, since the constructor only remembers its position; the
    // destructor gives back one level of the count on every way out, exceptions included.
    HeldByte(CRecordDb& db, int32_t position) : m_db(db), m_position(position) {}
    ~HeldByte() { m_db.LockByte(m_position, 0); }
    HeldByte(const HeldByte&) = delete;
    HeldByte& operator=(const HeldByte&) = delete;

private:
    CRecordDb& m_db;
    int32_t m_position;
};

// The stored bytes of an index's key fields, concatenated in key order.
std::vector<uint8_t> BuildKey(const CRecordDb& db, const IndexDesc& desc, const uint8_t* record,
                              int32_t replacedField, const uint8_t* replacement, int32_t replacementLength) {
    // With replacedField -1 no key field matches and the key comes wholly from the record.
    // Otherwise the replacement stands in for that field at its own length, so the key can come
    // out shorter or longer than KeyLength. Bounds are not checked here; the caller must make sure
    // that the key fields lie inside the record.
    std::vector<uint8_t> key;
    for (int32_t k = 0; k < desc.KeyFieldCount; ++k) {
        const int32_t f = desc.KeyFields[k];
        const DbFieldDesc& d = db.Fields[size_t(f)];
        const int32_t size = DbStoredSize(d);
        if (f == replacedField) {
            key.insert(key.end(), replacement, replacement + replacementLength);
        } else {
            key.insert(key.end(), record + d.Offset, record + d.Offset + size);
        }
    }
    return key;
}

}  // namespace

// On any failure count stays 0, so callers must look at the return code to tell an error from an
// empty table.
int32_t CRecordDb::GetRecordCount(int32_t& count) {
    count = 0;
    if (!MainFile) return DbErrNotOpen;
    const int32_t saved = LockWaitTime;
    // The wait for the header byte is raised to at least 2000 for this one lock. LockWaitTime is
    // shared with other code, so it is put back before the result is even looked at.
    if (saved <= 2000) LockWaitTime = 2000;
    const int32_t locked = LockByte(kHeaderLockByte, 1);
    LockWaitTime = saved;
    if (locked) return locked;

    int32_t rc = DbOk;
    try {
        int32_t counts[2] = {};
        MainFile->Seek(16, CFile::begin);
        if (MainFile->Read(counts, sizeof counts) != sizeof counts) {
            rc = DbErrRecordCount;
        } else {
            // A negative stored count is treated as an empty table.
            count = counts[0] < 0 ? 0 : counts[0];
        }
    } catch (const CFileException& e) {
        rc = DbErrorFromFileException(e);
    } catch (...) {
        rc = DbErrRecordCount;
    }
    LockByte(kHeaderLockByte, 0);
    return rc;
}

int32_t CRecordDb::GoLast() {
    int32_t count = 0;
    if (int32_t rc = GetRecordCount(count)) return rc;
    // An empty table leaves CurrentRecord at 0, the same as a table with one record, so 0 does not
    // prove that a record exists.
    CurrentRecord = count - 1 < 0 ? 0 : count - 1;
    return DbOk;
}

// The position may rest one step outside the records, at -1 or at count, and only a further step
// in that direction is an error. With 5 records and CurrentRecord 3, Skip(10) stops at 5 and
// returns DbOk; the next Skip(1) returns DbErrAfterLast.
int32_t CRecordDb::Skip(int32_t n) {
    if (n == 0) return DbOk;
    int32_t count = 0;
    if (int32_t rc = GetRecordCount(count)) return rc;
    if (n > 0 && (count == 0 || CurrentRecord >= count)) return DbErrAfterLast;
    if (n < 0 && (count == 0 || CurrentRecord < 0)) return DbErrBeforeFirst;
    // The sum is taken in 64 bits so that a large n cannot overflow before the clamp.
    const int64_t target = int64_t(CurrentRecord) + n;
    CurrentRecord = int32_t(std::clamp<int64_t>(target, -1, count));
    return DbOk;
}

// Field -1 gives the start of the record, which is also the byte that LockRecord locks. With
// DataStart 100, RecordLength 20 and a field at offset 4, record 3 starts at 160 and the field at
// 164.
uint32_t CRecordDb::FieldPos(int32_t record, int32_t field) const {
    uint32_t p = DataStart + uint32_t(record) * uint32_t(Header.RecordLength);
    if (field != -1) p += uint32_t(Fields[size_t(field)].Offset);
    return p;
}

int32_t CRecordDb::SeekField(int32_t record, const DbFieldDesc& field) {
    try {
        const uint64_t p = uint64_t(DataStart) + uint64_t(uint32_t(record)) * uint32_t(Header.RecordLength) +
                           uint32_t(field.Offset);
        // A seek past the end would not fail by itself, so the position is compared with the file
        // length first.
        if (p >= MainFile->GetLength()) return DbErrBadSeek;
        MainFile->Seek(int64_t(p), CFile::begin);
        return DbOk;
    } catch (const CFileException& e) {
        return DbErrorFromFileException(e);
    } catch (...) {
        return DbErrBadSeek;
    }
}

// The header byte stays locked from reading the counts until the new counts and index entries are
// written, so another user of the same lock cannot take the same record number or id.
int32_t CRecordDb::AppendBlank() {
    if (!MainFile) return DbErrNotOpen;
    if (int32_t rc = LockByte(kHeaderLockByte, 1)) return rc;
    int32_t rc;
    try {
        rc = AppendBlankUnguarded();
    } catch (const CFileException& e) {
        rc = DbErrorFromFileException(e);
    } catch (const std::bad_alloc&) {
        rc = DbErrNoMemory;
    } catch (...) {
        rc = DbErrWriteRecord;
    }
    LockByte(kHeaderLockByte, 0);
    return rc;
}

int32_t CRecordDb::AppendBlankUnguarded() {
    // With indexes, one operation of the journal: its lock first (a writer
    // that no longer runs is played back before anything is read).
    std::optional<CIndexOperation> op;
    if (IndexCount > 0) {
        op.emplace(*this);
        if (int32_t rc = op->Start()) return rc;
    }

    int32_t counts[2] = {};
    MainFile->Seek(16, CFile::begin);
    if (MainFile->Read(counts, sizeof counts) != sizeof counts) return DbErrRecordCount;
    const int32_t n = counts[0] < 0 ? 0 : counts[0];
    const int32_t id = counts[1] < 1 ? 1 : counts[1];
    // The next id must still be a valid one after this record has taken its
    // own; ids are never reused, so the table takes no further record.
    if (id == INT32_MAX) return DbErrWriteRecord;

    if (int32_t rc = LockRecord(n, 1)) return rc;
    HeldByte recordLock(*this, int32_t(FieldPos(n, -1)));

    const uint32_t p = FieldPos(n, -1);
    const uint64_t length = MainFile->GetLength();
    if (p > length) return DbErrBadSeek;

    // The new record: zeros apart from its id.  Room for a whole key past the
    // id, which the indexes read.
    std::vector<uint8_t> image(std::max<size_t>(size_t(Header.RecordLength), 4 + size_t(kMaxKeyLength)), 0);
    std::memcpy(image.data(), &id, 4);
    const int32_t next[2] = {n + 1, id + 1};

    if (!op) {
        MainFile->Seek(p, CFile::begin);
        MainFile->Write(image.data(), uint32_t(Header.RecordLength));
        MainFile->Seek(16, CFile::begin);
        MainFile->Write(next, sizeof next);
        CurrentRecord = n;
        return DbOk;
    }

    // Every index takes the new entry in memory first: an index that another
    // process holds, or one that cannot take the entry, refuses the append
    // with nothing written.  Then the record, the pages, and the record
    // count last, so that nobody counts the record before it is whole.
    for (int32_t i = 0; i < IndexCount; ++i) {
        CIndexFile* index = nullptr;
        if (int32_t rc = op->AddIndex(i, index)) return rc;
        if (int32_t rc = index->Insert(image.data() + 4, n, 1)) return rc;
    }
    op->AddMainWrite(p, image.data(), uint32_t(Header.RecordLength));
    op->SetMainLengths(int64_t(length), -1);
    op->SetCommit(16, counts, next, sizeof next);
    if (int32_t rc = op->Finish()) return rc;
    CurrentRecord = n;
    return DbOk;
}

const DbFieldDesc* CRecordDb::FieldAt(int32_t index) const {
    if (!MainFile || index < 0 || index >= FieldCount) return nullptr;
    return &Fields[size_t(index)];
}

// Searches in field order and returns the first match, or -1 when the database is closed or no
// name matches.
int32_t CRecordDb::FieldIndex(const std::string& name) const {
    if (!MainFile) return -1;
    for (int32_t i = 0; i < FieldCount; ++i) {
        if (DbNameEqual(DbFieldNameOf(Fields[size_t(i)]), name)) return i;
    }
    return -1;
}

const DbFieldDesc* CRecordDb::FieldNamed(const std::string& name, int32_t* outIndex) const {
    const int32_t i = FieldIndex(name);
    // Set even when the search fails, in which case the caller receives -1.
    if (outIndex) *outIndex = i;
    return i >= 0 ? &Fields[size_t(i)] : nullptr;
}

int CRecordDb::IsFieldIndexed(int32_t index) const {
    for (int32_t j = 0; j < IndexCount; ++j) {
        const IndexDesc& d = IndexDescs[size_t(j)];
        for (int32_t k = 0; k < d.KeyFieldCount; ++k) {
            if (d.KeyFields[k] == index) return 1;
        }
    }
    return 0;
}

int32_t CRecordDb::ReadField(int32_t index, DbBuffer& buffer) {
    if (index < 0 || index >= FieldCount) return DbErrNoSuchField;
    if (!MainFile) return DbErrNotOpen;
    try {
        // The buffer's size tells ReadFieldUnguarded how many stored bytes to read; the
        // conversions there may then change it.
        buffer.resize(size_t(DbStoredSize(Fields[size_t(index)])));
    } catch (...) {
        return DbErrNoMemory;
    }
    if (CurrentRecord < 0) return DbErrNoCurrentRecord;
    if (int32_t rc = LockRecord(CurrentRecord, 1)) return rc;
    int32_t rc;
    try {
        rc = ReadFieldUnguarded(index, buffer);
    } catch (const CFileException& e) {
        rc = DbErrorFromFileException(e);
    } catch (const std::bad_alloc&) {
        rc = DbErrNoMemory;
    } catch (...) {
        rc = DbErrReadField;
    }
    // Nothing in the read moves CurrentRecord, so this releases the same byte that was locked
    // above.
    LockRecord(CurrentRecord, 0);
    return rc;
}

int32_t CRecordDb::ReadFieldUnguarded(int32_t index, DbBuffer& buffer) {
    const DbFieldDesc& field = Fields[size_t(index)];
    const uint32_t size = uint32_t(buffer.size());
    // One positioned read: nothing at all comes back when the field lies at
    // or beyond the end of the file.
    MainFile->Seek(FieldPos(CurrentRecord, index), CFile::begin);
    uint32_t got = 0;
    try {
        got = MainFile->Read(buffer.data(), size);
    } catch (...) {
        return DbErrReadField;
    }
    if (got == 0) return DbErrBadSeek;
    if (got < size) return DbErrReadField;

    switch (field.Type) {
    case FieldBool: {
        // One stored byte becomes a 16-bit value, -1 for true and 0 for false.
        const int16_t v = buffer[0] ? -1 : 0;
        buffer.resize(2);
        std::memcpy(buffer.data(), &v, 2);
        break;
    }
    case FieldDateTime: {
        double v;
        std::memcpy(&v, buffer.data(), 8);
        // NaN compares false with everything and would slip through both range tests, so it is
        // caught by name and becomes the minimum.
        if (std::isnan(v) || v < kMinDateTime) v = kMinDateTime;
        else if (v > kMaxDateTime) v = kMaxDateTime;
        std::memcpy(buffer.data(), &v, 8);
        break;
    }
    case FieldText: {
        // The result ends in exactly one zero byte. A five-byte field holding "ab" and three zeros
        // returns 3 bytes; one filled with five characters returns 6.
        auto nul = std::find(buffer.begin(), buffer.end(), uint8_t(0));
        if (nul == buffer.end()) buffer.push_back(0);
        else buffer.erase(nul + 1, buffer.end());
        break;
    }
    case FieldByteSet:
    case FieldMemo: {
        if (!MemoFile) return DbErrReadField;
        // The record holds only the number that leads to the value in the memo file. It is copied
        // out first because memo.Read puts its result into the same buffer.
        int32_t first;
        std::memcpy(&first, buffer.data(), 4);
        CMemoFile memo(MemoFile.get());
        if (int32_t rc = memo.Read(first, buffer)) return rc;
        if (field.Type == FieldMemo) {
            auto nul = std::find(buffer.begin(), buffer.end(), uint8_t(0));
            if (nul == buffer.end()) buffer.push_back(0);
            else buffer.erase(nul + 1, buffer.end());
        }
        break;
    }
    default: break;
    }
    return DbOk;
}

int32_t CRecordDb::WriteField(int32_t index, const uint8_t* bytes, int32_t n) {
    if (!MainFile) return DbErrNotOpen;
    if (index < 0 || index >= FieldCount) return DbErrNoSuchField;
    if (CurrentRecord < 0) return DbErrNoCurrentRecord;
    if (int32_t rc = LockRecord(CurrentRecord, 1)) return rc;
    int32_t rc;
    try {
        rc = WriteFieldUnguarded(index, bytes, n);
    } catch (const CFileException& e) {
        rc = DbErrorFromFileException(e);
    } catch (const std::bad_alloc&) {
        rc = DbErrNoMemory;
    } catch (...) {
        rc = DbErrWriteField;
    }
    LockRecord(CurrentRecord, 0);
    return rc;
}

int32_t CRecordDb::WriteFieldUnguarded(int32_t index, const uint8_t* bytes, int32_t n) {
    const DbFieldDesc& field = Fields[size_t(index)];
    const int32_t size = DbStoredSize(field);
    const bool indexed = IsFieldIndexed(index) != 0;

    // A key field's write is one operation of the journal: its lock first,
    // so that a writer that no longer runs is played back before the field
    // is read, even when the value turns out to be unchanged.
    std::optional<CIndexOperation> op;
    if (indexed) {
        op.emplace(*this);
        if (int32_t rc = op->Start()) return rc;
    }

    const uint32_t p = FieldPos(CurrentRecord, index);
    if (p >= MainFile->GetLength()) return DbErrNoCurrentRecord;

    std::vector<uint8_t> value;
    switch (field.Type) {
    case FieldByteSet:
    case FieldMemo: {
        int32_t old = 0;
        MainFile->Seek(p, CFile::begin);
        if (MainFile->Read(&old, 4) != 4) return DbErrReadField;
        int32_t length = n;
        if (field.Type == FieldMemo) {
            const char* text = reinterpret_cast<const char*>(bytes);
            length = text ? int32_t(n > 0 ? strnlen(text, size_t(n)) : std::strlen(text)) : 0;
        }
        // The record takes the new first block before the old chain's blocks
        // are freed, and only when the new chain is written.
        auto store = [&](int32_t first) {
            MainFile->Seek(p, CFile::begin);
            MainFile->Write(&first, 4);
            return int32_t(DbOk);
        };
        int32_t first = 0;
        CMemoFile memo(MemoFile.get());
        return memo.Write(bytes, length, old, first, store);
    }
    case FieldText:
        value.assign(size_t(size), 0);
        if (bytes && n > 0) std::memcpy(value.data(), bytes, size_t(std::min(n, size)));
        break;
    case FieldBool: {
        int16_t v = 0;
        if (bytes) std::memcpy(&v, bytes, 2);
        value.assign(1, v != 0 ? 1 : 0);
        break;
    }
    default:
        if (n > 0 && bytes) value.assign(bytes, bytes + n);
        break;
    }

    if (!op) {
        MainFile->Seek(p, CFile::begin);
        MainFile->Write(value.data(), uint32_t(value.size()));
        return DbOk;
    }

    std::vector<uint8_t> record(size_t(Header.RecordLength));
    MainFile->Seek(FieldPos(CurrentRecord, -1), CFile::begin);
    if (MainFile->Read(record.data(), uint32_t(record.size())) != record.size()) return DbErrReadField;
    if (value.size() >= size_t(size) && field.Offset + size <= Header.RecordLength &&
        std::memcmp(record.data() + field.Offset, value.data(), size_t(size)) == 0) {
        return DbOk;
    }

    // Every index that uses the field moves the record to its new key in
    // memory: a key that cannot be built, an index that another process
    // holds or one that cannot take the change refuses the write with
    // nothing written.  Then the pages, and the field last, so that the
    // field never holds a value its indexes do not list.
    for (int32_t j = 0; j < IndexCount; ++j) {
        IndexDesc& desc = IndexDescs[size_t(j)];
        bool uses = false;
        bool inside = true;
        for (int32_t k = 0; k < desc.KeyFieldCount; ++k) {
            const DbFieldDesc& d = Fields[size_t(desc.KeyFields[k])];
            uses = uses || desc.KeyFields[k] == index;
            inside = inside && d.Offset + DbStoredSize(d) <= Header.RecordLength;
        }
        if (!uses) continue;
        if (!inside) return DbErrIndexUpdate;
        const std::vector<uint8_t> oldKey = BuildKey(*this, desc, record.data(), -1, nullptr, 0);
        const std::vector<uint8_t> newKey = BuildKey(*this, desc, record.data(), index, value.data(),
                                                     int32_t(value.size()));
        if (int32_t(oldKey.size()) != desc.KeyLength || int32_t(newKey.size()) != desc.KeyLength) {
            return DbErrIndexUpdate;
        }
        CIndexFile* file = nullptr;
        if (int32_t rc = op->AddIndex(j, file)) return rc;
        if (int32_t rc = file->Replace(oldKey.data(), newKey.data(), CurrentRecord)) return rc;
    }
    if (field.Offset + int64_t(value.size()) > Header.RecordLength) return DbErrIndexUpdate;
    op->SetCommit(p, record.data() + field.Offset, value.data(), uint32_t(value.size()));
    return op->Finish();
}

int32_t CRecordDb::RemoveAll() {
    if (!MainFile) return DbErrNotOpen;
    // Holding the whole-database lock also turns the byte locks taken by nested calls into no-ops.
    if (int32_t rc = LockAll()) return rc;
    int32_t rc;
    try {
        rc = RemoveAllUnguarded();
    } catch (const CFileException& e) {
        rc = DbErrorFromFileException(e);
    } catch (...) {
        rc = DbErrUnknown;
    }
    UnlockAll();
    return rc;
}

int32_t CRecordDb::RemoveAllUnguarded() {
    const int32_t zero = 0;
    auto emptyMemo = [&] {
        if (!MemoFile) return;
        const int32_t counts[3] = {1, 0, 0};
        MemoFile->Seek(16, CFile::begin);
        MemoFile->Write(counts, sizeof counts);
        MemoFile->SetLength(kMemoBlockSize);
    };
    if (IndexCount == 0) {
        MainFile->Seek(16, CFile::begin);
        MainFile->Write(&zero, 4);
        MainFile->SetLength(DataStart);
        emptyMemo();
        CurrentRecord = 0;
        return DbOk;
    }

    // With indexes, one operation of the journal: every index emptied in
    // memory, then written; the record count of 0 last; then the files cut
    // and the memo file emptied (no record refers to its values any more).
    CIndexOperation op(*this);
    if (int32_t rc = op.Start()) return rc;
    int32_t count = 0;
    MainFile->Seek(16, CFile::begin);
    if (MainFile->Read(&count, 4) != 4) return DbErrRecordCount;
    for (int32_t i = 0; i < IndexCount; ++i) {
        CIndexFile* index = nullptr;
        if (int32_t rc = op.AddIndex(i, index)) return rc;
        if (int32_t rc = index->ResetToEmpty()) return rc;
    }
    op.SetMainLengths(-1, DataStart);
    op.SetCommit(16, &count, &zero, 4);
    op.AfterCommit = emptyMemo;
    if (int32_t rc = op.Finish()) return rc;
    CurrentRecord = 0;
    return DbOk;
}
