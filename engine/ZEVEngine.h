/// \file
/// The engine's one header for programs: include "engine/ZEVEngine.h" and link ZevEngine::zevengine
/// (or zev_tables, the static libraries). Every name is in namespace zev.
///
/// What a program uses:
///   TABSDatabase    one connection to a database file (ZEVDatabaseComponent.h): its name,
///                   password, single- or multi-user mode, transactions, durability.
///   TABSTable       a table of it (ZEVTableComponent.h): navigation, ranges and filters, edits,
///                   the fields (TField and its kinds, Field.h), table creation and changes.
///   TABSBLOBStream  the bytes of a BLOB or memo field (ZEVBLOBStream.h).
///   TABSSession     the groups of database components (ZEVSessionComponents.h); most programs
///                   use the default one without naming it.
/// Errors: everything the engine raises derives from zev::Exception (ZEVExcept.h). A file or
/// engine fault is an EABSException with its native code (NativeError(), the codes listed in
/// ZEVErrorCodes.h); a refused row operation is an EABSEngineError; a misuse of a component
/// ("Table is not open", "Field 'X' not found") is an EDatabaseError.
///
/// Threads: the engine is made to be used from one thread per process. A TABSDatabase, its
/// tables, their fields and BLOB streams, and the session list must be used by one thread at a
/// time, and should stay with the thread that made them: they take no lock for their caller,
/// and the engine is tested with one thread per process. Several
/// processes, not several threads, share one database file: the file's byte-range locks keep
/// them apart. The text functions (ZEVCodePage.h, ZEVCollation.h, Format) hold no shared state
/// and may be called from any thread.
#pragma once

#include "engine/base/ZEVCodePage.h"
#include "engine/base/ZEVExcept.h"
#include "engine/components/ZEVBLOBStream.h"
#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/components/ZEVEngineError.h"
#include "engine/components/ZEVSessionComponents.h"
#include "engine/components/ZEVTableComponent.h"
