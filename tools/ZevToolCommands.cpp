// The commands of the database tool. The database commands go through the components
// (TABSDatabase, TABSTable); header and check read the header and the free-space map through
// the page manager alone, straight from the file, and check the tables through their cursor
// and table object, BLOB values included (every value read, every BLOB page in use reached by
// exactly one value), and every index walked in the order of its rows' full key values.
#include "tools/ZevToolCommands.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "engine/base/ZEVExcept.h"
#include "engine/components/ZEVBLOBStream.h"
#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/components/ZEVTableComponent.h"
#include "engine/cursors/ZEVCursor.h"
#include "engine/cursors/ZEVDiskTableData.h"
#include "engine/dataset/DataSet.h"
#include "engine/dataset/Field.h"
#include "engine/pagecache/ZEVDiskPageManager.h"
#include "engine/pagecache/ZEVPage.h"
#include "engine/pages/ABSBTreeIndex.h"
#include "engine/values/ZEVFieldDefs.h"
#include "engine/values/ZEVTypes.h"
#include "tools/CsvFile.h"
#include "tools/ZevToolDatabase.h"
#include "tools/ZevToolMapImage.h"

using namespace zev;

namespace zevtool {

namespace {

constexpr const char* kPrimaryIndexName = "idxPrimaryKey";

std::vector<AnsiString> tableNames(zev::TABSLocalSession& Connection) {
  std::vector<AnsiString> Names;
  Connection.DatabaseData().GetTablesList(Names);
  return Names;
}

// The page manager alone, read-only: the header and the map without the system files.
std::unique_ptr<zev::TABSDiskPageManager> openPageManager(const std::string& FileName,
                                                          const std::string& Password) {
  requireReadableFile(FileName);
  auto PageManager = std::make_unique<zev::TABSDiskPageManager>();
  zev::TABSPassword Pw;
  Pw.Password = Password;
  PageManager->OpenDatabase(FileName, Pw, {.ReadOnly = true, .MultiUser = true});
  return PageManager;
}

const char* cryptoAlgorithmName(uint8_t Algorithm) {
  static const char* const kNames[] = {"craRijndael_128", "craRijndael_256", "craDES_Single",
                                       "craDES_Triple",   "craBlowfish",     "craTwofish_128",
                                       "craTwofish_256",  "craSquare"};
  return Algorithm < std::size(kNames) ? kNames[Algorithm] : "unknown";
}

std::string hex32(uint32_t Value) {
  std::ostringstream Text;
  Text << "0x" << std::hex << std::uppercase;
  Text.width(8);
  Text.fill('0');
  Text << Value;
  return Text.str();
}

// --- The tables' own checks ---------------------------------------------------------------------

// Which stored BLOB value reaches each BLOB page. A large value owns its pages; small values
// share a page, each owning its item. A page reached otherwise is used twice.
class TBlobReach {
 public:
  // Owner names the value in messages; Pages are the pages it occupies.
  void AddValue(const std::string& Owner, const zev::TABSPageItemID& ID,
                std::vector<int32_t> Pages) {
    std::sort(Pages.begin(), Pages.end());
    Pages.erase(std::unique(Pages.begin(), Pages.end()), Pages.end());
    const bool Large = Pages.size() > 1;  // a large value always has two pages or more
    for (const int32_t PageNo : Pages) {
      auto [Use, New] = FPages.try_emplace(PageNo, TUse{Owner, Large, {}});
      if (!New && (Large || Use->second.Large || Use->second.Items.count(ID.PageItemNo))) {
        FProblems.push_back("BLOB page " + std::to_string(PageNo) + " is used twice: by " +
                            Use->second.Owner + " and by " + Owner);
      }
      if (!Large) Use->second.Items.insert(ID.PageItemNo);
    }
  }

  // Against the BLOB pages the free-space map marks in use: a page no value reaches is a
  // leak, a page a value reaches that is not such a page was freed under it.
  void Compare(const std::vector<int32_t>& BlobPagesInUse, std::vector<std::string>& Problems) {
    Problems.insert(Problems.end(), FProblems.begin(), FProblems.end());
    const std::set<int32_t> InUse(BlobPagesInUse.begin(), BlobPagesInUse.end());
    for (const int32_t PageNo : InUse) {
      if (!FPages.count(PageNo)) {
        Problems.push_back("BLOB page " + std::to_string(PageNo) +
                           " is marked in use but no stored value reaches it");
      }
    }
    for (const auto& [PageNo, Use] : FPages) {
      if (!InUse.count(PageNo)) {
        Problems.push_back("page " + std::to_string(PageNo) + ", reached by " + Use.Owner +
                           ", is not a BLOB page in use");
      }
    }
  }

 private:
  struct TUse {
    std::string Owner;
    bool Large;
    std::set<uint16_t> Items;
  };
  std::map<int32_t, TUse> FPages;
  std::vector<std::string> FProblems;
};

// Reads the whole value of the cursor's current row through a read stream.
void readWholeBlob(zev::TABSLocalCursor& Cursor, int32_t FieldNo) {
  zev::TABSLocalBLOBStream* Stream =
      Cursor.InternalCreateBlobStream(FieldNo, zev::bomRead, {.CanDoGetRecordBuffer = true});
  try {
    if (!Stream) throw zev::Exception("no stream could be opened");
    std::vector<uint8_t> Chunk(65536);
    for (int64_t Left = Stream->GetSize(); Left > 0;) {
      const int64_t Count = std::min<int64_t>(Left, static_cast<int64_t>(Chunk.size()));
      Stream->ReadBuffer(Chunk.data(), Count);
      Left -= Count;
    }
  } catch (...) {
    Cursor.InternalCloseBLOB(FieldNo);
    throw;
  }
  Cursor.InternalCloseBLOB(FieldNo);
}

// Every BLOB value of every row, in physical order: it must read back whole, and the pages it
// occupies go to Reach.
void checkBlobValues(zev::TABSLocalCursor& Cursor, zev::TABSDiskTableData& Table,
                     const std::string& Name, int32_t SessionID, TBlobReach& Reach,
                     std::vector<std::string>& Problems) {
  if (!Table.HasBlobFields()) return;
  const zev::TABSFieldDefs& Fields = Cursor.FieldDefs();
  Cursor.SetIndexName("");
  Cursor.InternalFirst();
  for (int64_t RowNo = 1; Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK; ++RowNo) {
    for (int32_t f = 0; f < Fields.Count(); ++f) {
      if (!zev::IsBLOBFieldType(Fields.Items(f)->FBaseFieldType)) continue;
      const std::string Owner = "table " + Name + " physical row " + std::to_string(RowNo) +
                                " field " + zev::Utf8FromAnsi(Fields.Items(f)->FName);
      try {
        readWholeBlob(Cursor, f);
        if (zev::IsFieldNull(Cursor.CurrentRecordBuffer(), f)) continue;
        const zev::TABSPageItemID ID =
            Table.BlobManager().GetBlobID(Cursor.CurrentRecordBuffer(), f);
        std::vector<int32_t> Pages;
        Table.BlobManager().CollectValuePages(SessionID, ID, Pages);
        Reach.AddValue(Owner, ID, std::move(Pages));
      } catch (const zev::Exception& E) {
        Problems.push_back(Owner +
                           ": the BLOB value cannot be read: " + zev::Utf8FromAnsi(E.Message()));
      }
    }
  }
}

// The rows a cursor visits in its current order.
int64_t countRows(zev::TABSLocalCursor& Cursor) {
  int64_t Count = 0;
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK) ++Count;
  return Count;
}

// The index columns' values of a row, as text: "Lyon", NULL.
std::string keyText(zev::TABSLocalCursor& Cursor, const zev::TABSIndexDef& Index,
                    const uint8_t* Row) {
  std::string Text;
  for (const zev::TABSIndexColumn& Column : Index.FIndexColumns) {
    const int32_t FieldNo = Cursor.FieldDefs().GetDefNumberByName(Column.FFieldName);
    if (!Text.empty()) Text += ", ";
    if (FieldNo < 0 || zev::IsFieldNull(Row, FieldNo)) {
      Text += "NULL";
      continue;
    }
    zev::TABSVariant Value;
    Cursor.FieldAccess().GetFieldValue(Value, FieldNo, Row);
    Text += "\"" + zev::Utf8FromAnsi(Value.AsAnsiString()) + "\"";
  }
  return Text;
}

// Walks an index entry by entry and compares the full keys of consecutive rows (the whole
// values, in the collation with the index's own options): each must not sort before the one
// before it. The walk visits at most one entry more than the table has rows (a damaged level
// could loop; the counts are checked apart).
void checkKeyOrder(zev::TABSLocalCursor& Cursor, zev::TABSDiskTableData& Table,
                   const zev::TABSIndexDef& Index, const std::string& Name, int32_t SessionID,
                   int64_t RecordCount, std::vector<std::string>& Problems) {
  constexpr int kMaxReported = 10;
  const std::string IndexName = zev::Utf8FromAnsi(Index.FName);
  zev::TABSBTreeRecordIndex& Opened = Table.IndexManager().OpenIndex(Index.FObjectID);
  zev::TABSRecordKeyRef Keys;  // every column, whole
  Keys.Assign(Index, &Cursor.FieldDefs());
  zev::TABSKeyPath Position;
  if (!Opened.Tree().GetFirstPosition(SessionID, Position)) return;
  const size_t RowSize = static_cast<size_t>(Table.RecordBufferSize());
  std::vector<uint8_t> Row(RowSize), PreviousRow(RowSize);
  std::vector<uint8_t> Key(static_cast<size_t>(Keys.FullKeySize())), PreviousKey(Key.size());
  bool HavePrevious = false;
  int Reported = 0;
  int64_t OutOfOrder = 0;
  for (int64_t EntryNo = 1; EntryNo <= RecordCount + 1; ++EntryNo) {
    const zev::TABSPageItemID ID = Opened.GetRecordIDByIndexPosition(SessionID, Position);
    if (Table.ReadRecordBuffer(SessionID, ID, Row.data())) {
      std::fill(Key.begin(), Key.end(), 0);
      Keys.MakeFullKeyFromRecordBuffer(Row.data(), Key.data());
      if (HavePrevious && Keys.CompareFullKeys(PreviousKey.data(), Key.data()) > 0 &&
          ++OutOfOrder <= kMaxReported) {
        Problems.push_back("table " + Name + ": index " + IndexName + ": entries " +
                           std::to_string(EntryNo - 1) + " and " + std::to_string(EntryNo) +
                           " are out of order by their full values: " +
                           keyText(Cursor, Index, PreviousRow.data()) + " comes before " +
                           keyText(Cursor, Index, Row.data()));
        ++Reported;
      }
      std::swap(Row, PreviousRow);
      std::swap(Key, PreviousKey);
      HavePrevious = true;
    } else {
      HavePrevious = false;  // a row that cannot be read shows in the counts
    }
    if (!Opened.Tree().GotoNext(SessionID, Position)) break;
  }
  if (OutOfOrder > Reported) {
    Problems.push_back("table " + Name + ": index " + IndexName + ": " +
                       std::to_string(OutOfOrder - Reported) + " more pairs of entries out of order");
  }
}

void checkTable(zev::TABSLocalSession& Connection, const AnsiString& TableName, TBlobReach& Reach,
                std::vector<std::string>& Problems) {
  const std::string Name = zev::Utf8FromAnsi(TableName);
  auto report = [&](const std::string& What, const zev::Exception& E) {
    Problems.push_back("table " + Name + ": " + What + ": " + zev::Utf8FromAnsi(E.Message()));
  };
  zev::TABSLocalCursor Cursor(Connection);
  Cursor.SetTableName(TableName);
  try {
    Cursor.OpenTable();
  } catch (const zev::Exception& E) {
    report("cannot be opened", E);
    return;
  }
  zev::TABSDiskTableData& Table =
      zev::TABSDiskTableData::FindOrCreate(Connection.DatabaseData(), TableName);
  const int32_t SessionID = Connection.SessionID();
  const int64_t RecordCount = Table.RecordManager().RecordCount();
  try {
    Table.RecordManager().ValidateRecordPageIndex(SessionID);
  } catch (const zev::Exception& E) {
    report("record page index does not match the record count " + std::to_string(RecordCount), E);
  }
  auto compareCount = [&](const std::string& Order, int64_t Visited) {
    if (Visited != RecordCount) {
      Problems.push_back("table " + Name + ": " + Order + " visits " + std::to_string(Visited) +
                         " rows, the record count is " + std::to_string(RecordCount));
    }
  };
  try {
    Cursor.SetIndexName("");
    compareCount("physical order", countRows(Cursor));
  } catch (const zev::Exception& E) {
    report("rows cannot be read in physical order", E);
  }
  zev::TABSIndexDefs& Indexes = Table.IndexManager().IndexDefs();
  for (int i = 0; i < Indexes.Count(); ++i) {
    const zev::TABSIndexDef& Index = *Indexes.Items(i);
    const std::string IndexName = zev::Utf8FromAnsi(Index.FName);
    // The order of the full values first: a tree whose entries are out of that order fails
    // its own check too, and this names the rows.
    std::string WalkError;
    try {
      checkKeyOrder(Cursor, Table, Index, Name, SessionID, RecordCount, Problems);
    } catch (const zev::Exception& E) {
      WalkError = zev::Utf8FromAnsi(E.Message());
    }
    try {
      Table.IndexManager().OpenIndex(Index.FObjectID).CheckIntegrity(SessionID);
      Cursor.SetIndexName(Index.FName);
      compareCount("index " + IndexName, countRows(Cursor));
      if (!WalkError.empty()) {
        Problems.push_back("table " + Name + ": index " + IndexName +
                           " cannot be walked in key order: " + WalkError);
      }
    } catch (const zev::Exception& E) {
      report("index " + IndexName + " is damaged", E);
    }
  }
  try {
    checkBlobValues(Cursor, Table, Name, SessionID, Reach, Problems);
  } catch (const zev::Exception& E) {
    report("rows cannot be read for their BLOB values", E);
  }
  Cursor.CloseTable();
}

}  // namespace

// --- create, tables, header, check --------------------------------------------------------------

int CreateCommand(const std::string& FileName, const TToolOptions& Options, std::ostream& Out) {
  if (std::filesystem::exists(FileName)) {
    throw TUsageError("file '" + FileName + "' already exists");
  }
  TABSDatabase Database(nullptr);
  Database.SetDatabaseName(kToolDatabaseName);
  Database.SetDatabaseFileName(FileName);
  Database.SetPassword(Options.PasswordGiven ? Options.Password : std::string());
  Database.SetPageSize(Options.PageSize);
  Database.SetMaxConnections(Options.Slots);
  Database.CreateDatabase();
  Out << "created " << FileName << "\n";
  return 0;
}

int TablesCommand(const std::string& FileName, const TToolOptions& Options, std::ostream& Out) {
  TToolDatabase Db(FileName, Options.Password, true, true);
  for (const AnsiString& Name : tableNames(Db.Connection())) Out << zev::Utf8FromAnsi(Name) << "\n";
  return 0;
}

int HeaderCommand(const std::string& FileName, const TToolOptions& Options, std::ostream& Out) {
  std::unique_ptr<zev::TABSDiskPageManager> PageManager =
      openPageManager(FileName, Options.Password);
  const zev::TABSDBHeader& H = PageManager->DBHeader();
  const zev::TABSCryptoHeader& C = PageManager->CryptoHeader();
  Out << "Signature: " << H.SignatureText() << "\n"
      << "HeaderSize: " << H.HeaderSize << "\n"
      << "Version: " << H.Version << "\n"
      << "PageSize: " << H.PageSize << "\n"
      << "PageCountInExtent: " << H.PageCountInExtent << "\n"
      << "TotalPageCount: " << H.TotalPageCount << "\n"
      << "LastUsedPageNo: " << H.LastUsedPageNo << "\n"
      << "State: " << H.State << "\n"
      << "WriteChangesState: " << int(H.WriteChangesState) << "\n"
      << "Encrypted: " << (H.Encrypted ? "true" : "false") << "\n"
      << "CryptoHeaderSize: " << C.CryptoHeaderSize << "\n"
      << "CryptoAlgorithm: " << cryptoAlgorithmName(C.CryptoAlgorithm) << "\n"
      << "CryptoMode: " << int(C.CryptoMode) << "\n"
      << "ControlBlockCRC: " << hex32(C.ControlBlockCRC) << "\n";
  TMapImage Map(*PageManager);
  Out << "Total pages: " << H.TotalPageCount << "\n";
  if (!Map.MapReadable()) {
    // The counts come from the map; a damaged one is for check to describe.
    Out << "Pages in use: unknown\n"
        << "Free pages: unknown\n";
    return 1;
  }
  const int64_t InUse = Map.PagesInUse();
  Out << "Pages in use: " << InUse << "\n"
      << "Free pages: " << H.TotalPageCount - InUse << "\n";
  return 0;
}

namespace {

// A page marked in use that nothing reaches, or the header's last used page free in the map:
// what a writer that ended between taking a page and committing it leaves. Nothing is lost,
// and the next read-write opening of the file gives such pages back.
bool isLeak(const std::string& Problem) {
  const bool unreached = Problem.find("marked in use") != std::string::npos &&
                         (Problem.find("holds no page") != std::string::npos ||
                          Problem.find("reaches it") != std::string::npos);
  return unreached || (Problem.rfind("LastUsedPageNo ", 0) == 0 &&
                       Problem.find(" is marked free") != std::string::npos);
}

// The header's mark of a commit whose writer never finished it.
void checkCommitMark(const zev::TABSDBHeader& Header, std::vector<std::string>& Problems) {
  if (Header.WriteChangesState == zev::kWriteChangesDone) return;
  Problems.push_back("the header shows a commit that was interrupted (WriteChangesState " +
                     std::to_string(int(Header.WriteChangesState)) +
                     "): the database needs repair");
}

void checkSlotFile(const zev::TABSActiveSessionsFile& Slots, std::vector<std::string>& Problems) {
  if (Slots.SlotCountSound()) return;
  Problems.push_back("the session-slot file counts " + std::to_string(Slots.StoredSlotCount()) +
                     " slots, its pages have room for " + std::to_string(Slots.SlotCapacity()) +
                     ": the database needs repair");
}

}  // namespace

int CheckCommand(const std::string& FileName, const TToolOptions& Options, std::ostream& Out) {
  std::vector<std::string> Problems;
  std::vector<int32_t> BlobPages;
  bool MapReadable = false;
  {
    std::unique_ptr<zev::TABSDiskPageManager> PageManager =
        openPageManager(FileName, Options.Password);
    if (PageManager->HasHotJournal())
      Problems.push_back("the file has a hot journal '" +
                         zev::JournalFileName(FileName) +
                         "': a commit was interrupted; the next read-write opening, or a "
                         "repair, rolls it back");
    else
      checkCommitMark(PageManager->DBHeader(), Problems);
    TMapImage Map(*PageManager);
    Map.Check();
    Problems.insert(Problems.end(), Map.Problems().begin(), Map.Problems().end());
    BlobPages = Map.BlobPages();
    MapReadable = Map.MapReadable();
  }
  try {
    TToolDatabase Db(FileName, Options.Password, true, false);
    checkSlotFile(Db.Connection().DatabaseData().ActiveSessionsFile(), Problems);
    TBlobReach Reach;
    for (const AnsiString& Name : tableNames(Db.Connection())) {
      checkTable(Db.Connection(), Name, Reach, Problems);
    }
    // Without the whole map the pages in use are not known.
    if (MapReadable) Reach.Compare(BlobPages, Problems);
  } catch (const zev::Exception& E) {
    Problems.push_back("the database cannot be opened: " + zev::Utf8FromAnsi(E.Message()));
  }
  int damage = 0, leaks = 0;
  for (const std::string& Problem : Problems) {
    if (isLeak(Problem)) {
      Out << "warning: " << Problem << "\n";
      ++leaks;
    } else {
      Out << Problem << "\n";
      ++damage;
    }
  }
  if (damage > 0) return 1;
  if (leaks > 0) {
    Out << "OK, with " << leaks
        << " leaked page(s): nothing is lost, the next read-write opening gives them back\n";
  } else {
    Out << "OK\n";
  }
  return 0;
}

// --- create-reference, load, dump ---------------------------------------------------------------

namespace {

struct TReferenceColumn {
  const char* Name;
  int32_t Size;
};

struct TReferenceTable {
  const char* Name;
  std::vector<TReferenceColumn> Columns;  // after the auto-increment Id
};

const std::vector<TReferenceTable>& referenceTables() {
  static const std::vector<TReferenceTable> kTables = {
      {"ENTREPRISE",
       {{"Nom", 30}, {"Rue1", 40}, {"Rue2", 40}, {"CP", 5}, {"Ville", 40}, {"Type", 30}}},
      {"MATIERE", {{"Nom", 30}}},
      {"UNITE", {{"Nom", 30}}},
  };
  return kTables;
}

void createReferenceTable(const TReferenceTable& Definition) {
  TABSTable Table(nullptr);
  Table.SetDatabaseName(kToolDatabaseName);
  Table.SetTableName(Definition.Name);
  Table.FieldDefs().Add("Id", zev::ftAutoInc);
  for (const TReferenceColumn& Column : Definition.Columns) {
    Table.FieldDefs().Add(Column.Name, zev::ftString, Column.Size);
  }
  Table.IndexDefs().Add(kPrimaryIndexName, "Id", {zev::ixPrimary});
  Table.CreateTable();
}

}  // namespace

int CreateReferenceCommand(const std::string& FileName, std::ostream& Out) {
  if (std::filesystem::exists(FileName)) {
    throw TUsageError("file '" + FileName + "' already exists");
  }
  try {
    TABSDatabase Database(nullptr);
    Database.SetDatabaseName(kToolDatabaseName);
    Database.SetDatabaseFileName(FileName);
    Database.SetPassword(kDataModulePassword);
    Database.SetCryptoAlgorithm(zev::craRijndael_128);
    Database.SetMaxConnections(kReferenceSlots);
    Database.SetMultiUser(true);
    Database.SetSilentMode(true);
    Database.CreateDatabase();
    Database.Open();
    for (const TReferenceTable& Definition : referenceTables()) createReferenceTable(Definition);
    Database.Close();
  } catch (...) {
    std::error_code Ignored;
    std::filesystem::remove(FileName, Ignored);  // no half-made reference database stays
    throw;
  }
  Out << "created " << FileName << " with tables";
  for (const TReferenceTable& Definition : referenceTables()) Out << " " << Definition.Name;
  Out << "\n";
  return 0;
}

int LoadCommand(const std::string& FileName, const std::string& TableName,
                const std::string& CsvFileName, const TToolOptions& Options, std::ostream& Out) {
  requireReadableFile(CsvFileName);
  TCsvTable Csv;
  try {
    Csv = ReadCsvFile(CsvFileName);
  } catch (const TCsvError& E) {
    throw TUsageError(CsvFileName + ": " + E.what());
  }
  TToolDatabase Db(FileName, Options.Password, false, true);
  TToolTable Tool(Db, TableName);
  TABSTable& Table = Tool.Table();
  Table.Open();
  // Every column is matched before the first row is written.
  std::vector<zev::TField*> Targets;
  for (const std::string& Column : Csv.Header) {
    zev::TField* Field = Table.FindField(Column);
    if (!Field) {
      throw TUsageError(CsvFileName + ": table " + TableName + " has no column '" +
                        zev::Utf8FromAnsi(Column) + "'");
    }
    Targets.push_back(Field);
  }
  TABSDatabase& Database = Db.Database();
  Database.StartTransaction();
  try {
    for (size_t r = 0; r < Csv.Rows.size(); ++r) {
      try {
        Table.Append();
        for (size_t c = 0; c < Targets.size(); ++c) {
          const AnsiString& Cell = Csv.Rows[r][c];
          if (Cell.empty()) {
            Targets[c]->Clear();
          } else {
            Targets[c]->SetAsString(Cell);
          }
        }
        Table.Post();
      } catch (zev::Exception& E) {
        E.SetMessage(zev::AnsiFromUtf8(CsvFileName) + ": record " + std::to_string(r + 1) + ": " +
                     E.Message());
        throw;
      }
    }
    Database.Commit();
  } catch (...) {
    if (Table.Active()) Table.Cancel();
    Database.Rollback();
    throw;
  }
  Out << Csv.Rows.size() << " rows loaded into " << TableName << "\n";
  return 0;
}

namespace {

// Opens the table in idxPrimaryKey order when it has that index, in physical order otherwise;
// true for the index order.
bool openInKeyOrder(TABSTable& Table) {
  Table.Open();
  if (!Table.IndexDefs().Find(kPrimaryIndexName)) return false;
  Table.SetIndexName(kPrimaryIndexName);
  return true;
}

// The length in bytes of the BLOB value of the current row (0 for NULL).
int64_t blobLength(TABSTable& Table, zev::TField& Field) {
  std::unique_ptr<TABSBLOBStream> Stream = Table.CreateBlobStream(Field, zev::bmRead);
  return Stream->GetSize();
}

}  // namespace

int DumpCommand(const std::string& FileName, const std::string& TableName,
                const TToolOptions& Options, std::ostream& Out) {
  TToolDatabase Db(FileName, Options.Password, true, true);
  TToolTable Tool(Db, TableName);
  TABSTable& Table = Tool.Table();
  openInKeyOrder(Table);
  TCsvRow Line;
  const std::vector<zev::TField*> Fields = Table.Fields();
  for (zev::TField* Field : Fields) Line.push_back(Field->FieldName());
  Out << CsvLineUtf8FromAnsi(Line);
  for (Table.First(); !Table.Eof(); Table.Next()) {
    Line.clear();
    for (zev::TField* Field : Fields) {
      if (Field->IsNull()) {
        Line.push_back("");
      } else if (Field->IsBlob()) {
        Line.push_back(std::to_string(blobLength(Table, *Field)));  // the value's length in bytes
      } else {
        Line.push_back(Field->AsString());
      }
    }
    Out << CsvLineUtf8FromAnsi(Line);
  }
  return 0;
}

// --- blob-get, blob-put --------------------------------------------------------------------------

namespace {

// The BLOB field FieldName of the open table (TLookupError when absent or of another type).
zev::TField& blobFieldOf(TABSTable& Table, const std::string& TableName,
                         const std::string& FieldName) {
  zev::TField* Field = Table.FindField(zev::AnsiFromUtf8(FieldName));
  if (!Field) throw TLookupError("table " + TableName + " has no field '" + FieldName + "'");
  if (!Field->IsBlob()) {
    throw TLookupError("field '" + FieldName + "' of table " + TableName + " is not a BLOB field");
  }
  return *Field;
}

// Puts the open table on the row ROW names: its idxPrimaryKey value, or its physical row
// number from 1 when the table has no such index. TLookupError when there is no such row.
void gotoRow(TABSTable& Table, const std::string& TableName, const std::string& Row) {
  if (openInKeyOrder(Table)) {
    if (Table.IndexFieldCount() != 1) {
      throw TLookupError("the idxPrimaryKey of table " + TableName +
                         " has several columns: a row cannot be named by one value");
    }
    if (!Table.FindKey({zev::AnsiFromUtf8(Row)})) {
      throw TLookupError("table " + TableName + " has no row with idxPrimaryKey value " + Row);
    }
    return;
  }
  size_t Used = 0;
  long long Number = 0;
  try {
    Number = std::stoll(Row, &Used);
  } catch (const std::exception&) {
    Used = 0;
  }
  if (Row.empty() || Used != Row.size() || Number < 1) {
    throw TUsageError("table " + TableName + " has no idxPrimaryKey: ROW must be a row " +
                      "number from 1, not '" + Row + "'");
  }
  Table.First();
  for (long long n = 1; n < Number && !Table.Eof(); ++n) Table.Next();
  if (Table.Eof()) {
    throw TLookupError("table " + TableName + " has no row " + Row + " (it has " +
                       std::to_string(Table.RecordCount()) + " rows)");
  }
}

std::vector<uint8_t> readWholeFile(const std::string& FileName) {
  requireReadableFile(FileName);
  std::ifstream In(FileName, std::ios::binary);
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)),
                             std::istreambuf_iterator<char>());
  if (In.bad()) throw TUsageError("cannot read file '" + FileName + "'");
  return Bytes;
}

void writeWholeFile(const std::string& FileName, const std::vector<uint8_t>& Bytes) {
  std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
  if (Out) Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
  Out.close();
  if (!Out) throw TUsageError("cannot write file '" + FileName + "'");
}

// One BLOB field of one row, the table open and standing on that row: what blob-get and
// blob-put share. A missing table, field or row raises TLookupError.
class TBlobRow {
 public:
  TBlobRow(const std::string& FileName, const std::string& TableName, const std::string& FieldName,
           const std::string& Row, const TToolOptions& Options, bool ReadOnly)
      : FDb(FileName, Options.Password, ReadOnly, true),
        FTool(openTable(FDb, TableName), TableName) {
    Table().Open();
    FField = &blobFieldOf(Table(), TableName, FieldName);
    gotoRow(Table(), TableName, Row);
  }
  TABSTable& Table() { return FTool.Table(); }
  // The field's stream in Mode; a value that cannot be opened raises.
  std::unique_ptr<TABSBLOBStream> Stream(zev::TBlobStreamMode Mode) {
    std::unique_ptr<TABSBLOBStream> stream = Table().CreateBlobStream(*FField, Mode);
    if (!stream->BLOBStream()) throw zev::Exception("the BLOB value could not be opened");
    return stream;
  }

 private:
  static TToolDatabase& openTable(TToolDatabase& Db, const std::string& TableName) {
    if (!Db.Database().TableExists(TableName))
      throw TLookupError("table '" + TableName + "' does not exist");
    return Db;
  }

  TToolDatabase FDb;
  TToolTable FTool;
  zev::TField* FField = nullptr;
};

}  // namespace

int BlobGetCommand(const std::string& FileName, const std::string& TableName,
                   const std::string& FieldName, const std::string& Row,
                   const std::string& OutFileName, const TToolOptions& Options, std::ostream& Out) {
  TBlobRow blob(FileName, TableName, FieldName, Row, Options, true);
  std::vector<uint8_t> Bytes;
  {
    std::unique_ptr<TABSBLOBStream> Stream = blob.Stream(zev::bmRead);
    Bytes.resize(static_cast<size_t>(Stream->GetSize()));
    if (!Bytes.empty()) Stream->ReadBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  }
  writeWholeFile(OutFileName, Bytes);
  Out << Bytes.size() << " bytes written to " << OutFileName << "\n";
  return 0;
}

int BlobPutCommand(const std::string& FileName, const std::string& TableName,
                   const std::string& FieldName, const std::string& Row,
                   const std::string& InFileName, const TToolOptions& Options, std::ostream& Out) {
  const std::vector<uint8_t> Bytes = readWholeFile(InFileName);
  TBlobRow blob(FileName, TableName, FieldName, Row, Options, false);
  TABSTable& Table = blob.Table();
  Table.Edit();
  try {
    {
      std::unique_ptr<TABSBLOBStream> Stream = blob.Stream(zev::bmWrite);
      if (!Bytes.empty()) Stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    }
    Table.Post();
  } catch (...) {
    if (Table.Active()) Table.Cancel();
    throw;
  }
  Out << Bytes.size() << " bytes stored in " << TableName << "." << FieldName << " of row " << Row
      << "\n";
  return 0;
}

}  // namespace zevtool
