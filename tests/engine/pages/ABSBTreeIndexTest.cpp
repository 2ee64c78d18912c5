/*
 * Exercises record-level B-tree indexes, the page-count index and the index manager against a
 * small companies table whose rows live in an in-memory row store. The fixture opens a test
 * database, builds the field definitions and a row store, and offers helpers that build rows, wrap
 * them in index row operations and store then index them. Each test creates an index over the
 * fixture's page manager and fields, feeds it operations, and checks uniqueness, record numbers,
 * searches, error codes and integrity. The last test also saves the manager's metadata, reopens
 * the database and loads that metadata into a fresh manager.
 */
#include "engine/pages/ABSBTreeIndex.h"

#include <gtest/gtest.h>

#include "engine/managers/ABSBaseIndexManager.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/pages/BTreeTestSupport.h"

namespace {

using namespace btreetest;
using enginetest::TextOf;
using zev::kSystemSessionID;
using zev::TABSBaseIndexManager;
using zev::TABSBTreePageIndex;
using zev::TABSBTreeRecordIndex;
using zev::TABSIndexRowOperation;

// Every call in this file runs under the system session.
constexpr int32_t kSession = kSystemSessionID;

// A table of companies (Id, Nom, Ville) with rows kept in memory.
class RecordIndexTest : public ::testing::Test {
 protected:
  RecordIndexTest() {
    FManager = FDatabase.Open(false);
    FFields = makeFields({{"Id", zev::aftAutoInc, 0},
                          {"Nom", zev::aftString, 30},
                          {"Ville", zev::aftString, 40}});
    FRows = std::make_unique<TRowStore>(*FFields);
  }

  // Builds a row in the fixture's layout: Id, Nom and Ville go to fields 0, 1 and 2, and Ville
  // defaults to Lyon.
  Bytes company(int32_t Id, const std::string& Nom, const std::string& Ville = "Lyon") {
    Bytes row = FRows->NewRow();
    FRows->SetInteger(row, 0, Id);
    FRows->SetString(row, 1, Nom);
    FRows->SetString(row, 2, Ville);
    return row;
  }
  TABSIndexRowOperation operation(const Bytes& Row, int32_t PageNo,
                                  const Bytes* EditRow = nullptr) {
    // Both buffers point into the caller's Row and EditRow, so those must outlive every use of the
    // returned operation. EditRecordBuffer stays null when no edit row is given, and
    // CurrentRecordID is the identifier idOf builds from PageNo.
    TABSIndexRowOperation operation;
    operation.SessionID = kSession;
    operation.CurrentRecordBuffer = Row.data();
    operation.EditRecordBuffer = EditRow ? EditRow->data() : nullptr;
    operation.CurrentRecordID = idOf(PageNo);
    return operation;
  }
  std::unique_ptr<TABSBTreeRecordIndex> createIndex(zev::TABSIndexDef& Def) {
    // The index is given the fixture's page manager, fields and row store. CreateIndex is called
    // here, so every index handed to a test is already created.
    auto index = std::make_unique<TABSBTreeRecordIndex>(Def, *FManager, *FFields, FRows.get());
    index->CreateIndex(kSession);
    return index;
  }
  // Stores the row and indexes it.
  void add(TABSBTreeRecordIndex& Index, const Bytes& Row, int32_t PageNo) {
    // The row goes into the store before indexing, so any row the index reads back through the row
    // store it was given is already there.
    FRows->Put(idOf(PageNo), Row);
    Index.InsertRecord(operation(Row, PageNo));
  }

  enginetest::TTestDatabase FDatabase;
  std::unique_ptr<zev::TABSDiskPageManager> FManager;
  std::unique_ptr<zev::TABSFieldDefs> FFields;
  std::unique_ptr<TRowStore> FRows;
};

TEST_F(RecordIndexTest, UniqueIndexRefusesAnEqualKeyButAcceptsAnUpdateThatKeepsIt) {
  // Nom is ascending and case-insensitive, and FUnique makes equal keys collide.
  auto def = makeIndex("idxNom", {{"Nom", false, true}});
  def->FUnique = true;
  auto index = createIndex(*def);
  add(*index, company(1, "Dupont"), 1);
  add(*index, company(2, "Martin"), 2);

  // DUPONT equals Dupont when case is ignored, so a third row with it is refused; Durand is a new
  // key.
  EXPECT_FALSE(index->CanInsertRecord(kSession, company(3, "DUPONT").data()));
  EXPECT_TRUE(index->CanInsertRecord(kSession, company(3, "Durand").data()));
  // Updating row 1 to a row with the same Nom, or the same Nom in another case, keeps its key and
  // passes. Moving it to Martin, which row 2 holds, is refused.
  EXPECT_TRUE(index->CanUpdateRecord(kSession, company(1, "Dupont").data(),
                                     company(1, "Dupont", "Paris").data()));
  EXPECT_TRUE(index->CanUpdateRecord(kSession, company(1, "Dupont").data(),
                                     company(1, "dupont").data()))
      << "a change of case keeps the key of a case-insensitive column";
  EXPECT_FALSE(index->CanUpdateRecord(kSession, company(1, "Dupont").data(),
                                      company(1, "Martin").data()));

  auto plain = makeIndex("idxVille", {{"Ville"}});
  auto any = createIndex(*plain);
  // Without FUnique the check accepts the row.
  EXPECT_TRUE(any->CanInsertRecord(kSession, company(4, "X").data()));
}

TEST_F(RecordIndexTest, UpdateMovesTheEntryAndMissingEntriesAreErrors) {
  auto def = makeIndex("idxNom", {{"Nom"}});
  auto index = createIndex(*def);
  const Bytes before = company(1, "Bernard"), after = company(1, "Zola");
  add(*index, before, 1);
  add(*index, company(2, "Martin"), 2);
  // Record numbers start at 1, and Bernard sorts before Martin.
  EXPECT_EQ(index->GetRecNoByRecordID(kSession, idOf(1), before.data()), 1);

  // The current buffer is after and the edit buffer is before. The call with true removes the
  // entry under before's key, which is why repeating it below fails with 20250. The row store is
  // updated next, and the call with false adds the entry under after's key.
  index->UpdateRecord(operation(after, 1, &before), true);
  FRows->Put(idOf(1), after);
  index->UpdateRecord(operation(after, 1, &before), false);
  // Zola sorts after Martin, so row 1 moves to record number 2 and record 1 becomes row 2. The old
  // key no longer finds row 1 and gives -1.
  EXPECT_EQ(index->GetRecNoByRecordID(kSession, idOf(1), after.data()), 2);
  EXPECT_EQ(index->GetRecNoByRecordID(kSession, idOf(1), before.data()), -1);
  EXPECT_EQ(index->GetRecordIDByRecNo(kSession, 1).PageNo, 2);

  // Each failing call overwrites code, so only the last value, 20027 from DeleteRecord, is
  // checked.
  int code = 0;
  EXPECT_EQ(errorOf([&] { index->UpdateRecord(operation(after, 1, &before), true); }, &code),
            TextOf("Index error: cannot delete entry. Entry not found", 20250));
  EXPECT_EQ(errorOf([&] { index->DeleteRecord(operation(before, 1)); }, &code),
            TextOf("Index error: cannot delete entry. Entry not found", 20027));
  EXPECT_EQ(code, 20027);
  // Deleting with the current key succeeds and leaves Martin as the only entry.
  index->DeleteRecord(operation(after, 1));
  EXPECT_EQ(index->GetRecordIDByRecNo(kSession, 1).PageNo, 2);
  index->CheckIntegrity(kSession);
}

TEST_F(RecordIndexTest, SearchUsesLeadingColumnsAndPrefixes) {
  // Entries sort by Ville, then by Nom, so the Paris rows come as Dupont (2), Durand (1), Martin
  // (4).
  auto def = makeIndex("idxVilleNom", {{"Ville"}, {"Nom"}});
  auto index = createIndex(*def);
  add(*index, company(1, "Durand", "Paris"), 1);
  add(*index, company(2, "Dupont", "Paris"), 2);
  add(*index, company(3, "Dubois", "Lyon"), 3);
  add(*index, company(4, "Martin", "Paris"), 4);

  zev::TABSPageItemID found;
  const Bytes paris = company(0, "", "Paris");
  // A field count of 1 compares Ville only. With first true the lowest Paris entry is found, and
  // with first false the highest.
  ASSERT_TRUE(index->FindRecordID(kSession, true, zev::scEqual, paris.data(), 1, false, found));
  EXPECT_EQ(found.PageNo, 2) << "first Paris row in (Ville, Nom) order";
  ASSERT_TRUE(index->FindRecordID(kSession, false, zev::scEqual, paris.data(), 1, false, found));
  EXPECT_EQ(found.PageNo, 4);

  const Bytes prefix = company(0, "Dur", "Paris");
  // With two fields and partial compare, the Nom 'Dur' matches as a prefix and finds Durand. With
  // a whole-value compare no Nom equals 'Dur'.
  ASSERT_TRUE(index->FindRecordID(kSession, true, zev::scEqual, prefix.data(), 2, true, found));
  EXPECT_EQ(found.PageNo, 1);
  EXPECT_FALSE(index->FindRecordID(kSession, true, zev::scEqual, prefix.data(), 2, false, found))
      << "without partial compare the whole value must match";
  EXPECT_EQ(index->KeyRef().CompareFieldCount(), 2) << "the search restores the key description";
  EXPECT_EQ(index->GetMaxEntriesPerPage(), 472 / (index->KeyRef().ShortKeySize() + 4));
}

TEST_F(RecordIndexTest, IndexColumnsMustNameIndexableFields) {
  // The fields are replaced before createIndex, which reads FFields, so it sees a memo field and
  // no field named Nowhere.
  FFields = makeFields({{"Id", zev::aftAutoInc, 0}, {"Notes", zev::aftMemo, 0}});
  auto missing = makeIndex("idxX", {{"Nowhere"}});
  int code = 0;
  EXPECT_EQ(errorOf([&] { createIndex(*missing); }, &code),
            enginetest::FormattedTextOf("Cannot find index field 'Nowhere'", 20043));
  auto blob = makeIndex("idxNotes", {{"Notes"}});
  EXPECT_EQ(errorOf([&] { createIndex(*blob); }, &code), 
            enginetest::FormattedTextOf(
                "Cannot index BLOB field 'Notes'. Direct indexing of BLOB fields is not supported "
                "yet, please use CAST(blob_field, string) function to convert BLOB field to a "
                "string expression before indexing.",
                20295));
}

TEST_F(RecordIndexTest, PageIndexKeepsOneCountPerPageInPageOrder) {
  TABSBTreePageIndex pages(*FManager);
  pages.CreateIndex(kSession);
  // Pages 900 down to 100 in steps of 4 give 201 entries, each holding pageNo % 7. They are
  // inserted in falling order, while the lookups below expect page order.
  for (int32_t pageNo = 900; pageNo >= 100; pageNo -= 4)
    pages.SetPage(kSession, pageNo, static_cast<uint16_t>(pageNo % 7));
  pages.SetPage(kSession, 500, 42);  // replaces the count
  uint16_t count = 0;
  ASSERT_TRUE(pages.FindPage(kSession, 500, count));
  EXPECT_EQ(count, 42);
  EXPECT_FALSE(pages.FindPage(kSession, 501, count));
  int32_t found = 0;
  // Page 501 is absent, so the first page at or after it, 504, is returned. Nothing lies at or
  // after 901.
  ASSERT_TRUE(pages.FindPageAtOrAfter(kSession, 501, found, count));
  EXPECT_EQ(found, 504);
  EXPECT_FALSE(pages.FindPageAtOrAfter(kSession, 901, found, count));
  EXPECT_TRUE(pages.DeletePage(kSession, 504));
  EXPECT_FALSE(pages.DeletePage(kSession, 504));
  // The 201 pages, less the one deleted, leave 200.
  EXPECT_EQ(pages.PageCount(kSession), 200);
  pages.CheckIntegrity(kSession);
}

TEST_F(RecordIndexTest, IndexManagerKeepsEveryIndexInStepAndSurvivesReopening) {
  // The manager keeps the primary index on Id (object 11) and a descending index on Nom (object
  // 12) over the same pages, fields and rows.
  TABSBaseIndexManager manager(*FManager, *FFields, FRows.get());
  auto primary = makeIndex("idxPrimaryKey", {{"Id"}});
  primary->FPrimary = true;
  primary->FObjectID = 11;
  auto byName = makeIndex("idxNom", {{"Nom", true}});
  byName->FObjectID = 12;
  // Rows stored before the second index exists are indexed when it is created.
  manager.CreateIndex(kSession, *primary);
  for (int32_t id = 1; id <= 100; ++id) {
    const Bytes row = company(id, "Nom" + std::to_string(1000 + id));
    FRows->Put(idOf(id), row);
    manager.InsertRecord(operation(row, id));
  }
  // The callback receives Visit and calls it once per stored row with its identifier and buffer,
  // and the new index fills itself from those calls. Each buffer is a temporary that lives until
  // Visit returns.
  manager.CreateIndex(kSession, *byName, [&](const auto& Visit) {
    for (int32_t id = 1; id <= 100; ++id)
      Visit(idOf(id), company(id, "Nom" + std::to_string(1000 + id)).data());
  });
  // The first definition's FTableState is expected to read 100 once both indexes exist.
  EXPECT_EQ(manager.IndexDefs().Items(0)->FTableState, 100);

  // The unique primary key refuses Id 50, which is already stored, and accepts 101.
  EXPECT_FALSE(manager.CanInsertRecord(kSession, company(50, "Other").data()));
  EXPECT_TRUE(manager.CanInsertRecord(kSession, company(101, "Other").data()));
  const Bytes row7 = company(7, "Nom1007");
  manager.DeleteRecord(operation(row7, 7));
  FRows->Remove(idOf(7));
  manager.DeleteRecord(operation(row7, 7));  // gone already: nothing happens
  // Names run from Nom1001 to Nom1100, so in descending order record 1 is row 100. Both indexes
  // lost row 7 and hold 99 entries.
  EXPECT_EQ(manager.OpenIndex(12).GetRecordIDByRecNo(kSession, 1).PageNo, 100) << "descending";
  EXPECT_EQ(manager.OpenIndex(11).Tree().EntryCount(kSession), 99);
  EXPECT_EQ(manager.OpenIndex(12).Tree().EntryCount(kSession), 99);

  int code = 0;
  EXPECT_EQ(errorOf([&] { manager.OpenIndex(99); }, &code), TextOf("Index not found", 20018));
  auto broken = makeIndex("idxBroken", {{"Missing"}});
  broken->FObjectID = 13;
  EXPECT_NE(errorOf([&] { manager.CreateIndex(kSession, *broken); }), "");
  EXPECT_EQ(manager.IndexDefs().Count(), 2) << "a failed creation leaves no definition";

  zev::TABSMemoryStream metadata;
  // The metadata goes to a memory stream, and the page changes are applied before the page manager
  // is destroyed, so the reopened manager reads the applied pages.
  manager.SaveMetadata(metadata);
  FManager->ApplyChanges(kSession);
  FManager.reset();

  FManager = FDatabase.Open(false);
  TABSBaseIndexManager reopened(*FManager, *FFields, FRows.get());
  // The stream is rewound to its start before loading.
  metadata.SetPosition(0);
  reopened.LoadMetadata(metadata);
  const Bytes row8 = company(8, "Nom1008");
  // Rows 1 to 6 come before row 8 and row 7 is gone, so row 8 is record 7 of the primary index.
  EXPECT_EQ(reopened.OpenIndex(11).GetRecNoByRecordID(kSession, idOf(8), row8.data()), 7);
  reopened.OpenIndex(11).CheckIntegrity(kSession);
  // Dropping object 12 removes its definition. EmptyAllIndexes then removes the entries of index
  // 11, while that index can still be opened.
  reopened.DropIndex(kSession, 12);
  EXPECT_EQ(reopened.IndexDefs().Count(), 1);
  reopened.EmptyAllIndexes(kSession);
  EXPECT_EQ(reopened.OpenIndex(11).Tree().EntryCount(kSession), 0);
}

}  // namespace
