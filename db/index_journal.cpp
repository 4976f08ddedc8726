// The rollback journal of index-changing operations: its record, the side
// file, playback, and the order of one operation's writes.
#include "db/index_journal.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "db/crypt_file.h"
#include "db/db_error.h"
#include "db/db_file.h"
#include "db/db_text.h"
#include "db/index_file.h"
#include "db/record_db.h"

namespace {

// Layout of the journal: a header, then the record's parts.
//   0  "KVTJ"
//   4  u32 length of the whole record, header included; 0: cleared
//   8  u64 checksum of the bytes from 24 to the length
//  16  u32 1 once an operation without a completing main-file write has
//      made all its writes but the cuts, else 0; u32 0
//  24  u32 file count, u32 image count, u32 commit offset, u32 commit length
//  40  commit: old bytes, new bytes
//      files: i64 old length, i64 final length, u32 path length, path
//      images: u32 file, u64 offset, u32 length, bytes
constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kLengthOffset = 4;
constexpr uint32_t kDoneOffset = 16;

uint64_t Checksum(const uint8_t* bytes, size_t n) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, bytes + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h ^ (h >> 32);
}

template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

void PutBytes(std::vector<uint8_t>& out, const void* bytes, size_t n) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), b, b + n);
}

// Reads a record's parts, never beyond its end.
class Reader {
public:
    Reader(const uint8_t* bytes, size_t n) : m_bytes(bytes), m_n(n) {}
    template <typename T>
    bool Get(T& value) {
        if (m_n - m_at < sizeof value) return false;
        std::memcpy(&value, m_bytes + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }
    const uint8_t* Take(size_t n) {
        if (m_n - m_at < n) return nullptr;
        const uint8_t* p = m_bytes + m_at;
        m_at += n;
        return p;
    }
    bool AtEnd() const { return m_at == m_n; }

private:
    const uint8_t* m_bytes;
    size_t m_n;
    size_t m_at = 0;
};

// Runs a file call; a file exception becomes its code, anything else -1.
template <typename F>
int32_t Guarded(F&& call) {
    return DbGuarded(DbErrUnknown, call);
}

// The bytes as the file holds them: main-file bytes are enciphered from
// their position on when the table has a password.
void AsStored(CCryptFile& file, uint64_t position, uint8_t* bytes, size_t n) {
    if (file.IsEnciphered()) file.Crypt(position, bytes, n, CCryptFile::ForWriting);
}

}  // namespace

// ---------------------------------------------------------------------------
// The record

void CJournalRecord::Clear() {
    Files.assign(1, File{});
    Images.clear();
    CommitOffset = 0;
    CommitLength = 0;
    CommitOld.clear();
    CommitNew.clear();
    Bytes.clear();
    Done = false;
}

int32_t CJournalRecord::AddFile(const std::string& path, int64_t oldLength, int64_t finalLength) {
    Files.push_back(File{path, oldLength, finalLength});
    return int32_t(Files.size() - 1);
}

void CJournalRecord::AddImage(int32_t file, uint64_t offset, const void* bytes, uint32_t n) {
    Images.push_back(Image{file, offset, n, Bytes.size()});
    PutBytes(Bytes, bytes, n);
}

void CJournalRecord::SetCommit(uint32_t offset, const void* oldBytes, const void* newBytes, uint32_t n) {
    CommitOffset = offset;
    CommitLength = n;
    CommitOld.assign(static_cast<const uint8_t*>(oldBytes), static_cast<const uint8_t*>(oldBytes) + n);
    CommitNew.assign(static_cast<const uint8_t*>(newBytes), static_cast<const uint8_t*>(newBytes) + n);
}

void CJournalRecord::Serialise(std::vector<uint8_t>& out) const {
    out.clear();
    size_t size = kHeaderSize + 16 + 2 * size_t(CommitLength) + Bytes.size() + Images.size() * 16;
    for (const File& f : Files) size += 20 + f.Path.size();
    out.reserve(size);
    PutBytes(out, "KVTJ", 4);
    Put<uint32_t>(out, 0);
    Put<uint64_t>(out, 0);
    Put<uint32_t>(out, 0);
    Put<uint32_t>(out, 0);
    Put<uint32_t>(out, uint32_t(Files.size()));
    Put<uint32_t>(out, uint32_t(Images.size()));
    Put<uint32_t>(out, CommitOffset);
    Put<uint32_t>(out, CommitLength);
    PutBytes(out, CommitOld.data(), CommitLength);
    PutBytes(out, CommitNew.data(), CommitLength);
    for (const File& f : Files) {
        Put<int64_t>(out, f.OldLength);
        Put<int64_t>(out, f.FinalLength);
        Put<uint32_t>(out, uint32_t(f.Path.size()));
        PutBytes(out, f.Path.data(), f.Path.size());
    }
    for (const Image& im : Images) {
        Put<uint32_t>(out, uint32_t(im.File));
        Put<uint64_t>(out, im.Offset);
        Put<uint32_t>(out, im.Length);
        PutBytes(out, Bytes.data() + im.At, im.Length);
    }
    const uint32_t length = uint32_t(out.size());
    std::memcpy(out.data() + kLengthOffset, &length, 4);
    const uint64_t sum = Checksum(out.data() + kHeaderSize, out.size() - kHeaderSize);
    std::memcpy(out.data() + 8, &sum, 8);
}

bool CJournalRecord::Parse(const uint8_t* bytes, size_t n) {
    Clear();
    Files.clear();
    if (n < kHeaderSize || std::memcmp(bytes, "KVTJ", 4) != 0) return false;
    uint32_t length;
    uint64_t sum;
    std::memcpy(&length, bytes + kLengthOffset, 4);
    std::memcpy(&sum, bytes + 8, 8);
    if (length != n || Checksum(bytes + kHeaderSize, n - kHeaderSize) != sum) return false;
    uint32_t done;
    std::memcpy(&done, bytes + kDoneOffset, 4);
    Done = done != 0;
    Reader r(bytes + kHeaderSize, n - kHeaderSize);
    uint32_t files, images;
    if (!r.Get(files) || !r.Get(images) || !r.Get(CommitOffset) || !r.Get(CommitLength)) return false;
    const uint8_t* oldBytes = r.Take(CommitLength);
    const uint8_t* newBytes = r.Take(CommitLength);
    if (!oldBytes || !newBytes || files < 1) return false;
    CommitOld.assign(oldBytes, oldBytes + CommitLength);
    CommitNew.assign(newBytes, newBytes + CommitLength);
    for (uint32_t i = 0; i < files; ++i) {
        File f;
        uint32_t pathLength;
        if (!r.Get(f.OldLength) || !r.Get(f.FinalLength) || !r.Get(pathLength)) return false;
        const uint8_t* path = r.Take(pathLength);
        if (!path) return false;
        f.Path.assign(reinterpret_cast<const char*>(path), pathLength);
        Files.push_back(std::move(f));
    }
    for (uint32_t i = 0; i < images; ++i) {
        uint32_t file, count;
        uint64_t offset;
        if (!r.Get(file) || !r.Get(offset) || !r.Get(count) || file >= files) return false;
        const uint8_t* image = r.Take(count);
        if (!image) return false;
        AddImage(int32_t(file), offset, image, count);
    }
    return r.AtEnd();
}

// ---------------------------------------------------------------------------
// The side file

std::string CIndexJournal::PathFor(const std::string& mainPath) {
    std::string path = mainPath;
    ReplaceExtension(path, "KVJ");
    if (DbNameEqual(path, mainPath)) path += ".KVJ";
    return path;
}

int32_t CIndexJournal::Open(const std::string& path, bool writable) {
    const unsigned flags = (writable ? CFile::modeReadWrite : CFile::modeRead) | CFile::shareDenyNone;
    const int32_t rc = DbOpenFileRetry(File, path, flags);
    if (rc != DbErrFileNotFound || !writable) return rc;
    return DbOpenFileRetry(File, path, flags | CFile::modeCreate);
}

int32_t CIndexJournal::Lock() {
    const int32_t rc = DbLockFileRange(File, -1, 1);
    Locked = rc == DbOk;
    return rc;
}

void CIndexJournal::Unlock() {
    if (Locked) DbLockFileRange(File, -1, 0);
    Locked = false;
}

int32_t CIndexJournal::ReadLeftover(bool& found, CJournalRecord& record) {
    found = false;
    return Guarded([&] {
        uint8_t header[kHeaderSize];
        File.Seek(0, CFile::begin);
        if (File.Read(header, kHeaderSize) < kHeaderSize || std::memcmp(header, "KVTJ", 4) != 0) {
            return int32_t(DbOk);
        }
        uint32_t length;
        std::memcpy(&length, header + kLengthOffset, 4);
        if (length <= kHeaderSize || length > File.GetLength()) return int32_t(DbOk);
        Buffer.resize(length);
        std::memcpy(Buffer.data(), header, kHeaderSize);
        const uint32_t rest = length - kHeaderSize;
        if (File.Read(Buffer.data() + kHeaderSize, rest) < rest) return int32_t(DbOk);
        found = record.Parse(Buffer.data(), Buffer.size());
        return int32_t(DbOk);
    });
}

int32_t CIndexJournal::Write(const CJournalRecord& record) {
    return Guarded([&] {
        record.Serialise(Buffer);
        File.Seek(0, CFile::begin);
        File.Write(Buffer.data(), uint32_t(Buffer.size()));
        return int32_t(DbOk);
    });
}

int32_t CIndexJournal::WriteWord(uint32_t offset, uint32_t value) {
    return Guarded([&] {
        File.Seek(offset, CFile::begin);
        File.Write(&value, 4);
        return int32_t(DbOk);
    });
}

int32_t CIndexJournal::MarkDone() {
    return WriteWord(kDoneOffset, 1);
}

int32_t CIndexJournal::Clear() {
    return WriteWord(kLengthOffset, 0);
}

// ---------------------------------------------------------------------------
// Playback

int32_t PlayBackJournal(const CJournalRecord& record, const std::vector<CFile*>& files, bool rollBack) {
    return Guarded([&] {
        CFile* main = files.empty() ? nullptr : files[0];
        bool finished = !rollBack && record.Done;
        if (!rollBack && !finished && record.CommitLength > 0 && main) {
            // Which bytes the completing write's place holds tells a finished
            // operation from one that never got there; bytes that are
            // neither were written since by someone else: left alone.
            std::vector<uint8_t> now(record.CommitLength);
            main->Seek(record.CommitOffset, CFile::begin);
            const uint32_t got = main->CFile::Read(now.data(), record.CommitLength);
            const bool isOld = got == record.CommitLength && now == record.CommitOld;
            const bool isNew = got == record.CommitLength && now == record.CommitNew;
            if (!isOld) {
                if (!isNew) return int32_t(DbOk);
                finished = true;
            }
        }
        if (finished) {
            for (size_t f = 0; f < record.Files.size() && f < files.size(); ++f) {
                const int64_t final = record.Files[f].FinalLength;
                if (files[f] && final >= 0 && int64_t(files[f]->GetLength()) > final) {
                    files[f]->SetLength(uint64_t(final));
                }
            }
            return int32_t(DbOk);
        }
        // Bytes first, lengths after: an index header never names pages
        // that its file does not hold.
        if (record.CommitLength > 0 && main) {
            main->Seek(record.CommitOffset, CFile::begin);
            main->CFile::Write(record.CommitOld.data(), record.CommitLength);
        }
        for (const CJournalRecord::Image& im : record.Images) {
            CFile* file = size_t(im.File) < files.size() ? files[size_t(im.File)] : nullptr;
            if (!file) continue;
            file->Seek(int64_t(im.Offset), CFile::begin);
            file->CFile::Write(record.Bytes.data() + im.At, im.Length);
        }
        for (size_t f = 0; f < record.Files.size() && f < files.size(); ++f) {
            const int64_t old = record.Files[f].OldLength;
            if (files[f] && old >= 0 && int64_t(files[f]->GetLength()) != old) files[f]->SetLength(uint64_t(old));
        }
        return int32_t(DbOk);
    });
}

int32_t PlayBackLeftover(CIndexJournal& journal, CFile& main, const std::vector<CCryptFile*>& open) {
    bool found = false;
    CJournalRecord& record = journal.Record;
    if (int32_t rc = journal.ReadLeftover(found, record)) return rc;
    if (!found) return DbOk;

    // The files it names, each locked whole for the playback (the main file
    // is the caller's, whose own locks keep others out of it, unless the
    // journal is another table's that shares its name); files that no
    // longer exist are passed over.
    std::vector<CFile*> files;
    std::vector<std::unique_ptr<CFile>> opened;
    std::vector<CFile*> locked;
    int32_t rc = DbOk;
    for (size_t f = 0; f < record.Files.size() && rc == DbOk; ++f) {
        const std::string& path = record.Files[f].Path;
        CFile* file = nullptr;
        if (f == 0) {
            if (path.empty() || DbNameEqual(main.GetFilePath(), path)) {
                files.push_back(&main);
                continue;
            }
        } else {
            for (CCryptFile* candidate : open) {
                if (candidate && DbNameEqual(candidate->GetFilePath(), path)) file = candidate;
            }
        }
        if (!file) {
            auto own = std::make_unique<CFile>();
            const int32_t opening = DbOpenFileRetry(*own, path, CFile::modeReadWrite | CFile::shareDenyNone);
            if (opening == DbErrFileNotFound) {
                files.push_back(nullptr);
                continue;
            }
            if (opening != DbOk) {
                rc = opening;
                break;
            }
            file = own.get();
            opened.push_back(std::move(own));
        }
        rc = DbLockFileRange(*file, -1, 1);
        if (rc != DbOk) break;
        locked.push_back(file);
        files.push_back(file);
    }
    if (rc == DbOk) rc = PlayBackJournal(record, files, false);
    if (rc == DbOk) rc = journal.Clear();
    for (CFile* file : locked) DbLockFileRange(*file, -1, 0);
    return rc;
}

// ---------------------------------------------------------------------------
// One operation

CIndexOperation::CIndexOperation(CRecordDb& db) : m_db(db) {}

CIndexOperation::~CIndexOperation() {
    for (auto& index : m_indexes) index->Release();
    m_indexes.clear();
    if (m_started && m_db.Journal) m_db.Journal->Unlock();
}

int32_t CIndexOperation::Start() {
    CIndexJournal* journal = m_db.Journal.get();
    if (!journal) return DbErrAccessDenied;
    if (int32_t rc = journal->Lock()) return rc;
    m_started = true;
    std::vector<CCryptFile*> open;
    for (int32_t i = 0; i < m_db.IndexCount; ++i) open.push_back(m_db.IndexFiles[size_t(i)].get());
    const int32_t rc = PlayBackLeftover(*journal, *m_db.MainFile, open);
    journal->Record.Clear();
    return rc;
}

int32_t CIndexOperation::AddIndex(int32_t slot, CIndexFile*& out) {
    auto index = std::make_unique<CIndexFile>(*m_db.IndexFiles[size_t(slot)], m_db.IndexDescs[size_t(slot)]);
    index->Journaled = 1;
    const int32_t rc = index->Begin();
    out = index.get();
    m_indexes.push_back(std::move(index));
    return rc;
}

void CIndexOperation::AddMainWrite(uint32_t offset, const void* bytes, uint32_t n) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    m_mainWrites.push_back(MainWrite{offset, std::vector<uint8_t>(b, b + n)});
}

void CIndexOperation::SetMainLengths(int64_t oldLength, int64_t finalLength) {
    m_mainOld = oldLength;
    m_mainFinal = finalLength;
}

void CIndexOperation::SetCommit(uint32_t offset, const void* oldBytes, const void* newBytes, uint32_t n) {
    CJournalRecord& record = m_db.Journal->Record;
    record.SetCommit(offset, oldBytes, newBytes, n);
    AsStored(*m_db.MainFile, offset, record.CommitOld.data(), n);
    AsStored(*m_db.MainFile, offset, record.CommitNew.data(), n);
    m_commitOffset = offset;
    m_commitNew.assign(static_cast<const uint8_t*>(newBytes), static_cast<const uint8_t*>(newBytes) + n);
}

int32_t CIndexOperation::WriteAll() {
    CCryptFile& main = *m_db.MainFile;
    return Guarded([&] {
        for (const MainWrite& w : m_mainWrites) {
            main.Seek(w.Offset, CFile::begin);
            main.Write(w.Bytes.data(), uint32_t(w.Bytes.size()));
        }
        for (auto& index : m_indexes) {
            if (int32_t rc = index->WriteChanges()) return rc;
        }
        if (!m_commitNew.empty()) {
            main.Seek(m_commitOffset, CFile::begin);
            main.Write(m_commitNew.data(), uint32_t(m_commitNew.size()));
        }
        return int32_t(DbOk);
    });
}

std::vector<CFile*> CIndexOperation::Files() const {
    std::vector<CFile*> files{m_db.MainFile.get()};
    for (const auto& index : m_indexes) files.push_back(&index->File);
    return files;
}

int32_t CIndexOperation::Finish() {
    CIndexJournal& journal = *m_db.Journal;
    CJournalRecord& record = journal.Record;
    record.Files[0].Path = m_db.MainFile->GetFilePath();
    record.Files[0].OldLength = m_mainOld;
    record.Files[0].FinalLength = m_mainFinal;
    bool journaled = m_mainFinal >= 0;
    for (auto& index : m_indexes) journaled = journaled || index->HasChanges();

    // With no index page to change and no file to cut, the completing write
    // is the only one: no journal is needed.
    int32_t rc = DbOk;
    if (journaled) {
        for (auto& index : m_indexes) {
            if (rc == DbOk) rc = index->AddChangesTo(record);
        }
        if (rc == DbOk) rc = journal.Write(record);
        if (rc != DbOk) {
            record.Clear();
            return rc;
        }
    }
    rc = WriteAll();
    // An operation without a completing main-file write (a rebuild) is
    // complete once its journal says so.
    if (rc == DbOk && journaled && m_commitNew.empty()) rc = journal.MarkDone();
    if (rc != DbOk) {
        if (journaled && PlayBackJournal(record, Files(), true) == DbOk) journal.Clear();
        record.Clear();
        return rc;
    }
    record.Done = journaled && m_commitNew.empty();
    // Done: what follows cuts files.  A cut that fails is tried once more as
    // a playback would make it; when that fails too, the journal stays for
    // the next playback to finish it.
    bool cutsDone = Guarded([&] {
        if (m_mainFinal >= 0) m_db.MainFile->SetLength(uint64_t(m_mainFinal));
        if (AfterCommit) AfterCommit();
        return int32_t(DbOk);
    }) == DbOk;
    for (auto& index : m_indexes) cutsDone = index->CutIfPending() == DbOk && cutsDone;
    if (!cutsDone && journaled) cutsDone = PlayBackJournal(record, Files(), false) == DbOk;
    if (cutsDone && journaled) journal.Clear();
    record.Clear();
    return DbOk;
}
