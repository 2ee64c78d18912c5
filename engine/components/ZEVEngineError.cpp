/*
 * Builds the exception for a row operation the cursor refused. The message table below maps each
 * cursor result code to fixed text. The constructor uses it twice: once in the full "prefix, code,
 * space, message" text handed to the database error base, and once for the bare message kept for
 * ErrorMessage.
 */
#include "engine/components/ZEVEngineError.h"

#include <string>

#include "engine/cursors/ZEVRowResult.h"

namespace zev {

namespace {
constexpr const char* kPrefix = "Varkelt Engine Error # ";
}

AnsiString EABSEngineError::ErrorMessageOf(int32_t ErrorCode, const AnsiString& Text) {
  switch (ErrorCode) {
    case zev::rrInsertFailed: return "Error adding record";
    case zev::rrUpdateFailed: return "Error updating record";
    case zev::rrDeleteFailed: return "Error deleting record";
    case zev::rrUpdateOfChangedRow: return "Error updating record - record was modified by other process";
    case zev::rrDeleteOfChangedRow: return "Error deleting record - record was modified by other process";
    case zev::rrUpdateOfDeletedRow: return "Error updating record - record was deleted by other process";
    case zev::rrDeleteOfDeletedRow: return "Error deleting record - record was deleted by other process";
    // A constraint refusal carries the constraint's own wording, so the caller's Text is returned
    // unchanged; every other listed code ignores Text.
    case zev::rrRefusedByConstraint: return Text;
    case zev::rrUpdateInTemporaryMode: return "Cannot update record in temporary mode";
    case zev::rrDeleteInTemporaryMode: return "Cannot delete record in temporary mode";
    case zev::rrCancelInTemporaryMode: return "Cannot cancel operation in temporary mode";
    case zev::rrRecordLocked: return "Record is locked";
    case zev::rrTableLocked: return "Table is locked";
    // For an unlisted code the message is empty, so the full text ends with the code followed by a
    // single space.
    default: return "";
  }
}

EABSEngineError::EABSEngineError(int32_t ErrorCode, const AnsiString& Text)
    : zev::EDatabaseError(kPrefix + std::to_string(ErrorCode) + " " + ErrorMessageOf(ErrorCode, Text)),
      FErrorCode(ErrorCode),
      FErrorMessage(ErrorMessageOf(ErrorCode, Text)) {}

}  // namespace zev
