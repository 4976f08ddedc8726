// The open-database list and the database commands.
#include "db/db_manager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "db/db_create.h"
#include "db/db_error.h"
#include "db/db_text.h"
#include "platform/system.h"

// ---------------------------------------------------------------------------
// Values

DbValue DbValue::OfByte(uint8_t v) {
    DbValue r;
    r.Type = DbKindByte;
    r.Byte = v;
    return r;
}
DbValue DbValue::OfShort(int16_t v) {
    DbValue r;
    r.Type = DbKindShort;
    r.Short = v;
    return r;
}
DbValue DbValue::OfInt64(int64_t v) {
    DbValue r;
    r.Type = DbKindInt64;
    r.Int64 = v;
    return r;
}
DbValue DbValue::OfFloat(float v) {
    DbValue r;
    r.Type = DbKindFloat;
    r.Float = v;
    return r;
}
DbValue DbValue::OfBool(bool v) {
    DbValue r;
    r.Type = DbKindBool;
    // Stored as 0 or 1, the same form DbReadField gives a value read from a field.
    r.Bool = v ? 1 : 0;
    return r;
}
DbValue DbValue::OfDateTime(double v) {
    DbValue r;
    r.Type = DbKindDateTime;
    r.Double = v;
    return r;
}
DbValue DbValue::OfBytes(std::string bytes) {
    DbValue r;
    r.Type = DbKindBytes;
    r.Bytes = std::move(bytes);
    return r;
}
DbValue DbValue::OfSubPtr(uint32_t v) {
    DbValue r;
    r.Type = DbKindSubPtr;
    r.SubPtr = v;
    return r;
}
// The kind of the elements stays in the low part of Type and the array bit is added to it, so
// DbOpen can recognise an array by testing that bit alone.
DbValue DbValue::ArrayOf(uint32_t elementKind, std::vector<DbValue> items) {
    DbValue r;
    r.Type = elementKind | DbKindArrayBit;
    r.Items = std::move(items);
    return r;
}

// Booleans, date-times and sub-pointers are left out although they have a fixed size, so they are
// neither converted to other kinds nor accepted as field positions.
bool DbIsNumericKind(uint32_t kind) {
    switch (kind) {
    case DbKindByte:
    case DbKindShort:
    case DbKindInt:
    case DbKindInt64:
    case DbKindFloat:
    case DbKindDouble: return true;
    default: return false;
    }
}

// Sizes of values in memory, which are not always those in the file: a boolean takes 4 bytes here
// but 1 by DbFieldSize. Text, bytes and unknown kinds give 0.
int32_t DbKindSize(uint32_t kind) {
    switch (kind) {
    case DbKindByte: return 1;
    case DbKindShort: return 2;
    case DbKindInt:
    case DbKindFloat:
    case DbKindBool:
    case DbKindSubPtr: return 4;
    case DbKindInt64:
    case DbKindDouble:
    case DbKindDateTime: return 8;
    default: return 0;
    }
}

namespace {

bool IsIntegerKind(uint32_t kind) {
    return kind == DbKindByte || kind == DbKindShort || kind == DbKindInt || kind == DbKindInt64;
}

// Widens to 64 bits, keeping the sign except for a byte, which is unsigned: byte 255 stays 255 and
// short -1 stays -1. The default branch reads eight bytes, so callers must have checked
// IsIntegerKind first. The copies through memcpy allow value to be unaligned.
int64_t IntegerOf(uint32_t kind, const void* value) {
    switch (kind) {
    case DbKindByte: return *static_cast<const uint8_t*>(value);
    case DbKindShort: {
        int16_t v;
        std::memcpy(&v, value, 2);
        return v;
    }
    case DbKindInt: {
        int32_t v;
        std::memcpy(&v, value, 4);
        return v;
    }
    default: {
        int64_t v;
        std::memcpy(&v, value, 8);
        return v;
    }
    }
}

// Truncation toward zero to a 64-bit integer; values beyond its range and
// undefined values give the range's end or 0 instead of undefined behaviour.
int64_t Truncate(double v) {
    if (std::isnan(v)) return 0;
    // The limit is 2 to the power 63, one above the largest int64_t, which a double cannot hold
    // exactly; hence the test includes equality.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

// A float widened to a double through six significant decimal digits,
// halves away from zero, so the float nearest 0.1 becomes the double 0.1.
double FloatToDouble(float f) {
    // Scales x to a whole number of six digits and lets strtod read it back with a decimal
    // exponent. For the float nearest 0.1, e is -1, m is 100000 and the text "100000e-6" parses as
    // 0.1.
    const double x = f;
    if (x == 0.0 || !std::isfinite(x)) return x;
    int e = int(std::floor(std::log10(std::fabs(x))));
    auto scaled = [&](int exponent) {
        // Dividing for large exponents keeps the power of ten a whole number, where multiplying by
        // a negative power would bring in another rounding.
        const int k = 5 - exponent;
        return k >= 0 ? x * std::pow(10.0, k) : x / std::pow(10.0, -k);
    };
    double m = std::round(scaled(e));
    // Rounding can carry into a seventh digit: the float just below 10 scales to about 999999.9
    // and rounds to 1000000. Raising e to 1 gives 100000, and "100000e-4" is 10. The other branch
    // corrects a logarithm that came out one too high.
    if (std::fabs(m) >= 1e6) {
        ++e;
        m = std::round(scaled(e));
    } else if (std::fabs(m) < 1e5) {
        --e;
        m = std::round(scaled(e));
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.0fe%d", m, e - 5);
    return std::strtod(text, nullptr);
}

std::string Bytes(const void* p, size_t n) {
    return std::string(static_cast<const char*>(p), n);
}

// Narrows to the low 32 bits after dropping any fraction: 2.9 gives 2, and the 64-bit value
// 4294967297 gives 1. Kinds that are not numeric give 0.
int32_t ToInt32(const DbValue& v) {
    switch (v.Type) {
    case DbKindByte: return v.Byte;
    case DbKindShort: return v.Short;
    case DbKindInt: return v.Int;
    case DbKindInt64: return int32_t(uint32_t(uint64_t(v.Int64)));
    case DbKindFloat: return int32_t(uint32_t(uint64_t(Truncate(v.Float))));
    case DbKindDouble: return int32_t(uint32_t(uint64_t(Truncate(v.Double))));
    default: return 0;
    }
}

}  // namespace

// Returns the raw bytes of the converted number, DbKindSize(toKind) of them. Both kinds must be
// numeric unless they are equal; DbWriteField checks this before it calls.
std::string DbConvertNumber(uint32_t fromKind, uint32_t toKind, const void* value) {
    const int32_t toSize = DbKindSize(toKind);
    if (fromKind == toKind) return Bytes(value, size_t(toSize));
    if (IsIntegerKind(fromKind)) {
        const int64_t v = IntegerOf(fromKind, value);
        // Works because the platform is little-endian: the first bytes of v are its low ones. The
        // int 300 becomes the byte 44, since 300 - 256 = 44.
        if (IsIntegerKind(toKind)) return Bytes(&v, size_t(toSize));  // low-order bytes
        if (toKind == DbKindFloat) {
            const float f = float(v);
            return Bytes(&f, 4);
        }
        const double d = double(v);
        return Bytes(&d, 8);
    }
    double d;
    if (fromKind == DbKindFloat) {
        float f;
        std::memcpy(&f, value, 4);
        d = f;
        if (toKind == DbKindDouble) {
            // Only this pair goes through decimal digits; a float bound for an integer kind is
            // widened exactly and then truncated.
            d = FloatToDouble(f);
            return Bytes(&d, 8);
        }
    } else {
        std::memcpy(&d, value, 8);
        if (toKind == DbKindFloat) {
            const float f = float(d);
            return Bytes(&f, 4);
        }
    }
    const int64_t v = Truncate(d);
    return Bytes(&v, size_t(toSize));
}

// Text and memo fields both map to the text kind, so a caller that must tell them apart needs the
// field type itself. An unknown type gives 0.
uint32_t DbValueTypeOf(int32_t fieldType) {
    switch (fieldType) {
    case FieldByte: return DbKindByte;
    case FieldShort: return DbKindShort;
    case FieldInt: return DbKindInt;
    case FieldInt64: return DbKindInt64;
    case FieldFloat: return DbKindFloat;
    case FieldDouble: return DbKindDouble;
    case FieldBool: return DbKindBool;
    case FieldDateTime: return DbKindDateTime;
    case FieldSubPtr: return DbKindSubPtr;
    case FieldText: return DbKindText;
    case FieldByteSet: return DbKindBytes;
    case FieldMemo: return DbKindText;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// The open-database list

CDbManager::CDbManager() = default;

CDbManager::~CDbManager() {
    CloseAll();
}

void CDbManager::CloseAll() {
    // Closes the databases in list order while the list still has its full length, and only then
    // empties it.
    for (auto& db : Databases) db.reset();
    Databases.clear();
    CurrentDb = -1;
}

// Three passes give an alias precedence over a base name and a base name over a full path,
// whatever the order of opening. Within a pass the most recently opened database wins. If database
// 0 has the alias "a" and database 1 the base name "a", the result is 0.
int32_t CDbManager::IndexOf(const std::string& name) const {
    if (name.empty()) return -1;
    const int32_t n = int32_t(Databases.size());
    for (int32_t i = n - 1; i >= 0; --i) {
        const std::string& alias = Databases[size_t(i)]->Alias;
        if (!alias.empty() && DbNameEqual(alias, name)) return i;
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        if (DbNameEqual(Databases[size_t(i)]->BaseName, name)) return i;
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        if (DbNameEqual(Databases[size_t(i)]->FullPath, name)) return i;
    }
    return -1;
}

// A name that is not found leaves the current database as it was.
int32_t CDbManager::Select(const std::string& name) {
    const int32_t i = IndexOf(name);
    if (i == -1) return DbErrNoSuchDatabase;
    CurrentDb = i;
    return DbOk;
}

void CDbManager::Close(const std::string* name) {
    if (!name || name->empty()) {
        CloseAt(-1);
        return;
    }
    const int32_t i = IndexOf(*name);
    // An unknown name closes nothing and reports nothing.
    if (i != -1) CloseAt(i);
}

void CDbManager::CloseAt(int32_t index) {
    // With no current database the index remains -1 and the range test below returns.
    if (index == -1) index = CurrentDb;
    if (index < 0 || index >= int32_t(Databases.size())) return;
    Databases.erase(Databases.begin() + index);
    // Erasing moves later entries down by one, so CurrentDb must follow its database: closing 0
    // while 2 is current makes it 1. Closing the current one selects no successor.
    if (index == CurrentDb) CurrentDb = -1;
    else if (index < CurrentDb) --CurrentDb;
}

int32_t CDbManager::Open(const char* name, const char* password, int readOnly, int32_t shareMode, const char* alias,
                         const std::vector<std::string>* indexNames) {
    if (!name || !*name) return DbErrFileNotFound;
    std::string path = name;
    AddDefaultExtension(path, "KVB");
    const std::string full = plat::GetFullPathName(path);
    // Compares full paths, so the same file named in two ways is still found, and does so before
    // the file is touched.
    for (const auto& db : Databases) {
        if (DbNameEqual(db->FullPath, full)) return DbErrAlreadyOpen;
    }
    auto db = std::make_unique<CRecordDb>();
    // The new object joins the list only after a successful open; on failure it is destroyed here,
    // and the list and the current database stay unchanged.
    if (int32_t rc = db->Open(full.c_str(), password, readOnly, shareMode, alias, indexNames)) return rc;
    Databases.push_back(std::move(db));
    CurrentDb = int32_t(Databases.size()) - 1;
    return DbOk;
}

CDbManager& DbManager() {
    // Built on the first call and destroyed at program exit, when its destructor closes whatever
    // is still open.
    static CDbManager manager;
    return manager;
}

// ---------------------------------------------------------------------------
// The commands

namespace {

const DbValue& Arg(const std::vector<DbValue>& args, size_t i) {
    // One shared default value stands in for missing trailing arguments, so the returned reference
    // stays valid and callers need no length check.
    static const DbValue omitted;
    return i < args.size() ? args[i] : omitted;
}

[[noreturn]] void WrongArgumentKind() {
    DbFatalError("所提供参数的数据类型不符合要求");
}

// Records the code and returns its success, so a command's result and DbLastError agree.
bool Store(int32_t code) {
    DbSetLastError(code);
    return code == DbOk;
}

}  // namespace

// Finds a field of the current database by name or by position counted from 1. A null Database
// means none is current, and this is tested before the designator's kind; a null Field means no
// match. Callers must test both before using Index.
DbResolvedField DbResolveField(const DbValue& designator) {
    DbResolvedField r;
    r.Database = DbManager().Current();
    if (!r.Database) return r;
    if (designator.Type == DbKindText) {
        r.Field = r.Database->FieldNamed(designator.Bytes, &r.Index);
    } else if (DbIsNumericKind(designator.Type)) {
        r.Index = ToInt32(designator) - 1;
        r.Field = r.Database->FieldAt(r.Index);
    } else {
        WrongArgumentKind();
    }
    return r;
}

bool DbCreate(const DbValue& fileName, const std::vector<字段信息>& fields) {
    DbSetLastError(DbOk);
    std::vector<DbFieldDescription> list;
    list.reserve(fields.size());
    // A field without a name gets an empty one, which ends the list in DbCreateFiles; the fields
    // after it are ignored.
    for (const 字段信息& f : fields) list.push_back(DbFieldDescription{f.HasName ? f.Name : std::string(), f.Type, f.Length});
    // Anything but text becomes an empty name, which DbCreateFiles answers with DbErrFileNotFound.
    const std::string name = fileName.IsText() ? fileName.Bytes : std::string();
    return Store(DbCreateFiles(name, int32_t(list.size()), list));
}

bool DbOpen(const std::vector<DbValue>& args) {
    DbSetLastError(DbOk);
    const DbValue& file = Arg(args, 0);
    const DbValue& alias = Arg(args, 1);
    const DbValue& readOnly = Arg(args, 2);
    const DbValue& share = Arg(args, 3);
    const DbValue& password = Arg(args, 5);

    const std::string name = file.IsText() ? file.Bytes : std::string();
    const char* aliasText = alias.IsText() ? alias.Bytes.c_str() : nullptr;
    const int ro = readOnly.IsOmitted() ? 0 : readOnly.Int;
    // Callers count share modes from 1 and the manager from 0, so leaving the argument out means
    // the same as passing 1.
    const int32_t shareMode = share.IsOmitted() ? 0 : (DbIsNumericKind(share.Type) ? ToInt32(share) : share.Int) - 1;
    const char* passwordText = password.IsText() ? password.Bytes.c_str() : nullptr;

    std::vector<std::string> indexNames;
    // Index names start at position 6 and may come singly or in arrays; both are flattened into
    // one list in the order given. Omitted, empty and non-text entries are dropped.
    for (size_t i = 6; i < args.size(); ++i) {
        const DbValue& v = args[i];
        if (v.IsOmitted()) continue;
        if (v.Type & DbKindArrayBit) {
            for (const DbValue& item : v.Items) {
                if (item.IsText() && !item.Bytes.empty()) indexNames.push_back(item.Bytes);
            }
        } else if (v.IsText() && !v.Bytes.empty()) {
            indexNames.push_back(v.Bytes);
        }
    }
    return Store(DbManager().Open(name.c_str(), passwordText, ro, shareMode, aliasText,
                                  args.size() > 6 ? &indexNames : nullptr));
}

bool DbSelect(const DbValue& name) {
    return Store(DbManager().Select(name.IsText() ? name.Bytes : std::string()));
}

void DbClose(const DbValue& name) {
    DbSetLastError(DbOk);
    // A value that is not text closes the current database. The last error stays 0 even when a
    // given name matches nothing.
    if (name.IsText()) DbManager().Close(&name.Bytes);
    else DbManager().Close(nullptr);
}

int32_t DbRecordCount() {
    CRecordDb* db = DbManager().Current();
    if (!db) {
        DbSetLastError(DbErrNoCurrentDatabase);
        return 0;
    }
    // A failure can only be told from an empty database by DbLastError.
    int32_t n = 0;
    DbSetLastError(db->GetRecordCount(n));
    return n;
}

int32_t DbFieldCount() {
    DbSetLastError(DbOk);
    CRecordDb* db = DbManager().Current();
    if (!db) {
        DbSetLastError(DbErrNoCurrentDatabase);
        return 0;
    }
    return db->FieldCount;
}

std::string DbFieldName(const DbValue& designator) {
    DbSetLastError(DbOk);
    CRecordDb* db = DbManager().Current();
    if (!db) {
        DbSetLastError(DbErrNoCurrentDatabase);
        return {};
    }
    const DbFieldDesc* field = nullptr;
    if (designator.IsText()) {
        field = db->FieldNamed(designator.Bytes);
    } else if (DbIsNumericKind(designator.Type)) {
        field = db->FieldAt(ToInt32(designator) - 1);
    } else {
        DbFatalError("只能使用字段名称(文本型)或位置索引值(数值型)来指定某个字段");
    }
    // A field that does not exist gives an empty string and leaves the last error at 0.
    return field ? DbFieldNameOf(*field) : std::string();
}

bool DbAppendBlank() {
    DbSetLastError(DbOk);
    CRecordDb* db = DbManager().Current();
    return Store(db ? db->AppendBlank() : DbErrNoCurrentDatabase);
}

void DbFirst() {
    DbSetLastError(DbOk);
    CRecordDb* db = DbManager().Current();
    if (!db) {
        DbSetLastError(DbErrNoCurrentDatabase);
        return;
    }
    // Moves the position without touching the file, so an empty database raises no error here.
    db->CurrentRecord = 0;
}

bool DbLast() {
    CRecordDb* db = DbManager().Current();
    return Store(db ? db->GoLast() : DbErrNoCurrentDatabase);
}

bool DbSkip(const DbValue& count) {
    CRecordDb* db = DbManager().Current();
    if (!db) return Store(DbErrNoCurrentDatabase);
    // Leaving the count out moves one record forward; a negative count is passed on as it is.
    const int32_t n = DbIsNumericKind(count.Type) ? ToInt32(count) : 1;
    return Store(db->Skip(n));
}

bool DbRemoveAll() {
    DbSetLastError(DbOk);
    CRecordDb* db = DbManager().Current();
    return Store(db ? db->RemoveAll() : DbErrNoCurrentDatabase);
}

DbValue DbReadField(const DbValue& designator) {
    DbSetLastError(DbOk);
    const DbResolvedField r = DbResolveField(designator);
    // A missing database or field ends in DbFatalError, whereas a failed read only sets the last
    // error and yields a blank value.
    if (!r.Database) DbFatalError("未指定当前数据库或者指定数据库未打开");
    if (!r.Field) DbFatalError("指定字段不存在");
    const uint32_t kind = DbValueTypeOf(r.Field->Type);

    DbBuffer buffer;
    const int32_t rc = r.Database->ReadField(r.Index, buffer);
    DbSetLastError(rc);
    if (rc != DbOk) {
        // Replaces whatever the failed read left with zeros of the kind's size, so the decoding
        // below yields 0, false or empty. Text needs one NUL so that strnlen has a byte to look
        // at.
        buffer.clear();
        if (kind == DbKindText) buffer.push_back(0);
        else if (kind != DbKindBytes) buffer.assign(size_t(DbKindSize(kind)), 0);
    }

    DbValue v;
    v.Type = kind;
    switch (r.Field->Type) {
    case FieldText:
    case FieldMemo:
        // The text ends at its first NUL or at the end of the buffer, so a text that fills its
        // field without a NUL is not read past.
        v.Bytes.assign(reinterpret_cast<const char*>(buffer.data()), strnlen(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
        break;
    case FieldByteSet:
        v.Bytes.assign(buffer.begin(), buffer.end());
        break;
    case FieldBool: {
        int16_t b = 0;
        if (buffer.size() >= 2) std::memcpy(&b, buffer.data(), 2);
        v.Bool = b != 0 ? 1 : 0;
        break;
    }
    default:
        std::memcpy(&v.Int64, buffer.data(), std::min(buffer.size(), sizeof v.Int64));
        break;
    }
    return v;
}

// Brings the value into the field's kind before writing: omitted becomes blank, an equal kind is
// copied and one number kind is converted to another. Other pairs give DbErrValueType before
// anything is written, for example a boolean for an int field or text for a number.
bool DbWriteField(const DbValue& designator, const DbValue& value) {
    DbSetLastError(DbOk);
    CRecordDb* db = DbManager().Current();
    if (!db) return Store(DbErrNoSuchDatabase);
    const DbResolvedField r = DbResolveField(designator);
    if (!r.Field) return Store(DbErrNoSuchField);
    const uint32_t kind = DbValueTypeOf(r.Field->Type);

    std::string bytes;
    if (value.IsOmitted()) {
        if (kind == DbKindText) bytes.assign(1, '\0');
        else if (kind != DbKindBytes) bytes.assign(size_t(DbKindSize(kind)), '\0');
    } else if (value.Type == kind) {
        // The NUL counts in the length handed to WriteField, so "ab" goes over as three bytes,
        // while a byte set goes over with its exact length.
        if (kind == DbKindText) bytes = value.Bytes + '\0';
        else if (kind == DbKindBytes) bytes = value.Bytes;
        else bytes = Bytes(value.Payload(), size_t(DbKindSize(kind)));
    } else if (DbIsNumericKind(value.Type) && DbIsNumericKind(kind)) {
        bytes = DbConvertNumber(value.Type, kind, value.Payload());
    } else {
        return Store(DbErrValueType);
    }
    return Store(db->WriteField(r.Index, reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size())));
}
