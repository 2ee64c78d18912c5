// Structure changes of an open table against transactions and against a refused change, and
// the connections a process may open to one file: a structure change or an emptying inside a
// transaction is refused and leaves the transaction as it was; a refused change leaves the
// table, in memory too, as it was; a second single-user connection is refused; any password
// opens an unencrypted file.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/ZEVEngineError.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/catalogue/EngineTestDatabase.h"
#include "tests/engine/components/ComponentErrorOf.h"
#include "tests/engine/components/TableComponentTestSupport.h"

using namespace zev;

namespace {

using componenttest::noms;
using componenttest::TableComponentTest;
using enginetest::FormattedTextOf;
using enginetest::TextOf;

std::vector<std::string> indexNames(TABSTable& Table) {
  std::vector<std::string> names;
  for (int i = 0; i < Table.IndexDefs().Count(); ++i)
    names.push_back(Table.IndexDefs().Items(i).Name());
  return names;
}

struct TInTransactionCase {
  const char* Operation;
  std::function<void(TABSTable&)> Call;
};

// Each change applies at once: inside a transaction it would commit the transaction's rows with
// it, and a rollback could not undo it. Refused, it leaves the transaction whole: a rollback
// takes its rows away and the table is as before.
TEST_F(TableComponentTest, StructureChangesAndEmptyingAreRefusedInsideATransaction) {
  const std::vector<TInTransactionCase> cases = {
      {"AddIndex", [](TABSTable& T) { T.AddIndex("idxNom", "Nom", {}); }},
      {"DeleteIndex", [](TABSTable& T) { T.DeleteIndex("idxVille"); }},
      {"RenameField", [](TABSTable& T) { T.RenameField("Ville", "Commune"); }},
      {"EmptyTable", [](TABSTable& T) { T.Handle()->EmptyTable(); }},
  };
  append("Before");
  for (const TInTransactionCase& c : cases) {
    SCOPED_TRACE(c.Operation);
    FDatabase->StartTransaction();
    append("Pending");
    EXPECT_EQ(errorOf([&] { c.Call(*FTable); }),
              FormattedTextOf(std::string("Cannot perform '") + c.Operation +
                                  "' operation on a database in transaction",
                              20182));
    EXPECT_TRUE(FDatabase->InTransaction());
    FDatabase->Rollback();
    FTable->Refresh();
    EXPECT_EQ(noms(*FTable), (std::vector<std::string>{"Before"}));
    EXPECT_EQ(indexNames(*FTable), (std::vector<std::string>{"idxPrimaryKey", "idxVille"}));
    EXPECT_NE(FTable->FindField("Ville"), nullptr);
  }
  // Outside the transaction the same calls go through.
  FTable->AddIndex("idxNom", "Nom", {});
  FTable->Handle()->EmptyTable();
  FTable->Refresh();
  EXPECT_EQ(FTable->RecordCount(), 0);
}

// A unique index over rows that share a key is refused; the table object keeps its rows and
// counters: the rows are all seen, found and indexed by the next index, and a component
// opened afterwards sees them too.
TEST_F(TableComponentTest, ARefusedUniqueIndexLeavesTheTableAsItWas) {
  constexpr int kRows = 500;
  for (int i = 0; i < kRows; ++i) append("Nom" + std::to_string(i % 250));
  EXPECT_EQ(errorOf([&] { FTable->AddIndex("idxNomUnique", "Nom", {zev::ixUnique}); }),
            FormattedTextOf("Constraint unique 'idxNomUnique' violated. Duplicate found.", 30320));
  EXPECT_EQ(FTable->RecordCount(), kRows);
  EXPECT_EQ(noms(*FTable).size(), static_cast<size_t>(kRows));
  EXPECT_TRUE(FTable->FindKey({"250"}));
  EXPECT_EQ(FTable->FieldByName("Nom").AsString(), "Nom249");

  FTable->AddIndex("idxNom", "Nom", {});
  FTable->SetIndexName("idxNom");
  EXPECT_EQ(noms(*FTable).size(), static_cast<size_t>(kRows)) << "the next index has every row";
  auto other = companies();
  EXPECT_EQ(other->RecordCount(), kRows);
  EXPECT_EQ(noms(*other).size(), static_cast<size_t>(kRows));
}

// The component stands on a row of a transaction on a page the transaction added; the rollback
// gives the page back. Reading the row again (Refresh, another index) finds it gone and moves
// to a row that is there, instead of reading the page that is no longer the table's.
TEST_F(TableComponentTest, AComponentOnARolledBackRowMovesToARowThatIsThere) {
  struct TCase {
    const char* Name;
    std::function<void(TABSTable&)> Reread;
  };
  const TCase cases[] = {
      {"Refresh", [](TABSTable& T) { T.Refresh(); }},
      {"SetIndexName", [](TABSTable& T) { T.SetIndexName("idxVille"); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FTable->SetIndexName("idxPrimaryKey");
    append("Before");
    FDatabase->StartTransaction();
    for (int i = 0; i < 80; ++i) append("Pending" + std::to_string(i));  // onto new pages
    FDatabase->Rollback();
    EXPECT_EQ(errorOf([&] { c.Reread(*FTable); }), "");
    EXPECT_EQ(FTable->FieldByName("Nom").AsString(), "Before");
    EXPECT_EQ(noms(*FTable), (std::vector<std::string>{"Before"}));
    FTable->Handle()->EmptyTable();
  }
}

// Single-user connections share session 0: a second one would see the first's pending rows and
// could commit them. It is refused; multi-user connections each get their own session.
TEST(Connections, ASecondSingleUserConnectionToAnOpenFileIsRefused) {
  testsupport::TTempDir dir;
  const std::string path = dir.File("single.abs");
  cursortest::createCompanyDatabase(path);
  auto first = cursortest::openSession(path, false);
  zev::TABSLocalSession second;
  second.SetDatabaseFileName(path);
  second.SetDatabaseSettings(cursortest::databaseSettings(false));
  EXPECT_EQ(errorOf([&] { second.SetConnected(true); }),
            FormattedTextOf("Database file '" + path +
                                "' is already open in single-user mode in this process: open "
                                "every connection to it in multi-user mode",
                            30462));
  EXPECT_FALSE(second.Connected());
  first.reset();
  second.SetConnected(true);
  EXPECT_TRUE(second.Connected()) << "once the first has gone";
}

// An unencrypted file has no password to check: a second connection with another password
// opens it like the first.
TEST(Connections, AnyPasswordOpensAnUnencryptedFile) {
  testsupport::TTempDir dir;
  const std::string path = dir.File("plain.abs");
  cursortest::createCompanyDatabase(path);
  auto connect = [&](const char* Password) {
    auto session = std::make_unique<zev::TABSLocalSession>();
    session->SetDatabaseFileName(path);
    zev::TABSDiskDatabaseSettings settings = cursortest::databaseSettings(false);
    settings.Password.Password = Password;
    session->SetDatabaseSettings(settings);
    session->SetMultiUser(true);
    session->SetConnected(true);
    return session;
  };
  auto first = connect("un");
  std::unique_ptr<zev::TABSLocalSession> second;
  EXPECT_EQ(errorOf([&] { second = connect("deux"); }), "");
  ASSERT_TRUE(second && second->Connected());
  auto cursor = cursortest::openCompanies(*second);
  EXPECT_EQ(cursortest::insertCompany(*cursor, "Sorval"), 0);
}

}  // namespace
