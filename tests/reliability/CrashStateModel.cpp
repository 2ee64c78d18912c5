// The crash-state tests' connection, workload runner, model and image reading (see
// CrashStateModel.h).
#include "tests/reliability/CrashStateModel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>

using namespace zev;

namespace crashstates {

using namespace reliability;

// --- The connection ----------------------------------------------------------------------------

TStateConnection::TStateConnection(const std::string& Path, const std::string& Name,
                                   const TStateOptions& Options)
    : FDatabase(std::make_unique<TABSDatabase>(nullptr)) {
  // The component is configured in full before Open on the last line, because the repair handler
  // and the page settings only matter if they are in place when the file is first opened.
  FDatabase->SetDatabaseName(Name);
  FDatabase->SetDatabaseFileName(Path);
  FDatabase->SetPassword(Options.Password);
  FDatabase->SetMultiUser(true);
  // Not silent: silent mode would skip the repair question of an interrupted commit.
  FDatabase->OnNeedRepair = [this](TABSDatabase&, bool& Answer) {
    // RepairAsked reports this flag, so a reading can tell a file that was repaired on opening
    // from one that opened as it was.
    FRepairAsked = true;
    Answer = true;
  };
  setTestWaits(*FDatabase, 300);
  // A page whose checksum fails is read only once before the error surfaces, so a torn page in a
  // crash image is not retried.
  FDatabase->PageManagerSettings.ChecksumReadAttempts = 1;
  FDatabase->PageManagerSettings.Durability = Options.Durability;
  FDatabase->Open();
}

// The cached cursors run on this component's session, so they are destroyed before the database is
// closed.
TStateConnection::~TStateConnection() {
  FCursors.clear();
  try {
    FDatabase->Close();
  } catch (...) {  // a test's own failure matters more than a failed close
  }
}

zev::TABSLocalCursor& TStateConnection::Cursor(const std::string& Table) {
  // operator[] inserts an empty pointer for a table seen for the first time, so each table's
  // cursor is opened once and then reused until CloseCursors.
  std::unique_ptr<zev::TABSLocalCursor>& Cursor = FCursors[Table];
  if (!Cursor) {
    Cursor = std::make_unique<zev::TABSLocalCursor>(Session());
    Cursor->SetTableName(Table);
    Cursor->OpenTable();
    // Cursors run on idxPrimaryKey, the index that applyCommit's CreateTable entry gives every new
    // table.
    Cursor->SetIndexName("idxPrimaryKey");
  }
  return *Cursor;
}

// The inner block ends the creator's component before the first connection opens the same file,
// which then creates the two tables.
void createStateDatabase(const std::string& Path, const TStateOptions& Options) {
  {
    TABSDatabase Database(nullptr);
    Database.SetDatabaseName("CrashStateCreator");
    Database.SetDatabaseFileName(Path);
    Database.SetPassword(Options.Password);
    if (!Options.Password.empty()) Database.SetCryptoAlgorithm(zev::craRijndael_128);
    Database.SetMultiUser(true);
    Database.SetSilentMode(true);
    Database.CreateDatabase();
  }
  TStateConnection Connection(Path, "CrashStateTables", Options);
  createIdNomTable(Connection.Session(), kLignes);
  createDocsTable(Connection.Session());
}

// --- The model ---------------------------------------------------------------------------------

namespace {

constexpr const char* kIndexesPrefix = "indexes:";

std::string indexEntry(std::set<std::string> Names) {
  std::string Entry = kIndexesPrefix;
  // Adds a comma only once the entry holds a name, because back() is ':' only while it is still
  // empty. For example, {"idxNom","idxPrimaryKey"} gives "indexes:idxNom,idxPrimaryKey", in
  // std::set order, so equal name sets always give equal text.
  for (const std::string& Name : Names) Entry += (Entry.back() == ':' ? "" : ",") + Name;
  return Entry;
}

std::set<std::string> indexNames(const std::string& Entry) {
  std::set<std::string> Names;
  // The inverse of indexEntry: the text after the prefix is split on commas, and "indexes:" alone
  // gives an empty set.
  std::istringstream List(Entry.substr(std::string(kIndexesPrefix).size()));
  for (std::string Name; std::getline(List, Name, ',');) Names.insert(Name);
  return Names;
}

// This kind is what fillRow writes and rowDigest reads back, so a writer and a reader of the same
// table agree on the row layout.
int tableKind(const std::string& Table) { return Table == kDocs ? kDocsTable : 1; }

}  // namespace

void applyCommit(TModel& Model, const TCommit& Commit) {
  for (const TOp& Op : Commit.Ops) {
    switch (Op.Kind) {
      case TOpKind::Insert:
      case TOpKind::Update:
        // Insert and Update are modelled alike: the row key takes the tag, whether or not it held
        // one before.
        Model[rowKey(Op.Table, Op.Id)] = Op.Tag;
        break;
      case TOpKind::Delete:
        Model.erase(rowKey(Op.Table, Op.Id));
        break;
      case TOpKind::CreateTable:
        Model[Op.Table] = indexEntry({"idxPrimaryKey"});
        break;
      case TOpKind::DropTable:
        // Erases the table's own entry and every "<table>#<id>" row. For TEMPO, this is "TEMPO"
        // through "TEMPO#40", because all of them sort before "TEMPO$". A table whose name
        // continues past this one with a character above '$', such as "TEMPOX", stays.
        Model.erase(Model.lower_bound(Op.Table), Model.lower_bound(Op.Table + "$"));  // '#' < '$'
        break;
      case TOpKind::AddIndex: {
        // at() throws if the model has no entry for the table, so an AddIndex must follow that
        // table's creation.
        std::set<std::string> Names = indexNames(Model.at(Op.Table));
        Names.insert(Op.Tag);
        Model[Op.Table] = indexEntry(Names);
        break;
      }
    }
  }
}

// --- The worker --------------------------------------------------------------------------------

namespace {

// A lock another process holds: the commit is rolled back and tried again.
struct TRefused {};

bool isRefusal(const zev::Exception& E) {
  if (const auto* Native = dynamic_cast<const EABSException*>(&E))
    if (Native->NativeError() == 20233) return true;
  return E.Message().find("locked") != std::string::npos;
}

void checkRow(zev::TABSLocalCursor& Cursor, const char* What) {
  const int32_t Code = Cursor.ErrorCode();
  // These two cursor codes raise TRefused, which RunOne answers with a rollback and a retry. Any
  // other nonzero code ends the workload with a runtime_error.
  if (Code == -12 || Code == -13) throw TRefused();
  if (Code != 0) throw std::runtime_error(std::string(What) + " failed: " + std::to_string(Code));
}

void goTo(zev::TABSLocalCursor& Cursor, int32_t Id) {
  if (!findRow(Cursor, Id)) throw std::runtime_error("no row " + std::to_string(Id));
}

constexpr int kCommitTries = 1000;

}  // namespace

void TStateWorker::Run(const std::vector<TCommit>& Commits) {
  for (const TCommit& Commit : Commits) RunOne(Commit);
}

void TStateWorker::RunOne(const TCommit& Commit) {
  // The turn is awaited once per commit, before its first try, so a retried commit keeps the turn
  // it already holds.
  if (FWaitTurn) FWaitTurn();
  mark(TEventKind::CommitBegin, Commit.Id);
  bool Passed = false;
  // Posted passes the turn at most once, however many tries call it and even if RunOne calls it
  // again after success.
  const std::function<void()> Posted = [&] {
    if (!Passed && FPassTurn) FPassTurn();
    Passed = true;
  };
  for (int Try = 1;; ++Try) {
    try {
      tryCommit(Commit, Posted);
      break;
    } catch (const TRefused&) {
    } catch (const zev::Exception& E) {
      // Engine exceptions that are not lock refusals escape the retry loop and end the run.
      if (!isRefusal(E)) throw;
    }
    // The rollback only happens while a transaction is open. A single post outside a transaction
    // has nothing to roll back.
    if (FConnection.Session().InTransaction()) FConnection.Session().Rollback();
    // After 1000 refused tries the commit counts as failed rather than looping forever.
    if (Try == kCommitTries)
      throw std::runtime_error("commit " + std::to_string(Commit.Id) + " refused every time");
  }
  // This guarantees the turn is passed even if a commit had no operations to reach its own Posted.
  Posted();
  mark(TEventKind::CommitEnd, Commit.Id);
}

void TStateWorker::tryCommit(const TCommit& Commit, const std::function<void()>& Posted) {
  if (!Commit.Transaction) {
    // Outside a transaction each operation commits by itself, so the turn is passed before the
    // first one.
    Posted();
    for (const TOp& Op : Commit.Ops) runOp(Op);
    return;
  }
  FConnection.Session().StartTransaction();
  for (const TOp& Op : Commit.Ops) runOp(Op);
  // The turn is passed after the rows are posted but before Commit(true), so another process's
  // work overlaps this commit's end.
  Posted();
  FConnection.Session().Commit(true);
}

void TStateWorker::runOp(const TOp& Op) {
  const int Kind = tableKind(Op.Table);
  switch (Op.Kind) {
    case TOpKind::Insert: {
      zev::TABSLocalCursor& Cursor = FConnection.Cursor(Op.Table);
      Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
      setId(Cursor, Op.Id);
      fillRow(Cursor, Kind, Op.Tag);
      Cursor.InternalInsert();
      Cursor.InternalPost(true);
      // A failed post is cancelled so the cursor leaves insert mode before checkRow throws and the
      // commit is retried.
      if (Cursor.ErrorCode() != 0) Cursor.InternalCancel(true);
      checkRow(Cursor, "insert");
      return;
    }
    case TOpKind::Update: {
      zev::TABSLocalCursor& Cursor = FConnection.Cursor(Op.Table);
      goTo(Cursor, Op.Id);
      Cursor.InternalEdit();
      checkRow(Cursor, "edit");
      fillRow(Cursor, Kind, Op.Tag);
      Cursor.InternalPost(false);
      // As for inserts, the failed edit is cancelled before checkRow decides between a retry and a
      // failure.
      if (Cursor.ErrorCode() != 0) Cursor.InternalCancel(false);
      checkRow(Cursor, "update");
      return;
    }
    case TOpKind::Delete: {
      zev::TABSLocalCursor& Cursor = FConnection.Cursor(Op.Table);
      goTo(Cursor, Op.Id);
      Cursor.InternalDelete();
      checkRow(Cursor, "delete");
      return;
    }
    case TOpKind::CreateTable:
      createIdNomTable(FConnection.Session(), Op.Table);
      return;
    case TOpKind::DropTable: {
      // The cached cursors are closed first, so none of them keeps the dropped table open.
      FConnection.CloseCursors();
      zev::TABSLocalCursor Cursor(FConnection.Session());
      Cursor.SetTableName(Op.Table);
      Cursor.DeleteTable();
      return;
    }
    case TOpKind::AddIndex: {
      FConnection.CloseCursors();  // the change needs the table's only cursor in the process
      zev::TABSLocalCursor Cursor(FConnection.Session());
      Cursor.SetTableName(Op.Table);
      Cursor.OpenTable();
      zev::TABSIndexDefs Indexes;
      zev::TABSIndexDef* Index = Indexes.AddCreated();
      Index->FName = Op.Tag;
      // The new index covers the Nom column only; the model records just its name, which comes
      // from the tag.
      Index->FIndexColumns.push_back({"Nom"});
      Cursor.AddIndex(*Index);
      return;
    }
  }
}

// --- Reading -----------------------------------------------------------------------------------

namespace {

// The rows of one table into the model, in physical order; each index must walk the same rows.
void readTableInto(TStateConnection& Connection, const std::string& Table, TReading& Reading) {
  zev::TABSLocalCursor Cursor(Connection.Session());
  Cursor.SetTableName(Table);
  Cursor.OpenTable();
  std::set<std::string> Indexes;
  // The set of index names read from the file is compared with the model's entry through
  // indexEntry's text.
  for (int i = 0; i < Cursor.IndexDefs().Count(); ++i)
    Indexes.insert(Cursor.IndexDefs().Items(i)->FName);
  Reading.Rows[Table] = indexEntry(Indexes);
  std::multiset<int32_t> Physical;
  // The empty index name walks the rows without an index, and that walk is what every index must
  // match.
  Cursor.SetIndexName("");
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK) {
    const int32_t Id = getId(Cursor);
    Physical.insert(Id);
    Reading.Rows[rowKey(Table, Id)] = oneWord(rowDigest(Cursor, tableKind(Table)));
  }
  // A multiset keeps duplicates. For Ids {1,2,2}, the multiset holds 3 entries but the set holds
  // 2, which exposes the repeated Id.
  if (Physical.size() != std::set<int32_t>(Physical.begin(), Physical.end()).size())
    Reading.Failure = "table " + Table + " holds an Id twice";
  for (const std::string& Index : Indexes) {
    std::multiset<int32_t> Walked;
    Cursor.SetIndexName(Index);
    Cursor.InternalFirst();
    while (Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK) Walked.insert(getId(Cursor));
    // The multisets must match exactly: an index that walks 149 of 150 rows, or one row twice,
    // fails. Only the first index failure is kept.
    if (Walked != Physical && Reading.Failure.empty())
      Reading.Failure = "index " + Index + " of " + Table + " walks " +
                        std::to_string(Walked.size()) + " rows, the table holds " +
                        std::to_string(Physical.size());
  }
}

void readTables(const std::string& Path, const TStateOptions& Options, TReading& Reading) {
  TStateConnection Connection(Path, "CrashStateReader", Options);
  // The flag was set, if at all, by the repair handler during the connection's Open.
  Reading.Repaired = Connection.RepairAsked();
  // A file that still needs repair after its repair question was answered yes counts as a failed
  // reading.
  if (Connection.Session().RepairNeeded()) {
    Reading.Failure = "still needs repair after opening";
    return;
  }
  std::vector<AnsiString> Tables;
  Connection.Database().GetTablesList(Tables);
  for (const AnsiString& Table : Tables) readTableInto(Connection, Table, Reading);
}

std::string oneLine(std::string Text) {
  std::replace(Text.begin(), Text.end(), '\n', ' ');
  return Text;
}

// The reading as lines: "F <failure>", "P <repaired> <leaks>", "R <key> <value>".
std::string serialise(const TReading& Reading) {
  std::ostringstream Out;
  // The P line is written first, with Repaired streamed as 0 or 1, which parse reads back with the
  // same operator>>.
  Out << "P " << Reading.Repaired << " " << Reading.Leaks << "\n";
  if (!Reading.Failure.empty()) Out << "F " << oneLine(Reading.Failure) << "\n";
  // Only the key passes through oneWord, since parse splits each R line at the first blank after
  // the key and keeps the rest as the value.
  for (const auto& [Key, Value] : Reading.Rows) Out << "R " << oneWord(Key) << " " << Value << "\n";
  return Out.str();
}

TReading parse(const std::string& Text) {
  TReading Reading;
  std::istringstream Lines(Text);
  for (std::string Line; std::getline(Lines, Line);) {
    // rfind with position 0 only matches at the start, so each test is a prefix check.
    if (Line.rfind("P ", 0) == 0) {
      std::istringstream Fields(Line.substr(2));
      Fields >> Reading.Repaired >> Reading.Leaks;
    } else if (Line.rfind("F ", 0) == 0) {
      Reading.Failure = Line.substr(2);
    } else if (Line.rfind("R ", 0) == 0) {
      const size_t Blank = Line.find(' ', 2);
      // An R line with no blank gives the whole remainder as key and an empty value.
      Reading.Rows[Line.substr(2, Blank - 2)] =
          Blank == std::string::npos ? std::string() : Line.substr(Blank + 1);
    }
  }
  return Reading;
}

// A child that gives no answer for this long is taken as stopped inside the engine. Not a
// measure of speed: a reading takes milliseconds.
constexpr int kChildAnswerMs = 120000;

}  // namespace

TReading readDatabase(const std::string& Path, const TStateOptions& Options) {
  TReading Reading;
  try {
    readTables(Path, Options, Reading);
  } catch (const zev::Exception& E) {
    Reading.Failure = "cannot open or read: " + E.Message();
  } catch (const std::exception& E) {
    Reading.Failure = std::string("cannot open or read: ") + E.what();
  }
  // The file check runs only after a clean reading. Leaked pages are only counted, but any other
  // finding fails the reading with the first one.
  if (!Reading.Failure.empty()) return Reading;
  const TCheckResult Check = checkFile(Path, Options.Password);
  Reading.Leaks = static_cast<int>(Check.Leaks.size());
  if (!Check.Other.empty()) Reading.Failure = "check: " + Check.Other.front();
  return Reading;
}

TReading readDatabaseInChild(const std::string& Path, const TStateOptions& Options) {
  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Flushing before fork stops buffered output from being written twice, once by each process.
  std::cout.flush();
  const pid_t Child = ::fork();
  if (Child < 0) throw std::runtime_error("fork failed");
  if (Child == 0) {
    ::close(Pipe[0]);
    const std::string Answer = serialise(readDatabase(Path, Options));
    // The loop handles partial writes and retries on EINTR; any other write error leaves the
    // answer short.
    for (size_t Done = 0; Done < Answer.size();) {
      const ssize_t n = ::write(Pipe[1], Answer.data() + Done, Answer.size() - Done);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) Done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(Pipe[1]);
  std::string Text;
  bool Answered = true;
  for (char Chunk[65536];;) {
    pollfd Poll{Pipe[0], POLLIN, 0};
    // The timeout applies to each wait for data, not to the whole reading.
    const int Ready = ::poll(&Poll, 1, kChildAnswerMs);
    if (Ready < 0 && errno == EINTR) continue;
    // A timeout, or a poll error other than EINTR, kills the child and marks the reading as
    // unanswered.
    if (Ready <= 0) {
      Answered = false;
      ::kill(Child, SIGKILL);
      break;
    }
    const ssize_t n = ::read(Pipe[0], Chunk, sizeof Chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes when the child exits and its write end closes.
    if (n <= 0) break;
    Text.append(Chunk, static_cast<size_t>(n));
  }
  ::close(Pipe[0]);
  int Status = 0;
  // The child is always reaped, even after SIGKILL, retrying if a signal interrupts the wait.
  while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  TReading Stopped;
  if (!Answered) {
    Stopped.Failure = "the reading stopped answering";
  } else if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    Stopped.Failure = "the reading process ended by signal " +
                      std::to_string(WIFSIGNALED(Status) ? WTERMSIG(Status) : 0);
  } else {
    return parse(Text);
  }
  return Stopped;
}

}  // namespace crashstates
