/// \file
/// Compaction and repair of a database file: the file is copied table by table into a new
/// database file with the same settings, each source table opened in the table layer's repair
/// mode when repairing, and the copy then takes the old file's place (TABSDatabase's
/// CompactDatabase and RepairDatabase, declared with the component).
///
/// A copy keeps what the file holds, not what the component's settings say: the file's
/// encryption (a plain file stays plain), every stored value byte for byte, each table's
/// autoincrement sequences where they stopped, and every row. A sequence is kept exactly as
/// its table's most-updated block holds it: above the highest key when the last rows were
/// deleted, below it when a key was edited above the counter (inserts step over keys in use).
/// Repair keeps the stored value when it can read the block before repair mode rewrites it;
/// when it cannot, the sequence goes on from the highest key copied. The source is read with its
/// database-header errors suppressed, so that a record page with a damaged header does not end
/// its table early; a copy that still holds other than the rows the table counts fails the
/// compaction, and repair logs the rows it left behind.
///
/// The free space of the drive is asked through a replaceable query so that tests can answer
/// it; by default it is the operating system's answer for the file system of the new file.
///
/// Ownership: the copy owns the temporary database component of the new file for its
/// duration. Locking: the source is opened exclusively for the copy; the session lock is taken
/// by the components as usual. Errors: EABSException 20303 (not enough free space), 20297,
/// 30448, 30450 and 30456 (a copy short of its table) from CopyTable, 30457 when a repair cannot
/// keep its copy of the damaged file (ZEVDamagedFileCopy.h), and those of the layers below.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/base/ZEVCodePage.h"
#include "engine/base/ZEVExport.h"

namespace zev {

/// Answers the free bytes of the file system that would hold FileName.
using TABSFreeSpaceQuery = std::function<int64_t(const AnsiString& FileName)>;

/// Replaces the query (an empty function restores the operating system's answer).
ZEV_EXPORT void SetFreeSpaceQuery(TABSFreeSpaceQuery Query);
ZEV_EXPORT int64_t DriveFreeSpace(const AnsiString& FileName);

/// 20303 unless the drive of NewFileName has at least RequiredBytes free.
ZEV_EXPORT void CheckFreeSpace(const AnsiString& NewFileName, int64_t RequiredBytes);

}  // namespace zev
