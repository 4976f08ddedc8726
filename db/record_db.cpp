// Opening, checking, repairing and closing a database.
#include "db/record_db.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "db/db_error.h"
#include "db/db_file.h"
#include "db/db_text.h"
#include "db/memo_file.h"
#include "db/password_dialog.h"
#include "platform/system.h"

namespace {

constexpr uint32_t kFieldsStart = 116;  // header and field count

// What an open has taken so far; given back on every failure.
struct OpenState {
    std::unique_ptr<CCryptFile> main;
    std::unique_ptr<CCryptFile> memo;
    std::array<std::unique_ptr<CCryptFile>, kMaxIndexes> indexes;
    std::array<IndexDesc, kMaxIndexes> descs{};
    std::vector<std::string> indexPaths;
    int32_t indexCount = 0;
    bool mainLocked = false;
    bool memoLocked = false;
    CCryptFile* indexLocked = nullptr;

    void CleanUp() {
        if (indexLocked) DbLockFileRange(*indexLocked, -1, 0);
        indexLocked = nullptr;
        if (mainLocked && main) DbLockFileRange(*main, -1, 0);
        mainLocked = false;
        if (memoLocked && memo) DbLockFileRange(*memo, -1, 0);
        memoLocked = false;
        for (auto& f : indexes) f.reset();
        memo.reset();
        main.reset();
    }
};

bool ReadStruct(CFile& file, void* out, uint32_t size) {
    return file.Read(out, size) == size;
}

int32_t CheckPasswordDigest(const char* password, const DbHeader& header) {
    if (!password || !*password) return DbErrPassword;
    char digest[33];
    DbPasswordDigest(password, std::strlen(password), digest);
    std::string stored(header.PasswordDigest, strnlen(header.PasswordDigest, sizeof header.PasswordDigest));
    return DbNameEqual(digest, stored) ? DbOk : DbErrPassword;
}

}  // namespace

CRecordDb::CRecordDb() {
    std::memcpy(Header.Magic, "KVTA", 4);
    Header.Version = kDbVersion;
}

CRecordDb::~CRecordDb() {
    Reset();
}

void CRecordDb::Reset() {
    if (MainFile) ReleaseLocks();
    auto closeFile = [](std::unique_ptr<CCryptFile>& f) {
        if (!f) return;
        try {
            f->Close();
        } catch (...) {
        }
        f.reset();
    };
    closeFile(MainFile);
    closeFile(MemoFile);
    for (auto& f : IndexFiles) closeFile(f);
    LockDepth = 0;
    FullPath.clear();
    BaseName.clear();
    Alias.clear();
    FreeRanges.clear();
    LockEntries.clear();
    Fields.clear();
    FieldCount = 0;
    DataStart = 0;
    CurrentRecord = 0;
    CurrentIndex = -1;
    IndexCount = 0;
    IndexNames.clear();
}

int32_t CRecordDb::Open(const char* name, const char* password, int readOnly, int32_t shareMode, const char* alias,
                        const std::vector<std::string>* indexNames) {
    if (!name || !*name) return DbErrFileNotFound;
    if (alias && *alias && !DbIsValidName(alias)) return DbErrBadAlias;

    std::string mainPath = name;
    AddDefaultExtension(mainPath, "KVB");

    unsigned flags = readOnly == 1 ? CFile::modeRead : CFile::modeReadWrite;
    switch (shareMode) {
    case 0: flags |= CFile::shareDenyNone; break;
    case 1: flags |= CFile::shareDenyRead; break;
    case 2: flags |= CFile::shareDenyWrite; break;
    default: flags |= CFile::shareExclusive; break;
    }
    const bool shared = shareMode == 0 || shareMode == 2;

    const bool askMode = password && std::strcmp(password, "?") == 0;
    if (askMode) password = nullptr;
    // The password that the files are keyed with; wiped on every way out.
    std::string accepted = password ? password : "";
    struct WipeOnExit {
        std::string& text;
        ~WipeOnExit() { plat::SecureFill(text.data(), text.size()); }
    } wipeAccepted{accepted};

    OpenState st;
    DbHeader header{};
    std::vector<DbFieldDesc> fields;
    int32_t fieldCount = 0;
    uint32_t dataStart = 0;

    auto fail = [&](int32_t code) {
        st.CleanUp();
        return code;
    };

    try {
        st.main = std::make_unique<CCryptFile>(password, 4);
        if (int32_t rc = DbOpenFileRetry(*st.main, mainPath, flags)) return fail(rc);
        CCryptFile& main = *st.main;

        if (shared) {
            if (int32_t rc = DbLockFileRange(main, -1, 1)) return fail(rc);
            st.mainLocked = true;
        }

        if (!ReadStruct(main, &header, sizeof header)) return fail(DbErrNotDatabase);
        if (DbMagicIs(header.Magic, "KVTA")) {
            if (password && *password) return fail(DbErrPassword);
        } else if (DbMagicIs(header.Magic, "KVTP")) {
            const int tries = askMode ? 3 : 1;
            bool ok = false;
            CDbPasswordDlg dialog;
            for (int t = 0; t < tries && !ok; ++t) {
                if (askMode) {
                    if (dialog.DoModal() != IDOK) break;
                    ++dialog.TryCount;
                    plat::SecureFill(accepted.data(), accepted.size());
                    accepted = dialog.Password;
                    main.SetPassword(accepted.c_str(), 4);
                    main.Seek(0, CFile::begin);
                    if (!ReadStruct(main, &header, sizeof header)) return fail(DbErrNotDatabase);
                }
                ok = CheckPasswordDigest(accepted.c_str(), header) == DbOk;
            }
            if (!ok) return fail(DbErrPassword);
        } else {
            return fail(DbErrNotDatabase);
        }

        if (header.RecordLength <= 0 || header.RecordCount < 0 || header.NextRecordId < 1) {
            return fail(DbErrNotDatabase);
        }
        if (header.Version > kDbVersion) return fail(DbErrVersionTooHigh);

        if (!ReadStruct(main, &fieldCount, sizeof fieldCount) || fieldCount <= 0) return fail(DbErrNotDatabase);
        // A count that the file cannot hold is a short read of the
        // descriptors; it is refused before anything is allocated for it.
        const uint64_t length = main.GetLength();
        if (uint64_t(fieldCount) * sizeof(DbFieldDesc) + kFieldsStart > length) return fail(DbErrNotDatabase);
        fields.resize(size_t(fieldCount));
        if (!ReadStruct(main, fields.data(), uint32_t(fields.size() * sizeof(DbFieldDesc)))) {
            return fail(DbErrNotDatabase);
        }
        dataStart = uint32_t(main.GetPosition());

        // Record count and length repair.
        const uint64_t recordLength = uint64_t(header.RecordLength);
        const uint64_t whole = (length - dataStart) / recordLength;
        if (whole < uint64_t(header.RecordCount)) {
            if (readOnly) return fail(DbErrFileSize);
            header.RecordCount = int32_t(whole);
            main.Seek(16, CFile::begin);
            main.Write(&header.RecordCount, sizeof header.RecordCount);
            main.SetLength(dataStart + whole * recordLength);
        } else if (!readOnly) {
            const uint64_t wanted = dataStart + uint64_t(header.RecordCount) * recordLength;
            if (wanted != length) main.SetLength(wanted);
        }

        bool hasMemoField = false;
        for (const DbFieldDesc& d : fields) {
            if (std::memchr(d.Name, 0, sizeof d.Name) == nullptr) return fail(DbErrNotDatabase);
            if (d.Offset < 0 || d.Type < FieldByte || d.Type > FieldMemo) return fail(DbErrNotDatabase);
            if (d.Type == FieldText && d.TextLength < 1) return fail(DbErrNotDatabase);
            if (d.Type == FieldByteSet || d.Type == FieldMemo) hasMemoField = true;
        }

        const std::string fullPath = main.GetFilePath();

        if (hasMemoField) {
            std::string memoPath = fullPath;
            ReplaceExtension(memoPath, "KVR");
            st.memo = std::make_unique<CCryptFile>(accepted.c_str(), 4);
            if (DbOpenFileRetry(*st.memo, memoPath, flags) != DbOk) return fail(DbErrMemoRead);
            CCryptFile& memo = *st.memo;
            if (int32_t rc = DbLockFileRange(memo, -1, 1)) return fail(rc);
            st.memoLocked = true;
            MemoHeader mh{};
            if (!ReadStruct(memo, &mh, sizeof mh)) return fail(DbErrMemoRead);
            if (!DbMagicIs(mh.Magic, "KVTM") || mh.BlockCount < 1 || mh.FreeBlockCount < 0 ||
                mh.FreeBlockCount >= mh.BlockCount || mh.FirstFreeBlock < 0 || mh.FirstFreeBlock >= mh.BlockCount) {
                return fail(DbErrMemoRead);
            }
            if (mh.Version != header.Version) return fail(DbErrMemoVersion);
            const uint64_t blocks = memo.GetLength() / kMemoBlockSize;
            if (blocks < uint64_t(mh.BlockCount)) {
                if (readOnly) return fail(DbErrNotMemo);
                // A write stopped after it counted new blocks at the end and
                // before it wrote them leaves fewer blocks than the header
                // counts; no chain reaches them.  The repaired header must pass
                // the checks above: the header block stays, and a free list
                // that reaches beyond the blocks left is given up (its blocks
                // are lost, the database is not).
                if (blocks == 0) memo.SetLength(kMemoBlockSize);
                mh.BlockCount = blocks == 0 ? 1 : int32_t(blocks);
                if (mh.FreeBlockCount >= mh.BlockCount || mh.FirstFreeBlock >= mh.BlockCount) {
                    mh.FreeBlockCount = 0;
                    mh.FirstFreeBlock = 0;
                }
                memo.Seek(offsetof(MemoHeader, BlockCount), CFile::begin);
                memo.Write(reinterpret_cast<const char*>(&mh) + offsetof(MemoHeader, BlockCount), 12);
            }
            // The free list is kept only as far as it is sound, so that every
            // later write can take blocks from it.
            if (!readOnly) MemoTrimFreeList(memo, mh);
            DbLockFileRange(memo, -1, 0);
            st.memoLocked = false;
        }

        if (indexNames) {
            if (indexNames->size() > size_t(kMaxIndexes)) return fail(DbErrTooManyIndexes);
            std::string folder;
            const int sep = MbcsFindLastChar(fullPath, plat::kPathSeparator);
            if (sep >= 0) folder = fullPath.substr(0, size_t(sep) + 1);
            for (const std::string& entry : *indexNames) {
                if (entry.empty()) continue;
                std::string path = entry;
                AddDefaultExtension(path, "KVX");
                if (MbcsFindChar(path, plat::kPathSeparator) == -1) path = folder + path;

                const int32_t slot = st.indexCount;
                st.indexes[size_t(slot)] = std::make_unique<CCryptFile>(nullptr, 0);
                CCryptFile& index = *st.indexes[size_t(slot)];
                if (DbOpenFileRetry(index, path, flags) != DbOk) return fail(DbErrIndexOpen);
                if (int32_t rc = DbLockFileRange(index, -1, 1)) return fail(rc);
                st.indexLocked = &index;
                const std::string indexPath = index.GetFilePath();
                for (const std::string& earlier : st.indexPaths) {
                    if (DbNameEqual(earlier, indexPath)) return fail(DbErrIndexAlreadyOpen);
                }

                IndexHeader ih{};
                if (!ReadStruct(index, &ih, sizeof ih)) return fail(DbErrNotIndex);
                if (!DbMagicIs(ih.Magic, "KVTX") || ih.PageCount < 2 || ih.FreePageCount < 0 ||
                    ih.FreePageCount >= ih.PageCount || ih.FirstFreePage < 0 || ih.FirstFreePage >= ih.PageCount ||
                    ih.RootPage < 1 || ih.RootPage >= ih.PageCount || ih.PageSize < 512 || ih.KeyLength < 1 ||
                    ih.KeyLength > kMaxKeyLength || ih.KeyFieldCount < 1 || ih.KeyFieldCount > kMaxKeyFields) {
                    return fail(DbErrNotIndex);
                }
                if (index.GetLength() / uint64_t(ih.PageSize) < uint64_t(ih.PageCount)) return fail(DbErrIndexSize);
                if (ih.Version != header.Version) return fail(DbErrIndexVersion);

                IndexDesc& desc = st.descs[size_t(slot)];
                desc = IndexDesc{};
                desc.PinyinMode = ih.PinyinMode;
                desc.TextKeyFlags = ih.TextKeyFlags;
                desc.PageSize = ih.PageSize;
                desc.KeyLength = ih.KeyLength;
                desc.MaxKeys = (ih.PageSize - 8) / (ih.KeyLength + 4);
                desc.MinKeys = desc.MaxKeys / 2;
                desc.KeyFieldCount = 0;
                int32_t sum = 0;
                for (int32_t k = 0; k < ih.KeyFieldCount; ++k) {
                    const int32_t t = ih.KeyTypes[k];
                    if (t == FieldText || t == FieldByteSet || t == FieldMemo) return fail(DbErrNotIndex);
                    const std::string keyName(ih.KeyFieldNames[k], strnlen(ih.KeyFieldNames[k], 17));
                    if (keyName.empty()) return fail(DbErrNotIndex);
                    int32_t fieldIndex = -1;
                    for (int32_t f = 0; f < fieldCount; ++f) {
                        if (DbNameEqual(DbFieldNameOf(fields[size_t(f)]), keyName)) {
                            fieldIndex = f;
                            break;
                        }
                    }
                    if (fieldIndex < 0) return fail(DbErrKeyFieldMissing);
                    const DbFieldDesc& fd = fields[size_t(fieldIndex)];
                    if (fd.Type != (t < 0 ? int32_t(FieldText) : t)) return fail(DbErrKeyFieldType);
                    const int32_t keySize = t < 0 ? -t : DbFieldSize(t);
                    if (keySize != DbStoredSize(fd)) return fail(DbErrKeyFieldSize);
                    desc.KeyFields[desc.KeyFieldCount] = fieldIndex;
                    desc.KeyTypes[desc.KeyFieldCount] = t;
                    ++desc.KeyFieldCount;
                    sum += keySize;
                    for (int32_t o = 0; o < ih.KeyFieldCount; ++o) {
                        if (o == k) continue;
                        const std::string other(ih.KeyFieldNames[o], strnlen(ih.KeyFieldNames[o], 17));
                        if (DbNameEqual(other, keyName)) return fail(DbErrNotIndex);
                    }
                }
                if (sum != ih.KeyLength) return fail(DbErrNotIndex);
                DbLockFileRange(index, -1, 0);
                st.indexLocked = nullptr;
                st.indexPaths.push_back(indexPath);
                ++st.indexCount;
            }
        }

        if (st.mainLocked) {
            st.mainLocked = false;
            if (int32_t rc = DbLockFileRange(main, -1, 0)) return fail(rc);
        }
    } catch (...) {
        return fail(DbErrOpenFailed);
    }

    // The new state replaces the old one.
    Reset();
    MainFile = std::move(st.main);
    LockDepth = shared ? 0 : 1;
    FullPath = MainFile->GetFilePath();
    BaseName = FullPath;
    StripFolder(BaseName);
    StripExtension(BaseName);
    if (alias && *alias) Alias = alias;
    Fields = std::move(fields);
    Header = header;
    DataStart = dataStart;
    FieldCount = fieldCount;
    CurrentRecord = 0;
    MemoFile = std::move(st.memo);
    if (st.indexCount > 0) {
        CurrentIndex = 0;
        IndexCount = st.indexCount;
        for (int32_t i = 0; i < st.indexCount; ++i) {
            IndexFiles[size_t(i)] = std::move(st.indexes[size_t(i)]);
            IndexDescs[size_t(i)] = st.descs[size_t(i)];
            std::string shortName = st.indexPaths[size_t(i)];
            StripFolder(shortName);
            StripExtension(shortName);
            IndexNames.push_back(std::move(shortName));
        }
    }
    return DbOk;
}
