/*
 * Runs the same list of operations against the engine's "Sites" table and an in-memory TOracle,
 * and reports the first place where the two disagree. Run creates a fresh file. For each
 * operation, apply hands it to a handler that writes through the writer dataset, reads through the
 * reader, a second connection or a child process, or changes the table's structure. Each handler
 * compares the engine with the oracle, and checkAll walks the writer after every operation that
 * was not skipped. A disagreement is thrown as TMismatchError and becomes a TFailure holding the
 * operation's index. The handlers share the oracle, FAnchor, FInTx with FCommitted, FDynShape and
 * FNumRenamed.
 */
#include "tests/reliability/DifferentialDriver.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>

#include "engine/base/ZEVExcept.h"
#include "engine/components/ZEVEngineError.h"
#include "engine/components/ZEVTableComponent.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace differential {

namespace {

// Separators of the row text exchanged with the child. Fields are not escaped, so their values
// have to be free of these two bytes.
constexpr char kFieldSep = '\x1f', kRowSep = '\x1e';
// Gives each driver a distinct database name (Diff1, Diff2, ...) so several drivers in one process
// do not share a name.
int gDriverCount = 0;

// The error an action raised, as "<class> <code>: <text>"; "" when it raised none.
template <class F>
std::string errorOf(F&& Action) {
  // The catch clauses are tried in the order written. Callers test the text's prefix, e.g.
  // "EABSEngineError -8" or "EABSException 20182", so this format matters. An exception of any
  // other type passes through.
  try {
    Action();
  } catch (const EABSEngineError& E) {
    return "EABSEngineError " + std::to_string(E.ErrorCode()) + ": " + E.Message();
  } catch (const EABSException& E) {
    return "EABSException " + std::to_string(E.NativeError()) + ": " + E.Message();
  } catch (const zev::Exception& E) {
    return "Exception: " + E.Message();
  } catch (const std::exception& E) {
    return std::string("std::exception: ") + E.what();
  }
  return "";
}

bool startsWith(const std::string& Text, const std::string& Prefix) {
  return Text.rfind(Prefix, 0) == 0;
}

std::string show(const TRow& Row) {
  return "{" + std::to_string(Row.Id) + " '" + Row.Nom + "' '" + Row.Ville + "' " +
         std::to_string(Row.Num) + "}";
}

// Lists each row as its Id, a colon and the quoted values of the index's columns, separated by " |
// ", e.g. 3:'Lyon'. It shows the key order side by side in a failure message.
std::string showKeys(const std::vector<TRow>& Rows, const TIndexShape& Index) {
  std::string Text;
  for (const TRow& Row : Rows) {
    Text += Text.empty() ? "" : " | ";
    Text += std::to_string(Row.Id) + ":";
    for (const TIndexColumn& C : Index.Columns) Text += "'" + TOracle::ValueOf(C.Column, Row) + "'";
  }
  return Text;
}

}  // namespace

// Carries a failure's kind and text up to Run, which catches it apart from engine errors.
struct TMismatchError {
  std::string Kind, What;
};

[[noreturn]] void mismatch(const std::string& Kind, const std::string& What) {
  throw TMismatchError{Kind, What};
}

// Writes, for each row, Id, Nom, Ville and Num with a field separator between them and a row
// separator after the row. The text is converted to the engine's encoding, so the child can set
// its fields without converting.
std::string EncodeRows(const std::vector<TRow>& Rows) {
  std::string Text;
  for (const TRow& Row : Rows) {
    Text += std::to_string(Row.Id) + kFieldSep + AnsiFromUtf8(Row.Nom) + kFieldSep +
            AnsiFromUtf8(Row.Ville) + kFieldSep + std::to_string(Row.Num) + kRowSep;
  }
  return Text;
}

// Text after the last row separator is dropped, and so is any row that does not have exactly four
// fields. atoi reads a non-number as 0, and empty text gives no rows.
std::vector<TRow> DecodeRows(const std::string& Text) {
  std::vector<TRow> Rows;
  size_t At = 0;
  while (At < Text.size()) {
    const size_t End = Text.find(kRowSep, At);
    if (End == std::string::npos) break;
    std::vector<std::string> Fields;
    std::string Field;
    for (size_t i = At; i < End; ++i) {
      if (Text[i] == kFieldSep) {
        Fields.push_back(Field);
        Field.clear();
      } else {
        Field += Text[i];
      }
    }
    Fields.push_back(Field);
    if (Fields.size() == 4)
      Rows.push_back({std::atoi(Fields[0].c_str()), Utf8FromAnsi(Fields[1]),
                      Utf8FromAnsi(Fields[2]), std::atoi(Fields[3].c_str())});
    At = End + 1;
  }
  return Rows;
}

// --- Set-up -----------------------------------------------------------------------------------

TDriver::TDriver(const std::string& Path, TSwitches Switches)
    : FPath(Path), FSwitches(Switches) {
  ++gDriverCount;
  FName = "Diff" + std::to_string(gDriverCount);
  FSecondName = FName + "Second";
}

// The child is ended first so it no longer holds the file. Then the second connection closes, then
// this connection's tables and database. The resets stand outside the try, so they run even when a
// close threw.
TDriver::~TDriver() {
  try {
    endChild();
    FSecondTable.reset();
    if (FSecond) FSecond->Close();
    FSecond.reset();
    closeTables();
    if (FDatabase) FDatabase->Close();
  } catch (...) {  // a run's own failure matters more than a failed close
  }
  FReader.reset();
  FWriter.reset();
  FDatabase.reset();
}

std::string TDriver::fieldName(TColumn Column) const {
  switch (Column) {
    case TColumn::Id: return "Id";
    case TColumn::Nom: return "Nom";
    case TColumn::Ville: return "Ville";
    // The name of Num follows FNumRenamed, which RenameField toggles and createTable clears.
    case TColumn::Num: return FNumRenamed ? "Numero" : "Num";
  }
  return "Id";
}

std::unique_ptr<TABSTable> TDriver::newTable(const std::string& Database,
                                             const std::string& Index) {
  auto Table = std::make_unique<TABSTable>(nullptr);
  Table->SetDatabaseName(Database);
  Table->SetTableName("Sites");
  Table->SetIndexName(Index);
  Table->Open();
  return Table;
}

// Multi-user mode is what lets the second connection and the child process open the same file.
void TDriver::openDatabase() {
  FDatabase = std::make_unique<TABSDatabase>(nullptr);
  FDatabase->SetDatabaseName(FName);
  FDatabase->SetDatabaseFileName(FPath);
  FDatabase->SetMultiUser(true);
  reliability::setTestWaits(*FDatabase, 50, 20000);
  FDatabase->Open();
}

void TDriver::closeDatabase() {
  closeTables();
  FDatabase->Close();
}

// Two datasets on one connection. The writer makes the changes and is walked by checkAll; the
// reader does walks, ranges, finds and steps, so its position stays put while the writer changes
// rows.
void TDriver::openTables() {
  FWriter = newTable(FName, "idxPrimaryKey");
  FReader = newTable(FName, "idxPrimaryKey");
}

void TDriver::closeTables() {
  if (FReader) FReader->Close();
  if (FWriter) FWriter->Close();
  FReader.reset();
  FWriter.reset();
}

// The oracle starts empty with the new file. Creator lives in its own block, so it is destroyed
// before openDatabase opens the file under FName.
void TDriver::createFile() {
  FOracle = std::make_unique<TOracle>();
  {
    TABSDatabase Creator(nullptr);
    Creator.SetDatabaseName(FName + "Creator");
    Creator.SetDatabaseFileName(FPath);
    Creator.CreateDatabase();
  }
  openDatabase();
  createTable();
  openTables();
}

// The new table has only the fixed indexes and a field named Num, so both flags are reset. Desc
// and Ci list the descending and case-insensitive fields, joined by ';'. For columns Nom
// (descending, case-insensitive) and Id, Fields is "Nom;Id", Desc is "Nom" and Ci is "Nom".
void TDriver::createTable() {
  FDynShape = -1;
  FNumRenamed = false;
  TABSTable Table(nullptr);
  Table.SetDatabaseName(FName);
  Table.SetTableName("Sites");
  Table.AdvFieldDefs().Add("Id", zev::aftInteger, 0, true);
  Table.AdvFieldDefs().Add("Nom", zev::aftString, 60, true);
  Table.AdvFieldDefs().Add("Ville", zev::aftString, 40, true);
  Table.AdvFieldDefs().Add("Num", zev::aftInteger, 0, true);
  for (const TIndexShape& Shape : FixedIndexes()) {
    std::string Fields, Desc, Ci;
    for (const TIndexColumn& C : Shape.Columns) {
      Fields += (Fields.empty() ? "" : ";") + fieldName(C.Column);
      if (C.Descending) Desc += (Desc.empty() ? "" : ";") + fieldName(C.Column);
      if (C.CaseInsensitive) Ci += (Ci.empty() ? "" : ";") + fieldName(C.Column);
    }
    zev::TIndexOptions Options;
    if (Shape.Name == "idxPrimaryKey") Options = {zev::ixPrimary};
    TABSAdvIndexDef& Def = Table.AdvIndexDefs().Add(Shape.Name, Fields, Options);
    Def.FDescFields = Desc;
    Def.FCaseInsFields = Ci;
  }
  Table.CreateTable();
}

std::vector<TIndexShape> TDriver::indexes() const {
  std::vector<TIndexShape> List = FixedIndexes();
  if (FDynShape >= 0) List.push_back(DynamicShapes()[static_cast<size_t>(FDynShape)]);
  return List;
}

const TIndexShape& TDriver::pickIndex(uint32_t Pick, bool WithDynamic) const {
  // With three fixed indexes, idxDyn present and WithDynamic set, Count is 4; a Pick of 7 gives 7
  // % 4 = 3, which is idxDyn. Without WithDynamic, idxDyn is never chosen.
  const size_t Count = FixedIndexes().size() + (WithDynamic && FDynShape >= 0 ? 1 : 0);
  const size_t At = Pick % Count;
  return At < FixedIndexes().size() ? FixedIndexes()[At]
                                     : DynamicShapes()[static_cast<size_t>(FDynShape)];
}

TRow TDriver::readRow(TABSTable& Table) const {
  // Strings are turned back to UTF-8 because the oracle holds its rows in UTF-8.
  return {Table.FieldByName("Id").AsInteger(), Utf8FromAnsi(Table.FieldByName("Nom").AsString()),
          Utf8FromAnsi(Table.FieldByName("Ville").AsString()),
          Table.FieldByName(fieldName(TColumn::Num)).AsInteger()};
}

void TDriver::setRow(TABSTable& Table, const TRow& Row) const {
  Table.FieldByName("Id").SetAsInteger(Row.Id);
  Table.FieldByName("Nom").SetAsString(AnsiFromUtf8(Row.Nom));
  Table.FieldByName("Ville").SetAsString(AnsiFromUtf8(Row.Ville));
  Table.FieldByName(fieldName(TColumn::Num)).SetAsInteger(Row.Num);
}

// Gives the reason the engine must refuse Row, or "" if there is none. An Id counts as taken only
// when it differs from OldId, so an edit that keeps its Id does not collide with itself. A unique
// idxDyn conflicts when any other row's key ties with Row's.
std::string TDriver::conflict(const TRow& Row, int32_t OldId) {
  if (Row.Id != OldId && FOracle->Has(Row.Id)) return "the Id is taken";
  if (FDynShape < 0 || !DynamicShapes()[static_cast<size_t>(FDynShape)].Unique) return "";
  const TIndexShape& Unique = DynamicShapes()[static_cast<size_t>(FDynShape)];
  for (const auto& [Id, Other] : FOracle->Rows())
    if (Id != OldId && FOracle->CompareKeys(Unique, Row, Other) == 0)
      return "Nom ties with row " + std::to_string(Id) + " in the unique idxDyn";
  return "";
}

// --- Running ----------------------------------------------------------------------------------

std::optional<TFailure> TDriver::Run(const std::vector<TOp>& Ops) {
  FNotes.clear();
  // At stays -1 when createFile fails, so the failure is placed before the first operation.
  int At = -1;
  try {
    createFile();
    for (At = 0; At < static_cast<int>(Ops.size()); ++At) {
      const auto Start = std::chrono::steady_clock::now();
      std::string Note = apply(Ops[static_cast<size_t>(At)]);
      const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - Start)
                          .count();
      // An operation that takes 100 ms or more gets its time added to its note.
      if (Ms >= 100) Note += " (" + std::to_string(Ms) + " ms)";
      FNotes.push_back(Note);
      // Skipped operations changed nothing, so checkAll is not run after them.
      if (startsWith(Note, "skipped")) continue;
      checkAll("after " + Ops[static_cast<size_t>(At)].Describe());
    }
  } catch (const TMismatchError& M) {
    return TFailure{At, M.Kind, M.What};
  } catch (...) {
    // The lambda rethrows the exception being handled, which lets errorOf format it. The kind then
    // takes the text before the first colon, e.g. "error EABSEngineError -8".
    const std::string Error = errorOf([] { throw; });
    std::string Kind = "error";
    const size_t Colon = Error.find(':');
    if (Colon != std::string::npos) Kind = "error " + Error.substr(0, Colon);
    return TFailure{At, Kind, Error};
  }
  return std::nullopt;
}

std::string TDriver::apply(const TOp& Op) {
  // Operations that move the reader or open it again forget its row.
  switch (Op.Kind) {
    case TOpKind::Walk:
    case TOpKind::Range:
    case TOpKind::FindKey:
    case TOpKind::FindNearest:
    case TOpKind::AddIndex:
    case TOpKind::DeleteIndex:
    case TOpKind::RenameField:
    case TOpKind::ReopenTable:
    case TOpKind::ReopenDatabase:
    case TOpKind::Compact:
    case TOpKind::EmptyTable:
    // With FAnchor at -1, the next step first positions the reader with FindNearest instead of
    // stepping.
    case TOpKind::RecreateTable: FAnchor = -1; break;
    default: break;
  }
  switch (Op.Kind) {
    case TOpKind::Insert: return insert(Op);
    case TOpKind::EditFields: return editFields(Op, false);
    case TOpKind::EditKey: return editFields(Op, true);
    case TOpKind::Delete: return remove(Op);
    case TOpKind::Walk: return walk(Op);
    case TOpKind::Range: return range(Op);
    case TOpKind::FindKey: return find(Op, false);
    case TOpKind::FindNearest: return find(Op, true);
    case TOpKind::StartTx:
    case TOpKind::Commit:
    case TOpKind::Rollback: return transaction(Op.Kind);
    case TOpKind::AddIndex:
    case TOpKind::DeleteIndex:
    case TOpKind::RenameField: return structure(Op);
    case TOpKind::ReopenTable:
    case TOpKind::ReopenDatabase:
    case TOpKind::Compact: return reopen(Op.Kind);
    case TOpKind::SecondRead: return second(false, Op);
    case TOpKind::SecondInsert: return second(true, Op);
    case TOpKind::InsertMany: return insertMany(Op);
    case TOpKind::Step: return step(Op);
    case TOpKind::EmptyTable:
    case TOpKind::RecreateTable: return emptyOrRecreate(Op.Kind);
    default: return child(Op);
  }
}

// --- Rows -------------------------------------------------------------------------------------

std::string TDriver::insert(const TOp& Op) {
  const TRow Row{Op.Id, Op.Nom, Op.Ville, Op.Num};
  // The conflict is judged from the oracle before the engine sees the row. Cancel after any error
  // takes the writer out of its insert state. The oracle takes the row only after the engine
  // accepted it.
  const std::string Conflict = conflict(Row);
  const std::string Error = errorOf([&] {
    FWriter->Append();
    setRow(*FWriter, Row);
    FWriter->Post();
  });
  if (!Error.empty()) FWriter->Cancel();
  if (!Conflict.empty()) {
    if (!startsWith(Error, "EABSEngineError -8"))
      mismatch("insert-duplicate", "insert of " + show(Row) + " (" + Conflict +
                                       ") was not refused with -8: " +
                                       (Error.empty() ? "accepted" : Error));
    return "refused as expected (" + Conflict + ")";
  }
  if (!Error.empty()) mismatch("insert", "insert of " + show(Row) + " failed: " + Error);
  FOracle->Insert(Row);
  // A transaction that inserted rows is not rolled back unless kRollbackOfInserts is on (see
  // transaction).
  FTxInserted = FTxInserted || FInTx;
  return "inserted";
}

std::string TDriver::insertMany(const TOp& Op) {
  // Between 10 and 49 rows. For example, Pick2 = 45 gives 10 + 5 = 15 rows with Ids Op.Id + 100 up
  // to Op.Id + 1500. Values come from a generator seeded by Pick, so a run repeats. A conflicting
  // row is skipped, not tested.
  const int Count = 10 + static_cast<int>(Op.Pick2 % 40);
  int Inserted = 0;
  std::mt19937 Random(Op.Pick);
  for (int k = 1; k <= Count; ++k) {
    const TRow Row{Op.Id + 100 * k, NomOf(Random(), (FSwitches & kLongTiedTexts) != 0),
                   VilleOf(Random()), static_cast<int32_t>(Random() % 20)};
    if (!conflict(Row).empty()) continue;
    const std::string Error = errorOf([&] {
      FWriter->Append();
      setRow(*FWriter, Row);
      FWriter->Post();
    });
    if (!Error.empty()) {
      FWriter->Cancel();
      mismatch("insert", "insert of " + show(Row) + " failed: " + Error);
    }
    FOracle->Insert(Row);
    ++Inserted;
  }
  FTxInserted = FTxInserted || (FInTx && Inserted > 0);
  return "inserted " + std::to_string(Inserted) + " rows";
}

// A key edit changes only the Id; the other edit changes every field except the Id. The row is
// found through the writer's idxPrimaryKey by its old Id.
std::string TDriver::editFields(const TOp& Op, bool Key) {
  TRow Old;
  if (!FOracle->PickRow(Op.Pick, Old)) return "skipped: no row";
  TRow New = Old;
  if (Key) {
    New.Id = Op.Id;
  } else {
    New.Nom = Op.Nom;
    New.Ville = Op.Ville;
    New.Num = Op.Num;
  }
  const std::string Conflict = conflict(New, Old.Id);
  // Found starts true, so an exception thrown before FindKey is reported as the error, not as a
  // row not found.
  bool Found = true;
  const std::string Error = errorOf([&] {
    Found = FWriter->FindKey({std::to_string(Old.Id)});
    if (!Found) return;
    FWriter->Edit();
    setRow(*FWriter, New);
    FWriter->Post();
  });
  if (!Found) mismatch("find-for-edit", "FindKey(" + std::to_string(Old.Id) + ") on idxPrimaryKey "
                                        "found nothing; the oracle has " + show(Old));
  if (!Error.empty()) FWriter->Cancel();
  if (!Conflict.empty()) {
    if (!startsWith(Error, "EABSEngineError -8"))
      mismatch("edit-duplicate", "edit " + show(Old) + " -> " + show(New) + " (" + Conflict +
                                     ") was not refused with -8: " +
                                     (Error.empty() ? "accepted" : Error));
    return "refused as expected (" + Conflict + ")";
  }
  if (!Error.empty()) mismatch("edit", "edit " + show(Old) + " -> " + show(New) + ": " + Error);
  FOracle->Update(Old.Id, New);
  // The reader's row moved in idxPrimaryKey: where Next goes from it is no longer the Id's.
  if (Key && Old.Id == FAnchor) FAnchor = -1;
  return "edited " + show(Old) + " -> " + show(New);
}

std::string TDriver::remove(const TOp& Op) {
  TRow Old;
  if (!FOracle->PickRow(Op.Pick, Old)) return "skipped: no row";
  bool Found = true;
  const std::string Error = errorOf([&] {
    Found = FWriter->FindKey({std::to_string(Old.Id)});
    if (Found) FWriter->Delete();
  });
  if (!Found) mismatch("find-for-delete", "FindKey(" + std::to_string(Old.Id) + ") found nothing");
  if (!Error.empty()) mismatch("delete", "delete " + show(Old) + ": " + Error);
  FOracle->Delete(Old.Id);
  return "deleted " + show(Old);
}

// --- Reading ----------------------------------------------------------------------------------

std::vector<TRow> TDriver::walkTable(TABSTable& Table, bool Forward, int64_t Expected) {
  std::vector<TRow> Rows;
  // The limit stops a walk that would never reach Eof or Bof. It still reads a few rows past the
  // expected count, so the size difference shows in the failure.
  const int64_t Limit = Expected + 20;
  if (Forward) {
    for (Table.First(); !Table.Eof() && static_cast<int64_t>(Rows.size()) <= Limit; Table.Next())
      Rows.push_back(readRow(Table));
  } else {
    for (Table.Last(); !Table.Bof() && static_cast<int64_t>(Rows.size()) <= Limit; Table.Prior())
      Rows.push_back(readRow(Table));
    // A backward walk is reversed so both directions compare against the same oracle order.
    std::reverse(Rows.begin(), Rows.end());
  }
  return Rows;
}

// Same rows, and at each place a key equal to the oracle's: ties may come in any order.
void TDriver::compareOrdered(const char* Kind, const TIndexShape& Index,
                             const std::vector<TRow>& Want, const std::vector<TRow>& Got,
                             const std::string& Context) {
  // Rows are matched by Id, but each place is checked only for a key equal to the oracle's at that
  // place. With an index on Nom, oracle rows 1 'a', 2 'a' match engine rows 2 'a', 1 'a'.
  auto fail = [&](const std::string& Why) {
    mismatch(Kind, Context + " in " + Index.Name + ": " + Why + "\n      oracle " +
                       showKeys(Want, Index) + "\n      engine " + showKeys(Got, Index));
  };
  // fail throws, so the loop below runs only when both lists have the same size and Want[i]
  // exists.
  if (Want.size() != Got.size())
    fail(std::to_string(Got.size()) + " rows, the oracle " + std::to_string(Want.size()));
  std::map<int32_t, TRow> WantById;
  for (const TRow& Row : Want) WantById[Row.Id] = Row;
  std::map<int32_t, int> Seen;
  for (size_t i = 0; i < Got.size(); ++i) {
    auto It = WantById.find(Got[i].Id);
    if (It == WantById.end()) fail("row " + show(Got[i]) + " is not in the oracle's");
    if (!(It->second == Got[i])) fail("row " + show(Got[i]) + " is " + show(It->second));
    if (++Seen[Got[i].Id] > 1) fail("row " + std::to_string(Got[i].Id) + " twice");
    if (FOracle->CompareKeys(Index, Want[i], Got[i]) != 0)
      fail("place " + std::to_string(i) + " holds " + show(Got[i]) + ", the oracle's key is " +
           show(Want[i]));
  }
}

void TDriver::checkAll(const std::string& Context) {
  const TIndexShape& Primary = FixedIndexes().front();
  const std::vector<TRow> Want = FOracle->Ordered(Primary);
  // Brings the writer back to browse mode before its walk.
  FWriter->CheckBrowseMode();
  const std::vector<TRow> Got = walkTable(*FWriter, true, static_cast<int64_t>(Want.size()));
  compareOrdered("rows", Primary, Want, Got, "writer walk " + Context);
  const int64_t Count = FWriter->RecordCount();
  if (Count != static_cast<int64_t>(Want.size()))
    mismatch("record-count", "RecordCount " + std::to_string(Count) + ", the oracle " +
                                 std::to_string(Want.size()) + " " + Context);
}

std::string TDriver::walk(const TOp& Op) {
  const TIndexShape& Index = pickIndex(Op.Pick, true);
  FReader->SetIndexName(Index.Name);
  const std::vector<TRow> Want = FOracle->Ordered(Index);
  const int64_t N = static_cast<int64_t>(Want.size());
  compareOrdered("walk-forward", Index, Want, walkTable(*FReader, true, N), "First/Next");
  compareOrdered("walk-backward", Index, Want, walkTable(*FReader, false, N), "Last/Prior");
  const int64_t Count = FReader->RecordCount();
  if (Count != N)
    mismatch("record-count", "RecordCount " + std::to_string(Count) + " in " + Index.Name +
                                 ", the oracle " + std::to_string(N));
  return "walked " + Index.Name + " (" + std::to_string(N) + " rows)";
}

std::string TDriver::range(const TOp& Op) {
  const TIndexShape& Index = pickIndex(Op.Pick, true);
  const TIndexColumn& First = Index.Columns.front();
  // A range on a descending first column is tried only when kDescendingSearch is on.
  if (First.Descending && !(FSwitches & kDescendingSearch)) return "skipped: descending";
  std::string Low, High;
  switch (First.Column) {
    case TColumn::Id: Low = std::to_string(Op.Id); High = std::to_string(Op.Id + Op.Num2); break;
    case TColumn::Nom: Low = Op.Nom; High = Op.Nom2; break;
    case TColumn::Ville: Low = Op.Ville; High = Op.Ville2; break;
    case TColumn::Num: Low = std::to_string(Op.Num); High = std::to_string(Op.Num2); break;
  }
  TRow Row;
  // Bit 1 of Pick2 starts the range at an existing row's value, chosen by Pick2 >> 2; bit 0 makes
  // the range a single value. For example, Pick2 = 7 picks row 1 and sets High equal to Low.
  if ((Op.Pick2 & 2) && FOracle->PickRow(Op.Pick2 >> 2, Row)) Low = TOracle::ValueOf(First.Column, Row);
  if (Op.Pick2 & 1) High = Low;
  const std::vector<TRow> Want = FOracle->Ordered(Index, &Low, &High);
  // In a descending index the range starts at the greater bound.
  const std::string& Start = First.Descending ? High : Low;
  const std::string& End = First.Descending ? Low : High;
  const std::string Field = fieldName(First.Column);
  FReader->SetIndexName(Index.Name);
  FReader->SetRangeStart();
  FReader->FieldByName(Field).SetAsString(AnsiFromUtf8(Start));
  // Only the first column is keyed, matching the oracle range, which is taken over the first
  // column alone.
  FReader->SetKeyFieldCount(1);
  FReader->SetRangeEnd();
  FReader->FieldByName(Field).SetAsString(AnsiFromUtf8(End));
  FReader->SetKeyFieldCount(1);
  FReader->ApplyRange();
  const std::string Context = "range '" + Low + "'..'" + High + "'";
  const int64_t N = static_cast<int64_t>(Want.size());
  compareOrdered("range-forward", Index, Want, walkTable(*FReader, true, N), Context + " First/Next");
  compareOrdered("range-backward", Index, Want, walkTable(*FReader, false, N),
                 Context + " Last/Prior");
  // The count is read while the range still applies, and the range is cancelled before any
  // mismatch is raised.
  const int64_t Count = FReader->RecordCount();
  FReader->CancelRange();
  if (Count != N)
    mismatch("range-count", "RecordCount " + std::to_string(Count) + " in " + Index.Name + " " +
                                Context + ", the oracle " + std::to_string(N));
  return "range " + Index.Name + " " + Context + ": " + std::to_string(N) + " rows";
}

std::string TDriver::find(const TOp& Op, bool Nearest) {
  const TIndexShape& Index = pickIndex(Op.Pick, true);
  if (Nearest && Index.Columns.front().Descending && !(FSwitches & kDescendingSearch))
    return "skipped: descending";
  // Bit 0 of Pick2 keys on every column of the index, otherwise on the first one only. Bit 1 takes
  // the key from an existing row.
  const size_t KeyCount = (Op.Pick2 & 1) ? Index.Columns.size() : 1;
  TRow Source{Op.Id, Op.Nom, Op.Ville, Op.Num};
  if (Op.Pick2 & 2) FOracle->PickRow(Op.Pick2 >> 2, Source);
  std::vector<std::string> Values;
  std::vector<AnsiString> Key;
  for (size_t i = 0; i < KeyCount; ++i) {
    Values.push_back(TOracle::ValueOf(Index.Columns[i].Column, Source));
    Key.push_back(AnsiFromUtf8(Values.back()));
  }
  std::string Shown;
  for (const std::string& V : Values) Shown += (Shown.empty() ? "'" : ", '") + V + "'";
  const std::string Context = std::string(Nearest ? "FindNearest(" : "FindKey(") + Shown +
                              ") in " + Index.Name;
  // Where the key falls in the index's order: -1 before, 0 at, 1 after.
  auto place = [&](const TRow& Row) {
    // Compares column by column and negates the result for descending columns, so the sign follows
    // the index's order.
    for (size_t i = 0; i < KeyCount; ++i) {
      int R = FOracle->CompareColumn(Index.Columns[i], Row, Values[i]);
      if (Index.Columns[i].Descending) R = -R;
      if (R != 0) return R;
    }
    return 0;
  };
  const std::vector<TRow> Ordered = FOracle->Ordered(Index);
  const std::map<int32_t, TRow> Rows = FOracle->Rows();
  FReader->SetIndexName(Index.Name);
  if (!Nearest) {
    // FindKey should succeed exactly when some row matches the key on the KeyCount columns
    // compared.
    const bool Want = std::any_of(Ordered.begin(), Ordered.end(),
                                  [&](const TRow& R) { return place(R) == 0; });
    const bool Got = FReader->FindKey(Key);
    if (Got != Want)
      mismatch("find-key", Context + ": engine " + (Got ? "found " + show(readRow(*FReader))
                                                        : std::string("found nothing")) +
                               ", the oracle " + (Want ? "has such a row" : "has none"));
    if (Got) {
      const TRow Row = readRow(*FReader);
      auto It = Rows.find(Row.Id);
      if (It == Rows.end() || !(It->second == Row) || place(Row) != 0)
        mismatch("find-key", Context + ": engine is on " + show(Row));
      // The anchor is kept only in idxPrimaryKey, where step predicts moves by Id.
      if (Index.Name == "idxPrimaryKey") FAnchor = Row.Id;
    }
    return Context + (Want ? ": found" : ": not found");
  }
  FReader->FindNearest(Key);
  // On an empty table FindNearest is only called, with nothing to compare.
  if (Ordered.empty()) return Context + ": empty table";
  // The expected row is the first in index order at or after the key. When the key lies past every
  // row, the last row is expected.
  auto It = std::find_if(Ordered.begin(), Ordered.end(), [&](const TRow& R) { return place(R) >= 0; });
  const TRow& Want = It == Ordered.end() ? Ordered.back() : *It;
  const TRow Got = readRow(*FReader);
  auto Found = Rows.find(Got.Id);
  if (Found == Rows.end() || !(Found->second == Got) ||
      FOracle->CompareKeys(Index, Want, Got) != 0)
    mismatch("find-nearest", Context + ": engine is on " + show(Got) + ", the oracle's is " +
                                 show(Want) + (It == Ordered.end() ? " (the last row)" : ""));
  if (Index.Name == "idxPrimaryKey") FAnchor = Got.Id;
  return Context + ": on " + show(Got);
}

// The reader stays on its row in idxPrimaryKey while others change the table; Next and Prior
// then go to the row after or before its Id as the table is now (the row itself may be gone).
std::string TDriver::step(const TOp& Op) {
  if (FAnchor < 0) {
    // The reader is on no row of idxPrimaryKey: FindNearest puts it on one.
    TOp Nearest = Op;
    // Pick 0 selects the first fixed index, the one checkAll also walks. Pick2 0 keys on the
    // operation's own first column value.
    Nearest.Pick = 0;
    Nearest.Pick2 = 0;
    return find(Nearest, true);
  }
  const bool Forward = (Op.Pick2 & 1) == 0;
  const std::map<int32_t, TRow> Rows = FOracle->Rows();
  if (Rows.empty()) return "skipped: no row";
  // Without kStepFromDeletedRow, moving from a row that was deleted is not tested.
  if (!Rows.count(FAnchor) && !(FSwitches & kStepFromDeletedRow)) {
    FAnchor = -1;
    return "skipped: the reader's row was deleted";
  }
  // With Ids 2, 5 and 9 and an anchor of 6, Next expects 9 (upper_bound) and Prior expects 5 (the
  // row before lower_bound's 9). Beyond is set when no such row exists.
  auto It = Forward ? Rows.upper_bound(FAnchor) : Rows.lower_bound(FAnchor);
  const bool Beyond = Forward ? It == Rows.end() : It == Rows.begin();
  const std::string Context = std::string(Forward ? "Next" : "Prior") + " from Id " +
                              std::to_string(FAnchor) + " in idxPrimaryKey";
  FReader->CheckBrowseMode();
  if (Forward ? FReader->Eof() : FReader->Bof()) {
    // At Eof (after Last, or a Next past the end) Next does not move; Prior at Bof alike.
    FAnchor = -1;
    return "skipped: " + Context + " at " + (Forward ? "Eof" : "Bof");
  }
  const std::string Error = errorOf([&] {
    FReader->CheckBrowseMode();
    Forward ? FReader->Next() : FReader->Prior();
  });
  if (!Error.empty()) mismatch("step", Context + ": " + Error);
  if (Beyond) {
    // Past the end the dataset says Eof (Bof) and stays where it was.
    if (!(Forward ? FReader->Eof() : FReader->Bof()))
      mismatch("step", Context + ": engine on " + show(readRow(*FReader)) + ", expected " +
                           (Forward ? "Eof" : "Bof"));
    FAnchor = -1;
    return Context + ": " + (Forward ? "Eof" : "Bof");
  }
  const TRow& Want = Forward ? It->second : std::prev(It)->second;
  const TRow Got = readRow(*FReader);
  if (!(Got == Want))
    mismatch("step", Context + ": engine on " + show(Got) + (FReader->Bof() ? " at Bof" : "") +
                         (FReader->Eof() ? " at Eof" : "") + ", the oracle's is " + show(Want));
  FAnchor = Got.Id;
  return Context + ": on " + show(Got);
}

// --- Transactions and structure ---------------------------------------------------------------

std::string TDriver::transaction(TOpKind Kind) {
  if (Kind == TOpKind::StartTx) {
    if (FInTx) return "skipped: in a transaction";
    // FCommitted keeps the rows as they were at the start of the transaction. It is what the
    // second connection and the child are expected to see until the transaction ends.
    FCommitted = FOracle->Rows();
    FDatabase->StartTransaction();
    FOracle->Begin();
    FInTx = true;
    FTxInserted = false;
    return "started";
  }
  if (!FInTx) return "skipped: no transaction";
  // Both datasets leave their edit states before the transaction ends.
  FWriter->CheckBrowseMode();
  FReader->CheckBrowseMode();
  FInTx = false;
  // A rollback after inserts becomes a commit unless kRollbackOfInserts is on. The oracle follows
  // the same choice, so the two stay alike.
  if (Kind == TOpKind::Commit || (FTxInserted && !(FSwitches & kRollbackOfInserts))) {
    FDatabase->Commit();
    FOracle->Commit();
    return Kind == TOpKind::Commit ? "committed" : "committed (a rollback of inserts is off)";
  }
  FDatabase->Rollback();
  FOracle->Rollback();
  return "rolled back";
}

std::string TDriver::structure(const TOp& Op) {
  if (FChild && !(FSwitches & kStructureWithChildOpen))
    return "skipped: the child has the file open";
  // Inside a transaction the change is tried only when kStructureInTransactionRefused is on, and
  // then it must be refused with 20182.
  const bool Refused = FInTx;
  if (FInTx && !(FSwitches & kStructureInTransactionRefused)) return "skipped: in a transaction";
  std::string Note;
  int Shape = -1;
  bool Unique = false, Duplicates = false;
  std::function<void()> Change;
  switch (Op.Kind) {
    case TOpKind::AddIndex: {
      if (FDynShape >= 0) return "skipped: idxDyn exists";
      // Without kUniqueAddIndex, the last of the dynamic shapes is left out of the choice.
      const size_t Shapes = DynamicShapes().size() - ((FSwitches & kUniqueAddIndex) ? 0 : 1);
      Shape = static_cast<int>(Op.Pick % Shapes);
      const TIndexShape& S = DynamicShapes()[static_cast<size_t>(Shape)];
      std::string Fields, Desc;
      bool Ci = false;
      for (const TIndexColumn& C : S.Columns) {
        Fields += (Fields.empty() ? "" : ";") + fieldName(C.Column);
        if (C.Descending) Desc += (Desc.empty() ? "" : ";") + fieldName(C.Column);
        Ci = Ci || C.CaseInsensitive;
      }
      zev::TIndexOptions Options;
      if (Ci) Options = {zev::ixCaseInsensitive};
      // ixUnique is assigned after ixCaseInsensitive, so a unique shape keeps only ixUnique.
      if (S.Unique) Options = {zev::ixUnique};
      Unique = S.Unique;
      if (Unique) {
        const std::vector<TRow> Rows = FOracle->Ordered(S);
        // In the oracle's order of the new index, tied keys sit next to each other, so comparing
        // neighbours finds any tie.
        for (size_t i = 1; i < Rows.size(); ++i)
          Duplicates = Duplicates || FOracle->CompareKeys(S, Rows[i - 1], Rows[i]) == 0;
      }
      // The captures copy Fields, Options and Desc, so the change still holds them after this
      // block ends.
      Change = [=, this] { FWriter->AddIndex("idxDyn", Fields, Options, Desc); };
      Note = "AddIndex idxDyn(" + Fields + (Desc.empty() ? "" : " desc " + Desc) +
             (Ci ? " ci" : "") + (Unique ? " unique" : "") + ")";
      break;
    }
    case TOpKind::DeleteIndex:
      if (FDynShape < 0) return "skipped: no idxDyn";
      Change = [this] { FWriter->DeleteIndex("idxDyn"); };
      Note = "DeleteIndex idxDyn";
      break;
    default:
      Change = [this] {
        FWriter->RenameField(fieldName(TColumn::Num), FNumRenamed ? "Num" : "Numero");
      };
      Note = std::string("RenameField ") + (FNumRenamed ? "Numero -> Num" : "Num -> Numero");
      break;
  }
  // The change needs the table to itself in this process: only the writer stays open.
  FReader->Close();
  if (FSecondTable) FSecondTable->Close();
  const std::string Error = errorOf(Change);
  // The reader reopens on idxPrimaryKey whatever the outcome. FDynShape and FNumRenamed change
  // only after a change that succeeded.
  FReader->SetIndexName("idxPrimaryKey");
  FReader->Open();
  if (FSecondTable) FSecondTable->Open();
  if (Refused) {
    if (!startsWith(Error, "EABSException 20182"))
      mismatch("structure-in-transaction", Note + " inside a transaction: " +
                                               (Error.empty() ? "accepted" : Error) +
                                               ", expected 20182");
    return Note + ": refused in a transaction as expected";
  }
  if (Unique && Duplicates) {
    // Adding a unique index over tied rows must fail with 30320.
    if (!startsWith(Error, "EABSException 30320"))
      mismatch("unique-add-index", Note + " over tied rows: " +
                                       (Error.empty() ? "accepted" : Error) + ", expected 30320");
    return Note + ": refused as expected (ties)";
  }
  if (!Error.empty()) mismatch("structure", Note + ": " + Error);
  if (Op.Kind == TOpKind::AddIndex) FDynShape = Shape;
  if (Op.Kind == TOpKind::DeleteIndex) FDynShape = -1;
  if (Op.Kind == TOpKind::RenameField) FNumRenamed = !FNumRenamed;
  return Note;
}

std::string TDriver::reopen(TOpKind Kind) {
  if (Kind == TOpKind::ReopenTable) {
    closeTables();
    openTables();
    return "tables reopened";
  }
  // ReopenTable works inside a transaction; reopening the database or compacting it does not.
  if (FInTx) return "skipped: in a transaction";
  if (Kind == TOpKind::ReopenDatabase) {
    closeDatabase();
    FDatabase->Open();
    openTables();
    return "database reopened";
  }
  // Compaction needs the file free of other users: the child is ended and the second connection
  // closed first. A false result from CompactDatabase counts as a mismatch.
  endChild();
  FSecondTable.reset();
  if (FSecond) FSecond->Close();
  FSecond.reset();
  closeDatabase();
  if (!FDatabase->CompactDatabase()) mismatch("compact", "CompactDatabase logged a problem");
  FDatabase->Open();
  openTables();
  return "compacted";
}

std::string TDriver::second(bool Insert, const TOp& Op) {
  if (Insert && FInTx) return "skipped: in a transaction";
  // The second connection opens on first use and then stays open.
  if (!FSecond) {
    FSecond = std::make_unique<TABSDatabase>(nullptr);
    FSecond->SetDatabaseName(FSecondName);
    FSecond->SetDatabaseFileName(FPath);
    FSecond->SetMultiUser(true);
    // A password given to a file that has none is not asked for: the connection opens.
    if (FSwitches & kSecondWithPassword) FSecond->SetPassword("Autre mot de passe");
    reliability::setTestWaits(*FSecond, 50, 20000);
    const std::string Error = errorOf([&] { FSecond->Open(); });
    if (!Error.empty()) {
      FSecond.reset();
      mismatch("second-open", "the second connection did not open: " + Error);
    }
    FSecondTable = newTable(FSecondName, "idxPrimaryKey");
  }
  if (Insert) {
    const TRow Row{Op.Id, Op.Nom, Op.Ville, Op.Num};
    const bool Duplicate = !conflict(Row).empty();
    const std::string Error = errorOf([&] {
      FSecondTable->Append();
      setRow(*FSecondTable, Row);
      FSecondTable->Post();
    });
    if (!Error.empty()) FSecondTable->Cancel();
    // A duplicate must fail with -8, and any other row must go in without error. A duplicate
    // accepted, or a new row refused for any reason, is a mismatch.
    if (Duplicate != startsWith(Error, "EABSEngineError -8") || (!Duplicate && !Error.empty()))
      mismatch("second-insert", "second connection's insert of " + show(Row) + ": " +
                                    (Error.empty() ? "accepted" : Error) +
                                    (Duplicate ? ", " + conflict(Row) : std::string()));
    if (!Duplicate) FOracle->Insert(Row);
    return Duplicate ? "second connection: duplicate refused" : "second connection inserted";
  }
  // Inside this connection's transaction, the second connection must see the rows as they were
  // when it began. The map holds them in Id order, which is the order of the walk compared.
  std::map<int32_t, TRow> Rows = FInTx ? FCommitted : FOracle->Rows();
  std::vector<TRow> Want;
  for (const auto& [Id, Row] : Rows) Want.push_back(Row);
  compareOrdered("second-read", FixedIndexes().front(), Want,
                 walkTable(*FSecondTable, true, static_cast<int64_t>(Want.size())),
                 FInTx ? "second connection (the first in a transaction)" : "second connection");
  return "second connection read " + std::to_string(Want.size()) + " rows";
}

// --- The child process ------------------------------------------------------------------------

// How long the child may take to answer: an emptying and refilling, or a walk of every row, on
// a machine busy with other builds takes seconds; only a child that hangs takes this long.
constexpr int kChildAnswerMs = 180000;

void TDriver::endChild() {
  // The answer to "quit" is read and dropped, then the process is waited for.
  if (!FChild) return;
  FChild->Send("quit");
  FChild->ReadLine(10000);
  FChild->Wait();
  FChild.reset();
}

std::string TDriver::child(const TOp& Op) {
  if (Op.Kind == TOpKind::ChildOpen) {
    if (FChild) return "skipped: the child runs";
    std::vector<std::string> Args{FPath};
    if (FSwitches & kSecondWithPassword) Args.push_back("Autre mot de passe");
    // The child gets the file's path, plus the password when kSecondWithPassword is on, and must
    // answer with a line starting "ready".
    FChild = std::make_unique<testsupport::THelperProcess>("differential_child", Args);
    const std::string Line = FChild->ReadLine(kChildAnswerMs);
    if (!startsWith(Line, "ready"))
      mismatch("child-open", "the child process did not open the file: '" + Line + "'");
    return "child opened the file (" + Line + ")";
  }
  if (!FChild) return "skipped: no child";
  if (Op.Kind == TOpKind::ChildEnd) {
    endChild();
    return "child ended";
  }
  // Only ChildCheck, the walk, runs inside a transaction.
  if (FInTx && Op.Kind != TOpKind::ChildCheck) return "skipped: in a transaction";
  if (Op.Kind == TOpKind::ChildInsert) {
    const TRow Row{Op.Id, Op.Nom, Op.Ville, Op.Num};
    const bool Duplicate = !conflict(Row).empty();
    FChild->Send("insert " + EncodeRows({Row}));
    const std::string Line = FChild->ReadLine(kChildAnswerMs);
    // A duplicate must come back as an error starting "error EABSEngineError -8"; any other row
    // must come back as exactly "ok".
    if (Duplicate ? !startsWith(Line, "error EABSEngineError -8") : Line != "ok")
      mismatch("child-insert", "the child's insert of " + show(Row) + ": '" + Line + "'" +
                                   (Duplicate ? ", " + conflict(Row) : std::string()));
    if (!Duplicate) FOracle->Insert(Row);
    return Duplicate ? "child: duplicate refused" : "child inserted " + show(Row);
  }
  if (Op.Kind == TOpKind::ChildChange) return childChange(Op);
  const TIndexShape& Index = pickIndex(Op.Pick, (FSwitches & kChildSeesStructure) != 0);
  // The child answers "walk <index>" with "rows " followed by the encoded rows; substr(5) drops
  // that prefix.
  FChild->Send("walk " + Index.Name);
  const std::string Line = FChild->ReadLine(kChildAnswerMs);
  if (!startsWith(Line, "rows "))
    mismatch("child-walk", "the child's walk in " + Index.Name + ": '" + Line + "'");
  // Inside this process's transaction the child sees the rows as they were before it.
  TOracle Committed;
  // Inside the transaction the child is expected to see the rows from FCommitted.
  if (FInTx)
    for (const auto& [Id, Row] : FCommitted) Committed.Insert(Row);
  compareOrdered("child-walk", Index, (FInTx ? Committed : *FOracle).Ordered(Index),
                 DecodeRows(Line.substr(5)),
                 FInTx ? "child process walk (this one in a transaction)" : "child process walk");
  return "child walked " + Index.Name;
}

}  // namespace differential

namespace differential {

std::string TDriver::childChange(const TOp& Op) {
  TRow Old;
  // Pick / 3 chooses the row and Pick % 3 the change. For example, Pick 7 takes row 2 and does a
  // delete.
  if (!FOracle->PickRow(Op.Pick / 3, Old)) return "skipped: no row";
  auto expectOk = [&](const std::string& What) {
    const std::string Line = FChild->ReadLine(kChildAnswerMs);
    if (Line != "ok") mismatch("child-change", "the child's " + What + ": '" + Line + "'");
  };
  switch (Op.Pick % 3) {
    case 0: {
      const TRow New{Old.Id, Op.Nom, Op.Ville, Op.Num};
      // An edit that would conflict is skipped, not sent.
      if (!conflict(New, Old.Id).empty()) return "skipped: " + conflict(New, Old.Id);
      FChild->Send("edit " + EncodeRows({New}));
      expectOk("edit " + show(Old) + " -> " + show(New));
      FOracle->Update(Old.Id, New);
      return "child edited " + show(Old) + " -> " + show(New);
    }
    case 1:
      FChild->Send("delete " + std::to_string(Old.Id));
      expectOk("delete of " + show(Old));
      FOracle->Delete(Old.Id);
      return "child deleted " + show(Old);
    default: {
      std::vector<TRow> Rows;
      for (auto& [Id, Row] : FOracle->Rows()) {
        Rows.push_back(Row);
        // Every row's Num moves on by one modulo 20, so a Num of 19 becomes 0. The oracle takes
        // the new values only after the child answered "ok".
        Rows.back().Num = (Row.Num + 1) % 20;
      }
      FChild->Send("refill " + EncodeRows(Rows));
      expectOk("emptying and refilling");
      for (const TRow& Row : Rows) FOracle->Update(Row.Id, Row);
      return "child emptied and refilled " + std::to_string(Rows.size()) + " rows";
    }
  }
}

}  // namespace differential

namespace differential {

std::string TDriver::emptyOrRecreate(TOpKind Kind) {
  // Only EmptyTable can be refused inside a transaction, and only when
  // kEmptyTableInTransactionRefused is on. A recreate is always skipped inside one.
  const bool Refused = FInTx && Kind == TOpKind::EmptyTable;
  if (FInTx && !(Refused && (FSwitches & kEmptyTableInTransactionRefused)))
    return "skipped: in a transaction";
  if (FChild && !(FSwitches & kEmptyOrRecreateWithChildOpen))
    return "skipped: the child has the file open";
  if (Kind == TOpKind::EmptyTable) {
    // Through the writer's cursor, the reader left open; the table must be this connection's
    // alone: the second connection's is closed for it.
    if (FSecondTable) FSecondTable->Close();
    const std::string Error = errorOf([&] {
      FWriter->CheckBrowseMode();
      FWriter->Handle()->EmptyTable();
      FWriter->First();
    });
    if (FSecondTable) FSecondTable->Open();
    if (Refused) {
      if (!startsWith(Error, "EABSException 20182"))
        mismatch("empty-in-transaction", "EmptyTable inside a transaction: " +
                                             (Error.empty() ? "accepted" : Error) +
                                             ", expected 20182");
      return "EmptyTable refused in a transaction as expected";
    }
    if (!Error.empty()) mismatch("empty", "EmptyTable: " + Error);
    // Without kReaderAcrossEmptyTable, the reader is moved to the start of the emptied table
    // instead of being read where it stood.
    if (!(FSwitches & kReaderAcrossEmptyTable)) FReader->First();
    for (const auto& [Id, Row] : FOracle->Rows()) FOracle->Delete(Id);
    return "emptied";
  }
  // The rows are taken before the drop so they can be put back. The oracle is left as it is, since
  // the same rows return.
  const std::map<int32_t, TRow> Rows = FOracle->Rows();
  closeTables();
  if (FSecondTable) FSecondTable->Close();
  const std::string Error = errorOf([&] {
    zev::TABSLocalCursor Dropper(*FDatabase->Handle());
    Dropper.SetTableName("Sites");
    Dropper.DeleteTable();
  });
  if (!Error.empty()) mismatch("recreate", "DeleteTable: " + Error);
  // createTable clears FDynShape and FNumRenamed, so the rows go back under the fixed indexes and
  // the name Num.
  createTable();
  openTables();
  if (FSecondTable) FSecondTable->Open();
  // Errors here are not wrapped by errorOf; they reach Run and end the run as an "error" failure.
  for (const auto& [Id, Row] : Rows) {
    FWriter->Append();
    setRow(*FWriter, Row);
    FWriter->Post();
  }
  return "dropped and created again with " + std::to_string(Rows.size()) + " rows";
}

}  // namespace differential
