// The company table through the SQLite interface and prepared statements, for SQLite in the
// comparison program and for SQLCipher in its helper: each compiles this header against its
// own library's sqlite3.h. With a key, the file is opened with PRAGMA key and SQLCipher's
// defaults; either way journal_mode=OFF and synchronous=OFF.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/compare/Workloads.h"

namespace compare {

struct TSqliteClose {
  void operator()(sqlite3* Db) const { sqlite3_close(Db); }
};
struct TSqliteFinalize {
  void operator()(sqlite3_stmt* Statement) const { sqlite3_finalize(Statement); }
};
using TSqliteStatement = std::unique_ptr<sqlite3_stmt, TSqliteFinalize>;

class TSqlFile {
 public:
  // Key empty: a plain file. JournalMode and Synchronous: the values of those pragmas.
  TSqlFile(const std::string& Path, bool Create, const std::string& Key = {},
           const std::string& JournalMode = "OFF", const std::string& Synchronous = "OFF") {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open(Path.c_str(), &db);
    FDb.reset(db);  // closed even when the open failed
    if (rc != SQLITE_OK) throw std::runtime_error("sqlite open: " + Path);
    sqlite3_busy_timeout(db, 60000);
    if (!Key.empty()) Exec("PRAGMA key = '" + Key + "'");
    Exec("PRAGMA journal_mode=" + JournalMode);
    Exec("PRAGMA synchronous=" + Synchronous);
    if (Create)
      Exec("CREATE TABLE ENTREPRISE (Id INTEGER PRIMARY KEY AUTOINCREMENT, Nom VARCHAR(30), "
           "Rue1 VARCHAR(40), Rue2 VARCHAR(40), CP VARCHAR(5), Ville VARCHAR(40), "
           "Type VARCHAR(30))");
    FInsert = prepare(std::string("INSERT INTO ENTREPRISE (Nom, Rue1, CP, Ville, Type) ") +
                      "VALUES (?, '" + kStreet + "', '" + kPostCode + "', '" + kTown + "', '" +
                      kType + "')");
    FFind = prepare("SELECT Id, Nom, Rue1, Rue2, CP, Ville, Type FROM ENTREPRISE WHERE Id = ?");
    FScan = prepare("SELECT Id, Nom, Rue1, Rue2, CP, Ville, Type FROM ENTREPRISE ORDER BY Id");
    FUpdate = prepare(std::string("UPDATE ENTREPRISE SET Ville = '") + kNewTown + "' WHERE Id = ?");
    FDelete = prepare("DELETE FROM ENTREPRISE WHERE Id = ?");
  }

  void Insert(int I) {
    const std::string name = companyName(I);
    sqlite3_bind_text(FInsert.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    step(FInsert.get(), SQLITE_DONE);
  }
  void StartTransaction() { Exec("BEGIN"); }
  void Commit() { Exec("COMMIT"); }
  bool Find(int Id) {
    sqlite3_bind_int(FFind.get(), 1, Id);
    const bool found = sqlite3_step(FFind.get()) == SQLITE_ROW;
    if (found) readRow(FFind.get());
    sqlite3_reset(FFind.get());
    return found;
  }
  int64_t Scan() {
    int64_t rows = 0;
    while (sqlite3_step(FScan.get()) == SQLITE_ROW) {
      readRow(FScan.get());
      ++rows;
    }
    sqlite3_reset(FScan.get());
    return rows;
  }
  void Update(int Id) {
    sqlite3_bind_int(FUpdate.get(), 1, Id);
    step(FUpdate.get(), SQLITE_DONE);
  }
  void Delete(int Id) {
    sqlite3_bind_int(FDelete.get(), 1, Id);
    step(FDelete.get(), SQLITE_DONE);
  }

  void Exec(const std::string& Sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb.get(), Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + text);
    }
  }
  // The first column of the first row of a statement (a PRAGMA's value), "" when none.
  std::string Value(const std::string& Sql) {
    TSqliteStatement statement = prepare(Sql);
    std::string value;
    if (sqlite3_step(statement.get()) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement.get(), 0);
      if (text) value = reinterpret_cast<const char*>(text);
    }
    return value;
  }

 private:
  TSqliteStatement prepare(const std::string& Sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb.get(), Sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(FDb.get()));
    return TSqliteStatement(statement);
  }
  void step(sqlite3_stmt* Statement, int Expected) {
    const int rc = sqlite3_step(Statement);
    sqlite3_reset(Statement);
    if (rc != Expected)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(FDb.get()));
  }
  // Reads every column, as the engine's row fetch does.
  static void readRow(sqlite3_stmt* Statement) {
    volatile size_t bytes = 0;
    for (int c = 0; c < 7; ++c) bytes = bytes + sqlite3_column_bytes(Statement, c);
    (void)sqlite3_column_text(Statement, 1);
  }

  // Declared first: the statements are finalized before the connection closes.
  std::unique_ptr<sqlite3, TSqliteClose> FDb;
  TSqliteStatement FInsert, FFind, FScan, FUpdate, FDelete;
};

}  // namespace compare
