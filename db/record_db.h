// One open database: its main file, memo file and index files, the header
// and field descriptors, the current record and index, and the lists that
// its locks need.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/crypt_file.h"
#include "db/db_format.h"

using DbBuffer = std::vector<uint8_t>;

class CIndexFile;
class CIndexJournal;

// The in-memory descriptor of an open index.
struct IndexDesc {
    int32_t PinyinMode = 0;
    int32_t TextKeyFlags = 0;
    int32_t PageSize = 0;
    int32_t KeyLength = 0;
    int32_t MaxKeys = 0;
    int32_t MinKeys = 0;
    int32_t KeyFieldCount = 0;
    int32_t KeyFields[kMaxKeyFields] = {};
    int32_t KeyTypes[kMaxKeyFields] = {};
};

// One counted byte lock of the main file.
struct LockEntry {
    int32_t LockOffset;
    uint32_t Nesting;
};

// One range of the whole-database lock.
struct FreeRange {
    uint32_t Locked;
    uint32_t Start;
    uint32_t End;
};

class CRecordDb {
public:
    CRecordDb();
    virtual ~CRecordDb();
    CRecordDb(const CRecordDb&) = delete;
    CRecordDb& operator=(const CRecordDb&) = delete;

    // Opening and closing.
    int32_t Open(const char* name, const char* password, int readOnly, int32_t shareMode, const char* alias,
                 const std::vector<std::string>* indexNames);
    void Reset();

    // Record and header locks, the whole-database lock.
    int32_t LockRecord(int32_t record, int flag);
    int32_t LockByte(int32_t position, int flag);
    int32_t ReleaseLocks();
    int32_t LockAll();
    int32_t UnlockAll();

    // Records and fields.
    int32_t GetRecordCount(int32_t& count);
    int32_t GoLast();
    int32_t Skip(int32_t n);
    uint32_t FieldPos(int32_t record, int32_t field) const;
    int32_t SeekField(int32_t record, const DbFieldDesc& field);
    int32_t AppendBlank();
    const DbFieldDesc* FieldAt(int32_t index) const;
    int32_t FieldIndex(const std::string& name) const;
    const DbFieldDesc* FieldNamed(const std::string& name, int32_t* outIndex = nullptr) const;
    int IsFieldIndexed(int32_t index) const;
    int32_t ReadField(int32_t index, DbBuffer& buffer);
    int32_t WriteField(int32_t index, const uint8_t* bytes, int32_t n);
    int32_t RemoveAll();

    // Index build and reset.  ResetIndex empties index slot `index` (0 ..
    // IndexCount - 1) and, with emptyOnly 0, rebuilds it from the records,
    // as one operation; 0 or its code, with the index as it was.  BuildIndex
    // inserts the key of every record into the accessor of an operation
    // (nothing is written); 0 or the code of a read or an insert.
    int32_t ResetIndex(int32_t index, int emptyOnly);
    int32_t BuildIndex(CIndexFile& accessor);

    std::vector<FreeRange> FreeRanges;
    std::unique_ptr<CCryptFile> MainFile;
    int32_t LockDepth = 0;
    std::string FullPath;
    std::string BaseName;
    std::string Alias;
    std::vector<LockEntry> LockEntries;
    DbHeader Header{};
    int32_t FieldCount = 0;
    std::vector<DbFieldDesc> Fields;
    uint32_t DataStart = 0;
    int32_t CurrentRecord = 0;
    std::unique_ptr<CCryptFile> MemoFile;
    int32_t CurrentIndex = -1;
    int32_t IndexCount = 0;
    std::array<std::unique_ptr<CCryptFile>, kMaxIndexes> IndexFiles;
    std::array<IndexDesc, kMaxIndexes> IndexDescs{};
    std::vector<std::string> IndexNames;
    // The journal of the operations that change indexes (index_journal.h):
    // open exactly when an index is, except in a read-only open that found
    // none.
    std::unique_ptr<CIndexJournal> Journal;

private:
    int32_t AppendBlankUnguarded();
    int32_t ReadFieldUnguarded(int32_t index, DbBuffer& buffer);
    int32_t WriteFieldUnguarded(int32_t index, const uint8_t* bytes, int32_t n);
    int32_t RemoveAllUnguarded();
};
