/*
 * Runs the commands on a table's structure. add-index and drop-index convert the tool's UTF-8
 * names to the engine's Ansi strings and call the table's index methods. schema opens a local
 * cursor on the table and prints its field, index and constraint definitions, in that order,
 * through the printers above. Each command opens its own TToolDatabase for the call alone, and
 * engine exceptions are not caught here, so they reach the caller.
 */
#include "tools/ZevToolSchema.h"

#include "engine/base/ZEVCodePage.h"
#include "engine/cursors/ZEVCursor.h"
#include "engine/values/ZEVConstraintDefs.h"
#include "engine/values/ZEVTypes.h"
#include "tools/ZevToolDatabase.h"

using namespace zev;

namespace zevtool {

namespace {

std::string utf8(const AnsiString& Text) { return zev::Utf8FromAnsi(Text); }

// Only the string types and the two byte types get "(SIZE)" after their type name; every other
// field prints as just name and type.
bool isSized(zev::TABSBaseFieldType Type) {
  return zev::IsStringFieldType(Type) || Type == zev::bftBytes || Type == zev::bftVarBytes;
}

void printFields(const zev::TABSFieldDefs& Fields, std::ostream& Out) {
  for (int i = 0; i < Fields.Count(); ++i) {
    const zev::TABSFieldDef& field = *Fields.Items(i);
    Out << "field " << utf8(field.FName) << ' '
        << utf8(zev::AdvancedFieldTypeName(field.FAdvancedFieldType));
    if (isSized(field.FBaseFieldType)) Out << '(' << field.FFieldSize << ')';
    Out << '\n';
  }
}

void printIndexes(const zev::TABSIndexDefs& Indexes, std::ostream& Out) {
  for (int i = 0; i < Indexes.Count(); ++i) {
    const zev::TABSIndexDef& index = *Indexes.Items(i);
    // Indexes flagged temporary are left out of the listing.
    if (index.FTemporary) continue;
    Out << "index " << utf8(index.FName) << " (";
    // Columns are joined with ", ", and each column carries its own markers; for example, a
    // two-column index whose second column is descending prints "(A, B desc)".
    for (size_t c = 0; c < index.FIndexColumns.size(); ++c) {
      const zev::TABSIndexColumn& column = index.FIndexColumns[c];
      Out << (c ? ", " : "") << utf8(column.FFieldName);
      if (column.FDescending) Out << " desc";
      if (column.FCaseInsensitive) Out << " nocase";
    }
    Out << ')';
    // Both flags can be set, and "primary" always comes before "unique".
    if (index.FPrimary) Out << " primary";
    if (index.FUnique) Out << " unique";
    Out << '\n';
  }
}

std::string constraintName(const zev::TABSConstraintDef& Constraint) {
  // An unnamed constraint prints "-" so that every constraint line keeps its NAME field.
  return Constraint.FName.empty() ? "-" : utf8(Constraint.FName);
}

void printConstraints(const zev::TABSConstraintDefs& Constraints, std::ostream& Out) {
  for (int i = 0; i < Constraints.Count(); ++i) {
    const zev::TABSConstraintDef& constraint = *Constraints.Items(i);
    Out << "constraint " << constraintName(constraint) << ' ';
    // The unique-key class carries both primary-key and unique constraints, which FConstraintType
    // tells apart. The not-null class likewise carries check constraints, and only its one column
    // is printed. Any other class falls through to a line with the numeric type.
    if (const auto* key = dynamic_cast<const zev::TABSConstraintDefUnique*>(&constraint)) {
      Out << (constraint.FConstraintType == zev::ctPK ? "primary key" : "unique") << " (";
      for (size_t c = 0; c < key->Columns.size(); ++c)
        Out << (c ? ", " : "") << utf8(key->Columns[c].ColumnName);
      Out << ") index " << utf8(key->FIndexName) << '\n';
    } else if (const auto* column =
                   dynamic_cast<const zev::TABSConstraintDefNotNull*>(&constraint)) {
      Out << (constraint.FConstraintType == zev::ctCheck ? "check" : "not null") << " ("
          << utf8(column->FColumnName) << ")\n";
    } else {
      Out << "type " << static_cast<int>(constraint.FConstraintType) << '\n';
    }
  }
}

}  // namespace

int AddIndexCommand(const std::string& FileName, const std::string& TableName,
                    const std::string& IndexName, const std::string& Fields,
                    const TIndexSwitches& Index, const TToolOptions& Options, std::ostream& Out) {
  TToolDatabase Db(FileName, Options.Password, false, true);
  TToolTable Tool(Db, TableName);
  // Only the switches given on the command line are included in the engine's options.
  zev::TIndexOptions options;
  if (Index.Primary) options.Include(zev::ixPrimary);
  if (Index.Unique) options.Include(zev::ixUnique);
  if (Index.Descending) options.Include(zev::ixDescending);
  if (Index.CaseInsensitive) options.Include(zev::ixCaseInsensitive);
  // The field list is passed to the engine as one unsplit string.
  Tool.Table().AddIndex(zev::AnsiFromUtf8(IndexName), zev::AnsiFromUtf8(Fields), options);
  Out << "index " << IndexName << " added to " << TableName << '\n';
  return 0;
}

int DropIndexCommand(const std::string& FileName, const std::string& TableName,
                     const std::string& IndexName, const TToolOptions& Options, std::ostream& Out) {
  TToolDatabase Db(FileName, Options.Password, false, true);
  TToolTable Tool(Db, TableName);
  Tool.Table().DeleteIndex(zev::AnsiFromUtf8(IndexName));
  Out << "index " << IndexName << " dropped from " << TableName << '\n';
  return 0;
}

int SchemaCommand(const std::string& FileName, const std::string& TableName,
                  const TToolOptions& Options, std::ostream& Out) {
  TToolDatabase Db(FileName, Options.Password, true, true);
  // The table's existence is checked before any cursor is opened on it.
  requireTable(Db, TableName);
  zev::TABSLocalCursor cursor(Db.Connection());
  cursor.SetTableName(TableName);
  cursor.OpenTable();
  Out << "table " << TableName << '\n';
  printFields(cursor.FieldDefs(), Out);
  printIndexes(cursor.IndexDefs(), Out);
  printConstraints(cursor.ConstraintDefs(), Out);
  return 0;
}

}  // namespace zevtool
