// The database tool's check of index order by full values: string values longer than the part
// of them an index keeps (20 characters) stay in order through inserts, deletes and updates,
// and a file whose entries are in the order an accent within the kept part gave them (the
// order of the entries an older engine wrote) is reported, rows named.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/ZEVCodePage.h"
#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/components/ZEVTableComponent.h"
#include "engine/cursors/ZEVCursor.h"
#include "engine/cursors/ZEVDiskTableData.h"
#include "engine/cursors/ZEVLocalSession.h"
#include "engine/pages/ABSBTreeIndex.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/ToolRun.h"

using namespace zev;

namespace {

using tooltest::runTool;
using tooltest::TRun;

constexpr const char* kDatabaseName = "KeyOrder";
const std::string kAccented = "D\xE9" "chetterie municipale";  // sorts first: its letters end first
const std::string kPlain = "Dechetterie municipale B";

void createTable(const char* Name, const std::vector<std::pair<const char*, zev::TIndexOptions>>&
                                         Indexes) {
  TABSTable Table(nullptr);
  Table.SetDatabaseName(kDatabaseName);
  Table.SetTableName(Name);
  Table.FieldDefs().Add("Id", zev::ftAutoInc);
  Table.FieldDefs().Add("Nom", zev::ftString, 40);
  Table.IndexDefs().Add("idxPrimaryKey", "Id", {zev::ixPrimary});
  for (const auto& [IndexName, Options] : Indexes) Table.IndexDefs().Add(IndexName, "Nom", Options);
  Table.CreateTable();
}

std::unique_ptr<TABSTable> openTable(const char* Name) {
  auto Table = std::make_unique<TABSTable>(nullptr);
  Table->SetDatabaseName(kDatabaseName);
  Table->SetTableName(Name);
  Table->SetIndexName("idxPrimaryKey");
  Table->Open();
  return Table;
}

// Sites: 300 long values in three spellings, a third deleted and a fifth changed, under an
// ascending, a case-insensitive and a descending index. Pair: four rows, kAccented and kPlain
// among them, under idxNom.
void createDatabase(const std::string& Path) {
  TABSDatabase Database(nullptr);
  Database.SetDatabaseName(kDatabaseName);
  Database.SetDatabaseFileName(Path);
  Database.SetSilentMode(true);
  Database.CreateDatabase();
  Database.Open();
  createTable("Sites", {{"idxNom", {}},
                        {"idxNomCI", {zev::ixCaseInsensitive}},
                        {"idxNomDesc", {zev::ixDescending}}});
  createTable("Pair", {{"idxNom", {}}});
  static const char* const kHeads[] = {"D\xE9" "chetterie municipale ", "Dechetterie municipale ",
                                       "DECHETTERIE MUNICIPALE "};
  auto Sites = openTable("Sites");
  for (int i = 0; i < 300; ++i) {
    Sites->Append();
    Sites->FieldByName("Nom").SetAsString(kHeads[i % 3] + std::to_string(i * 37 % 300));
    Sites->Post();
  }
  for (int Id = 1; Id <= 300; ++Id) {
    if (Id % 3 != 0 && Id % 5 != 0) continue;
    ASSERT_TRUE(Sites->FindKey({std::to_string(Id)}));
    if (Id % 3 == 0) {
      Sites->Delete();
      continue;
    }
    Sites->Edit();
    Sites->FieldByName("Nom").SetAsString(kHeads[(Id + 1) % 3] + std::to_string(Id));
    Sites->Post();
  }
  Sites.reset();
  auto Pair = openTable("Pair");
  for (const std::string& Nom : {kPlain, kAccented, std::string("Atelier"), std::string("Zone")}) {
    Pair->Append();
    Pair->FieldByName("Nom").SetAsString(Nom);
    Pair->Post();
  }
  Pair.reset();
  Database.Close();
}

// Writes the entries of kAccented's and kPlain's rows in Pair's idxNom (one leaf page) in the
// order an accent within the kept part decided: kPlain's first, in the places the two held.
void writeOldOrder(const std::string& Path) {
  TABSDatabase Database(nullptr);
  Database.SetDatabaseName(kDatabaseName);
  Database.SetDatabaseFileName(Path);
  Database.Open();
  zev::TABSLocalSession& Connection = *Database.Handle();
  zev::TABSLocalCursor Cursor(Connection);
  Cursor.SetTableName("Pair");
  Cursor.OpenTable();
  zev::TABSDiskTableData& Table =
      zev::TABSDiskTableData::FindOrCreate(Connection.DatabaseData(), "Pair");
  const int32_t Session = Connection.SessionID();
  const zev::TABSIndexDef& Def = *Table.IndexManager().IndexDefs().GetIndexDefByName("idxNom");
  zev::TABSBTree& Tree = Table.IndexManager().OpenIndex(Def.FObjectID).Tree();
  zev::TABSKeyPath First;
  ASSERT_TRUE(Tree.GetFirstPosition(Session, First));
  zev::TABSBTreePage Leaf = Tree.GetIndexPage(Session, First.Leaf().PageNo);
  ASSERT_EQ(Leaf.EntryCount(), 4);
  int32_t Accented = -1, Plain = -1;
  std::vector<uint8_t> Row(static_cast<size_t>(Table.RecordBufferSize()));
  for (int32_t EntryNo = 0; EntryNo < Leaf.EntryCount(); ++EntryNo) {
    zev::TABSPageItemID ID;
    ID.Load(Leaf.GetPReference(EntryNo));
    ASSERT_TRUE(Table.ReadRecordBuffer(Session, ID, Row.data()));
    zev::TABSVariant Nom;
    Cursor.FieldAccess().GetFieldValue(Nom, 1, Row.data());
    if (Nom.AsAnsiString() == kAccented) Accented = EntryNo;
    if (Nom.AsAnsiString() == kPlain) Plain = EntryNo;
  }
  ASSERT_GE(Accented, 0);
  ASSERT_GE(Plain, 0);
  const int32_t Low = std::min(Accented, Plain), High = std::max(Accented, Plain);
  const int32_t Size = Leaf.KeySize() + Leaf.ReferenceSize();
  const std::vector<uint8_t> AccentedEntry(Leaf.GetPKey(Accented), Leaf.GetPKey(Accented) + Size);
  const std::vector<uint8_t> PlainEntry(Leaf.GetPKey(Plain), Leaf.GetPKey(Plain) + Size);
  Leaf.UpdateKey(Low, PlainEntry.data());
  Leaf.UpdateReference(Low, PlainEntry.data() + Leaf.KeySize());
  Leaf.UpdateKey(High, AccentedEntry.data());
  Leaf.UpdateReference(High, AccentedEntry.data() + Leaf.KeySize());
  Leaf.SetDirty();
  Leaf.Release();
  Table.SaveMostUpdated(Session);
  Table.ApplyChanges(Session, false);
  Cursor.CloseTable();
  Database.Close();
}

TEST(ZevToolKeyOrderTest, CheckPassesLongKeysAfterChangesAndNamesEntriesOutOfTheirFullOrder) {
  testsupport::TTempDir Dir;
  const std::string Db = Dir.File("keys.abs");
  createDatabase(Db);
  TRun Run = runTool({"check", Db});
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output, "OK\n");

  writeOldOrder(Db);
  Run = runTool({"check", Db});
  EXPECT_EQ(Run.ExitCode, 1) << Run.Output;
  EXPECT_NE(Run.Output.find("table Pair: index idxNom: entries 2 and 3 are out of order by their "
                            "full values: \"" + kPlain + "\" comes before \"" +
                            zev::Utf8FromAnsi(kAccented) + "\"\n"),
            std::string::npos)
      << Run.Output;
  EXPECT_EQ(Run.Output.find("table Sites"), std::string::npos) << Run.Output;
  EXPECT_EQ(Run.Output.find("OK"), std::string::npos) << Run.Output;

  // A compaction builds the indexes again from the rows: a file of the old order comes out whole.
  Run = runTool({"compact", Db});
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  Run = runTool({"check", Db});
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output, "OK\n");
}

}  // namespace
