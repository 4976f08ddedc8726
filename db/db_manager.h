// The process-wide list of open databases with the current one, and the
// fourteen database commands through which the application reaches the
// engine.  Every command stores its outcome in DbLastError of the calling
// thread; truth-value results say whether that code is 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/fatal.h"
#include "db/record_db.h"

// Type words of the runtime's value kinds.
enum DbValueKind : uint32_t {
    DbKindOmitted = 0,
    DbKindByte = 0x80000101,
    DbKindShort = 0x80000201,
    DbKindInt = 0x80000301,
    DbKindInt64 = 0x80000401,
    DbKindFloat = 0x80000501,
    DbKindDouble = 0x80000601,
    DbKindBool = 0x80000002,
    DbKindDateTime = 0x80000003,
    DbKindText = 0x80000004,
    DbKindBytes = 0x80000005,
    DbKindSubPtr = 0x80000006,
    DbKindArrayBit = 0x20000000,
};

bool DbIsNumericKind(uint32_t kind);
// Stored size of a numeric kind's payload (byte 1, short 2, int 4, int64 8,
// float 4, double 8), of bool 4, date-time 8, subroutine pointer 4; else 0.
int32_t DbKindSize(uint32_t kind);

// A value of the window runtime: a type word and its payload.  Texts and
// byte strings keep their bytes in Bytes; an array keeps its elements.
struct DbValue {
    uint32_t Type = DbKindOmitted;
    union {
        uint8_t Byte;
        int16_t Short;
        int32_t Int;
        int64_t Int64;
        float Float;
        double Double;
        int32_t Bool;
        uint32_t SubPtr;
    };
    std::string Bytes;
    std::vector<DbValue> Items;

    DbValue() : Int64(0) {}
    DbValue(const char* text) : Type(DbKindText), Int64(0), Bytes(text ? text : "") {}
    DbValue(std::string text) : Type(DbKindText), Int64(0), Bytes(std::move(text)) {}
    DbValue(int32_t v) : Type(DbKindInt), Int64(0) { Int = v; }
    DbValue(double v) : Type(DbKindDouble), Int64(0) { Double = v; }

    static DbValue Omitted() { return DbValue(); }
    static DbValue OfByte(uint8_t v);
    static DbValue OfShort(int16_t v);
    static DbValue OfInt64(int64_t v);
    static DbValue OfFloat(float v);
    static DbValue OfBool(bool v);
    static DbValue OfDateTime(double v);
    static DbValue OfBytes(std::string bytes);
    static DbValue OfSubPtr(uint32_t v);
    static DbValue ArrayOf(uint32_t elementKind, std::vector<DbValue> items);

    bool IsOmitted() const { return Type == DbKindOmitted; }
    bool IsText() const { return Type == DbKindText; }
    // The payload's raw bytes for the fixed-size kinds.
    const void* Payload() const { return &Int64; }
};

// The runtime's field-information record, which describes one field of a
// table to DbCreate.
struct 字段信息 {
    bool HasName = false;     // false: no name given
    std::string Name;
    int32_t Type = 0;
    int32_t Length = 20;
};

class CDbManager {
public:
    CDbManager();
    virtual ~CDbManager();

    void CloseAll();
    int32_t IndexOf(const std::string& name) const;
    int32_t Select(const std::string& name);
    void Close(const std::string* name);
    void CloseAt(int32_t index);
    int32_t Open(const char* name, const char* password, int readOnly, int32_t shareMode, const char* alias,
                 const std::vector<std::string>* indexNames);

    CRecordDb* Current() const {
        return CurrentDb >= 0 ? Databases[size_t(CurrentDb)].get() : nullptr;
    }

    int32_t CurrentDb = -1;
    std::vector<std::unique_ptr<CRecordDb>> Databases;
};

// The one list of the process.
CDbManager& DbManager();

// The value kind in which a field of the type is read and must be written.
uint32_t DbValueTypeOf(int32_t fieldType);
// Converts between the numeric kinds by the runtime's numeric conversion.
std::string DbConvertNumber(uint32_t fromKind, uint32_t toKind, const void* value);

struct DbResolvedField {
    CRecordDb* Database = nullptr;
    const DbFieldDesc* Field = nullptr;
    int32_t Index = -1;
};
DbResolvedField DbResolveField(const DbValue& designator);

// The commands.
bool DbCreate(const DbValue& fileName, const std::vector<字段信息>& fields);
bool DbOpen(const std::vector<DbValue>& args);
bool DbSelect(const DbValue& name);
void DbClose(const DbValue& name = DbValue());
int32_t DbRecordCount();
int32_t DbFieldCount();
std::string DbFieldName(const DbValue& designator);
bool DbAppendBlank();
void DbFirst();
bool DbLast();
bool DbSkip(const DbValue& count = DbValue());
bool DbRemoveAll();
DbValue DbReadField(const DbValue& designator);
bool DbWriteField(const DbValue& designator, const DbValue& value = DbValue());
