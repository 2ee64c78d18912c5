/*
 * Keeps the process's sessions and the database components each session groups. A session
 * registers with the list through the global pointer when it is constructed and unregisters when
 * destroyed; the list sets that pointer before making its default session, so the default is the
 * first one registered. Databases join a session through AddDatabase and RemoveDatabase, while
 * OpenDatabase and CloseDatabase count references and create or destroy temporary components.
 * Activation, database opening and list changes all take the list's re-entrant lock, so code
 * already holding LockSession can call back into these methods.
 */
#include "engine/components/ZEVSessionComponents.h"

#include <algorithm>

#include "engine/base/DBError.h"
#include "engine/base/ZEVCodePage.h"
#include "engine/base/ZEVRaise.h"
#include "engine/base/ZEVScopeExit.h"
#include "engine/components/ZEVDatabaseComponent.h"

namespace zev {

namespace {

constexpr zev::errors::TNativeMessage kInvalidSessionName{20002, "Invalid session name '%s'"};

// The list while it exists; sessions register with it as they are made.
TABSSessionList* gSessionList = nullptr;

}  // namespace

// --- TABSSession --------------------------------------------------------------------------------

TABSSession::TABSSession(TComponent* Owner) : TComponent(Owner) {
  // A session built while no list exists is not registered. The first session registered becomes
  // both default and current (see Add).
  if (gSessionList) gSessionList->Add(*this);
}

TABSSession::~TABSSession() {
  try {
    // Closing here closes or destroys the session's databases; any error is swallowed so the
    // destructor cannot throw.
    SetActive(false);
  } catch (...) {
    // Closing databases at destruction must not escape.
  }
  // Owned components, temporary databases among them, are destroyed while the session is still in
  // the list.
  DestroyComponents();
  if (gSessionList) gSessionList->Remove(*this);
}

void TABSSession::SetActive(bool Active) {
  // The lock is re-entrant, so this method can run inside LockSession and can activate the default
  // session under the same lock.
  std::lock_guard<std::recursive_mutex> guard(Sessions().Lock());
  if (Active == FActive) return;
  if (Active) {
    // OnStartup runs while FActive is still false, so a handler may still set the session name
    // that the check below requires.
    if (OnStartup) OnStartup(*this);
    if (FSessionName.empty()) DatabaseError("Session name missing", this);
    // A non-default session activates the default one first. The default has FDefault set, so this
    // never goes deeper than one level.
    if (!FDefault) Sessions().DefaultSession().SetActive(true);
    FActive = true;
    return;
  }
  // Temporary databases go, the others close.
  for (TABSDatabase* database : std::vector<TABSDatabase*>(FDatabases)) {
    if (database->Temporary())
      destroyTemporary(*database);
    else
      database->Close();
  }
  FActive = false;
}

void TABSSession::SetSessionName(const AnsiString& Name) {
  if (Name == FSessionName) return;
  if (FActive) DatabaseError("Cannot perform this operation on an active session", this);
  if (gSessionList) {
    TABSSession* other = gSessionList->FindSession(Name);
    // An empty name skips the duplicate check; FindSession("") would otherwise return the default
    // session and refuse the clear. Finding this same session passes, so a change of case only,
    // e.g. "Main" to "MAIN", is accepted.
    if (!Name.empty() && other && other != this)
      DatabaseError(zev::Format("Duplicate session name '%s'", {Name}), this);
  }
  FSessionName = Name;
}

void TABSSession::LockSession() {
  // The lock stays held on success and must be paired with UnlockSession. If activation fails it
  // is released before rethrowing, so lock and unlock stay balanced.
  Sessions().Lock().lock();
  try {
    if (!FActive) SetActive(true);
  } catch (...) {
    Sessions().Lock().unlock();
    throw;
  }
}

void TABSSession::UnlockSession() { Sessions().Lock().unlock(); }

TABSDatabase* TABSSession::FindDatabase(const AnsiString& DatabaseName) const {
  for (TABSDatabase* database : FDatabases)
    if (zev::AnsiSameText(database->DatabaseName(), DatabaseName)) return database;
  return nullptr;
}

void TABSSession::AddDatabase(TABSDatabase& Database) {
  FDatabases.push_back(&Database);
  Notify(dbAdd, Database);
}

void TABSSession::RemoveDatabase(TABSDatabase& Database) {
  auto found = std::find(FDatabases.begin(), FDatabases.end(), &Database);
  if (found == FDatabases.end()) return;
  FDatabases.erase(found);
  Notify(dbRemove, Database);
}

void TABSSession::Notify(TABSDatabaseEvent Event, TABSDatabase& Database) {
  if (OnDBNotify) OnDBNotify(Event, Database);
}

void TABSSession::destroyTemporary(TABSDatabase& Database) {
  FreeComponent(&Database);  // temporary databases are the session's own components
}

TABSDatabase& TABSSession::OpenDatabase(const AnsiString& DatabaseName, const TComponent* Owner) {
  LockSession();
  const zev::TScopeExit unlock([this] { UnlockSession(); });
  TABSDatabase* database = nullptr;
  // Prefers a HandleShared database owned by Owner, with the last match winning; a null Owner
  // skips this pass. The fallback takes the first database of that name.
  for (TABSDatabase* candidate : FDatabases)
    if (zev::AnsiSameText(candidate->DatabaseName(), DatabaseName) && candidate->HandleShared() &&
        Owner && candidate->GetOwner() == Owner)
      database = candidate;
  if (!database) database = FindDatabase(DatabaseName);
  bool created = false;
  if (!database) {
    // The temporary component is owned by the session, and its file name is the database name
    // itself.
    database = MakeOwnedComponent<TABSDatabase>(this, this);
    database->SetTemporary(true);
    database->SetDatabaseName(DatabaseName);
    database->SetDatabaseFileName(DatabaseName);
    database->SetKeepConnection(FKeepConnections);
    database->SetSilentMode(true);
    created = true;
  }
  try {
    database->Open();
  } catch (...) {
    // Only a component created by this call is destroyed when opening fails; an existing one is
    // left as it was.
    if (created) destroyTemporary(*database);
    throw;
  }
  // The count rises only after a successful open, so each count matches a later CloseDatabase.
  database->AddRef();
  return *database;
}

void TABSSession::CloseDatabase(TABSDatabase& Database) {
  LockSession();
  const zev::TScopeExit unlock([this] { UnlockSession(); });
  // Release gives the remaining count. For example, two datasets open the same database (count 2);
  // the first close leaves 1 and returns. A KeepConnection database also stays open at 0.
  if (Database.Release() > 0 || Database.KeepConnection()) return;
  if (Database.Temporary())
    destroyTemporary(Database);
  else
    Database.Close();
}

void TABSSession::GetDatabaseNames(std::vector<AnsiString>& List) const {
  List.clear();
  for (const TABSDatabase* database : FDatabases) List.push_back(database->DatabaseName());
  // Sorted with the string's own less-than, not the case-ignoring comparison used for lookups.
  std::sort(List.begin(), List.end());
}

void TABSSession::GetTableNames(const AnsiString& DatabaseName, std::vector<AnsiString>& List) {
  // The open/close pair covers the listing. With KeepConnections on (the default), a temporary
  // database made here stays open afterwards until DropConnections.
  TABSDatabase& database = OpenDatabase(DatabaseName);
  try {
    database.GetTablesList(List);
  } catch (...) {
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
}

void TABSSession::DropConnections() {
  for (TABSDatabase* database : std::vector<TABSDatabase*>(FDatabases))
    if (database->Temporary() && database->RefCount() == 0) destroyTemporary(*database);
}

// --- TABSSessionList ----------------------------------------------------------------------------

TABSSessionList::TABSSessionList() {
  // The pointer is set before the default session is constructed, so that session registers itself
  // and becomes default and current.
  gSessionList = this;
  FOwnedSessions.push_back(std::make_unique<TABSSession>(nullptr));
  FOwnedSessions.back()->SetSessionName("Default");
}

TABSSessionList& TABSSessionList::Instance() {
  // A function-local static: built on first use, with its initialisation run once even under
  // concurrent first calls.
  static TABSSessionList list;
  return list;
}

void TABSSessionList::Add(TABSSession& Session) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FSessions.push_back(&Session);
  if (!FDefaultSession) {
    FDefaultSession = &Session;
    FCurrentSession = &Session;
    Session.FDefault = true;
  }
}

void TABSSessionList::Remove(TABSSession& Session) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  std::erase(FSessions, &Session);
  // The current session falls back to the default. Removing the default itself leaves neither a
  // default nor a current session.
  if (FCurrentSession == &Session) FCurrentSession = FDefaultSession;
  if (FDefaultSession == &Session) FDefaultSession = FCurrentSession = nullptr;
}

TABSSession* TABSSessionList::FindSession(const AnsiString& SessionName) const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (SessionName.empty()) return FDefaultSession;
  for (TABSSession* session : FSessions)
    if (zev::AnsiSameText(session->SessionName(), SessionName)) return session;
  return nullptr;
}

TABSSession& TABSSessionList::GetSessionByName(const AnsiString& SessionName) const {
  TABSSession* session = FindSession(SessionName);
  if (!session) zev::errors::Raise(kInvalidSessionName, {SessionName});
  return *session;
}

TABSSession& TABSSessionList::OpenSession(const AnsiString& SessionName) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // FindSession takes FLock again; the recursive mutex allows this.
  TABSSession* session = FindSession(SessionName);
  if (!session) {
    FOwnedSessions.push_back(std::make_unique<TABSSession>(nullptr));
    session = FOwnedSessions.back().get();
    session->SetSessionName(SessionName);
  }
  // Activation also activates the default session when this one is not the default.
  session->SetActive(true);
  return *session;
}

void TABSSessionList::GetSessionNames(std::vector<AnsiString>& List) const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  List.clear();
  for (const TABSSession* session : FSessions) List.push_back(session->SessionName());
}

TABSSessionList& Sessions() { return TABSSessionList::Instance(); }
TABSSession& Session() { return Sessions().DefaultSession(); }

}  // namespace zev
