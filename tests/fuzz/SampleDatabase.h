// A small database made by the engine for the fuzz seeds and the bad-input tests, and the walk
// that reads all of a database through the components (every table in physical order and in
// the order of each index, every field of every row, every BLOB to its end).
//
// The sample has one table, MATIERE: an autoincrement key, a text, a currency, a double, a
// date-time, a boolean, a plain BLOB ("Image"), a zlib BLOB of 1 KiB blocks ("Notice"), a bzip2
// memo ("Memo"), six rows of which some hold BLOBs; indexes idxPrimaryKey (Id) and idxNom.
//
// Ownership: the functions open and close their own components; the database component given
// to ReadAllTables must be connected and stays so. Errors: whatever the engine raises; the walk
// hands the error of a table to OnTableError when given (and goes on with the next table),
// else lets it through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/ZEVBLOBStream.h"
#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/components/ZEVTableComponent.h"
#include "engine/cursors/ZEVCursor.h"

namespace sampledb {

// The component name the sample and the walks use.
inline constexpr const char* kDatabaseName = "SampleDatabase";

struct TSampleOptions {
  zev::AnsiString Password;  // empty: not encrypted
  zev::TABSCryptoAlgorithm CryptoAlgorithm = zev::craRijndael_128;
  int32_t PageSize = 512;
  int32_t MaxConnections = 2;
  bool WithTable = true;
};

// Rows, BLOB bytes and indexes read per table are bounded so that a damaged file that claims
// huge contents is still walked quickly.
inline constexpr int kMaxRowsPerWalk = 2000;
inline constexpr int64_t kMaxBlobBytes = 1 << 20;
inline constexpr int kMaxIndexes = 8;

// A text of Length bytes that compresses but is not all one byte.
inline std::string SampleText(size_t Length, char Seed) {
  std::string text;
  for (size_t i = 0; text.size() < Length; ++i) text += static_cast<char>(Seed + (i * 7) % 13);
  return text;
}

// Settings: the page manager waits of the database component (tests and fuzzing make them
// instant). Requires: no file at Path.
inline void CreateSampleDatabase(const std::string& Path, const TSampleOptions& Options,
                                 const zev::TABSDiskPageManagerSettings& Settings) {
  zev::TABSDatabase database(nullptr);
  database.SetDatabaseName(kDatabaseName);
  database.SetDatabaseFileName(Path);
  database.SetPassword(Options.Password);
  database.SetCryptoAlgorithm(Options.CryptoAlgorithm);
  database.SetPageSize(Options.PageSize);
  database.SetPageCountInExtent(8);
  database.SetMaxConnections(Options.MaxConnections);
  database.SetSilentMode(true);
  database.PageManagerSettings = Settings;
  database.CreateDatabase();
  if (!Options.WithTable) return;
  database.Open();
  {
    zev::TABSTable table(nullptr);
    table.SetDatabaseName(kDatabaseName);
    table.SetTableName("MATIERE");
    table.AdvFieldDefs().Add("Id", zev::aftAutoInc);
    table.AdvFieldDefs().Add("Nom", zev::aftString, 30, true);
    table.AdvFieldDefs().Add("Prix", zev::aftCurrency);
    table.AdvFieldDefs().Add("Quantite", zev::aftDouble);
    table.AdvFieldDefs().Add("Cree", zev::aftDateTime);
    table.AdvFieldDefs().Add("Actif", zev::aftBoolean);
    table.AdvFieldDefs().Add("Image", zev::aftBlob);
    zev::TABSAdvFieldDef& packed = table.AdvFieldDefs().Add("Notice", zev::aftBlob);
    packed.FBLOBCompressionAlgorithm = zev::acaZLIB;
    packed.FBLOBCompressionMode = 6;
    packed.FBLOBBlockSize = 1024;
    zev::TABSAdvFieldDef& memo = table.AdvFieldDefs().Add("Memo", zev::aftMemo);
    memo.FBLOBCompressionAlgorithm = zev::acaBZIP;
    memo.FBLOBCompressionMode = 1;
    table.AdvIndexDefs().Add("idxPrimaryKey", "Id", {zev::ixPrimary, zev::ixUnique});
    table.AdvIndexDefs().Add("idxNom", "Nom;Quantite", {zev::ixCaseInsensitive});
    table.CreateTable();
    table.Open();
    for (int row = 0; row < 6; ++row) {
      table.Append();
      table.FieldByName("Nom").SetAsString("Gravats " + std::to_string(row));
      table.FieldByName("Prix").SetAsFloat(12.25 + row);
      table.FieldByName("Quantite").SetAsFloat(row + 0.5);
      table.FieldByName("Actif").SetAsBoolean(row % 2 == 1);
      if (row % 2 == 0) {
        const std::string image = SampleText(100 + 300 * row, 'a');
        table.CreateBlobStream(table.FieldByName("Image"), zev::bmWrite)
            ->Write(image.data(), static_cast<int64_t>(image.size()));
        const std::string notice = SampleText(2500, 'A');
        table.CreateBlobStream(table.FieldByName("Notice"), zev::bmWrite)
            ->Write(notice.data(), static_cast<int64_t>(notice.size()));
      }
      if (row == 3) {
        const std::string text = SampleText(700, '0');
        table.CreateBlobStream(table.FieldByName("Memo"), zev::bmWrite)
            ->Write(text.data(), static_cast<int64_t>(text.size()));
      }
      table.Post();
    }
    table.Close();
  }
  database.Close();
}

inline void ReadBlob(zev::TABSTable& Table, zev::TField& Field) {
  std::unique_ptr<zev::TABSBLOBStream> stream = Table.CreateBlobStream(Field, zev::bmRead);
  const int64_t size = stream->GetSize();
  std::vector<uint8_t> buffer(4096);
  int64_t total = 0;
  while (total < kMaxBlobBytes) {
    const int64_t got = stream->Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (got <= 0) break;
    total += got;
  }
  // A read from the middle, as a partial read of a large value does.
  if (size > 2) {
    stream->Seek(size / 2, zev::soBeginning);
    stream->Read(buffer.data(), 16);
  }
}

// Every field of every row forwards, then the rows backwards.
inline void ReadRows(zev::TABSTable& Table) {
  const std::vector<zev::TField*> fields = Table.Fields();
  int rows = 0;
  for (Table.First(); !Table.Eof() && rows < kMaxRowsPerWalk; Table.Next(), ++rows) {
    for (zev::TField* field : fields) {
      if (field->IsNull()) continue;
      if (field->IsBlob()) {
        ReadBlob(Table, *field);
      } else {
        (void)field->AsString();
      }
    }
  }
  rows = 0;
  for (Table.Last(); !Table.Bof() && rows < kMaxRowsPerWalk; Table.Prior(), ++rows) {
  }
}

// The table in physical order, then in the order of each of its indexes.
inline void ReadTable(const zev::AnsiString& DatabaseName, const zev::AnsiString& TableName) {
  std::vector<zev::AnsiString> indexes;
  {
    zev::TABSTable table(nullptr);
    table.SetDatabaseName(DatabaseName);
    table.SetTableName(TableName);
    table.Open();
    ReadRows(table);
    if (zev::TABSLocalCursor* cursor = table.Handle()) {
      const zev::TABSIndexDefs& defs = cursor->IndexDefs();
      for (int i = 0; i < defs.Count() && i < kMaxIndexes; ++i)
        indexes.push_back(defs.Items(i)->FName);
    }
  }
  for (const zev::AnsiString& index : indexes) {
    zev::TABSTable table(nullptr);
    table.SetDatabaseName(DatabaseName);
    table.SetTableName(TableName);
    table.SetIndexName(index);
    table.Open();
    ReadRows(table);
  }
}

using TTableErrorHandler =
    std::function<void(const zev::AnsiString& TableName, const std::exception&)>;

// Requires: Database connected.
inline void ReadAllTables(zev::TABSDatabase& Database,
                          const TTableErrorHandler& OnTableError = {}) {
  std::vector<zev::AnsiString> tables;
  Database.GetTablesList(tables);
  for (const zev::AnsiString& name : tables) {
    if (!OnTableError) {
      ReadTable(Database.DatabaseName(), name);
      continue;
    }
    try {
      ReadTable(Database.DatabaseName(), name);
    } catch (const std::exception& E) {
      OnTableError(name, E);
    }
  }
}

}  // namespace sampledb
