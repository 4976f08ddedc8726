/*
 * Checks a field list and then writes an empty database from it: the header, the field count, the
 * descriptors and, when needed, a memo file holding its first block. The checks run before either
 * file is opened, so a rejected list leaves the disk untouched. DbFieldSize feeds both the record
 * length summed during the checks and the offsets written later, so the two passes must size a
 * field alike. Failures come back as codes, and an exception that reaches the outer handler
 * becomes DbErrCreate.
 */
#include "db/db_create.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "db/crypt_file.h"
#include "db/db_error.h"
#include "db/db_file.h"
#include "db/db_format.h"
#include "db/db_text.h"
#include "platform/system.h"

int32_t DbFieldSize(int32_t type) {
    switch (type) {
    case FieldByte:
    case FieldBool: return 1;
    case FieldShort: return 2;
    case FieldInt:
    case FieldFloat:
    case FieldSubPtr:
    case FieldByteSet:
    case FieldMemo: return 4;
    case FieldInt64:
    case FieldDouble:
    case FieldDateTime: return 8;
    case FieldText: return 0;
    default: return -1;
    }
}

int32_t DbCreateFiles(const std::string& name, int32_t count, const std::vector<DbFieldDescription>& fields) {
    if (name.empty()) return DbErrFileNotFound;
    if (count <= 0) return DbErrNoFields;

    // Check the list; an empty name ends it.
    int32_t kept = 0;
    // Four bytes lie ahead of the first field, so the sum starts at 4, as offset does below. A
    // byte, a text of 20 and an int give 4 + 1 + 20 + 4 = 29.
    int32_t recordLength = 4;
    bool needsMemo = false;
    // count may exceed the vector's size, so the loop needs this second bound before it indexes
    // fields.
    const int32_t available = int32_t(std::min<size_t>(size_t(count), fields.size()));
    for (int32_t i = 0; i < count; ++i) {
        if (i >= available || fields[size_t(i)].Name.empty()) break;
        const DbFieldDescription& f = fields[size_t(i)];
        if (!DbIsValidName(f.Name)) return DbErrBadFieldName;
        // At most 16 bytes, which leaves the zeroed 17-byte Name of the descriptor its closing
        // NUL.
        if (f.Name.size() > size_t(kMaxFieldNameLength)) return DbErrBadFieldName;
        if (f.Type < FieldByte || f.Type > FieldMemo) return DbErrBadFieldType;
        if (f.Type == FieldText && (f.Length < 1 || f.Length > kMaxTextLength)) return DbErrBadFieldSize;
        if (f.Type == FieldByteSet || f.Type == FieldMemo) needsMemo = true;
        recordLength += f.Type == FieldText ? f.Length : DbFieldSize(f.Type);
        ++kept;
    }
    if (kept == 0) return DbErrNoFields;
    for (int32_t i = 0; i < kept; ++i) {
        for (int32_t j = i + 1; j < kept; ++j) {
            if (DbNameEqual(fields[size_t(i)].Name, fields[size_t(j)].Name)) return DbErrDuplicateField;
        }
    }

    std::string mainPath = name;
    AddDefaultExtension(mainPath, "KVB");
    const unsigned flags = CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive;
    auto main = std::make_unique<CCryptFile>(nullptr, 0);
    if (int32_t rc = DbOpenFileRetry(*main, mainPath, flags)) return rc;

    // Read once, so that the main and memo headers carry the identical value; two reads could
    // differ.
    const double created = plat::CurrentDateTime();
    try {
        DbHeader header{};
        std::memcpy(header.Magic, "KVTA", 4);
        header.Version = kDbVersion;
        header.Created = created;
        header.RecordCount = 0;
        header.NextRecordId = 1;
        header.RecordLength = recordLength;
        main->Write(&header, sizeof header);
        main->Write(&kept, sizeof kept);
        // Counted from the start of the record: a byte, a text of 20 and an int land at 4, 5 and
        // 25.
        int32_t offset = 4;
        for (int32_t i = 0; i < kept; ++i) {
            const DbFieldDescription& f = fields[size_t(i)];
            DbFieldDesc d{};
            std::memcpy(d.Name, f.Name.data(), f.Name.size());
            d.Type = f.Type;
            d.Offset = offset;
            d.TextLength = f.Type == FieldText ? f.Length : 0;
            main->Write(&d, sizeof d);
            offset += f.Type == FieldText ? f.Length : DbFieldSize(f.Type);
        }

        if (needsMemo) {
            std::string memoPath = name;
            ReplaceExtension(memoPath, "KVR");
            auto memo = std::make_unique<CCryptFile>(nullptr, 0);
            if (DbOpenFileRetry(*memo, memoPath, flags) != DbOk) {
                main->Close();
                return DbErrMemoCreate;
            }
            MemoHeader mh{};
            std::memcpy(mh.Magic, "KVTM", 4);
            mh.Version = kDbVersion;
            mh.Created = created;
            mh.BlockCount = 1;
            memo->Write(&mh, sizeof mh);
            // Zeros fill the rest of the block that the header begins, 512 - 32 = 480 bytes, so
            // the file's length agrees with a BlockCount of 1.
            if (!DbWriteGuarded(*memo, nullptr, kMemoBlockSize - int32_t(sizeof mh))) {
                memo->Abort();
                main->Close();
                return DbErrMemoCreate;
            }
            memo->Close();
        }
        main->Close();
    } catch (...) {
        main->Abort();
        return DbErrCreate;
    }
    return DbOk;
}
