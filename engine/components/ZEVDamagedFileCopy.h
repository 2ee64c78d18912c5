// The copy of a damaged database file that a repair keeps before it opens the file: the bytes of
// the file as they were, in a new file beside it named "<file name>.damaged-YYYYMMDD-HHMMSS"
// (local time), with "-2", "-3", ... added when that name is taken. A repair rewrites the file
// in place (repair mode rebuilds the record page index of a table in the source itself), so
// what it could not read is gone afterwards unless a copy was kept first.
//
// The copy never overwrites anything (a name that exists is skipped, a link too), is written to
// the disk with its folder entry before it is reported, and never writes the damaged file.
//
// File names are the system's bytes (see ZEVOSFile.h); the copy's name is the file's name
// followed by ASCII. The time comes from a replaceable clock so that tests can stamp two copies
// with the same second.
//
// Ownership: none. Locking: none; the clock is set by tests before any repair runs. Errors:
// EABSException 30457 naming the file and the system's reason when the copy cannot be made.
#pragma once

#include <ctime>
#include <functional>

#include "engine/base/ZEVCodePage.h"

namespace zev {

// Answers the time to stamp a copy with, in seconds since the epoch.
using TABSDamagedCopyClock = std::function<std::time_t()>;

// Replaces the clock (an empty function restores the system's).
void SetDamagedCopyClock(TABSDamagedCopyClock Clock);

// The name of the Attempt-th copy (from 1) of FileName stamped at Time: FileName,
// ".damaged-", the local date and time as YYYYMMDD-HHMMSS, and "-<Attempt>" from 2 on.
AnsiString DamagedCopyName(const AnsiString& FileName, std::time_t Time, int Attempt);

// Copies FileName byte for byte into a new file under the first DamagedCopyName of the clock's
// time that no file has, flushed to the disk, and answers that name. Raises 30457 when the copy
// cannot be made (a full disk, a read-only folder, a file another handle holds without letting
// others read); no part of a copy is left then, and FileName is as it was.
AnsiString KeepDamagedCopy(const AnsiString& FileName);

}  // namespace zev
