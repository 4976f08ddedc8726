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

constexpr int32_t kHeaderLockByte = int32_t(offsetof(DbHeader, RecordCount));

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
    int32_t rc = DbOk;
    try {
        db.MainFile->Seek(0, CFile::begin);
        if (db.MainFile->Read(image.data(), uint32_t(image.size())) != image.size()) rc = DbErrNotDatabase;
    } catch (const CFileException& e) {
        rc = DbErrorFromFileException(e);
    } catch (...) {
        rc = DbErrReadRecord;
    }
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
    try {
        copy->Write(image.data(), uint32_t(image.size()));
        copy->Close();
    } catch (const CFileException& e) {
        copy->Abort();
        return DbErrorFromFileException(e);
    } catch (...) {
        copy->Abort();
        return DbErrCreate;
    }
    return DbOk;
}

int32_t DbPutReplacementInPlace(const std::string& mainPath, bool* renamed) {
    if (renamed) *renamed = false;
    const std::string copyPath = DbReplacementPath(mainPath);
    CFile copy;
    if (int32_t rc = DbOpenFileRetry(copy, copyPath, CFile::modeRead | CFile::shareExclusive)) return rc;
    try {
        copy.Flush();
        copy.Close();
    } catch (const CFileException& e) {
        copy.Abort();
        return DbErrorFromFileException(e);
    }
    if (!plat::ReplaceFile(copyPath, mainPath)) return DbErrAccessDenied;
    if (renamed) *renamed = true;
    if (!plat::FlushFolderOf(mainPath)) return DbErrHardIO;
    return DbOk;
}

bool DbOpenElsewhere(const CRecordDb& db) {
    return db.MainFile && db.MainFile->OpenElsewhere();
}
