/// \file
/// TABSTable: the dataset of one table, in the order of its active index (chosen by IndexName or
/// IndexFieldNames), with key search (SetKey / EditKey / GotoKey / GotoNearest / FindKey /
/// FindNearest), ranges, and CreateTable, which builds the table from the framework definitions
/// (FieldDefs, IndexDefs) or the engine's (AdvFieldDefs, AdvIndexDefs).
///
/// Ownership: owns its definition lists; the rest as TABSDataSet. Errors: EDatabaseError
/// "Missing TableName property", "Field index out of range", "Cannot access index field '%s'",
/// "No index currently active"; EABSException 10325 and the creation errors (30499, 30453,
/// 20257, 20048 to 20050, 20182).
#pragma once

#include <functional>
#include <vector>

#include "engine/base/ZEVExport.h"
#include "engine/components/ZEVAdvDefs.h"
#include "engine/components/ZEVDataSetComponent.h"

namespace zev {

class TABSFieldDefs;
class TABSIndexDefs;
class TABSConstraintDefs;

/// How TABSTable::CopyTable copies a table.
struct ZEV_EXPORT TABSCopyTableOptions {
  bool CopyIndexes = false;  // the indexes and constraints go with the rows
  bool Overwrite = false;    // a table of the new name in the destination is replaced
  /// An error goes to the log instead of being raised: the table is skipped, or its copy stops
  /// at the first unreadable row.
  bool IgnoreErrors = false;
};

class ZEV_EXPORT TABSTable : public TABSDataSet {
 public:
  explicit TABSTable(TComponent* Owner);
  ~TABSTable() override;

  const AnsiString& TableName() const { return FTableName; }
  void SetTableName(const AnsiString& Name);
  /// The index name, or "" when the index was chosen by its fields.
  AnsiString IndexName() const { return FFieldsIndex ? AnsiString() : FIndexName; }
  void SetIndexName(const AnsiString& Name);
  AnsiString IndexFieldNames() const { return FFieldsIndex ? FIndexFieldNames : AnsiString(); }
  void SetIndexFieldNames(const AnsiString& FieldNames);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Exclusive);
  bool Exists();
  int IndexFieldCount() const { return static_cast<int>(FIndexFieldMap.size()); }

  /// --- Key search ---
  void SetKey();
  void EditKey();
  zev::TField& GetIndexField(int Index);
  bool KeyExclusive();
  void SetKeyExclusive(bool Exclusive);
  int32_t KeyFieldCount();
  void SetKeyFieldCount(int32_t Count);
  bool GotoKey();
  void GotoNearest();
  /// The values in order into the first key fields (as text), then GotoKey / GotoNearest.
  bool FindKey(const std::vector<AnsiString>& KeyValues);
  void FindNearest(const std::vector<AnsiString>& KeyValues);

  /// --- Ranges ---
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();

  /// --- Creation ---
  void CreateTable();

  /// --- Structure (open or closed; closed, the table is opened exclusively for the change) ---
  /// A new index over Fields (names separated by ';' or ','), built over the existing rows;
  /// DescFields names its descending columns. 20050 for a field that is not in the table.
  void AddIndex(const AnsiString& Name, const AnsiString& Fields, zev::TIndexOptions Options,
                const AnsiString& DescFields = "");
  void DeleteIndex(const AnsiString& Name);
  void RenameField(const AnsiString& FieldName, const AnsiString& NewFieldName);

  /// --- Copying (ZEVDatabaseMaintenance.cpp) ---
  /// Opens the table in the table layer's repair mode (before opening): the record page index
  /// is checked against the record pages in the file and rebuilt when they disagree.
  void SetRepairing(bool Repairing) { FRepairing = Repairing; }
  bool Repairing() const { return FRepairing; }
  /// Copies this table with its rows (and, with Options.CopyIndexes, its indexes) into
  /// Destination (Requires: connected) as NewTableName: values byte for byte, the autoincrement
  /// sequences going on where this table's stopped. Progress runs from ProgressFrom to
  /// ProgressTo through OnProgress (Percent, var Continue); answers false when Continue was
  /// cleared. 20297 for a field definition without its field object; 30448 when the
  /// destination table exists and Options.Overwrite is off; 30450 when it cannot be created;
  /// 30456 ("Operation CopyTable failed: ...") when the copy does not hold as many rows as this
  /// table counts. With Options.IgnoreErrors these and the rows that cannot be read or written
  /// go to Log instead, and the table is skipped (or its copy stops at the first unreadable
  /// row).
  bool CopyTable(const AnsiString& NewTableName, TABSDatabase& Destination,
                 const TABSCopyTableOptions& Options, AnsiString& Log, int ProgressFrom,
                 int ProgressTo, const std::function<void(int, bool&)>& OnProgress);
  TABSAdvFieldDefs& AdvFieldDefs() { return FAdvFieldDefs; }
  TABSAdvIndexDefs& AdvIndexDefs() { return FAdvIndexDefs; }

 protected:
  std::unique_ptr<zev::TABSLocalCursor> CreateHandle() override;
  void HandleOpened() override;
  void PostKeyEntry() override;
  void CancelKeyEntry() override;

 private:
  void beginKeyEntry(int Index, bool Clear);
  void buildKeyMap();
  AnsiString resolvedIndexName() const;
  void applyIndex();
  /// Re-reads the rows around the cursor's row, under a shared table lock when one is granted.
  void showCursorRow();
  template <class F>
  void underSharedLock(F&& Action);
  zev::TABSLocalCursor& prepareKeySearch();
  void fillKey(const std::vector<AnsiString>& KeyValues);
  /// The steps of CreateTable (ZEVTableCreation.cpp).
  void deriveFieldDefs(const AnsiString& TableName);
  void deriveIndexDefs();
  void buildEngineFieldDefs(zev::TABSFieldDefs& Fields, zev::TABSConstraintDefs& Constraints) const;
  void buildEngineIndexDefs(zev::TABSIndexDefs& Indexes, zev::TABSConstraintDefs& Constraints);
  /// Runs Change on the open table's cursor, or on a cursor opened exclusively for it.
  template <class F>
  void withStructureCursor(F&& Change);

  AnsiString FTableName;
  AnsiString FIndexName;
  AnsiString FIndexFieldNames;
  bool FFieldsIndex = false;
  bool FExclusive = false;
  bool FRepairing = false;
  TABSAdvFieldDefs FAdvFieldDefs;
  TABSAdvIndexDefs FAdvIndexDefs;
};

}  // namespace zev
