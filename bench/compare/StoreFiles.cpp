/*
 * Puts the engine and LMDB behind one set of calls for the company table: insert, transaction
 * start and commit, find by id, scan, and for the engine update and delete. TEngineFile sets up a
 * database component and a table component, creating both when asked, and opens the table on its
 * primary index; every row operation goes through that table. TLmdbFile maps one file and keeps
 * rows as length-prefixed fields under integer keys. It writes in an explicit write transaction,
 * and reads in a read transaction it keeps across look-ups or opens afresh for a scan.
 */
#include "bench/compare/StoreFiles.h"

#include <unistd.h>

#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/compare/Workloads.h"

using namespace zev;

namespace compare {

// --- The engine, through its table components ----------------------------------------------

TEngineFile::TEngineFile(const std::string& Path, bool Encrypted, bool MultiUser, bool Create,
                         zev::TABSDurability Durability)
    : FDurability(Durability) {
  // With the process id, the counter gives each instance in a process its own database name, such
  // as Compare4242_1 and then Compare4242_2.
  static int counter = 0;
  FDatabase = std::make_unique<TABSDatabase>(nullptr);
  FDatabase->SetDurability(Durability);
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
  // Without Create, the file and table must already exist; the definitions are skipped and the
  // table is only opened.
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
  // The table goes before the database it names.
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

void TEngineFile::StartTransaction() { FDatabase->StartTransaction(); }
void TEngineFile::Commit() { FDatabase->Commit(FDurability == zev::TABSDurability::Off); }
bool TEngineFile::Find(int Id) { return FTable->FindKey({std::to_string(Id)}); }

int64_t TEngineFile::Scan() {
  int64_t rows = 0;
  for (FTable->First(); !FTable->Eof(); FTable->Next()) ++rows;
  return rows;
}

void TEngineFile::Update(int Id) {
  // Update and Delete first place the table on the row through the primary index; a missing id
  // throws rather than changing nothing.
  if (!Find(Id)) throw std::runtime_error("engine: row not found for update");
  FTable->Edit();
  FTable->FieldByName("Ville").SetAsString(kNewTown);
  FTable->Post();
}

void TEngineFile::Delete(int Id) {
  if (!Find(Id)) throw std::runtime_error("engine: row not found for delete");
  FTable->Delete();
}

// --- LMDB ------------------------------------------------------------------------------------

namespace {

void check(int Rc, const char* What) {
  if (Rc != MDB_SUCCESS)
    throw std::runtime_error(std::string("lmdb ") + What + ": " + mdb_strerror(Rc));
}

// A length byte of 255 marks an absent field, so a present field holds at most 254 bytes.
constexpr unsigned char kNull = 255;

// Appends a length byte and then the text: Paris gives the byte 5 and five characters. A null
// pointer adds only the 255 byte.
void putField(std::string& Value, const char* Text) {
  if (!Text) {
    Value.push_back(static_cast<char>(kNull));
    return;
  }
  const std::string_view text(Text);
  if (text.size() >= kNull) throw std::runtime_error("lmdb: field too long");
  Value.push_back(static_cast<char>(text.size()));
  Value.append(text);
}

// Walks the six fields of a stored value, as a row fetch would; answers their bytes.
size_t readRow(const MDB_val& Value) {
  const auto* p = static_cast<const unsigned char*>(Value.mv_data);
  const auto* end = p + Value.mv_size;
  size_t bytes = 0;
  for (int field = 0; field < 6; ++field) {
    // Each length and each text is bounds-checked before it is read, so a truncated value throws
    // instead of running past its end.
    if (p >= end) throw std::runtime_error("lmdb: short row");
    const unsigned char length = *p++;
    if (length == kNull) continue;
    if (end - p < length) throw std::runtime_error("lmdb: short row");
    bytes += length;
    p += length;
  }
  return bytes;
}

}  // namespace

// 64 MiB plus 1 KiB per row: at 100 000 rows, 67 108 864 + 102 400 000 bytes, about 161.7 MiB.
size_t TLmdbFile::MapSize(int Rows) { return (size_t{64} << 20) + size_t(Rows) * 1024; }

TLmdbFile::TLmdbFile(const std::string& Path, bool Create, int Rows) {
  MDB_env* env = nullptr;
  check(mdb_env_create(&env), "env_create");
  FEnv.reset(env);
  check(mdb_env_set_mapsize(env, MapSize(Rows)), "set_mapsize");
  // MDB_NOSUBDIR makes Path the data file itself; MDB_NOSYNC skips flushing at commit.
  check(mdb_env_open(env, Path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC, 0644), "env_open");
  MDB_txn* txn = nullptr;
  check(mdb_txn_begin(env, nullptr, 0, &txn), "txn_begin");
  // The transaction stays in the guard while the table is opened; release hands it to the commit.
  TLmdbTxn open(txn);
  // MDB_INTEGERKEY fits the native unsigned int keys that Insert and Find pass.
  check(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY | (Create ? MDB_CREATE : 0), &FTable),
        "dbi_open");
  check(mdb_txn_commit(open.release()), "txn_commit");
}

TLmdbFile::~TLmdbFile() {
  // The transactions end before the environment they belong to closes.
  FRead.reset();
  FWrite.reset();
  FEnv.reset();
}

void TLmdbFile::StartTransaction() {
  // Any kept read transaction is ended first, so that the thread holds one transaction at a time;
  // the next Find opens a new one.
  FRead.reset();
  MDB_txn* txn = nullptr;
  check(mdb_txn_begin(FEnv.get(), nullptr, 0, &txn), "txn_begin");
  FWrite.reset(txn);
}

void TLmdbFile::Insert(int I) {
  if (!FWrite) throw std::runtime_error("lmdb: insert outside a transaction");
  const std::string name = companyName(I);
  std::string value;
  // The null pointer stores Rue2 as absent.
  for (const char* field : {name.c_str(), kStreet, static_cast<const char*>(nullptr), kPostCode,
                            kTown, kType})
    putField(value, field);
  unsigned int id = static_cast<unsigned int>(I);
  MDB_val key{sizeof id, &id};
  MDB_val data{value.size(), value.data()};
  check(mdb_put(FWrite.get(), FTable, &key, &data, 0), "put");
}

// release empties FWrite, so an Insert after the commit without a new StartTransaction throws.
void TLmdbFile::Commit() { check(mdb_txn_commit(FWrite.release()), "txn_commit"); }

TLmdbTxn TLmdbFile::beginRead() {
  MDB_txn* txn = nullptr;
  check(mdb_txn_begin(FEnv.get(), nullptr, MDB_RDONLY, &txn), "txn_begin");
  return TLmdbTxn(txn);
}

bool TLmdbFile::Find(int Id) {
  // The read transaction is opened by the first look-up and kept for the ones that follow.
  if (!FRead) FRead = beginRead();
  unsigned int id = static_cast<unsigned int>(Id);
  MDB_val key{sizeof id, &id};
  MDB_val data;
  const int rc = mdb_get(FRead.get(), FTable, &key, &data);
  if (rc == MDB_NOTFOUND) return false;
  check(rc, "get");
  // volatile keeps the walk of the row from being dropped as unused.
  volatile size_t bytes = readRow(data);
  (void)bytes;
  return true;
}

int64_t TLmdbFile::Scan() {
  // The scan uses its own read transaction; the cursor, declared after it, closes before it ends.
  FRead.reset();
  TLmdbTxn txn = beginRead();
  MDB_cursor* raw = nullptr;
  check(mdb_cursor_open(txn.get(), FTable, &raw), "cursor_open");
  const std::unique_ptr<MDB_cursor, TLmdbCursorClose> cursor(raw);
  MDB_val key, data;
  int64_t rows = 0;
  volatile size_t bytes = 0;
  for (int rc = mdb_cursor_get(raw, &key, &data, MDB_FIRST); rc != MDB_NOTFOUND;
       rc = mdb_cursor_get(raw, &key, &data, MDB_NEXT)) {
    // Any code other than MDB_NOTFOUND ends the loop through check's throw.
    check(rc, "cursor_get");
    bytes = bytes + readRow(data);
    ++rows;
  }
  return rows;
}

}  // namespace compare
