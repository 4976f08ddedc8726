// On-disk layouts of the main, memo and index files, and the field types.
// All integers are little-endian; the structures are packed to their byte
// layout and read and written whole.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

static_assert(std::endian::native == std::endian::little, "the file layouts are little-endian");

enum DbFieldType : int32_t {
    FieldByte = 1,
    FieldShort = 2,
    FieldInt = 3,
    FieldInt64 = 4,
    FieldFloat = 5,
    FieldDouble = 6,
    FieldBool = 7,
    FieldDateTime = 8,
    FieldSubPtr = 9,
    FieldText = 10,
    FieldByteSet = 11,
    FieldMemo = 12,
};

inline constexpr int32_t kDbVersion = 0x10000;
inline constexpr int32_t kMaxTextLength = 1024;
inline constexpr int32_t kMaxFieldNameLength = 16;
inline constexpr double kMinDateTime = -657434.0;   // 1 January 100
inline constexpr double kMaxDateTime = 2958465.0;   // 31 December 9999
inline constexpr int32_t kMemoBlockSize = 512;
inline constexpr int32_t kMemoPayloadSize = 500;
inline constexpr int32_t kMaxIndexes = 10;
inline constexpr int32_t kMaxKeyFields = 8;
inline constexpr int32_t kMaxKeyLength = 80;
// The one range that stands for the whole file in every whole-file lock.
inline constexpr uint32_t kWholeFileLockLength = 0x7fffffff;

#pragma pack(push, 1)

struct DbHeader {
    char Magic[4];             // "KVTA" plain, "KVTP" password protected
    int32_t Version;           // 0x10000
    double Created;            // date-time of creation
    int32_t RecordCount;       // offset 16; byte 16 is also the header lock
    int32_t NextRecordId;      // offset 20
    int32_t RecordLength;      // offset 24
    char PasswordDigest[33];   // offset 28
    char Reserved[51];         // offset 61
};
static_assert(sizeof(DbHeader) == 112);
static_assert(offsetof(DbHeader, RecordCount) == 16);
static_assert(offsetof(DbHeader, PasswordDigest) == 28);
// The byte of the main file that is locked while the record count is read
// or a record appended: the record count's first.
inline constexpr int32_t kHeaderLockByte = int32_t(offsetof(DbHeader, RecordCount));

struct DbFieldDesc {
    char Name[17];
    char Reserved1[3];
    int32_t Type;
    int32_t Offset;
    int32_t TextLength;
    char Reserved2[40];
};
static_assert(sizeof(DbFieldDesc) == 72);
static_assert(offsetof(DbFieldDesc, Type) == 20);

struct MemoHeader {
    char Magic[4];             // "KVTM"
    int32_t Version;
    double Created;
    int32_t BlockCount;        // offset 16
    int32_t FreeBlockCount;    // offset 20
    int32_t FirstFreeBlock;    // offset 24
    int32_t Reserved;
};
static_assert(sizeof(MemoHeader) == 32);
static_assert(offsetof(MemoHeader, BlockCount) == 16);

struct MemoBlockHead {
    int32_t PrevBlock;
    int32_t NextBlock;
    int32_t UsedLength;
};
static_assert(sizeof(MemoBlockHead) == 12);

struct MemoBlock {
    int32_t PrevBlock;
    int32_t NextBlock;
    int32_t UsedLength;
    uint8_t Payload[kMemoPayloadSize];
};
static_assert(sizeof(MemoBlock) == kMemoBlockSize);

struct IndexHeader {
    char Magic[4];             // "KVTX"
    int32_t Version;
    double Created;
    int32_t PinyinMode;        // offset 16
    int32_t TextKeyFlags;      // offset 20
    int32_t PageCount;         // offset 24
    int32_t FreePageCount;     // offset 28
    int32_t FirstFreePage;     // offset 32
    int32_t RootPage;          // offset 36
    int32_t PageSize;          // offset 40
    int32_t KeyLength;         // offset 44
    int32_t KeyFieldCount;     // offset 48
    char KeyFieldNames[kMaxKeyFields][17];  // offset 52
    int32_t KeyTypes[kMaxKeyFields];        // offset 188
    int32_t Reserved;                       // offset 220
};
static_assert(sizeof(IndexHeader) == 224);
static_assert(offsetof(IndexHeader, KeyFieldNames) == 52);
static_assert(offsetof(IndexHeader, KeyTypes) == 188);

#pragma pack(pop)

// Stored size of a field type: 1 for types 1 and 7, 2 for type 2, 4 for
// types 3, 5, 9, 11 and 12, 8 for types 4, 6 and 8, 0 for type 10 (its size
// is the descriptor's TextLength), -1 for any other code.
int32_t DbFieldSize(int32_t type);

// Stored size of a field as its descriptor declares it.
inline int32_t DbStoredSize(const DbFieldDesc& d) {
    return d.Type == FieldText ? d.TextLength : DbFieldSize(d.Type);
}

// The name bytes of a descriptor, up to its NUL.
inline std::string DbFieldNameOf(const DbFieldDesc& d) {
    return std::string(d.Name, strnlen(d.Name, sizeof d.Name));
}

inline bool DbMagicIs(const char (&magic)[4], const char* expected) {
    return std::memcmp(magic, expected, 4) == 0;
}
