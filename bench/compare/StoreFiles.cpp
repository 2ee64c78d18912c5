#include "bench/compare/StoreFiles.h"

#include <unistd.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "bench/compare/Workloads.h"
#include "engine/tables/ZEVLocalSession.h"
#include "engine/tables/ZEVSessionComponents.h"

namespace compare {

// --- The engine, through its table components ----------------------------------------------

TEngineFile::TEngineFile(const std::string& Path, bool Encrypted, bool MultiUser, bool Create) {
  static int counter = 0;
  FDatabase = std::make_unique<TABSDatabase>(nullptr);
  FDatabase->SetDatabaseName("Compare" + std::to_string(getpid()) + "_" +
                             std::to_string(++counter));
  FDatabase->SetDatabaseFileName(Path);
  FDatabase->SetMultiUser(MultiUser);
  FDatabase->SetMaxConnections(64);
  if (Encrypted) {
    FDatabase->SetPassword("comparaison");
    FDatabase->SetCryptoAlgorithm(zev::craRijndael_128);
  }
  if (Create) FDatabase->CreateDatabase();
  FTable = std::make_unique<TABSTable>(nullptr);
  FTable->SetDatabaseName(FDatabase->DatabaseName());
  FTable->SetTableName("ENTREPRISE");
  if (Create) {
    FTable->FieldDefs().Add("Id", zev::ftAutoInc);
    for (const auto& [name, size] : std::vector<std::pair<const char*, int>>{
             {"Nom", 30}, {"Rue1", 40}, {"Rue2", 40}, {"CP", 5}, {"Ville", 40}, {"Type", 30}})
      FTable->FieldDefs().Add(name, zev::ftString, size);
    FTable->IndexDefs().Add("idxPrimaryKey", "Id", {zev::ixPrimary});
    FTable->CreateTable();
  }
  FTable->SetIndexName("idxPrimaryKey");
  FTable->Open();
}

TEngineFile::~TEngineFile() {
  FTable.reset();
  FDatabase.reset();
}

void TEngineFile::Insert(int I) {
  FTable->Append();
  FTable->FieldByName("Nom").SetAsString(companyName(I));
  FTable->FieldByName("Rue1").SetAsString(kStreet);
  FTable->FieldByName("CP").SetAsString(kPostCode);
  FTable->FieldByName("Ville").SetAsString(kTown);
  FTable->FieldByName("Type").SetAsString(kType);
  FTable->Post();
}

void TEngineFile::StartTransaction() { FDatabase->Handle()->StartTransaction(); }
void TEngineFile::Commit() { FDatabase->Handle()->Commit(); }
bool TEngineFile::Find(int Id) { return FTable->FindKey({std::to_string(Id)}); }

int64_t TEngineFile::Scan() {
  int64_t rows = 0;
  for (FTable->First(); !FTable->Eof(); FTable->Next()) ++rows;
  return rows;
}

void TEngineFile::Update(int Id) {
  if (!Find(Id)) throw std::runtime_error("engine: row not found for update");
  FTable->Edit();
  FTable->FieldByName("Ville").SetAsString(kNewTown);
  FTable->Post();
}

void TEngineFile::Delete(int Id) {
  if (!Find(Id)) throw std::runtime_error("engine: row not found for delete");
  FTable->Delete();
}

}  // namespace compare
