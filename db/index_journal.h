// The rollback journal of the operations that change a table's indexes.
//
// A table opened with an index keeps a side file beside its main file (the
// main file's path with the extension KVJ).  Before an operation that
// changes an index (an append, a key field's write, removing all records,
// emptying or rebuilding an index) writes anything, it writes to that file,
// in one write, what it will change as it stands: the index pages and
// headers, the lengths of the files, and the main-file write that completes
// the operation (the record count, or the key field) with its old and new
// bytes.  Then it makes its writes, the completing one last (an operation
// that changes only an index, a rebuild, marks its journal done instead),
// then the cuts of files that it shortens, and clears the journal in place.
// It holds the journal's lock, and the locks of every file it changes, from
// before the journal is written until it is cleared, so a journal that holds
// an operation while nobody holds its lock was left by a writer that is no
// longer running; such a journal is played back by the next open and by the
// next operation of any process: an operation whose completing write had not
// been made is rolled back, one whose completing write had been made (or
// that was marked done) is left as it is, since others may have read it,
// and only the cuts that it left undone are made.
//
// The side file may be deleted only while no process has the table open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

class CCryptFile;
class CIndexFile;
class CRecordDb;

// What one operation will change, as it stands before the operation.
// File 0 is the table's main file, the others are index files, all named by
// their full paths.  Lengths are byte lengths, -1 where none is kept.
class CJournalRecord {
public:
    struct File {
        std::string Path;
        int64_t OldLength = -1;    // the length to go back to when rolling back
        int64_t FinalLength = -1;  // the length a finished operation cuts to
    };
    struct Image {
        int32_t File = 0;
        uint64_t Offset = 0;
        uint32_t Length = 0;
        size_t At = 0;  // where its bytes lie in Bytes
    };

    // Empties the record; file 0, the main file, stays.
    void Clear();
    // Adds a file and answers its number.
    int32_t AddFile(const std::string& path, int64_t oldLength, int64_t finalLength);
    // Bytes of a file as they stand, to be written back by a rollback.
    void AddImage(int32_t file, uint64_t offset, const void* bytes, uint32_t n);
    // The main-file write that completes the operation: at offset, n bytes,
    // old and new as they lie in the file.
    void SetCommit(uint32_t offset, const void* oldBytes, const void* newBytes, uint32_t n);

    // The record as the journal holds it (header with length and checksum
    // first); Parse answers false for bytes that are not a whole record.
    void Serialise(std::vector<uint8_t>& out) const;
    bool Parse(const uint8_t* bytes, size_t n);

    std::vector<File> Files{File{}};
    std::vector<Image> Images;
    uint32_t CommitOffset = 0;
    uint32_t CommitLength = 0;  // 0: the operation has no completing write
    std::vector<uint8_t> CommitOld;
    std::vector<uint8_t> CommitNew;
    std::vector<uint8_t> Bytes;
    // Set by the journal, not by the record: the operation had made all its
    // writes but the cuts (see CIndexJournal::MarkDone).
    bool Done = false;
};

// The side file and its lock.
class CIndexJournal {
public:
    // The side file of the table whose main file is `mainPath`.
    static std::string PathFor(const std::string& mainPath);

    // Opens the side file; a writable open makes it when it is missing.
    // Answers 0, -3 when a read-only open finds none (the object stays
    // closed), or the code of the open.
    int32_t Open(const std::string& path, bool writable);

    // The lock that an operation holds from before its journal is written
    // until it is cleared; 0, or the lock's code (-13 while another process
    // holds it: an operation is running there, or stopped in the middle).
    int32_t Lock();
    void Unlock();

    // Reads what the journal holds into `record`; `found` is true when it
    // holds a whole operation (one torn by a kill while it was written is
    // not: its writer had written nothing else).  0 or a read's code.
    int32_t ReadLeftover(bool& found, CJournalRecord& record);
    // Writes the record in one write; clears the journal in place.  0 or the
    // code of the failed write.
    int32_t Write(const CJournalRecord& record);
    int32_t Clear();
    // For an operation without a completing main-file write: marks the
    // journal as that of an operation that has made all its writes but the
    // cuts, which a playback then finishes instead of rolling it back.
    int32_t MarkDone();

    CFile File;
    bool Locked = false;
    // Reused by every operation, so that their memory stays allocated.
    CJournalRecord Record;
    std::vector<uint8_t> Buffer;

private:
    int32_t WriteWord(uint32_t offset, uint32_t value);
};

// Plays a journal back over the files it names (null entries are passed
// over): an operation whose completing write still holds its old bytes, or
// every operation when `rollBack` is true, is rolled back (bytes written
// back, lengths restored); one whose completing write holds its new bytes
// (or that is marked done) gets the cuts it left undone.  The caller holds
// the locks.  0 or the code of the failed write.
int32_t PlayBackJournal(const CJournalRecord& record, const std::vector<CFile*>& files, bool rollBack);

// Plays back what a writer that no longer runs left in the journal, which
// the caller holds locked: the main file is `main` (the caller holds the
// locks that keep others out of what it plays back there); the index files
// it names are found among `open` (by full path) or opened for the length
// of the playback, and locked; the journal is then cleared.  0, or the code of a lock another process holds
// or of a failed write (the journal then stays for the next try).
int32_t PlayBackLeftover(CIndexJournal& journal, CFile& main, const std::vector<CCryptFile*>& open);

// One operation that changes indexes: the journal's lock, an accessor per
// index it changes (each keeps its changes in memory), the main-file writes,
// and the order in which all of them reach the files.
class CIndexOperation {
public:
    explicit CIndexOperation(CRecordDb& db);
    // Gives back the indexes' locks, then the journal's.
    ~CIndexOperation();
    CIndexOperation(const CIndexOperation&) = delete;
    CIndexOperation& operator=(const CIndexOperation&) = delete;

    // Takes the journal's lock and plays back what a writer that no longer
    // runs left in it.  0, -6 for a database that has no journal (opened
    // read-only), or the code of the lock or of the playback.
    int32_t Start();
    // Locks index `slot` for the operation and loads its header; `out` is its
    // accessor, valid until the operation ends.  0, the lock's code, or -52
    // for a short header.
    int32_t AddIndex(int32_t slot, CIndexFile*& out);

    // Main-file bytes written after the journal and before the completing
    // write (the appended record).
    void AddMainWrite(uint32_t offset, const void* bytes, uint32_t n);
    // The main file's length before the operation when the operation
    // lengthens it, and the length a finished operation cuts it to.
    void SetMainLengths(int64_t oldLength, int64_t finalLength);
    // The completing write: n bytes at offset, the old ones as the file
    // holds them now (both as the records read, not enciphered).
    void SetCommit(uint32_t offset, const void* oldBytes, const void* newBytes, uint32_t n);
    // Work after the completing write, before the files are cut (removing
    // all records empties the memo file there); its failure is not the
    // operation's.
    std::function<void()> AfterCommit;

    // Writes the journal, the main-file writes, every index's changed pages
    // and header, the completing write; then the cuts; then clears the
    // journal.  Answers 0, or the code of a failure before the completing
    // write, after which everything is as it was (rolled back here, or by
    // the next playback when the rollback itself cannot write).
    int32_t Finish();

private:
    int32_t WriteAll();
    // The files the journal's record names, in its order: the main file,
    // then each index of the operation.
    std::vector<CFile*> Files() const;

    CRecordDb& m_db;
    bool m_started = false;
    std::vector<std::unique_ptr<CIndexFile>> m_indexes;
    struct MainWrite {
        uint32_t Offset;
        std::vector<uint8_t> Bytes;
    };
    std::vector<MainWrite> m_mainWrites;
    int64_t m_mainOld = -1;
    int64_t m_mainFinal = -1;
    uint32_t m_commitOffset = 0;
    std::vector<uint8_t> m_commitNew;
};
