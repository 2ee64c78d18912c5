// add-material DATABASE NAME [PASSWORD]: appends a material to the module's reference database
// in multi-user mode, as the module does, so that the module and other programs may have the
// file open at the same time; prints the identifier the material was given.
//
// Also builds without CMake:
//   g++ main.cpp $(pkg-config --cflags --libs zevengine) -o add-material
#include <iostream>
#include <string>

#include "engine/ZEVEngine.h"

using namespace zev;

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: add-material DATABASE NAME [PASSWORD]\n";
    return 2;
  }
  try {
    TABSDatabase database(nullptr);
    database.SetDatabaseName("Reference");
    database.SetDatabaseFileName(argv[1]);  // a file name is the system's bytes, as given
    database.SetPassword(argc == 4 ? argv[3] : "#Tprazmolyk47");  // the module's own
    database.SetMultiUser(true);
    database.SetSilentMode(true);
    database.Open();
    TABSTable materials(nullptr);
    materials.SetDatabaseName("Reference");
    materials.SetTableName("MATIERE");
    materials.SetIndexName("idxPrimaryKey");
    materials.Open();
    materials.Append();
    materials.FieldByName("Nom").SetAsString(zev::AnsiFromUtf8(argv[2]));
    materials.Post();  // the row is in the file, under the table lock of its post
    std::cout << materials.FieldByName("Id").AsInteger() << '\n';
    materials.Close();
    database.Close();
  } catch (const Exception& error) {
    std::cerr << "add-material: " << zev::Utf8FromAnsi(error.Message()) << '\n';
    return 1;
  }
  return 0;
}
