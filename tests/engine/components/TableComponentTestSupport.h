// Table component tests: a database file with the company table (see CursorTestSupport.h),
// reached through a database component named "Kestrevaud" of the default session, and a table
// component "tblEntreprise" open on it in the order of idxPrimaryKey.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/ZEVTableComponent.h"
#include "tests/engine/cursors/CursorTestSupport.h"

namespace componenttest {

// The Nom of every row, walked from the first in the table's order.
inline std::vector<std::string> noms(zev::TABSTable& Table) {
  std::vector<std::string> result;
  for (Table.First(); !Table.Eof(); Table.Next())
    result.push_back(Table.FieldByName("Nom").AsString());
  return result;
}

class TableComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cursortest::createCompanyDatabase(FPath);
    FDatabase = std::make_unique<zev::TABSDatabase>(nullptr);
    FDatabase->SetDatabaseName("Kestrevaud");
    FDatabase->SetDatabaseFileName(FPath);
    FDatabase->PageManagerSettings = enginetest::InstantSettings();
    FDatabase->Open();
    FTable = companies();
  }
  void TearDown() override {
    FTable.reset();
    FDatabase.reset();
  }
  std::unique_ptr<zev::TABSTable> companies() {
    auto table = std::make_unique<zev::TABSTable>(nullptr);
    table->SetName("tblEntreprise");
    table->SetDatabaseName("Kestrevaud");
    table->SetTableName("Companies");
    table->SetIndexName("idxPrimaryKey");
    table->Open();
    return table;
  }
  void append(const std::string& Nom, const std::string& Ville = "Lyon") {
    FTable->Append();
    FTable->FieldByName("Nom").SetAsString(Nom);
    FTable->FieldByName("Ville").SetAsString(Ville);
    FTable->Post();
  }
  std::vector<int32_t> ids() {
    std::vector<int32_t> result;
    for (FTable->First(); !FTable->Eof(); FTable->Next())
      result.push_back(FTable->FieldByName("Id").AsInteger());
    return result;
  }

  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("reference.abs");
  std::unique_ptr<zev::TABSDatabase> FDatabase;
  std::unique_ptr<zev::TABSTable> FTable;
};

}  // namespace componenttest
