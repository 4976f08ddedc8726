// Replacing a table's main file in one step.  A new copy of the table is
// made beside it under a name that no table has, filled, flushed to disk and
// then renamed over the old file, so that whatever stops the process, and
// whatever write fails, an open of the table finds either the old file or
// the new one, whole.
//
// The steps, for a table open as `db`:
//   1. DbCreateReplacement (db): the new, empty copy at DbReplacementPath.
//   2. Open that copy exclusively (it is the caller's alone), append and
//      write its records, close it.
//   3. DbPutReplacementInPlace (db.FullPath): flushed, renamed, folder
//      flushed.  Opens of the old file (db's among them) go on reading the
//      old file: close db and open the table again to see the new one.
// On a failure before step 3 has renamed, the old file is as it was; the
// copy is the caller's to delete (plat::DeleteFile).  A copy left by a
// process that was stopped is replaced by the next DbCreateReplacement or
// DbCreate of that name.
#pragma once

#include <cstdint>
#include <string>

class CRecordDb;

// The name of the new copy of the table whose main file is `mainPath`:
// `mainPath` followed by ".new".  No table of the ledger can have it (their
// files end in ".dat"), nor any file that the engine names by default (its
// extensions are KVB, KVR and KVX).
std::string DbReplacementPath(const std::string& mainPath);

// Makes a new, empty table at DbReplacementPath (db.FullPath), replacing a
// file left there, with the layout of the open database `db`: its header as
// its file holds it now (read under the header lock), with no records and
// the same next record id, so that records appended to the copy take the ids
// that removing all records and appending would give them; and the same
// field descriptors, enciphered with db's password when db is.  The copy is
// written and closed, not flushed.
// Answers 0; -27 when db is not open; -50 when db has a byte-set or memo
// field and -41 when it has index files open (their files would not follow
// the main file's replacement); the code of the failed header lock; the code
// of the create (-12 while the copy is open elsewhere, as in a save of the
// same table by another process); the file failure's code (-14 for a full disk) when a
// write fails, in which case a part of the copy may be on disk.
int32_t DbCreateReplacement(CRecordDb& db);

// Puts the new copy of the table whose main file is `mainPath` (its full
// name, extension included), written and closed at DbReplacementPath
// (mainPath), in the old file's place: flushes the copy to disk,
// renames it over `mainPath` and flushes the folder, so that the new file
// stays through a power loss.  `renamed`, when given, tells whether the
// rename was made (true also when only the folder's flush then failed).
// Answers 0; the code of the copy's open (-3 when it is missing, -12 while it
// is open elsewhere) or of its flush (-14 for a full disk); -6 when the
// rename fails (both files are then as they were); -11 when the folder
// cannot be flushed.
int32_t DbPutReplacementInPlace(const std::string& mainPath, bool* renamed = nullptr);

// Whether another open of db's main file exists now, in another process or
// through another open in this one: a replacement would leave it reading the
// old file.  False when db is not open.
bool DbOpenElsewhere(const CRecordDb& db);
