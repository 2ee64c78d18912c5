// Costs of a record index over one string column longer than its indexed part (40 characters,
// the first 20 kept in the index entries, the default MaxIndexedSize) on a database file with
// 4096-byte pages: 100 000 rows inserted in random order, the rows kept in memory and read back
// by identifier when the kept parts cannot order two rows. Three kinds of values:
//   0  "Dechetterie municipale 0000042": every value shares its first 23 characters, the kept
//      parts always tie and the rows decide;
//   1  the same values with the first word as "Dechetterie", "D\xE9chetterie" or "DECHETTERIE":
//      the kept parts differ by accent or case only, the order is decided further on;
//   2  "0000042 Dechetterie municipale": the kept parts differ at primary strength.
// Reported as rows per second (items_per_second), with the rows read per insert (RowReads).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/pagecache/ZEVDiskPageManager.h"
#include "engine/pages/ABSBTreeIndex.h"

namespace {

constexpr int32_t kSession = 0;
constexpr int32_t kRowCount = 100000;

class TMemoryRows : public zev::TABSRecordReader {
 public:
  explicit TMemoryRows(int32_t RowSize) : FRowSize(RowSize) {}
  int32_t RecordBufferSize() const override { return FRowSize; }
  bool ReadRecordBuffer(int32_t, const zev::TABSPageItemID& RecordID, uint8_t* Buffer) override {
    ++Reads;
    const size_t at = static_cast<size_t>(RecordID.PageNo);
    if (at >= FRows.size()) return false;
    std::memcpy(Buffer, FRows[at].data(), static_cast<size_t>(FRowSize));
    return true;
  }
  std::vector<std::vector<uint8_t>> FRows;
  int64_t Reads = 0;

 private:
  int32_t FRowSize;
};

class TLongKeyIndex {
 public:
  TLongKeyIndex() {
    const char* tmpdir = getenv("TMPDIR");
    FPath = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/zevlongkeybenchXXXXXX";
    const int fd = mkstemp(FPath.data());
    if (fd >= 0) close(fd);
    unlink(FPath.c_str());
    FManager = std::make_unique<zev::TABSDiskPageManager>();
    FManager->CreateAndOpenDatabase(FPath, zev::TABSPassword{}, 4096, 8);
    zev::TABSFieldDef* nom = FFields.AddCreated();
    nom->FName = "Nom";
    nom->SetFieldDefDataType(zev::aftString, 40);
    FFields.RecalcFieldOffsets();
    FRows = std::make_unique<TMemoryRows>(FFields.GetMemoryRecordBufferSize());
    FDef.FName = "idxNom";
    zev::TABSIndexColumn column;
    column.FFieldName = "Nom";
    column.FMaxIndexedSize = 20;
    FDef.FIndexColumns.push_back(column);
    FIndex = std::make_unique<zev::TABSBTreeRecordIndex>(FDef, *FManager, FFields, FRows.get());
    FIndex->CreateIndex(kSession);
    FManager->ApplyChanges(kSession);
  }
  ~TLongKeyIndex() {
    FIndex.reset();
    FManager.reset();
    unlink(FPath.c_str());
  }

  // Stores the row (every field set, the null bitmap clear) and indexes it.
  void Insert(int32_t RowNo, const std::string& Value) {
    std::vector<uint8_t> row(static_cast<size_t>(FRows->RecordBufferSize()), 0);
    std::memcpy(row.data() + FFields.Items(0)->FMemoryOffset, Value.data(), Value.size());
    if (FRows->FRows.size() <= static_cast<size_t>(RowNo))
      FRows->FRows.resize(static_cast<size_t>(RowNo) + 1);
    FRows->FRows[static_cast<size_t>(RowNo)] = row;
    zev::TABSIndexRowOperation operation;
    operation.SessionID = kSession;
    operation.CurrentRecordBuffer = FRows->FRows[static_cast<size_t>(RowNo)].data();
    operation.CurrentRecordID.PageNo = RowNo;
    FIndex->InsertRecord(operation);
  }
  void Apply() { FManager->ApplyChanges(kSession); }
  int64_t Reads() const { return FRows->Reads; }

 private:
  std::string FPath;
  std::unique_ptr<zev::TABSDiskPageManager> FManager;
  zev::TABSFieldDefs FFields;
  std::unique_ptr<TMemoryRows> FRows;
  zev::TABSIndexDef FDef;
  std::unique_ptr<zev::TABSBTreeRecordIndex> FIndex;
};

std::vector<std::string> valuesOfKind(int Kind) {
  static const char* const kFirstWords[] = {"Dechetterie", "D\xE9" "chetterie", "DECHETTERIE"};
  std::vector<std::string> values;
  values.reserve(kRowCount);
  for (int32_t i = 0; i < kRowCount; ++i) {
    std::string number = std::to_string(i);
    number.insert(0, 7 - number.size(), '0');
    switch (Kind) {
      case 0:
        values.push_back("Dechetterie municipale " + number);
        break;
      case 1:
        values.push_back(std::string(kFirstWords[i % 3]) + " municipale " + number);
        break;
      default:
        values.push_back(number + " Dechetterie municipale");
        break;
    }
  }
  std::shuffle(values.begin(), values.end(), std::mt19937(1));
  return values;
}

void BM_BTreeInsertLongStringKeys(benchmark::State& State) {
  const std::vector<std::string> values = valuesOfKind(static_cast<int>(State.range(0)));
  int64_t reads = 0;
  for (auto _ : State) {
    State.PauseTiming();
    auto index = std::make_unique<TLongKeyIndex>();
    State.ResumeTiming();
    for (int32_t i = 0; i < kRowCount; ++i) {
      index->Insert(i, values[static_cast<size_t>(i)]);
      if ((i + 1) % 10000 == 0) index->Apply();
    }
    index->Apply();
    State.PauseTiming();
    reads += index->Reads();
    index.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kRowCount);
  State.counters["RowReads"] =
      static_cast<double>(reads) / static_cast<double>(State.iterations() * kRowCount);
}
BENCHMARK(BM_BTreeInsertLongStringKeys)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
