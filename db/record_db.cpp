// Opening, checking, repairing and closing a database.
#include "db/record_db.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "db/db_error.h"
#include "db/db_file.h"
#include "db/db_text.h"
#include "db/index_journal.h"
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
    std::unique_ptr<CIndexJournal> journal;
    bool mainLocked = false;
    bool memoLocked = false;
    // Points into indexes and owns nothing. One pointer is enough because each index is unlocked
    // before the next one is opened.
    CCryptFile* indexLocked = nullptr;

    void CleanUp() {
        if (indexLocked) DbLockFileRange(*indexLocked, -1, 0);
        indexLocked = nullptr;
        if (journal) journal->Unlock();
        journal.reset();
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

// Hashes the typed password and compares the result with the digest in the header. A null or empty
// password is refused without hashing.
int32_t CheckPasswordDigest(const char* password, const DbHeader& header) {
    if (!password || !*password) return DbErrPassword;
    char digest[33];
    DbPasswordDigest(password, std::strlen(password), digest);
    // The stored digest may fill its array with no terminator, so strnlen bounds the copy.
    std::string stored(header.PasswordDigest, strnlen(header.PasswordDigest, sizeof header.PasswordDigest));
    return DbNameEqual(digest, stored) ? DbOk : DbErrPassword;
}

// What an open reads and checks before it takes the new state.
struct OpenRequest {
    std::string mainPath;
    unsigned flags = 0;
    bool readOnly = false;
    bool shared = false;
    bool askMode = false;
    const char* password = nullptr;  // the caller's, or null in ask mode
};

struct MainLayout {
    DbHeader header{};
    std::vector<DbFieldDesc> fields;
    int32_t fieldCount = 0;
    uint32_t dataStart = 0;
    bool hasMemoField = false;
};

// Opens the main file with the request's access and share mode; a shared
// open locks the whole file until the open ends.
int32_t OpenMainFile(const OpenRequest& req, OpenState& st) {
    st.main = std::make_unique<CCryptFile>(req.password, 4);
    if (int32_t rc = DbOpenFileRetry(*st.main, req.mainPath, req.flags)) return rc;
    if (req.shared) {
        if (int32_t rc = DbLockFileRange(*st.main, -1, 1)) return rc;
        st.mainLocked = true;
    }
    return DbOk;
}

// Reads the header and checks the magic and the password: a plain file
// refuses a password; an enciphered one takes the given password, or asks
// for one up to three times in ask mode.  `accepted` ends as the password
// the files are keyed with.
int32_t CheckHeaderAndPassword(const OpenRequest& req, CCryptFile& main, std::string& accepted, DbHeader& header) {
    if (!ReadStruct(main, &header, sizeof header)) return DbErrNotDatabase;
    if (DbMagicIs(header.Magic, "KVTA")) {
        if (req.password && *req.password) return DbErrPassword;
    } else if (DbMagicIs(header.Magic, "KVTP")) {
        const int tries = req.askMode ? 3 : 1;
        bool ok = false;
        CDbPasswordDlg dialog;
        for (int t = 0; t < tries && !ok; ++t) {
            if (req.askMode) {
                if (dialog.DoModal() != IDOK) break;
                ++dialog.TryCount;
                plat::SecureFill(accepted.data(), accepted.size());
                accepted = dialog.Password;
                main.SetPassword(accepted.c_str(), 4);
                main.Seek(0, CFile::begin);
                if (!ReadStruct(main, &header, sizeof header)) return DbErrNotDatabase;
            }
            ok = CheckPasswordDigest(accepted.c_str(), header) == DbOk;
        }
        if (!ok) return DbErrPassword;
    } else {
        return DbErrNotDatabase;
    }
    if (header.RecordLength <= 0 || header.RecordCount < 0 || header.NextRecordId < 1) return DbErrNotDatabase;
    if (header.Version > kDbVersion) return DbErrVersionTooHigh;
    return DbOk;
}

// Reads and checks the field descriptors that follow the header; the file
// position is just past the header.
int32_t ReadFieldDescriptors(CCryptFile& main, MainLayout& layout) {
    if (!ReadStruct(main, &layout.fieldCount, sizeof layout.fieldCount) || layout.fieldCount <= 0) {
        return DbErrNotDatabase;
    }
    // A count that the file cannot hold is a short read of the descriptors;
    // it is refused before anything is allocated for it.
    if (uint64_t(layout.fieldCount) * sizeof(DbFieldDesc) + kFieldsStart > main.GetLength()) {
        return DbErrNotDatabase;
    }
    layout.fields.resize(size_t(layout.fieldCount));
    if (!ReadStruct(main, layout.fields.data(), uint32_t(layout.fields.size() * sizeof(DbFieldDesc)))) {
        return DbErrNotDatabase;
    }
    layout.dataStart = uint32_t(main.GetPosition());
    for (const DbFieldDesc& d : layout.fields) {
        if (std::memchr(d.Name, 0, sizeof d.Name) == nullptr) return DbErrNotDatabase;
        if (d.Offset < 0 || d.Type < FieldByte || d.Type > FieldMemo) return DbErrNotDatabase;
        if (d.Type == FieldText && d.TextLength < 1) return DbErrNotDatabase;
        if (d.Type == FieldByteSet || d.Type == FieldMemo) layout.hasMemoField = true;
    }
    return DbOk;
}

// Brings the record count and the file's length into step: a count beyond
// the whole records the file holds is lowered to them (a writable open
// only; a read-only one answers -14), and a writable open cuts a partial
// record or bytes past the last record.
int32_t RepairRecordCount(const OpenRequest& req, CCryptFile& main, MainLayout& layout) {
    const uint64_t length = main.GetLength();
    const uint64_t recordLength = uint64_t(layout.header.RecordLength);
    const uint64_t whole = (length - layout.dataStart) / recordLength;
    if (whole < uint64_t(layout.header.RecordCount)) {
        if (req.readOnly) return DbErrFileSize;
        layout.header.RecordCount = int32_t(whole);
        main.Seek(16, CFile::begin);
        main.Write(&layout.header.RecordCount, sizeof layout.header.RecordCount);
        main.SetLength(layout.dataStart + whole * recordLength);
    } else if (!req.readOnly) {
        const uint64_t wanted = layout.dataStart + uint64_t(layout.header.RecordCount) * recordLength;
        if (wanted != length) main.SetLength(wanted);
    }
    return DbOk;
}

// Opens the journal of the index operations beside the main file (made by
// a writable open when it is missing) and plays back what a writer that no
// longer runs left in it, before the files it names are checked.  A
// read-only open that finds such a journal answers -77 and writes nothing;
// one that finds no journal file goes on without it.
int32_t OpenJournalAndPlayBack(const OpenRequest& req, CCryptFile& main, OpenState& st) {
    st.journal = std::make_unique<CIndexJournal>();
    CIndexJournal& journal = *st.journal;
    const int32_t opened = journal.Open(CIndexJournal::PathFor(main.GetFilePath()), !req.readOnly);
    if (opened == DbErrFileNotFound && req.readOnly) {
        st.journal.reset();
        return DbOk;
    }
    if (opened != DbOk) return opened;
    if (int32_t rc = journal.Lock()) return rc;
    int32_t rc = DbOk;
    if (req.readOnly) {
        bool found = false;
        rc = journal.ReadLeftover(found, journal.Record);
        if (rc == DbOk && found) rc = DbErrNeedsRepair;
    } else {
        rc = PlayBackLeftover(journal, main, {});
    }
    journal.Record.Clear();
    journal.Unlock();
    return rc;
}

// The first block of every byte-set and memo value that the records name,
// record by record, field by field; read in pieces of whole records.
std::vector<int32_t> MemoChainFirsts(CCryptFile& main, const MainLayout& layout) {
    std::vector<int32_t> offsets;
    const uint32_t length = uint32_t(layout.header.RecordLength);
    for (const DbFieldDesc& d : layout.fields) {
        if ((d.Type == FieldByteSet || d.Type == FieldMemo) && uint64_t(d.Offset) + 4 <= length) {
            offsets.push_back(d.Offset);
        }
    }
    std::vector<int32_t> firsts;
    if (offsets.empty()) return firsts;
    const uint32_t perPiece = std::max<uint32_t>(1, (64 * 1024) / length);
    std::vector<uint8_t> piece;
    for (int64_t r = 0; r < layout.header.RecordCount; r += perPiece) {
        const uint32_t records = uint32_t(std::min<int64_t>(perPiece, layout.header.RecordCount - r));
        piece.resize(size_t(records) * length);
        main.Seek(int64_t(layout.dataStart) + r * int64_t(length), CFile::begin);
        const uint32_t got = main.Read(piece.data(), uint32_t(piece.size()));
        for (uint32_t i = 0; i < records && (i + 1) * uint64_t(length) <= got; ++i) {
            for (const int32_t offset : offsets) {
                int32_t first = 0;
                std::memcpy(&first, piece.data() + size_t(i) * length + size_t(offset), 4);
                if (first != 0) firsts.push_back(first);
            }
        }
    }
    return firsts;
}

// Opens the memo file beside the main file (extension KVR) and checks its
// header.  A writable open repairs what a write cut short or a damage from
// outside can leave: a count that differs from the blocks the file holds, a
// chain cut off the file, a free list that is not sound.  A read-only open
// takes the file as it is: reads are bounded by the file, so the values of
// a file shorter than its count read as far as their blocks are there.
int32_t OpenAndRepairMemoFile(const OpenRequest& req, const std::string& fullPath, const std::string& password,
                              CCryptFile& main, const MainLayout& layout, OpenState& st) {
    std::string memoPath = fullPath;
    ReplaceExtension(memoPath, "KVR");
    st.memo = std::make_unique<CCryptFile>(password.c_str(), 4);
    if (DbOpenFileRetry(*st.memo, memoPath, req.flags) != DbOk) return DbErrMemoRead;
    CCryptFile& memo = *st.memo;
    if (int32_t rc = DbLockFileRange(memo, -1, 1)) return rc;
    st.memoLocked = true;
    MemoHeader mh{};
    if (!ReadStruct(memo, &mh, sizeof mh)) return DbErrMemoRead;
    if (!DbMagicIs(mh.Magic, "KVTM") || mh.BlockCount < 1 || mh.FreeBlockCount < 0 ||
        mh.FreeBlockCount >= mh.BlockCount || mh.FirstFreeBlock < 0 || mh.FirstFreeBlock >= mh.BlockCount) {
        return DbErrMemoRead;
    }
    if (mh.Version != layout.header.Version) return DbErrMemoVersion;
    if (!req.readOnly) MemoRepairForWriting(memo, mh, [&] { return MemoChainFirsts(main, layout); });
    DbLockFileRange(memo, -1, 0);
    st.memoLocked = false;
    return DbOk;
}

// Builds an index's descriptor from its header, matching its key fields to
// the table's fields by name, type and size.
int32_t DescribeIndex(const IndexHeader& ih, const MainLayout& layout, IndexDesc& desc) {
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
        if (t == FieldText || t == FieldByteSet || t == FieldMemo) return DbErrNotIndex;
        const std::string keyName(ih.KeyFieldNames[k], strnlen(ih.KeyFieldNames[k], 17));
        if (keyName.empty()) return DbErrNotIndex;
        int32_t fieldIndex = -1;
        for (int32_t f = 0; f < layout.fieldCount; ++f) {
            if (DbNameEqual(DbFieldNameOf(layout.fields[size_t(f)]), keyName)) {
                fieldIndex = f;
                break;
            }
        }
        if (fieldIndex < 0) return DbErrKeyFieldMissing;
        const DbFieldDesc& fd = layout.fields[size_t(fieldIndex)];
        if (fd.Type != (t < 0 ? int32_t(FieldText) : t)) return DbErrKeyFieldType;
        const int32_t keySize = t < 0 ? -t : DbFieldSize(t);
        if (keySize != DbStoredSize(fd)) return DbErrKeyFieldSize;
        desc.KeyFields[desc.KeyFieldCount] = fieldIndex;
        desc.KeyTypes[desc.KeyFieldCount] = t;
        ++desc.KeyFieldCount;
        sum += keySize;
        for (int32_t o = 0; o < ih.KeyFieldCount; ++o) {
            if (o == k) continue;
            const std::string other(ih.KeyFieldNames[o], strnlen(ih.KeyFieldNames[o], 17));
            if (DbNameEqual(other, keyName)) return DbErrNotIndex;
        }
    }
    if (sum != ih.KeyLength) return DbErrNotIndex;
    return DbOk;
}

// Opens one index file (extension KVX; a name without a folder lies beside
// the main file), checks its header and describes it in the next slot.
int32_t OpenIndexFile(const OpenRequest& req, const std::string& entry, const std::string& folder,
                      const MainLayout& layout, OpenState& st) {
    std::string path = entry;
    AddDefaultExtension(path, "KVX");
    if (MbcsFindChar(path, plat::kPathSeparator) == -1) path = folder + path;

    const int32_t slot = st.indexCount;
    st.indexes[size_t(slot)] = std::make_unique<CCryptFile>(nullptr, 0);
    CCryptFile& index = *st.indexes[size_t(slot)];
    if (DbOpenFileRetry(index, path, req.flags) != DbOk) return DbErrIndexOpen;
    if (int32_t rc = DbLockFileRange(index, -1, 1)) return rc;
    st.indexLocked = &index;
    const std::string indexPath = index.GetFilePath();
    for (const std::string& earlier : st.indexPaths) {
        if (DbNameEqual(earlier, indexPath)) return DbErrIndexAlreadyOpen;
    }

    IndexHeader ih{};
    if (!ReadStruct(index, &ih, sizeof ih)) return DbErrNotIndex;
    if (!DbMagicIs(ih.Magic, "KVTX") || ih.PageCount < 2 || ih.FreePageCount < 0 ||
        ih.FreePageCount >= ih.PageCount || ih.FirstFreePage < 0 || ih.FirstFreePage >= ih.PageCount ||
        ih.RootPage < 1 || ih.RootPage >= ih.PageCount || ih.PageSize < 512 || ih.KeyLength < 1 ||
        ih.KeyLength > kMaxKeyLength || ih.KeyFieldCount < 1 || ih.KeyFieldCount > kMaxKeyFields) {
        return DbErrNotIndex;
    }
    if (index.GetLength() / uint64_t(ih.PageSize) < uint64_t(ih.PageCount)) return DbErrIndexSize;
    if (ih.Version != layout.header.Version) return DbErrIndexVersion;
    if (int32_t rc = DescribeIndex(ih, layout, st.descs[size_t(slot)])) return rc;
    DbLockFileRange(index, -1, 0);
    st.indexLocked = nullptr;
    st.indexPaths.push_back(indexPath);
    ++st.indexCount;
    return DbOk;
}

// Opens every named index in order; empty names are passed over.
int32_t OpenIndexFiles(const OpenRequest& req, const std::vector<std::string>& names, const std::string& fullPath,
                       const MainLayout& layout, OpenState& st) {
    if (names.size() > size_t(kMaxIndexes)) return DbErrTooManyIndexes;
    std::string folder;
    const int sep = MbcsFindLastChar(fullPath, plat::kPathSeparator);
    if (sep >= 0) folder = fullPath.substr(0, size_t(sep) + 1);
    for (const std::string& entry : names) {
        if (entry.empty()) continue;
        if (int32_t rc = OpenIndexFile(req, entry, folder, layout, st)) return rc;
    }
    return DbOk;
}

// The state of a finished open replaces the old one.
void AdoptOpenedState(CRecordDb& db, OpenState& st, MainLayout& layout, bool shared, const char* alias) {
    db.Reset();
    db.MainFile = std::move(st.main);
    db.LockDepth = shared ? 0 : 1;
    db.FullPath = db.MainFile->GetFilePath();
    db.BaseName = db.FullPath;
    StripFolder(db.BaseName);
    StripExtension(db.BaseName);
    if (alias && *alias) db.Alias = alias;
    db.Fields = std::move(layout.fields);
    db.Header = layout.header;
    db.DataStart = layout.dataStart;
    db.FieldCount = layout.fieldCount;
    db.CurrentRecord = 0;
    db.MemoFile = std::move(st.memo);
    db.Journal = std::move(st.journal);
    if (st.indexCount > 0) {
        db.CurrentIndex = 0;
        db.IndexCount = st.indexCount;
        for (int32_t i = 0; i < st.indexCount; ++i) {
            db.IndexFiles[size_t(i)] = std::move(st.indexes[size_t(i)]);
            db.IndexDescs[size_t(i)] = st.descs[size_t(i)];
            std::string shortName = st.indexPaths[size_t(i)];
            StripFolder(shortName);
            StripExtension(shortName);
            db.IndexNames.push_back(std::move(shortName));
        }
    }
}

}  // namespace

// A new object carries the magic of a database without a password. Four bytes are copied, leaving
// out the literal's terminator.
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
    Journal.reset();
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

    OpenRequest req;
    req.mainPath = name;
    AddDefaultExtension(req.mainPath, "KVB");
    req.readOnly = readOnly == 1;
    req.flags = req.readOnly ? CFile::modeRead : CFile::modeReadWrite;
    switch (shareMode) {
    case 0: req.flags |= CFile::shareDenyNone; break;
    case 1: req.flags |= CFile::shareDenyRead; break;
    case 2: req.flags |= CFile::shareDenyWrite; break;
    default: req.flags |= CFile::shareExclusive; break;
    }
    req.shared = shareMode == 0 || shareMode == 2;
    req.askMode = password && std::strcmp(password, "?") == 0;
    req.password = req.askMode ? nullptr : password;

    // The password that the files are keyed with; wiped on every way out.
    std::string accepted = req.password ? req.password : "";
    struct WipeOnExit {
        std::string& text;
        ~WipeOnExit() { plat::SecureFill(text.data(), text.size()); }
    } wipeAccepted{accepted};

    OpenState st;
    MainLayout layout;
    auto fail = [&](int32_t code) {
        st.CleanUp();
        return code;
    };

    try {
        if (int32_t rc = OpenMainFile(req, st)) return fail(rc);
        CCryptFile& main = *st.main;
        if (int32_t rc = CheckHeaderAndPassword(req, main, accepted, layout.header)) return fail(rc);
        if (int32_t rc = ReadFieldDescriptors(main, layout)) return fail(rc);
        if (indexNames && std::any_of(indexNames->begin(), indexNames->end(),
                                      [](const std::string& n) { return !n.empty(); })) {
            if (int32_t rc = OpenJournalAndPlayBack(req, main, st)) return fail(rc);
        }
        if (int32_t rc = RepairRecordCount(req, main, layout)) return fail(rc);
        const std::string fullPath = main.GetFilePath();
        if (layout.hasMemoField) {
            if (int32_t rc = OpenAndRepairMemoFile(req, fullPath, accepted, main, layout, st)) return fail(rc);
        }
        if (indexNames) {
            if (int32_t rc = OpenIndexFiles(req, *indexNames, fullPath, layout, st)) return fail(rc);
        }
        if (st.mainLocked) {
            st.mainLocked = false;
            if (int32_t rc = DbLockFileRange(main, -1, 0)) return fail(rc);
        }
    } catch (...) {
        return fail(DbErrOpenFailed);
    }
    AdoptOpenedState(*this, st, layout, req.shared, alias);
    return DbOk;
}
