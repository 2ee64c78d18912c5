/*
 * Connects a database component to its file through a connection object it either owns or borrows
 * from another component of the same name, and keeps the component registered in its session along
 * with the datasets and references that use it. Open runs under the session lock. It retries the
 * connection after each accepted password prompt. When the file reports a need for repair, it
 * drops the connection, repairs in place, reconnects, and then copies the file's real settings
 * back into the fields. Close notifies the session, closes the datasets newest first, then drops
 * the connection.
 */
#include "engine/components/ZEVDatabaseComponent.h"

#include <algorithm>
#include <filesystem>

#include "engine/base/DBError.h"
#include "engine/base/ZEVCodePage.h"
#include "engine/base/ZEVExcept.h"
#include "engine/base/ZEVFormat.h"
#include "engine/base/ZEVRaise.h"
#include "engine/base/ZEVScopeExit.h"
#include "engine/cursors/ZEVEngineErrors.h"
#include "engine/cursors/ZEVLocalSession.h"
#include "engine/dataset/DataSet.h"

namespace zev {

namespace {

// The connection's native error that makes Open ask for a password and retry; any other error
// passes straight through.
constexpr int kIncorrectPassword = 30445;

// What opening asks and tells about repair.
constexpr const char* kRepairQuestion =
    "Database file was not correctly closed last time. Do you want to repair it?";
constexpr const char* kOldFormatInformation =
    "Database file you are opening is of old format. It will be converted to the current "
    "Varkelt Database format now. It is recommended to make a backup of the database before "
    "continuing.";
constexpr const char* kDamagedCopyKept = "A copy of the damaged database file was kept as '%s'.";

// The fallback dialogs refuse every question and show nothing. An old-format file is still
// repaired, because repairRequested asks nothing on that path.
class TSilentDialogs : public TABSDatabaseDialogs {
 public:
  bool AskPassword(AnsiString&) override { return false; }
  bool AskYesNo(const AnsiString&) override { return false; }
  void ShowInformation(const AnsiString&) override {}
  void ShowWarning(const AnsiString&) override {}
};

TSilentDialogs gSilentDialogs;
// Never null: SetDatabaseDialogs maps nullptr back to the silent object, so DatabaseDialogs
// dereferences it without a check.
TABSDatabaseDialogs* gDialogs = &gSilentDialogs;

// The error_code overload turns a missing path or a refused query into false instead of throwing;
// a directory also counts as absent.
bool fileExists(const AnsiString& FileName) {
  std::error_code error;
  return std::filesystem::is_regular_file(FileName, error);
}

}  // namespace

void SetDatabaseDialogs(TABSDatabaseDialogs* Dialogs) {
  gDialogs = Dialogs ? Dialogs : &gSilentDialogs;
}

TABSDatabaseDialogs& DatabaseDialogs() { return *gDialogs; }

TABSDatabase::TABSDatabase(TComponent* Owner, TABSSession* Session)
    : TComponent(Owner), LSession(Session ? Session : &zev::Session()) {
  LSession->AddDatabase(*this);
}

TABSDatabase::~TABSDatabase() {
  // Close can throw while closing datasets or disconnecting; swallowing that here guarantees the
  // unregistration below still runs.
  try {
    Close();
  } catch (...) {
    // The file's locks go with the connection object, which goes in any case.
  }
  LSession->RemoveDatabase(*this);
}

AnsiString TABSDatabase::SessionName() const { return LSession->SessionName(); }

void TABSDatabase::SetSessionName(const AnsiString& SessionName) {
  // The component leaves its old session only after the open-database and unique-name checks pass,
  // so a failed move changes nothing.
  TABSSession& session = Sessions().GetSessionByName(SessionName);
  if (&session == LSession) return;
  if (Connected()) DatabaseError("Cannot perform this operation on an open database", this);
  checkUniqueName(FDatabaseName, session);
  LSession->RemoveDatabase(*this);
  LSession = &session;
  LSession->AddDatabase(*this);
}

void TABSDatabase::checkUniqueName(const AnsiString& Name, TABSSession& Session) {
  if (Name.empty()) return;
  // Iterates over a copy, because FreeComponent removes the freed component from
  // Session.Databases() during the loop.
  for (TABSDatabase* other : std::vector<TABSDatabase*>(Session.Databases())) {
    if (other == this || !zev::AnsiSameText(other->DatabaseName(), Name)) continue;
    // A temporary component with no references is freed to make room for the name; any other
    // component with the same name (compared case-insensitively) raises.
    if (other->Temporary() && other->RefCount() == 0) {
      Session.FreeComponent(other);
      continue;
    }
    DatabaseError(zev::Format("Duplicate database name '%s'", {Name}), this);
  }
}

void TABSDatabase::SetDatabaseName(const AnsiString& Name) {
  if (Name == FDatabaseName) return;
  if (Connected()) DatabaseError("Cannot perform this operation on an open database", this);
  checkUniqueName(Name, *LSession);
  FDatabaseName = Name;
}

// Unlike SetDatabaseName, this closes an open connection instead of raising.
void TABSDatabase::SetDatabaseFileName(const AnsiString& FileName) {
  if (FileName == FDatabaseFileName) return;
  Close();
  FDatabaseFileName = FileName;
}

void TABSDatabase::SetConnected(bool Connected) {
  if (Connected == this->Connected()) return;
  if (Connected)
    Open();
  else
    Close();
}

void TABSDatabase::SetKeepConnection(bool Keep) {
  FKeepConnection = Keep;
  // Turning KeepConnection off closes at once only when no reference and no dataset still uses the
  // connection.
  if (!Keep && FRefCount == 0 && FDataSets.empty()) Close();
}

void TABSDatabase::AddDataSet(zev::TDataSet& DataSet) {
  if (std::find(FDataSets.begin(), FDataSets.end(), &DataSet) == FDataSets.end())
    FDataSets.push_back(&DataSet);
}

void TABSDatabase::RemoveDataSet(zev::TDataSet& DataSet) { std::erase(FDataSets, &DataSet); }

zev::TABSDiskDatabaseSettings TABSDatabase::connectionSettings() const {
  zev::TABSDiskDatabaseSettings settings;
  settings.Password.Password = FPassword;
  settings.Password.CryptoAlgorithm = FCryptoAlgorithm;
  settings.PageSize = FPageSize;
  settings.PageCountInExtent = FPageCountInExtent;
  settings.MaxSessionCount = FMaxConnections;
  settings.ReadOnly = FReadOnly;
  settings.PageManagerSettings = PageManagerSettings;
  return settings;
}

// Each call builds a fresh, unconnected object from the current fields, so a password stored by
// askForPassword reaches the next attempt.
std::unique_ptr<zev::TABSLocalSession> TABSDatabase::newConnection() const {
  auto connection = std::make_unique<zev::TABSLocalSession>();
  connection->SetDatabaseFileName(FDatabaseFileName);
  connection->SetDatabaseSettings(connectionSettings());
  connection->SetLockBudgets(LockBudgets);
  connection->SetReadOnly(FReadOnly);
  connection->SetExclusive(FExclusive);
  connection->SetMultiUser(FMultiUser);
  if (FMultiUser) connection->SetSessionName(LSession->SessionName());
  return connection;
}

bool TABSDatabase::askForPassword() {
  // When set, OnPassword decides alone: SilentMode and the dialog are not consulted. Only the
  // dialog path writes FPassword.
  if (OnPassword) {
    bool proceed = false;
    OnPassword(*this, proceed);
    return proceed;
  }
  if (FSilentMode) return false;
  AnsiString typed;
  if (!DatabaseDialogs().AskPassword(typed)) return false;
  FPassword = typed;
  return true;
}

bool TABSDatabase::repairRequested() {
  // Set for the time of maintenance, so the open that repair itself makes never asks again.
  if (FNoRequestAutoRepair) return false;
  const double version = FHandle->DatabaseData().DiskPageManager()->DBHeader().Version;
  // Files below kMinVersionWithoutRepair are converted without a question: the information is
  // shown and true is returned, even through the silent dialogs.
  if (version >= zev::kMinVersionWithoutRepair) {
    if (OnNeedRepair) {
      bool answer = false;
      OnNeedRepair(*this, answer);
      return answer;
    }
    return DatabaseDialogs().AskYesNo(kRepairQuestion);
  }
  DatabaseDialogs().ShowInformation(kOldFormatInformation);
  return true;
}

// The repair asked at opening, without a second question while it runs. Once the copy of the
// damaged file exists the user is told where it is, whether the repair then succeeds or not.
bool TABSDatabase::repairOnOpening(AnsiString& Log) {
  // Keeps the opens made by RepairDatabaseInPlace from asking the repair question; the scope guard
  // lowers the flag on every exit.
  FNoRequestAutoRepair = true;
  const zev::TScopeExit restore([this] { FNoRequestAutoRepair = false; });
  const auto tellWhereTheCopyIs = [this] {
    if (!FLastRepairBackup.empty())
      DatabaseDialogs().ShowInformation(zev::Format(kDamagedCopyKept, {FLastRepairBackup}));
  };
  bool repaired = false;
  try {
    repaired = RepairDatabaseInPlace(Log);
  } catch (...) {
    tellWhereTheCopyIs();
    throw;
  }
  tellWhereTheCopyIs();
  return repaired;
}

void TABSDatabase::Open() {
  if (LHandle) return;
  if (FDatabaseName.empty() && !FTemporary) DatabaseError("Database name missing", this);
  LSession->LockSession();
  const zev::TScopeExit unlock([this] { LSession->UnlockSession(); });

  if (FHandleShared) {
    // A borrowed connection is never stored in FHandle, so Close forgets it without disconnecting
    // it.
    for (TABSDatabase* other : LSession->Databases()) {
      if (other == this || !other->HandleShared() || !other->Connected() ||
          !zev::AnsiSameText(other->DatabaseName(), FDatabaseName))
        continue;
      LHandle = other->Handle();
      LSession->Notify(dbOpen, *this);
      return;
    }
  }
  if (!FTemporary && !fileExists(FDatabaseFileName))
    DatabaseError(zev::Format("Database file '%s' does not exist", {FDatabaseFileName}), this);
  // The loop ends on success or on any error other than an incorrect password that the user agreed
  // to retype.
  for (;;) {
    std::unique_ptr<zev::TABSLocalSession> connection = newConnection();
    if (!connection) DatabaseError("Database open error", this);
    try {
      connection->SetConnected(true);
    } catch (const EABSException& error) {
      if (error.NativeError() == kIncorrectPassword && askForPassword()) continue;
      throw;
    }
    FHandle = std::move(connection);
    break;
  }
  // The first connection is closed before the repair, which opens the file itself. A repair that
  // returns false raises; otherwise its log is shown as a warning and a fresh connection replaces
  // the old one.
  if (FHandle->RepairNeeded() && !FSilentMode && repairRequested()) {
    FHandle->SetConnected(false);
    FHandle.reset();
    AnsiString log;
    if (!repairOnOpening(log)) zev::errors::Raise(zev::errors::kCannotConvertDatabase);
    if (!log.empty()) DatabaseDialogs().ShowWarning(log);
    std::unique_ptr<zev::TABSLocalSession> connection = newConnection();
    connection->SetConnected(true);
    FHandle = std::move(connection);
  }
  LHandle = FHandle.get();
  // After connecting, the fields take the file's own values, so a component left at the default
  // 4096 reports the page size the file actually uses.
  FReadOnly = LHandle->ReadOnly();
  const zev::TABSDiskDatabaseData& data = LHandle->DatabaseData();
  FPageSize = data.PageSize();
  FPageCountInExtent = data.PageCountInExtent();
  FMaxConnections = data.MaxSessionCount();
  FCryptoAlgorithm = data.Password().CryptoAlgorithm;
  LSession->Notify(dbOpen, *this);
}

void TABSDatabase::Close() {
  if (!LHandle) return;
  LSession->Notify(dbClose, *this);
  CloseDataSets();
  // Cleared before disconnecting, so Connected() is already false if SetConnected(false) throws.
  LHandle = nullptr;
  if (FHandle) {
    FHandle->SetConnected(false);
    FHandle.reset();
  }
  // References are dropped all at once, not released one by one; the next Open counts from zero.
  FRefCount = 0;
}

void TABSDatabase::CloseDataSets() {
  // The last registered first.
  while (!FDataSets.empty()) {
    zev::TDataSet* last = FDataSets.back();
    last->Close();
    // Removing after Close also ends the loop when Close did not unregister the dataset; erasing a
    // pointer that is already gone does nothing.
    RemoveDataSet(*last);
  }
}

void TABSDatabase::StartTransaction() {
  // Opens on demand, whereas Commit and Rollback raise on a closed component instead of opening
  // it.
  Open();
  LHandle->StartTransaction();
}

void TABSDatabase::Commit(bool DoFlushBuffers) {
  if (!LHandle) zev::errors::Raise(zev::errors::kNotInTransaction);
  LHandle->Commit(DoFlushBuffers);
}

void TABSDatabase::Rollback() {
  if (!LHandle) zev::errors::Raise(zev::errors::kNotInTransaction);
  LHandle->Rollback();
}

bool TABSDatabase::InTransaction() const { return LHandle && LHandle->InTransaction(); }

bool TABSDatabase::TableExists(const AnsiString& TableName) {
  Open();
  return LHandle->DatabaseData().TableExists(TableName);
}

void TABSDatabase::GetTablesList(std::vector<AnsiString>& List) {
  List.clear();
  // The earlier connection state is restored on both paths. An error leaves List empty and is not
  // reported, and a close that fails after an error is swallowed.
  const bool wasConnected = Connected();
  try {
    Open();
    LHandle->DatabaseData().GetTablesList(List);
    if (!wasConnected) Close();
  } catch (...) {
    List.clear();
    try {
      if (!wasConnected) Close();
    } catch (...) {
    }
  }
}

void TABSDatabase::CreateDatabase() {
  // The connection that creates the file is discarded without being connected; Open later builds
  // its own.
  std::unique_ptr<zev::TABSLocalSession> connection = newConnection();
  connection->CreateDatabase();
}

}  // namespace zev
