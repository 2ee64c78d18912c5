// Reliability tests: a multi-user database file with the module's three reference tables
// (ENTREPRISE, MATIERE, UNITE: Id autoincrement, text columns, idxPrimaryKey over Id) and a
// BLOB table DOCS (Id integer, Tag, Doc plain BLOB, Zip zlib-compressed BLOB, idxPrimaryKey),
// connections through the database component with injected lock waits, and row helpers over
// cursors that write self-describing values and read them back as a digest.
//
// Every written row is decidable from its Nom / Tag text alone: the reference rows repeat the
// tag in their other columns, a DOCS tag names the seed, size and field of its BLOB value.
// A digest that does not match its own tag starts with "BAD:" (a torn or mixed row).
//
// Ownership: TConnection owns its database component and the cursors it opened (closed before
// the component). Errors: the engine's exceptions pass through, row results are cursor codes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/ZEVExcept.h"
#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/cursors/ZEVCursor.h"
#include "engine/cursors/ZEVLocalSession.h"
#include "engine/os/ZEVOSServices.h"
#include "engine/pagecache/ZEVDiskPageManager.h"
#include "tools/ZevToolCommands.h"

namespace reliability {

inline constexpr int kTableCount = 4;
inline constexpr const char* kTableNames[kTableCount] = {"ENTREPRISE", "MATIERE", "UNITE", "DOCS"};
inline constexpr int kDocsTable = 3;
inline constexpr int kIdField = 0, kNomField = 1;
// ENTREPRISE: Id, Nom, Rue1, Rue2, CP, Ville, Type. DOCS: Id, Tag, Doc, Zip.
inline constexpr int kRue1Field = 2, kVilleField = 5, kDocField = 2, kZipField = 3;

// A whole number from the environment (the soaks' long modes), Default when unset or empty.
inline int envInt(const char* Name, int Default) {
  const char* Value = std::getenv(Name);
  return Value && *Value ? std::atoi(Value) : Default;
}

// A text as one word of a log line: blanks and line ends become '_'.
inline std::string oneWord(std::string Text) {
  for (char& C : Text)
    if (C == ' ' || C == '\n' || C == '\t') C = '_';
  return Text;
}

inline zevtool::TToolOptions toolOptions(
    const std::string& Password = zevtool::kDataModulePassword) {
  zevtool::TToolOptions Options;
  Options.Password = Password;
  Options.PasswordGiven = true;
  return Options;
}

inline void addField(zev::TABSFieldDefs& Fields, const char* Name, zev::TABSAdvancedFieldType Type,
                     int32_t Size) {
  zev::TABSFieldDef* Field = Fields.AddCreated();
  Field->FName = Name;
  Field->SetFieldDefDataType(Type, Size);
}

// Run once, at the next wait of the engine's lock layers, before it sleeps (a helper process
// tells its test it is waiting and is held there).
inline std::function<void()>& beforeNextWait() {
  static std::function<void()> Hook;
  return Hook;
}

// Waits of the engine's lock layers: real 1 ms sleeps, many tries for the short structural
// locks, a bounded budget for the table and row locks so that conflicting transactions are
// refused (-13 / -12) instead of waiting for the production budgets.
inline void setTestWaits(zev::TABSDatabase& Database, int RowLockTries,
                         int StructuralLockTries = 100000) {
  zev::TABSDiskPageManagerSettings& Settings = Database.PageManagerSettings;
  Settings.SleepFunction = [](uint32_t Ms) {
    if (std::function<void()> Hook = std::exchange(beforeNextWait(), nullptr)) Hook();
    zev::Sleep(Ms ? 1 : 0);
  };
  Settings.DBHeaderLockAttempts = Settings.ObjectIDLockAttempts =
      Settings.InternalFileLockAttempts = StructuralLockTries;
  Settings.ReopenSettings.SleepFunction = Settings.SleepFunction;
  zev::TABSCursorLockBudgets& Budgets = Database.LockBudgets;
  Budgets.OpenTries = Budgets.ReadTries = Budgets.BlobTries = 5000;
  Budgets.EditTries = Budgets.PostTries = Budgets.DeleteTries = RowLockTries;
  Budgets.RecordTries = 3;
  Budgets.OpenDelayMs = Budgets.ReadDelayMs = Budgets.BlobDelayMs = Budgets.EditDelayMs =
      Budgets.PostDelayMs = Budgets.DeleteDelayMs = Budgets.RecordDelayMs = 1;
}

// One connection of this process: the database component and a cursor per table on
// idxPrimaryKey.
class TConnection {
 public:
  TConnection(const std::string& Path, const std::string& Name, bool MultiUser = true,
              int RowLockTries = 300, int StructuralLockTries = 100000,
              zev::TABSDurability Durability = zev::TABSDurability::Normal)
      : FDatabase(std::make_unique<zev::TABSDatabase>(nullptr)) {
    FDatabase->SetDurability(Durability);
    FDatabase->SetDatabaseName(Name);
    FDatabase->SetDatabaseFileName(Path);
    FDatabase->SetPassword(zevtool::kDataModulePassword);
    FDatabase->SetMultiUser(MultiUser);
    // Not silent: silent mode would skip the repair question of an interrupted commit.
    FDatabase->OnNeedRepair = [this](zev::TABSDatabase&, bool& Answer) {
      ++FRepairsAsked;
      Answer = true;
    };
    setTestWaits(*FDatabase, RowLockTries, StructuralLockTries);
    FDatabase->Open();
  }
  ~TConnection() {
    FCursors.clear();
    try {
      FDatabase->Close();
    } catch (...) {  // a test's own failure matters more than a failed close
    }
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  zev::TABSDatabase& Database() { return *FDatabase; }
  zev::TABSLocalSession& Session() { return *FDatabase->Handle(); }
  int RepairsAsked() const { return FRepairsAsked; }

  zev::TABSLocalCursor& Cursor(const std::string& Table) {
    std::unique_ptr<zev::TABSLocalCursor>& Cursor = FCursors[Table];
    if (!Cursor) {
      Cursor = std::make_unique<zev::TABSLocalCursor>(Session());
      Cursor->SetTableName(Table);
      Cursor->OpenTable();
      Cursor->SetIndexName("idxPrimaryKey");
    }
    return *Cursor;
  }
  void CloseCursors() { FCursors.clear(); }

 private:
  std::unique_ptr<zev::TABSDatabase> FDatabase;
  std::map<std::string, std::unique_ptr<zev::TABSLocalCursor>> FCursors;
  int FRepairsAsked = 0;
};

// A table Name with Fields and idxPrimaryKey over its field Id.
inline void createTableWithIdKey(zev::TABSLocalSession& Session, const std::string& Name,
                                 const zev::TABSFieldDefs& Fields) {
  zev::TABSIndexDefs Indexes;
  zev::TABSIndexDef* Primary = Indexes.AddCreated();
  Primary->FName = "idxPrimaryKey";
  Primary->FPrimary = Primary->FUnique = true;
  Primary->FIndexColumns.push_back({"Id"});
  zev::TABSLocalCursor Creator(Session);
  Creator.SetTableName(Name);
  Creator.CreateTable(Fields, Indexes, zev::TABSConstraintDefs());
}

// A table Name with Id (integer) and Nom (text of 30) and idxPrimaryKey over Id.
inline void createIdNomTable(zev::TABSLocalSession& Session, const std::string& Name) {
  zev::TABSFieldDefs Fields;
  addField(Fields, "Id", zev::aftInteger, 0);
  addField(Fields, "Nom", zev::aftString, 30);
  createTableWithIdKey(Session, Name, Fields);
}

// DOCS: Id (integer), Tag (text of 40), Doc (BLOB), Zip (zlib-compressed BLOB), idxPrimaryKey
// over Id.
inline void createDocsTable(zev::TABSLocalSession& Session) {
  zev::TABSFieldDefs Fields;
  addField(Fields, "Id", zev::aftInteger, 0);
  addField(Fields, "Tag", zev::aftString, 40);
  addField(Fields, "Doc", zev::aftBlob, 0);
  addField(Fields, "Zip", zev::aftBlob, 0);
  Fields.Items(kZipField)->FBLOBCompressionAlgorithm = zev::acaZLIB;
  Fields.Items(kZipField)->FBLOBCompressionMode = 1;
  Fields.RecalcFieldOffsets();
  createTableWithIdKey(Session, kTableNames[kDocsTable], Fields);
}

// The reference tables (through the database tool) and DOCS, in a new multi-user file.
inline void createSoakDatabase(const std::string& Path) {
  std::ostringstream Out;
  zevtool::CreateReferenceCommand(Path, Out);
  TConnection Connection(Path, "SoakCreator");
  createDocsTable(Connection.Session());
}

// --- Values ---------------------------------------------------------------------------------

using TBytes = std::vector<uint8_t>;

// Runs of repeated bytes with random breaks: compresses, but not to nothing.
inline TBytes patterned(size_t Size, uint32_t Seed) {
  TBytes Bytes(Size);
  std::mt19937 Random(Seed);
  for (size_t i = 0; i < Size; ++i)
    Bytes[i] = (i % 64 < 8) ? static_cast<uint8_t>(Random()) : static_cast<uint8_t>(i / 64);
  return Bytes;
}

inline void setString(zev::TABSLocalCursor& Cursor, int FieldNo, const std::string& Value) {
  zev::TABSVariant Variant;
  Variant.SetAsAnsiString(Value);
  Cursor.FieldAccess().SetFieldValue(Variant, FieldNo, Cursor.CurrentRecordBuffer());
}

inline std::string getString(zev::TABSLocalCursor& Cursor, int FieldNo) {
  zev::TABSVariant Variant;
  Cursor.FieldAccess().GetFieldValue(Variant, FieldNo, Cursor.CurrentRecordBuffer());
  return Variant.IsNull() ? std::string() : Variant.AsAnsiString();
}

inline int32_t getId(zev::TABSLocalCursor& Cursor) {
  zev::TABSVariant Variant;
  Cursor.FieldAccess().GetFieldValue(Variant, kIdField, Cursor.CurrentRecordBuffer());
  return Variant.IsNull() ? -1 : Variant.AsInteger();
}

inline void setId(zev::TABSLocalCursor& Cursor, int32_t Id) {
  zev::TABSVariant Variant;
  Variant.SetAsInteger(Id);
  Cursor.FieldAccess().SetFieldValue(Variant, kIdField, Cursor.CurrentRecordBuffer());
}

// Positions the cursor (on idxPrimaryKey) on the row with that Id.
inline bool findRow(zev::TABSLocalCursor& Cursor, int32_t Id) {
  Cursor.InternalInitKeyBuffer();
  zev::TABSVariant Variant;
  Variant.SetAsInteger(Id);
  Cursor.FieldAccess().SetFieldValue(Variant, kIdField, Cursor.KeyBuffer());
  Cursor.SetKeyFieldCount(1);
  return Cursor.FindKey(zev::scEqual);
}

// The cursor gives no stream when its shared table lock was refused: that is a refusal like
// the row operations' "Table is locked".
inline void writeBlob(zev::TABSLocalCursor& Cursor, int FieldNo, const TBytes& Value) {
  zev::TABSLocalBLOBStream* Stream =
      Cursor.InternalCreateBlobStream(FieldNo, zev::bomWrite, {.ToEdit = true});
  if (!Stream) throw zev::Exception("Table is locked: no stream for the BLOB field");
  Stream->SetSize(0);
  if (!Value.empty()) Stream->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
  Cursor.InternalCloseBLOB(FieldNo);
}

inline TBytes readBlob(zev::TABSLocalCursor& Cursor, int FieldNo) {
  zev::TABSLocalBLOBStream* Stream =
      Cursor.InternalCreateBlobStream(FieldNo, zev::bomRead, {.CanDoGetRecordBuffer = true});
  if (!Stream) throw zev::Exception("Table is locked: no stream for the BLOB field");
  TBytes Value(static_cast<size_t>(Stream->GetSize()));
  if (!Value.empty()) Stream->ReadBuffer(Value.data(), static_cast<int64_t>(Value.size()));
  Cursor.InternalCloseBLOB(FieldNo);
  return Value;
}

// A DOCS tag: "<base>s<seed>z<size>f<field>".
struct TDocTag {
  uint32_t Seed = 0;
  size_t Size = 0;
  int Field = kDocField;
};

inline std::string docTag(const std::string& Base, const TDocTag& Tag) {
  return Base + "s" + std::to_string(Tag.Seed) + "z" + std::to_string(Tag.Size) + "f" +
         std::to_string(Tag.Field);
}

inline bool parseDocTag(const std::string& Text, TDocTag& Tag) {
  const size_t S = Text.rfind('s'), Z = Text.rfind('z'), F = Text.rfind('f');
  if (S == std::string::npos || Z == std::string::npos || F == std::string::npos || !(S < Z) ||
      !(Z < F))
    return false;
  try {
    Tag.Seed = static_cast<uint32_t>(std::stoul(Text.substr(S + 1, Z - S - 1)));
    Tag.Size = std::stoul(Text.substr(Z + 1, F - Z - 1));
    Tag.Field = std::stoi(Text.substr(F + 1));
  } catch (...) {
    return false;
  }
  return Tag.Field == kDocField || Tag.Field == kZipField;
}

// Fills the cursor's row with the value of Tag (for DOCS: Tag carries the BLOB description).
// Requires: the cursor is in insert or edit mode on its row.
inline void fillRow(zev::TABSLocalCursor& Cursor, int Table, const std::string& Tag) {
  setString(Cursor, kNomField, Tag);
  if (Table == 0) {
    setString(Cursor, kRue1Field, "rue " + Tag);
    setString(Cursor, kVilleField, "V" + Tag);
  }
  if (Table == kDocsTable) {
    TDocTag Doc;
    parseDocTag(Tag, Doc);
    const int Other = Doc.Field == kDocField ? kZipField : kDocField;
    writeBlob(Cursor, Doc.Field, patterned(Doc.Size, Doc.Seed));
    writeBlob(Cursor, Other, {});
  }
}

// The digest of the cursor's current row: its tag, or "BAD:<tag>" when the other columns (or
// the BLOB values) do not match the tag.
inline std::string rowDigest(zev::TABSLocalCursor& Cursor, int Table) {
  const std::string Tag = getString(Cursor, kNomField);
  bool Good = !Tag.empty();
  if (Table == 0) {
    Good = Good && getString(Cursor, kRue1Field) == "rue " + Tag &&
           getString(Cursor, kVilleField) == "V" + Tag;
  }
  if (Table == kDocsTable) {
    TDocTag Doc;
    Good = Good && parseDocTag(Tag, Doc);
    if (Good) {
      const int Other = Doc.Field == kDocField ? kZipField : kDocField;
      Good = readBlob(Cursor, Doc.Field) == patterned(Doc.Size, Doc.Seed) &&
             readBlob(Cursor, Other).empty();
    }
  }
  return Good ? Tag : "BAD:" + Tag;
}

// Every row of a table as Id -> digest, walked on idxPrimaryKey and in physical order; rows
// met twice in one order go to Duplicates, and Mismatches counts rows the two orders disagree
// on.
struct TTableImage {
  std::map<int32_t, std::string> Rows;
  int Duplicates = 0;
  int Mismatches = 0;
};

inline TTableImage readTable(zev::TABSLocalCursor& Cursor, int Table) {
  TTableImage Image;
  Cursor.SetIndexName("idxPrimaryKey");
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK) {
    if (!Image.Rows.emplace(getId(Cursor), rowDigest(Cursor, Table)).second) ++Image.Duplicates;
  }
  Cursor.SetIndexName("");
  std::map<int32_t, std::string> Physical;
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK) {
    if (!Physical.emplace(getId(Cursor), getString(Cursor, kNomField)).second) ++Image.Duplicates;
  }
  Cursor.SetIndexName("idxPrimaryKey");
  for (const auto& [Id, Digest] : Image.Rows) {
    auto It = Physical.find(Id);
    if (It == Physical.end() || Digest.find(It->second) == std::string::npos) ++Image.Mismatches;
  }
  if (Physical.size() > Image.Rows.size())
    Image.Mismatches += static_cast<int>(Physical.size() - Image.Rows.size());
  return Image;
}

// The findings of the database tool's check, split into leaked pages (marked in use, reached
// by nothing, or the last used page left free) and everything else.
struct TCheckResult {
  std::vector<std::string> Leaks;
  std::vector<std::string> Other;
  std::string Text;
};

inline TCheckResult checkFile(const std::string& Path,
                              const std::string& Password = zevtool::kDataModulePassword) {
  TCheckResult Result;
  std::ostringstream Out;
  try {
    zevtool::CheckCommand(Path, toolOptions(Password), Out);
  } catch (const zev::Exception& E) {
    Out << "check raised: " << E.Message() << "\n";
  }
  Result.Text = Out.str();
  std::istringstream Lines(Result.Text);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.empty() || Line.rfind("OK", 0) == 0) continue;
    // The check's warnings are pages a kill between an allocation and its commit left taken.
    const bool Leak = Line.rfind("warning: ", 0) == 0;
    (Leak ? Result.Leaks : Result.Other).push_back(Line);
  }
  return Result;
}

// The pages of the file whose header was written but whose checksum fails: what a kill leaves
// when it lands inside the write of a page, the write cut where the system's pages meet (a
// page starts 380 bytes into one), the head of the page new and its tail old. Pages never
// written (zeros), pages stamped free and the pages of the files kept plain (the session slots,
// the table locks: no checksum) are not counted. Reads the file as it is, without repair;
// nothing else may have it open.
inline std::vector<int32_t> tornPages(const std::string& Path) {
  zev::TABSDiskPageManagerSettings Settings;
  Settings.SleepFunction = [](uint32_t) {};
  Settings.ChecksumReadAttempts = 1;
  zev::TABSDiskPageManager Pages(Settings);
  zev::TABSPassword Password;
  Password.Password = zevtool::kDataModulePassword;
  Pages.OpenDatabase(Path, Password, {.ReadOnly = true});
  std::vector<int32_t> Torn;
  for (int32_t PageNo = 0; PageNo < Pages.DBHeader().TotalPageCount; ++PageNo) {
    if (Pages.DatabaseFreeSpaceManager()->IsMapPage(PageNo)) continue;
    try {
      uint8_t Bytes[zev::TABSDiskPageHeader::Size];
      Pages.ReadPageRegion(Bytes, PageNo, 0, sizeof Bytes);
      zev::TABSDiskPageHeader Header;
      Header.Load(Bytes);
      if (Header.Signature != zev::TABSDiskPageHeader::kSignature ||
          Header.State == zev::kInvalidPageState || Header.PageType == zev::ptActiveSessionList ||
          Header.PageType == zev::ptTableLocks)
        continue;
      zev::TABSPinnedPage Page(Pages.GetPage(0, PageNo));
    } catch (const zev::EABSException& E) {
      if (E.NativeError() == 30446) Torn.push_back(PageNo);  // other failures: not this test's
    }
  }
  return Torn;
}

}  // namespace reliability
