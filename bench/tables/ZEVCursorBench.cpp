// Costs of the module's company table through a cursor on a database file with 4096-byte
// pages, single-user: 100 000 inserts (each applied to the file as the module does), a full
// scan in idxPrimaryKey order, and 100 000 FindKey calls on random Ids. Reported as rows per
// second (items_per_second).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>

#include "engine/cursors/ZEVCursor.h"
#include "engine/cursors/ZEVLocalSession.h"

namespace {

// Rows per insert run and FindKey calls per iteration. The FindKey check expects Ids 1..kRows to
// be present after the inserts.
constexpr int kRows = 100000;

void addField(zev::TABSFieldDefs& Fields, const char* Name, zev::TABSAdvancedFieldType Type,
              int32_t Size) {
  zev::TABSFieldDef* field = Fields.AddCreated();
  field->FName = Name;
  field->SetFieldDefDataType(Type, Size);
}

// Owns a temporary database reached through a local session, and a cursor on the Companies table.
// Fields are numbered in creation order: 0 Id, 1 Nom, 2 Rue1, 3 Rue2, 4 CP, 5 Ville, 6 Type.
class TCompanyTable {
 public:
  TCompanyTable() {
    const char* tmpdir = getenv("TMPDIR");
    FPath = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/zevcursorbenchXXXXXX";
    // mkstemp only picks an unused name; the file is closed and removed before the session creates
    // the database there.
    const int fd = mkstemp(FPath.data());
    if (fd >= 0) close(fd);
    unlink(FPath.c_str());
    // The file name is set before CreateDatabase, and the session is connected before the cursor
    // is built on it.
    FSession.SetDatabaseFileName(FPath);
    FSession.CreateDatabase();
    FSession.SetConnected(true);
    zev::TABSFieldDefs fields;
    addField(fields, "Id", zev::aftAutoInc, 0);
    for (const char* name : {"Nom", "Rue1", "Rue2"}) addField(fields, name, zev::aftString, 40);
    addField(fields, "CP", zev::aftString, 5);
    addField(fields, "Ville", zev::aftString, 40);
    addField(fields, "Type", zev::aftString, 30);
    zev::TABSIndexDefs indexes;
    zev::TABSIndexDef* primary = indexes.AddCreated();
    primary->FName = "idxPrimaryKey";
    primary->FPrimary = primary->FUnique = true;
    primary->FIndexColumns.push_back({"Id"});
    // The primary-key constraint points at the index above by its name, idxPrimaryKey.
    zev::TABSConstraintDefs constraints;
    zev::TABSConstraintDefPrimary* key = constraints.AddPK();
    key->FName = "PK_Companies";
    key->FIndexName = "idxPrimaryKey";
    key->Columns.push_back({"Id", -1});
    FCursor = std::make_unique<zev::TABSLocalCursor>(FSession);
    FCursor->SetTableName("Companies");
    FCursor->CreateTable(fields, indexes, constraints);
    FCursor->OpenTable();
    // Scan and Find both rely on this index order.
    FCursor->SetIndexName("idxPrimaryKey");
  }
  ~TCompanyTable() {
    // The cursor goes before the session it was built on is disconnected.
    FCursor.reset();
    FSession.SetConnected(false);
    unlink(FPath.c_str());
  }

  // Sets only Nom (field 1) to "Entreprise I" and Ville (field 5) to "Lyon"; Id is not set here,
  // and the other fields keep their initialised values.
  void Insert(int I) {
    zev::TABSLocalCursor& cursor = *FCursor;
    cursor.InternalInitRecord(cursor.CurrentRecordBuffer(), true);
    zev::TABSVariant text;
    text.SetAsAnsiString("Entreprise " + std::to_string(I));
    cursor.FieldAccess().SetFieldValue(text, 1, cursor.CurrentRecordBuffer());
    text.SetAsAnsiString("Lyon");
    cursor.FieldAccess().SetFieldValue(text, 5, cursor.CurrentRecordBuffer());
    cursor.InternalPost(true);
  }
  // Counts every record the cursor returns with grrOK after InternalFirst. A scan that stops early
  // lowers the reported rate rather than failing.
  int64_t Scan() {
    int64_t rows = 0;
    FCursor->InternalFirst();
    while (FCursor->GetRecordBuffer(zev::grmNext) == zev::grrOK) ++rows;
    return rows;
  }
  bool Find(int32_t Id) {
    // A key field count of 1 makes FindKey compare the Id (field 0) alone.
    FCursor->InternalInitKeyBuffer();
    zev::TABSVariant id;
    id.SetAsInteger(Id);
    FCursor->FieldAccess().SetFieldValue(id, 0, FCursor->KeyBuffer());
    FCursor->SetKeyFieldCount(1);
    return FCursor->FindKey(zev::scEqual);
  }
  zev::TABSLocalCursor& Cursor() { return *FCursor; }

 private:
  std::string FPath;
  zev::TABSLocalSession FSession;
  std::unique_ptr<zev::TABSLocalCursor> FCursor;
};

// One table shared by the scan and FindKey benchmarks. The lambda that initialises the static
// filled runs exactly once, so the kRows inserts happen only on first use.
TCompanyTable& filledTable() {
  static TCompanyTable table;
  static const bool filled = [] {
    for (int i = 0; i < kRows; ++i) table.Insert(i);
    return true;
  }();
  (void)filled;
  return table;
}

void BM_CompanyInserts(benchmark::State& State) {
  for (auto _ : State) {
    // Each iteration times inserts into a fresh table; creating and destroying it are paused.
    State.PauseTiming();
    auto table = std::make_unique<TCompanyTable>();
    State.ResumeTiming();
    for (int i = 0; i < kRows; ++i) table->Insert(i);
    // Checked once after the loop, so it reflects the cursor's state after the last insert.
    if (table->Cursor().ErrorCode() != 0) State.SkipWithError("an insert failed");
    State.PauseTiming();
    table.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_CompanyInserts)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CompanyIndexScan(benchmark::State& State) {
  TCompanyTable& table = filledTable();
  int64_t rows = 0;
  // Items processed are the rows actually scanned, not iterations times kRows.
  for (auto _ : State) rows += table.Scan();
  State.SetItemsProcessed(rows);
}
BENCHMARK(BM_CompanyIndexScan)->Unit(benchmark::kMillisecond);

void BM_CompanyFindKey(benchmark::State& State) {
  TCompanyTable& table = filledTable();
  // Seed 3 makes the sequence of searched Ids the same on every run.
  std::mt19937 random(3);
  int64_t found = 0;
  for (auto _ : State)
    for (int i = 0; i < kRows; ++i)
      found += table.Find(static_cast<int32_t>(random() % kRows) + 1);
  if (found != State.iterations() * kRows) State.SkipWithError("a key was not found");
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_CompanyFindKey)->Unit(benchmark::kMillisecond);

}  // namespace
