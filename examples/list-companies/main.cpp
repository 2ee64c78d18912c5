// list-companies DATABASE [PASSWORD]: prints the companies of the module's reference database,
// one "Id;Nom;CP;Ville" line each in identifier order. Opens the file read-only and shares it
// with every other program working on it.
#include <iostream>
#include <string>

#include "engine/ZEVEngine.h"

using namespace zev;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: list-companies DATABASE [PASSWORD]\n";
    return 2;
  }
  try {
    TABSDatabase database(nullptr);
    database.SetDatabaseName("Reference");
    database.SetDatabaseFileName(argv[1]);  // a file name is the system's bytes, as given
    database.SetPassword(argc == 3 ? argv[2] : "#Tprazmolyk47");  // the module's own
    database.SetMultiUser(true);
    database.SetReadOnly(true);
    database.SetSilentMode(true);
    database.Open();
    TABSTable companies(nullptr);
    companies.SetDatabaseName("Reference");
    companies.SetTableName("ENTREPRISE");
    companies.SetIndexName("idxPrimaryKey");
    companies.Open();
    for (companies.First(); !companies.Eof(); companies.Next()) {
      std::cout << companies.FieldByName("Id").AsInteger() << ';'
                << zev::Utf8FromAnsi(companies.FieldByName("Nom").AsString()) << ';'
                << zev::Utf8FromAnsi(companies.FieldByName("CP").AsString()) << ';'
                << zev::Utf8FromAnsi(companies.FieldByName("Ville").AsString()) << '\n';
    }
    companies.Close();
    database.Close();
  } catch (const Exception& error) {
    std::cerr << "list-companies: " << zev::Utf8FromAnsi(error.Message()) << '\n';
    return 1;
  }
  return 0;
}
