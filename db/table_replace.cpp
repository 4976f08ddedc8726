// Replacing a table's main file in one step: the new copy beside it, put in
// its place by one rename.
#include "db/table_replace.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "db/crypt_file.h"
#include "db/db_error.h"
#include "db/db_file.h"
#include "db/record_db.h"

namespace {

// Keys `to` exactly as `from` is keyed, so that what is read through `from`
// and written through `to` lands on disk as `from`'s file holds it.
void CopyKey(const CCryptFile& from, CCryptFile& to) {
    to.StartOffset = from.StartOffset;
    std::memcpy(to.Digest, from.Digest, sizeof to.Digest);
    to.ReadState = from.ReadState;
    std::memcpy(to.WriteDigest, from.WriteDigest, sizeof to.WriteDigest);
    to.WriteState = from.WriteState;
}

// The header and field descriptors as db's file holds them now, with no
// records counted.
int32_t ReadLayout(CRecordDb& db, std::vector<uint8_t>& image) {
    image.assign(db.DataStart, 0);
    if (int32_t rc = db.LockByte(kHeaderLockByte, 1)) return rc;
    const int32_t rc = DbGuarded(DbErrReadRecord, [&] {
        db.MainFile->Seek(0, CFile::begin);
        return db.MainFile->Read(image.data(), uint32_t(image.size())) == image.size() ? DbOk : DbErrNotDatabase;
    });
    db.LockByte(kHeaderLockByte, 0);
    if (rc != DbOk) return rc;
    if (image.size() < sizeof(DbHeader)) return DbErrNotDatabase;
    const int32_t none = 0;
    std::memcpy(image.data() + offsetof(DbHeader, RecordCount), &none, sizeof none);
    return DbOk;
}

}  // namespace

std::string DbReplacementPath(const std::string& mainPath) {
    return mainPath + ".new";
}

int32_t DbCreateReplacement(CRecordDb& db) {
    if (!db.MainFile) return DbErrNotOpen;
    if (db.MemoFile) return DbErrMemoCreate;
    if (db.IndexCount > 0) return DbErrIndexCreate;
    std::vector<uint8_t> image;
    if (int32_t rc = ReadLayout(db, image)) return rc;

    auto copy = std::make_unique<CCryptFile>(nullptr, 0);
    CopyKey(*db.MainFile, *copy);
    const unsigned flags = CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive;
    if (int32_t rc = DbOpenFileRetry(*copy, DbReplacementPath(db.FullPath), flags)) return rc;
    // A copy that fails part-way is closed by its destructor.
    return DbGuarded(DbErrCreate, [&] {
        copy->Write(image.data(), uint32_t(image.size()));
        copy->Close();
        return DbOk;
    });
}

int32_t DbPutReplacementInPlace(const std::string& mainPath, bool* renamed) {
    if (renamed) *renamed = false;
    const std::string copyPath = DbReplacementPath(mainPath);
    CFile copy;
    if (int32_t rc = DbOpenFileRetry(copy, copyPath, CFile::modeRead | CFile::shareExclusive)) return rc;
    const int32_t flushed = DbGuarded(DbErrHardIO, [&] {
        copy.Flush();
        copy.Close();
        return DbOk;
    });
    if (flushed != DbOk) return flushed;
    if (!plat::ReplaceFile(copyPath, mainPath)) return DbErrAccessDenied;
    if (renamed) *renamed = true;
    if (!plat::FlushFolderOf(mainPath)) return DbErrHardIO;
    return DbOk;
}

bool DbOpenElsewhere(const CRecordDb& db) {
    return db.MainFile && db.MainFile->OpenElsewhere();
}
