// The comparison program's own store of the company table: the engine through its table
// components, as an application uses them. SQLite's is TSqlFile (SqlFile.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/tables/ZEVDatabaseComponent.h"
#include "engine/tables/ZEVTableComponent.h"

namespace compare {

class TEngineFile {
 public:
  // Encrypted: Rijndael 128 with a password. MultiUser: the file shared by several processes.
  TEngineFile(const std::string& Path, bool Encrypted, bool MultiUser, bool Create);
  ~TEngineFile();

  void Insert(int I);
  void StartTransaction();
  void Commit();
  bool Find(int Id);
  int64_t Scan();
  void Update(int Id);
  void Delete(int Id);

 private:
  std::unique_ptr<TABSDatabase> FDatabase;
  std::unique_ptr<TABSTable> FTable;
};

}  // namespace compare
