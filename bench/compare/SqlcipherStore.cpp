// The SQLCipher store of the comparison, a program of its own: SQLCipher's library exports the
// same symbols as SQLite's, so the two cannot share a program. engine_vs_sqlite starts it, from
// the folder of its own executable, once per run:
//
//   sqlcipher_store --workload N --rows R --file PATH   runs workload N (1 to 6) once on an
//       encrypted file at PATH and prints the result line of Workloads.h; workload 0 opens
//       nothing and prints an empty result (the program's own floor of memory)
//   sqlcipher_store --describe PATH                     makes an encrypted file at PATH, prints
//       one line with the versions and the cipher settings in force, and removes the file
//
// The file is opened with PRAGMA key only, so SQLCipher's own defaults apply (cipher, key
// derivation, page size), with the journal and synchronous settings of the SQLite store.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/compare/SqlFile.h"
#include "bench/compare/Workloads.h"

namespace {

const std::string kKey = "comparaison";

void describe(const std::string& Path) {
  {
    compare::TSqlFile file(compare::freshPath(Path), true, kKey);
    if (file.Value("PRAGMA cipher_version").empty())
      throw std::runtime_error("this library does not encrypt: it is SQLite, not SQLCipher");
    std::printf("sqlcipher %s (sqlite %s, %s): PRAGMA key only, so its defaults: cipher %s, "
                "HMAC of each page %s, key derivation %s iterations, page size %s bytes; "
                "journal_mode=OFF, synchronous=OFF\n",
                file.Value("PRAGMA cipher_version").c_str(), sqlite3_libversion(),
                file.Value("PRAGMA cipher_provider").c_str(), file.Value("PRAGMA cipher").c_str(),
                file.Value("PRAGMA cipher_use_hmac") == "1" ? "on" : "off",
                file.Value("PRAGMA kdf_iter").c_str(),
                file.Value("PRAGMA cipher_page_size").c_str());
  }
  compare::freshPath(Path);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int workload = 0, rows = 0;
    std::string path;
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string option = argv[i];
      if (option == "--workload") workload = std::atoi(argv[i + 1]);
      else if (option == "--rows") rows = std::atoi(argv[i + 1]);
      else if (option == "--file") path = argv[i + 1];
      else if (option == "--describe") {
        describe(argv[i + 1]);
        return 0;
      } else throw std::runtime_error("unknown option " + option);
    }
    if (workload == 0) {  // nothing opened: the program's own floor of memory
      compare::printResult({});
      return 0;
    }
    if (workload < 1 || workload > 6 || rows < 1 || path.empty())
      throw std::runtime_error("usage: sqlcipher_store --workload 0..6 --rows N --file PATH");
    compare::printResult(compare::runWorkload<compare::TSqlFile>(
        workload, rows, path, [](const std::string& Path, bool Create) {
          return std::make_unique<compare::TSqlFile>(Path, Create, kKey);
        }));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sqlcipher_store: %s\n", error.what());
    return 1;
  }
  return 0;
}
