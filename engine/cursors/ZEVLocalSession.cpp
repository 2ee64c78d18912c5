/*
 * Connects and disconnects sessions against one process-wide list of database objects, keyed by
 * file name (compared in upper case) and session name. SetConnected, holding the list's lock,
 * finds or creates the object and checks the password and single-user rules against one that is
 * already open. It then connects the session and links to the object; disconnecting clears the
 * session's sequence values and removes the object once no session is left on it. Transactions
 * forward to the linked object, and the damaged-header flag is read and set through the file's
 * free-space map.
 */
#include "engine/cursors/ZEVLocalSession.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/ZEVCodePage.h"
#include "engine/base/ZEVRaise.h"
#include "engine/cursors/ZEVEngineErrors.h"
#include "engine/os/ZEVOSServices.h"
#include "engine/pagecache/ZEVFreeSpaceManager.h"

namespace zev {

namespace {

// The database objects open in the process.
struct TDatabaseDataList {
  // Find and Remove do not take this lock themselves; SetConnected and CreateDatabase hold it
  // around their whole lookup and change.
  std::mutex Lock;
  std::vector<std::unique_ptr<TABSDiskDatabaseData>> Items;

  // File names match after upper-casing both sides, session names only exactly: "Data.db" and
  // "DATA.DB" under one session name share an object.
  TABSDiskDatabaseData* Find(const AnsiString& FileName, const AnsiString& SessionName) {
    const AnsiString name = AnsiUpperCase(FileName);
    for (const auto& item : Items)
      if (AnsiUpperCase(item->DatabaseName()) == name && item->SessionName() == SessionName)
        return item.get();
    return nullptr;
  }
  void Remove(TABSDiskDatabaseData* DatabaseData) {
    std::erase_if(Items, [&](const auto& item) { return item.get() == DatabaseData; });
  }
};

// A function-local static, built on first use and shared by every session of the process.
TDatabaseDataList& databaseDataList() {
  static TDatabaseDataList list;
  return list;
}

// The flag lives in the file's free-space map, where the record managers look for it; a page
// manager given another map by its settings has no such flag.
TABSDatabaseFreeSpaceManager* fileMap(const TABSDiskDatabaseData& DatabaseData) {
  // dynamic_cast gives nullptr for a map of another type; the getter then answers false and the
  // setter does nothing.
  return dynamic_cast<TABSDatabaseFreeSpaceManager*>(
      DatabaseData.DiskPageManager()->DatabaseFreeSpaceManager());
}

}  // namespace

TABSLocalSession::~TABSLocalSession() {
  try {
    SetConnected(false);
  } catch (...) {
    // A failing disconnection must not escape a destructor; the file's locks go with the
    // process anyway.
  }
}

void TABSLocalSession::SetConnected(bool Connected) {
  // Connecting while connected, or disconnecting while disconnected, does nothing.
  if (Connected == this->Connected()) return;
  TDatabaseDataList& list = databaseDataList();
  std::lock_guard<std::mutex> guard(list.Lock);
  if (Connected) {
    TABSDiskDatabaseData* data = list.Find(FDatabaseFileName, SessionName());
    // Remembers whether this call added the object, so a failing connection can take it out of the
    // list again.
    const bool created = data == nullptr;
    if (created) {
      auto item = std::make_unique<TABSDiskDatabaseData>(FDatabaseFileName, FSettings);
      item->SetSessionName(SessionName());
      data = item.get();
      list.Items.push_back(std::move(item));
    } else if (data->IsOpened()) {
      // An unencrypted file needs no password: any one is as good as the first connection's.
      if (data->DiskPageManager()->Encrypted() &&
          data->Password().Password != FSettings.Password.Password)
        errors::Raise(errors::kInvalidDatabasePassword);
      // Refused only when this session, the open object and an existing session are all
      // single-user.
      if (!MultiUser() && !data->MultiUser() && !data->SessionList().empty())
        errors::Raise(errors::kSecondSingleUserConnection, {FDatabaseFileName});
    }
    try {
      data->ConnectSession(*this);
    } catch (...) {
      // An object added by this call is always removed; an existing one only when no session
      // remains on it.
      if (created || data->FreeIfNoSessionsConnected()) list.Remove(data);
      throw;
    }
    LDatabaseData = data;
    // The session takes the object's password, so after joining an unencrypted file it holds the
    // first connection's password.
    FSettings.Password = data->Password();
    return;
  }
  TABSDiskDatabaseData* data = LDatabaseData;
  LDatabaseData = nullptr;
  FSequenceValues.Clear();
  // LDatabaseData is already cleared, so Connected() is false even if DisconnectSession raises.
  data->DisconnectSession(*this);
  if (data->FreeIfNoSessionsConnected()) list.Remove(data);
}

void TABSLocalSession::CreateDatabase() {
  TDatabaseDataList& list = databaseDataList();
  std::lock_guard<std::mutex> guard(list.Lock);
  if (list.Find(FDatabaseFileName, SessionName())) errors::Raise(errors::kDatabaseAlreadyOpen);
  // A temporary object outside the list: after the call the process holds no object for the file.
  TABSDiskDatabaseData creator(FDatabaseFileName, FSettings);
  creator.CreateDatabase();
}

TABSDiskDatabaseData& TABSLocalSession::DatabaseData() const { return *LDatabaseData; }

bool TABSLocalSession::SuppressDBHeaderErrors() const {
  const TABSDatabaseFreeSpaceManager* map = fileMap(*LDatabaseData);
  return map && map->GetSuppressDBHeaderErrors();
}

void TABSLocalSession::SetSuppressDBHeaderErrors(bool Suppress) {
  if (TABSDatabaseFreeSpaceManager* map = fileMap(*LDatabaseData))
    map->SetSuppressDBHeaderErrors(Suppress);
}

void TABSLocalSession::StartTransaction() { SetInTransaction(true); }

void TABSLocalSession::Commit(bool DoFlushBuffers) {
  if (!InTransaction()) errors::Raise(errors::kNotInTransaction);
  // The flag is cleared only after the object's commit returns, so a raising commit leaves the
  // session in its transaction.
  LDatabaseData->Commit(SessionID(), DoFlushBuffers);
  SetInTransaction(false);
}

void TABSLocalSession::Rollback() {
  if (!InTransaction()) errors::Raise(errors::kNotInTransaction);
  // Here the flag is cleared first, so a raising rollback still leaves the session outside its
  // transaction.
  SetInTransaction(false);
  LDatabaseData->Rollback(SessionID());
}

void TABSLocalSession::Sleep(uint32_t Ms) const {
  const TABSSleepFunction& sleep = FSettings.PageManagerSettings.SleepFunction;
  if (sleep)
    sleep(Ms);
  else
    zev::Sleep(Ms);
}

}  // namespace zev
