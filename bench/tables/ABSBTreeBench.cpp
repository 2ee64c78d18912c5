// Costs of a record index over one integer column (the primary key of the module's tables) on
// a database file with 4096-byte pages: inserting 1 000 000 keys (in ascending and in random
// order, the changes applied to the file every 10 000 inserts) and point searches among them.
// Reported as items per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/base/ZEVEndian.h"
#include "engine/pagecache/ZEVDiskPageManager.h"
#include "engine/pages/ABSBTreeIndex.h"

namespace {

// Every page and index call in this file uses this one session.
constexpr int32_t kSession = 0;
// The keys inserted are 1..kKeyCount, and the point searches draw from the same range.
constexpr int32_t kKeyCount = 1000000;

// Owns a fresh database file in the temporary directory and one primary-key index over a
// one-column row of a 32-bit Id. The destructor removes the file.
class TScratchIndex {
 public:
  TScratchIndex() {
    const char* tmpdir = getenv("TMPDIR");
    FPath = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/zevbtreebenchXXXXXX";
    // mkstemp only picks an unused name: the file it creates is closed and removed, and the
    // database is then created under that name.
    const int fd = mkstemp(FPath.data());
    if (fd >= 0) close(fd);
    unlink(FPath.c_str());
    FManager = std::make_unique<zev::TABSDiskPageManager>();
    FManager->CreateAndOpenDatabase(FPath, zev::TABSPassword{}, 4096, 8);
    zev::TABSFieldDef* id = FFields.AddCreated();
    id->FName = "Id";
    id->SetFieldDefDataType(zev::aftAutoInc, 0);
    FFields.RecalcFieldOffsets();
    FDef.FName = "idxPrimaryKey";
    FDef.FPrimary = true;
    zev::TABSIndexColumn column;
    column.FFieldName = "Id";
    FDef.FIndexColumns.push_back(column);
    FIndex = std::make_unique<zev::TABSBTreeRecordIndex>(FDef, *FManager, FFields, nullptr);
    FIndex->CreateIndex(kSession);
    FManager->ApplyChanges(kSession);
  }
  ~TScratchIndex() {
    // The index goes before the page manager it was constructed on, and the file is removed last.
    FIndex.reset();
    FManager.reset();
    unlink(FPath.c_str());
  }

  // Row buffer of one key: the null bitmap (clear) and the 32-bit value.
  static std::vector<uint8_t> rowOf(int32_t Key) {
    // Byte 0 is the null bitmap and bytes 1..4 hold the key in little-endian order, so key 258
    // gives 00 02 01 00 00.
    std::vector<uint8_t> row(5, 0);
    zev::PutInt32LE(row.data() + 1, Key);
    return row;
  }

  void Insert(int32_t Key) {
    const std::vector<uint8_t> row = rowOf(Key);
    zev::TABSIndexRowOperation operation;
    operation.SessionID = kSession;
    operation.CurrentRecordBuffer = row.data();
    // The record identifier's page number carries the key itself, which gives each key a distinct
    // identifier without a table.
    operation.CurrentRecordID.PageNo = Key;
    FIndex->InsertRecord(operation);
  }
  bool Find(int32_t Key) {
    const std::vector<uint8_t> row = rowOf(Key);
    zev::TABSPageItemID found;
    return FIndex->FindRecordID(kSession, true, zev::scEqual, row.data(), 1, false, found);
  }
  void Apply() { FManager->ApplyChanges(kSession); }

 private:
  std::string FPath;
  std::unique_ptr<zev::TABSDiskPageManager> FManager;
  zev::TABSFieldDefs FFields;
  zev::TABSIndexDef FDef;
  std::unique_ptr<zev::TABSBTreeRecordIndex> FIndex;
};

// Seed 1 makes the shuffled order the same on every run.
std::vector<int32_t> keysInOrder(bool Shuffled) {
  std::vector<int32_t> keys(kKeyCount);
  std::iota(keys.begin(), keys.end(), 1);
  if (Shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  return keys;
}

void fill(TScratchIndex& Index, const std::vector<int32_t>& Keys) {
  for (size_t i = 0; i < Keys.size(); ++i) {
    Index.Insert(Keys[i]);
    // Applies every 10 000 inserts, which is 100 times for 1 000 000 keys. The final Apply covers
    // any remainder when the count is not a multiple.
    if ((i + 1) % 10000 == 0) Index.Apply();
  }
  Index.Apply();
}

// Argument: 0 ascending keys, 1 random order.
void BM_BTreeInsertMillionKeys(benchmark::State& State) {
  const std::vector<int32_t> keys = keysInOrder(State.range(0) == 1);
  for (auto _ : State) {
    // Only fill, including its applies, is timed; building and destroying the index are paused.
    State.PauseTiming();
    auto index = std::make_unique<TScratchIndex>();
    State.ResumeTiming();
    fill(*index, keys);
    State.PauseTiming();
    index.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kKeyCount);
}
// One iteration per argument, since each iteration builds a million-key index.
BENCHMARK(BM_BTreeInsertMillionKeys)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BTreePointSearch(benchmark::State& State) {
  // Built and filled on first use, then shared by all later runs of this benchmark; the static is
  // destroyed at program exit, which removes its file.
  static TScratchIndex* index = [] {
    static TScratchIndex built;
    fill(built, keysInOrder(true));
    return &built;
  }();
  std::mt19937 random(2);
  int64_t found = 0;
  // random() % kKeyCount + 1 lies in 1..kKeyCount, all inserted, so every search should hit; each
  // true adds 1 to found.
  for (auto _ : State) found += index->Find(static_cast<int32_t>(random() % kKeyCount) + 1);
  if (found != State.iterations()) State.SkipWithError("a key was not found");
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_BTreePointSearch);

}  // namespace
