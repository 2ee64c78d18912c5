// The comparison program's own stores of the company table: the engine through its table
// components, as an application uses them, and LMDB as a key-value store of the same rows
// (key: the Id as an integer key; value: the six text fields, each a length byte and its bytes,
// 255 for NULL). SQLite's is TSqlFile (SqlFile.h).
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/components/ZEVTableComponent.h"

namespace compare {

class TEngineFile {
 public:
  // Encrypted: Rijndael 128 with a password. MultiUser: the file shared by several processes.
  // Durability: off, the engine's commits as before the rollback journal (a transaction's
  // commit flushes the file); normal or full, the journal, and a commit flushes what its
  // level says and no more.
  TEngineFile(const std::string& Path, bool Encrypted, bool MultiUser, bool Create,
              zev::TABSDurability Durability = zev::TABSDurability::Off);
  ~TEngineFile();

  void Insert(int I);
  void StartTransaction();
  void Commit();
  bool Find(int Id);
  int64_t Scan();
  void Update(int Id);
  void Delete(int Id);

 private:
  std::unique_ptr<zev::TABSDatabase> FDatabase;
  std::unique_ptr<zev::TABSTable> FTable;
  zev::TABSDurability FDurability;
};

struct TLmdbEnvClose {
  void operator()(MDB_env* Env) const { mdb_env_close(Env); }
};
struct TLmdbTxnAbort {
  void operator()(MDB_txn* Txn) const { mdb_txn_abort(Txn); }
};
struct TLmdbCursorClose {
  void operator()(MDB_cursor* Cursor) const { mdb_cursor_close(Cursor); }
};
using TLmdbTxn = std::unique_ptr<MDB_txn, TLmdbTxnAbort>;

// One file (no sub-folder; its lock file beside it, PATH-lock), written without syncing, like
// the SQLite store with synchronous=OFF. The rows are written in one write transaction
// (StartTransaction, Insert, Commit); the look-ups share one read transaction, begun at the
// first one, and the scan reads through a cursor in a read transaction of its own.
class TLmdbFile {
 public:
  TLmdbFile(const std::string& Path, bool Create, int Rows);
  ~TLmdbFile();

  void StartTransaction();
  void Insert(int I);
  void Commit();
  bool Find(int Id);
  int64_t Scan();

  // The map size for Rows rows: far more than their pages take.
  static size_t MapSize(int Rows);

 private:
  TLmdbTxn beginRead();

  std::unique_ptr<MDB_env, TLmdbEnvClose> FEnv;
  MDB_dbi FTable = 0;
  TLmdbTxn FWrite;
  TLmdbTxn FRead;  // the look-ups' transaction
};

}  // namespace compare
