// The stored counters of a table object: the most-updated file loaded into the managers and
// saved from them, and the counters a transaction's rows keep back until its commit (see
// ZEVDiskTableData.h).
#include <mutex>
#include <vector>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"
#include "engine/cursors/ZEVDiskTableData.h"
#include "engine/cursors/ZEVEngineErrors.h"
#include "engine/cursors/ZEVLocalSession.h"

namespace zev {

using TGuard = std::lock_guard<std::recursive_mutex>;

void TABSDiskTableData::LoadMostUpdated(int32_t SessionID) {
  if (!FTableMostUpdatedFile || !FTableMostUpdatedFile->IsOpened())
    errors::Raise(errors::kMostUpdatedFileMissing);
  writeKeptCounters();
  // A writer that died inside its commit must not leave its half-written pages to be read.
  PageManager().RollBackAfterDeadWriter();
  const std::vector<uint8_t> block = FTableMostUpdatedFile->ReadAll(SessionID);
  const auto size = static_cast<int32_t>(block.size());
  if (size < FFieldManager->MostUpdatedSize() + 8) errors::Raise(errors::kInvalidTableHeaderData);
  // The field manager's part is "int32 n | n x int64" and its reader moves past all n values:
  // a damaged n must not send the record manager's read past the block.
  const int64_t stored = std::max<int32_t>(GetInt32LE(block.data()), 0);
  if (4 + 8 * stored + TABSDiskRecordManager::MostUpdatedSize > size)
    errors::Raise(errors::kInvalidTableHeaderData);
  int32_t offset = 0;
  FFieldManager->LoadMostUpdated(block.data(), offset);
  FRecordManager->LoadMostUpdated(block.data(), offset);
  FLastUsedTableState = FRecordManager->TableState();
  rememberMostUpdatedSession(SessionID);
  if (MultiUser())
    PageManager().TablePagesCacheManager().SetIsMostUpdatedLoaded(SessionID, FTableID,
                                                                  FLastUsedTableState);
}

void TABSDiskTableData::LoadMostUpdatedUnlessCurrent(int32_t SessionID) {
  // Counters kept back for the session: its transaction holds the table for writing, so that
  // no other process changed them either.
  const bool current = FMostUpdatedSession == SessionID &&
                       FMostUpdatedDrops == PageManager().DroppedChangeSets() &&
                       (!MultiUser() || FKeptCountersSession == SessionID);
  if (!current) LoadMostUpdated(SessionID);
}

void TABSDiskTableData::rememberMostUpdatedSession(int32_t SessionID) {
  FMostUpdatedSession = SessionID;
  FMostUpdatedDrops = PageManager().DroppedChangeSets();
}

// A kill inside the write of the file's page leaves it torn, its checksum failing: every read
// of it raises, the write of the new content too (it reads the file's header first). The first
// page's headers are set up again, without reading its content; the content is written next.
void TABSDiskTableData::restartUnreadableMostUpdated(int32_t SessionID) {
  try {
    (void)FTableMostUpdatedFile->GetSize(SessionID);  // reads every page of the chain
  } catch (const EABSException&) {
    FTableMostUpdatedFile->InitFileHeader(SessionID);
  }
}

int32_t TABSDiskTableData::serialiseCounters(std::vector<uint8_t>& Block) {
  const int32_t capacity = (8 * FFieldManager->FieldDefs().Count() + 8) * 4;
  if (FFieldManager->MostUpdatedSize() + 8 > capacity)
    errors::Raise(errors::kInvalidTableHeaderData);
  Block.assign(static_cast<size_t>(capacity), 0);
  int32_t offset = 0;
  FFieldManager->SaveMostUpdated(Block.data(), offset);
  FRecordManager->SaveMostUpdated(Block.data(), offset);
  return offset;
}

void TABSDiskTableData::SaveMostUpdated(int32_t SessionID) {
  writeKeptCounters();
  const int32_t size = serialiseCounters(FCountersBlock);
  FTableMostUpdatedFile->WriteFile(SessionID, FCountersBlock.data(), size);
  FLastUsedTableState = FRecordManager->TableState();
  rememberMostUpdatedSession(SessionID);
}

void TABSDiskTableData::saveCountersAfterRow(const TABSRowRequest& Request) {
  const int32_t session = Request.Session.SessionID();
  if (!Request.Session.InTransaction() || Request.InBatchUpdate) {
    SaveMostUpdated(session);
    return;
  }
  if (FKeptCountersSession != session) writeKeptCounters();
  FKeptCounters.resize(static_cast<size_t>(serialiseCounters(FKeptCounters)));
  FKeptCountersSession = session;
  FLastUsedTableState = FRecordManager->TableState();
  rememberMostUpdatedSession(session);
}

void TABSDiskTableData::writeKeptCounters() {
  if (FKeptCountersSession == kInvalidSessionID) return;
  const int32_t session = FKeptCountersSession;
  FTableMostUpdatedFile->WriteFile(session, FKeptCounters.data(),
                                   static_cast<int32_t>(FKeptCounters.size()));
  FKeptCountersSession = kInvalidSessionID;
}

void TABSDiskTableData::PrepareCommit(int32_t SessionID) {
  TGuard guard(LDatabaseData.CSect());
  if (FKeptCountersSession == SessionID) writeKeptCounters();
}

}  // namespace zev
