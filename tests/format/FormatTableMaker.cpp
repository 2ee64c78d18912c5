// Creates one table in an existing database file, for the file-format test: the database tool
// loads rows and adds indexes, but it makes no tables of its own.
//
//   format_table_maker FILE TABLE FIELD...
//
// FIELD is NAME:TYPE[:SIZE[:COMPRESSION]], TYPE one of the engine's SQL type names (STRING,
// INTEGER, LARGEINT, FLOAT, CURRENCY, BOOLEAN, DATE, TIME, DATETIME, BLOB, MEMO, ...), SIZE the
// declared size of a string field, COMPRESSION (ZLIB, BZIP) that of a BLOB field, which is then
// kept in blocks of 4096 bytes. The table gets no index: the test adds them with the tool.
//
// Exit codes: 0 success, 1 engine error (its text on stderr), 2 wrong usage.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/components/ZEVTableComponent.h"
#include "engine/values/ZEVTypes.h"

using namespace zev;

namespace {

constexpr const char* kDatabaseName = "FormatTableMaker";

std::vector<std::string> splitColons(const std::string& Text) {
  std::vector<std::string> Items;
  size_t Start = 0;
  for (;;) {
    const size_t Colon = Text.find(':', Start);
    Items.push_back(Text.substr(Start, Colon - Start));
    if (Colon == std::string::npos) return Items;
    Start = Colon + 1;
  }
}

// The declared type of an SQL type name (the first row of the type table with it).
bool typeOfName(const std::string& Name, zev::TABSAdvancedFieldType& Type) {
  const std::string Upper = zev::AnsiUpperCase(Name);
  for (int i = 0; i < zev::TypeTableSize(); ++i) {
    if (Upper == zev::TypeTable()[i].SQLName) {
      Type = zev::TypeTable()[i].AdvancedType;
      return true;
    }
  }
  return false;
}

int usage(const std::string& Problem) {
  std::cerr << "format_table_maker: " << Problem
            << "\nusage: format_table_maker FILE TABLE NAME:TYPE[:SIZE[:COMPRESSION]]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage("too few arguments");
  const std::string FileName = argv[1];
  const std::string TableName = argv[2];
  try {
    TABSDatabase Database(nullptr);
    Database.SetDatabaseName(kDatabaseName);
    Database.SetDatabaseFileName(FileName);
    Database.SetSilentMode(true);
    Database.Open();
    TABSTable Table(nullptr);
    Table.SetDatabaseName(kDatabaseName);
    Table.SetTableName(TableName);
    for (int a = 3; a < argc; ++a) {
      const std::vector<std::string> Parts = splitColons(argv[a]);
      zev::TABSAdvancedFieldType Type = zev::aftUnknown;
      if (Parts.size() < 2 || Parts.size() > 4 || Parts[0].empty() || !typeOfName(Parts[1], Type))
        return usage("bad field '" + std::string(argv[a]) + "'");
      const int32_t Size = Parts.size() > 2 ? std::atoi(Parts[2].c_str()) : 0;
      TABSAdvFieldDef& Field = Table.AdvFieldDefs().Add(Parts[0], Type, Size);
      if (Parts.size() > 3) {
        Field.FBLOBCompressionAlgorithm = zev::CompressionAlgorithmFromName(Parts[3]);
        Field.FBLOBCompressionMode = 6;
        Field.FBLOBBlockSize = 4096;
      }
    }
    Table.CreateTable();
    Database.Close();
  } catch (const std::exception& E) {
    std::cerr << "format_table_maker: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
