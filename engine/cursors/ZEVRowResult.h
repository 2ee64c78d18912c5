/// \file
/// The outcome of a cursor's row operation (TABSLocalCursor::ErrorCode): 0 when it was done, a
/// negative code when it was refused. The dataset layer raises EABSEngineError with the code and
/// its text (ZEVEngineError.cpp); the numbers are those the error texts and callers know.
#pragma once

#include <cstdint>

namespace zev {

enum TABSRowResult : int32_t {
  rrOK = 0,
  rrInsertFailed = -1,
  rrUpdateFailed = -2,
  rrDeleteFailed = -3,
  rrUpdateOfChangedRow = -4,    // another process changed the row since it was read
  rrDeleteOfChangedRow = -5,
  rrUpdateOfDeletedRow = -6,    // another process deleted the row since it was read
  rrDeleteOfDeletedRow = -7,
  rrRefusedByConstraint = -8,   // a constraint or the auto-increment sequence; with its text
  rrUpdateInTemporaryMode = -9,
  rrDeleteInTemporaryMode = -10,
  rrCancelInTemporaryMode = -11,
  rrRecordLocked = -12,
  rrTableLocked = -13,
};

}  // namespace zev
