/*
 * Names the operation kinds and behaviour switches, parses and describes switch sets, generates
 * seeded runs of operations, lists the index shapes, converts between UTF-8 and Windows-1252, and
 * implements the oracle. The generator draws every field of each operation from one mt19937_64
 * stream over fixed text lists, so a seed and a switch set give the same run each time. The oracle
 * keeps the rows in an in-memory SQLite table whose collations call two ICU root collators. Every
 * oracle call prepares its own statement, and a statement that fails throws std::runtime_error.
 * Ordered and CompareKeys give the orders and comparisons the driver checks the engine against.
 */
#include "tests/reliability/DifferentialModel.h"

#include <sqlite3.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace differential {

// --- Kinds and switches -----------------------------------------------------------------------

const char* KindName(TOpKind Kind) {
  // The names must follow the enumerators of TOpKind in order, since the kind's value is the
  // index.
  static const char* const kNames[] = {
      "Insert",     "EditFields",  "EditKey",        "Delete",         "Walk",
      "Range",      "FindKey",     "FindNearest",    "StartTx",        "Commit",
      "Rollback",   "AddIndex",    "DeleteIndex",    "RenameField",    "ReopenTable",
      "ReopenDatabase", "Compact", "SecondRead",     "SecondInsert",   "ChildOpen",
      "ChildCheck", "ChildInsert", "ChildEnd",       "InsertMany",
      "ChildChange", "Step",        "EmptyTable",     "RecreateTable"};
  // Only the count is checked: a kind added without a name fails to compile, but two swapped names
  // would not.
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(TOpKind::Count));
  // Kind must be below TOpKind::Count; there is no range check.
  return kNames[static_cast<int>(Kind)];
}

namespace {

struct TBehaviourName {
  TSwitches Bit;
  const char* Name;
};
// These names are the ones ParseSwitches accepts after + or - and the ones DescribeSwitches
// prints.
constexpr TBehaviourName kBehaviours[] = {
    {kStructureInTransactionRefused, "StructureInTxRefused"},
    {kUniqueAddIndex, "UniqueAddIndex"},
    {kRollbackOfInserts, "RollbackOfInserts"},
    {kLongTiedTexts, "LongTiedTexts"},
    {kDescendingSearch, "DescendingSearch"},
    {kChildSeesStructure, "ChildSeesStructure"},
    {kStructureWithChildOpen, "StructureWithChildOpen"},
    {kEmptyTableInTransactionRefused, "EmptyTableInTxRefused"},
    {kStepFromDeletedRow, "StepFromDeletedRow"},
    {kEmptyOrRecreateWithChildOpen, "EmptyOrRecreateWithChildOpen"},
    {kSecondWithPassword, "SecondWithPassword"},
    {kReaderAcrossEmptyTable, "ReaderAcrossEmptyTable"},
};

// Kind names are tried before behaviour names, and the match is exact and case-sensitive; an
// unknown or empty name throws.
TSwitches bitOfName(const std::string& Name) {
  for (int k = 0; k < static_cast<int>(TOpKind::Count); ++k)
    if (Name == KindName(static_cast<TOpKind>(k))) return Bit(static_cast<TOpKind>(k));
  for (const TBehaviourName& B : kBehaviours)
    if (Name == B.Name) return B.Bit;
  throw std::runtime_error("ZEV_DIFF_SWITCHES: unknown switch '" + Name + "'");
}

}  // namespace

TSwitches DefaultSwitches() { return kAllKinds | kAllBehaviours; }

// Each kind and behaviour goes to On or Off, comma-separated, in enum order and then table order;
// an empty Off list prints as "none".
std::string DescribeSwitches(TSwitches Switches) {
  std::string On, Off;
  auto add = [&](TSwitches B, const char* Name) {
    std::string& To = (Switches & B) ? On : Off;
    To += (To.empty() ? "" : ",") + std::string(Name);
  };
  for (int k = 0; k < static_cast<int>(TOpKind::Count); ++k)
    add(Bit(static_cast<TOpKind>(k)), KindName(static_cast<TOpKind>(k)));
  for (const TBehaviourName& B : kBehaviours) add(B.Bit, B.Name);
  return "on: " + On + "; off: " + (Off.empty() ? "none" : Off);
}

TSwitches ParseSwitches(const std::string& Text, TSwitches Base) {
  // An empty text keeps Base, while "all" ignores Base.
  if (Text.empty()) return Base;
  if (Text == "all") return kAllKinds | kAllBehaviours;
  // Base 0 lets strtoull read "0x..." as hex and a leading 0 as octal; a text that is not a number
  // gives 0, every switch off.
  if (Text[0] != '+' && Text[0] != '-') return std::strtoull(Text.c_str(), nullptr, 0);
  TSwitches Result = Base;
  size_t At = 0;
  // Each entry runs from its sign to the next + or -, applied left to right so a later entry wins.
  // For "+LongTiedTexts-Compact", the first pass reads "LongTiedTexts" (indexes 1 to 13) and sets
  // its bit, and the second, from index 14, clears Compact.
  while (At < Text.size()) {
    const char Sign = Text[At];
    size_t End = Text.find_first_of("+-", At + 1);
    if (End == std::string::npos) End = Text.size();
    const TSwitches B = bitOfName(Text.substr(At + 1, End - At - 1));
    Result = Sign == '+' ? (Result | B) : (Result & ~B);
    At = End;
  }
  return Result;
}

std::string TOp::Describe() const {
  std::ostringstream Out;
  Out << KindName(Kind);
  // Only the fields the kind uses are printed, so the log shows what a replay depends on.
  switch (Kind) {
    case TOpKind::Insert:
    case TOpKind::SecondInsert:
    case TOpKind::ChildInsert:
      Out << " Id=" << Id << " Nom='" << Nom << "' Ville='" << Ville << "' Num=" << Num;
      break;
    case TOpKind::ChildChange:
      // Pick % 3 picks the change (0 edit, 1 delete, 2 empty and refill) and Pick / 3 is the row
      // pick; Pick = 7 gives a delete of row#2.
      Out << (Pick % 3 == 0 ? " edit" : Pick % 3 == 1 ? " delete" : " empty and refill");
      if (Pick % 3 == 2) break;
      Out << " row#" << Pick / 3;
      if (Pick % 3 == 0) Out << " Nom='" << Nom << "' Ville='" << Ville << "' Num=" << Num;
      break;
    case TOpKind::EditFields:
      Out << " row#" << Pick << " Nom='" << Nom << "' Ville='" << Ville << "' Num=" << Num;
      break;
    case TOpKind::EditKey:
      Out << " row#" << Pick << " Id=" << Id;
      break;
    case TOpKind::Step:
      Out << ((Pick2 & 1) ? " Prior" : " Next") << " (or FindNearest Id=" << Id << ")";
      break;
    case TOpKind::Delete:
      Out << " row#" << Pick;
      break;
    case TOpKind::Walk:
    case TOpKind::ChildCheck:
      Out << " index#" << Pick;
      break;
    case TOpKind::Range:
      Out << " index#" << Pick << " shape=" << Pick2 << " Nom='" << Nom << "'..'" << Nom2
          << "' Ville='" << Ville << "'..'" << Ville2 << "' Num=" << Num << ".." << Num2
          << " Id=" << Id;
      break;
    case TOpKind::FindKey:
    case TOpKind::FindNearest:
      Out << " index#" << Pick << " shape=" << Pick2 << " Nom='" << Nom << "' Ville='" << Ville
          << "' Num=" << Num << " Id=" << Id;
      break;
    case TOpKind::AddIndex:
      Out << " shape#" << Pick;
      break;
    case TOpKind::InsertMany:
      // The row count is 10 + Pick2 % 40, so 10 to 49; Pick2 = 45 gives 15 rows.
      Out << " from Id=" << Id << " rows=" << 10 + Pick2 % 40 << " texts#" << Pick;
      break;
    default:
      break;
  }
  return Out.str();
}

// --- Generator --------------------------------------------------------------------------------

namespace {

// Texts up to 20 characters, and longer ones that share their first 20 characters exactly.
const std::vector<std::string> kPlainNoms = {
    "Déchetterie", "DECHETTERIE", "dechetterie", "Déchetterie B", "Œuvres", "Oeuvres", "oeuvres",
    "Straße", "Strasse", "STRASSE", "Élan", "elan", "Elan", "Centre de tri", "centre de tri",
    "Zone", "zone", "Ça va", "Ca va", "Été", "ete",
    "Déchetterie municipale", "Déchetterie municipale de Lyon Nord",
    "Déchetterie municipale de Lyon nord", "Déchetterie municipale de Lyon nörd",
    "Déchetterie municipale de Lyon Sud", "Déchetterie municipale de Lyon"};
// Long texts whose first 20 characters differ by case or accents only.
const std::vector<std::string> kTiedNoms = {
    "DECHETTERIE municipale B", "Dechetterie Municipale", "déchetterie municipale",
    "Centre de tri sélectif de la Vallée", "Centre de tri selectif de la vallée",
    "CENTRE DE TRI SÉLECTIF", "Œuvres sociales du personnel municipal",
    "Oeuvres sociales du personnel municipal", "Straßenreinigung und Müllabfuhr Nord",
    "Strassenreinigung und Müllabfuhr nord"};
const std::vector<std::string> kVilles = {
    "Lyon", "lyon", "LYON", "Évian", "Evian", "évian", "Saint-Étienne", "Saint-Etienne",
    "Saint Etienne", "Aix", "Œting", "Oeting", "Straßburg", "Strassburg"};

class TGenerator {
 public:
  TGenerator(uint64_t Seed, TSwitches Switches) : FRandom(Seed), FSwitches(Switches) {}

  std::vector<TOp> Run(int Count) {
    // The weights are relative frequencies among the kinds left after filtering.
    std::vector<std::pair<TOpKind, int>> Weighted = {
        {TOpKind::Insert, 16},      {TOpKind::EditFields, 6},   {TOpKind::EditKey, 3},
        {TOpKind::Delete, 5},       {TOpKind::Walk, 8},         {TOpKind::Range, 6},
        {TOpKind::FindKey, 6},      {TOpKind::FindNearest, 6},  {TOpKind::StartTx, 3},
        {TOpKind::Commit, 2},       {TOpKind::Rollback, 2},     {TOpKind::AddIndex, 2},
        {TOpKind::DeleteIndex, 2},  {TOpKind::RenameField, 1},  {TOpKind::ReopenTable, 1},
        {TOpKind::ReopenDatabase, 1}, {TOpKind::Compact, 1},    {TOpKind::SecondRead, 2},
        {TOpKind::SecondInsert, 2}, {TOpKind::ChildOpen, 1},    {TOpKind::ChildCheck, 2},
        {TOpKind::ChildInsert, 1},  {TOpKind::ChildEnd, 1},     {TOpKind::InsertMany, 2},
        {TOpKind::ChildChange, 2},  {TOpKind::Step, 6},         {TOpKind::EmptyTable, 1},
        {TOpKind::RecreateTable, 1}};
    // Switched-off kinds are removed before the total is taken, so their weight goes to the
    // others; when none remain, Run returns no operations.
    std::erase_if(Weighted, [&](const auto& W) { return !(FSwitches & Bit(W.first)); });
    int Total = 0;
    for (const auto& W : Weighted) Total += W.second;
    std::vector<TOp> Ops;
    if (Total == 0) return Ops;
    for (int i = 0; i < Count; ++i) {
      // Roll lies in [0, Total) and the loop subtracts weights until it falls inside one. With
      // Insert 16 and EditFields 6 first, Roll = 20 passes Insert, becomes 4, and picks
      // EditFields.
      int Roll = below(Total);
      TOpKind Kind = Weighted.front().first;
      for (const auto& W : Weighted) {
        if (Roll < W.second) {
          Kind = W.first;
          break;
        }
        Roll -= W.second;
      }
      Ops.push_back(make(Kind));
    }
    return Ops;
  }

 private:
  // N must be positive, since the remainder by zero is undefined.
  int below(int N) { return static_cast<int>(FRandom() % static_cast<uint64_t>(N)); }
  const std::string& pickOf(const std::vector<std::string>& List) {
    return List[static_cast<size_t>(below(static_cast<int>(List.size())))];
  }
  std::string nom() {
    // The && stops a draw when LongTiedTexts is off, so the number of draws differs with that
    // switch, and the same seed then gives different operations.
    std::string Text = (FSwitches & kLongTiedTexts) && below(4) == 0 ? pickOf(kTiedNoms)
                                                                       : pickOf(kPlainNoms);
    // One Nom in four gets a digit suffix, " 0" to " 9".
    if (below(4) == 0) Text += " " + std::to_string(below(10));
    return Text;
  }
  TOp make(TOpKind Kind) {
    TOp Op;
    Op.Kind = Kind;
    // Every kind draws all fields in the same order, so the stream advances the same way whichever
    // fields the kind uses. Picks keep 16 bits.
    Op.Pick = static_cast<uint32_t>(FRandom() & 0xFFFF);
    Op.Pick2 = static_cast<uint32_t>(FRandom() & 0xFFFF);
    // Ids are 1 to 100 for InsertMany and 1 to 400 otherwise; Num and Num2 are 0 to 19.
    Op.Id = 1 + below(Kind == TOpKind::InsertMany ? 100 : 400);
    Op.Num = below(20);
    Op.Num2 = below(20);
    Op.Nom = nom();
    Op.Nom2 = nom();
    Op.Ville = pickOf(kVilles);
    Op.Ville2 = pickOf(kVilles);
    return Op;
  }

  std::mt19937_64 FRandom;
  TSwitches FSwitches;
};

}  // namespace

std::string NomOf(uint32_t Pick, bool Tied) {
  // The choice comes from Pick alone, without the generator's stream: Pick % 4 == 0 selects a tied
  // text when Tied, and Pick / 4 indexes the list. Pick = 5 with Tied false gives "DECHETTERIE",
  // then a suffix since (5 / 64) % 3 == 0, so "DECHETTERIE 0".
  std::string Text = Tied && Pick % 4 == 0 ? kTiedNoms[(Pick / 4) % kTiedNoms.size()]
                                           : kPlainNoms[(Pick / 4) % kPlainNoms.size()];
  if ((Pick / 64) % 3 == 0) Text += " " + std::to_string((Pick / 192) % 10);
  return Text;
}

// Pick is taken modulo the 14 towns.
std::string VilleOf(uint32_t Pick) { return kVilles[Pick % kVilles.size()]; }

std::vector<TOp> GenerateOps(uint64_t Seed, int Count, TSwitches Switches) {
  return TGenerator(Seed, Switches).Run(Count);
}

// --- Indexes ----------------------------------------------------------------------------------

const std::vector<TIndexShape>& FixedIndexes() {
  // Each column reads {Column, Descending, CaseInsensitive}. Only idxPrimaryKey is unique, and
  // idxVilleNom orders Ville case-insensitively, then Nom with case.
  static const std::vector<TIndexShape> kIndexes = {
      {"idxPrimaryKey", {{TColumn::Id}}, true},
      {"idxNom", {{TColumn::Nom}}},
      {"idxNomDesc", {{TColumn::Nom, true}}},
      {"idxNomCI", {{TColumn::Nom, false, true}}},
      {"idxVilleNom", {{TColumn::Ville, false, true}, {TColumn::Nom}}},
  };
  return kIndexes;
}

const std::vector<TIndexShape>& DynamicShapes() {
  // Every shape has the name idxDyn, so only one can exist at a time.
  static const std::vector<TIndexShape> kShapes = {
      {"idxDyn", {{TColumn::Ville}}},
      {"idxDyn", {{TColumn::Ville, true}}},
      {"idxDyn", {{TColumn::Num}, {TColumn::Nom, false, true}}},
      {"idxDyn", {{TColumn::Nom, true, true}}},
      {"idxDyn", {{TColumn::Nom}}, true},
  };
  return kShapes;
}

// --- Code pages -------------------------------------------------------------------------------

namespace {

// An empty text returns at once, before the converter is called.
std::string convert(const char* To, const char* From, const std::string& Text) {
  if (Text.empty()) return Text;
  // Four bytes per input byte plus 8 leaves room for either direction, since one Windows-1252 byte
  // becomes at most three UTF-8 bytes.
  std::string Out(Text.size() * 4 + 8, '\0');
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t Length = ucnv_convert(To, From, Out.data(), static_cast<int32_t>(Out.size()),
                                      Text.data(), static_cast<int32_t>(Text.size()), &Status);
  if (U_FAILURE(Status)) throw std::runtime_error("code page conversion failed: " + Text);
  // ucnv_convert answers the output length, which trims the zero-filled buffer.
  Out.resize(static_cast<size_t>(Length));
  return Out;
}

}  // namespace

std::string AnsiFromUtf8(const std::string& Text) { return convert("windows-1252", "UTF-8", Text); }
std::string Utf8FromAnsi(const std::string& Text) { return convert("UTF-8", "windows-1252", Text); }

// --- Oracle -----------------------------------------------------------------------------------

namespace {

// Lengths are UTF-8 byte counts from SQLite or compareText. ICU's result maps to -1, 0 or 1, and
// Status is not read.
int collate(void* Collator, int Length1, const void* Text1, int Length2, const void* Text2) {
  UErrorCode Status = U_ZERO_ERROR;
  const UCollationResult R =
      ucol_strcollUTF8(static_cast<UCollator*>(Collator), static_cast<const char*>(Text1), Length1,
                       static_cast<const char*>(Text2), Length2, &Status);
  return R == UCOL_LESS ? -1 : R == UCOL_EQUAL ? 0 : 1;
}

// The empty locale opens the root collator. Non-ignorable alternate handling makes blanks and
// punctuation count, so "Saint-Etienne" and "Saint Etienne" differ even at secondary strength.
UCollator* openRoot(UCollationStrength Strength) {
  UErrorCode Status = U_ZERO_ERROR;
  UCollator* C = ucol_open("", &Status);
  if (U_FAILURE(Status)) throw std::runtime_error("ICU root collator unavailable");
  ucol_setStrength(C, Strength);
  ucol_setAttribute(C, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &Status);
  return C;
}

const char* columnName(TColumn Column) {
  switch (Column) {
    case TColumn::Id: return "id";
    case TColumn::Nom: return "nom";
    case TColumn::Ville: return "ville";
    case TColumn::Num: return "num";
  }
  // Reached only with a value outside the enum.
  return "id";
}

bool isText(TColumn Column) { return Column == TColumn::Nom || Column == TColumn::Ville; }

// Only text columns get a collation; Nom case-insensitive becomes "nom COLLATE ZCI", and Num stays
// "num".
std::string sqlOf(const TIndexColumn& Column) {
  std::string Sql = columnName(Column.Column);
  if (isText(Column.Column)) Sql += Column.CaseInsensitive ? " COLLATE ZCI" : " COLLATE ZCS";
  return Sql;
}

// Owns one prepared statement and finalizes it on destruction. SQLITE_TRANSIENT makes SQLite copy
// bound text, so the caller's string may go before Step.
class TStatement {
 public:
  TStatement(sqlite3* Db, const std::string& Sql) {
    if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &FStmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(Db) + " in " + Sql);
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  void Bind(int At, const std::string& Text) {
    sqlite3_bind_text(FStmt, At, Text.data(), static_cast<int>(Text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int At, int64_t Value) { sqlite3_bind_int64(FStmt, At, Value); }
  bool Step() {
    const int R = sqlite3_step(FStmt);
    // Any result other than a row or the end, a constraint failure included, throws.
    if (R != SQLITE_ROW && R != SQLITE_DONE)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(sqlite3_db_handle(FStmt)));
    return R == SQLITE_ROW;
  }
  int64_t Int(int Column) { return sqlite3_column_int64(FStmt, Column); }
  std::string Text(int Column) {
    // A NULL column gives an empty string, and its byte length is taken after the text pointer.
    const unsigned char* T = sqlite3_column_text(FStmt, Column);
    return T ? std::string(reinterpret_cast<const char*>(T),
                           static_cast<size_t>(sqlite3_column_bytes(FStmt, Column)))
             : std::string();
  }
  // The statement must select id, nom, ville, num in that order.
  TRow Row() {
    return {static_cast<int32_t>(Int(0)), Text(1), Text(2), static_cast<int32_t>(Int(3))};
  }

 private:
  sqlite3_stmt* FStmt = nullptr;
};

}  // namespace

TOracle::TOracle() {
  // The collators are opened before the database because the collations registered next keep
  // pointers to them; the destructor closes the database first for the same reason.
  FTertiary = openRoot(UCOL_TERTIARY);
  FSecondary = openRoot(UCOL_SECONDARY);
  if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite: no memory db");
  sqlite3_create_collation_v2(FDb, "ZCS", SQLITE_UTF8, FTertiary, collate, nullptr);
  sqlite3_create_collation_v2(FDb, "ZCI", SQLITE_UTF8, FSecondary, collate, nullptr);
  // With id as the INTEGER PRIMARY KEY, Insert of an existing Id and Update onto one fail and
  // throw, so callers check Has first.
  exec("CREATE TABLE t (id INTEGER PRIMARY KEY, nom TEXT NOT NULL, ville TEXT NOT NULL, "
       "num INTEGER NOT NULL)");
}

TOracle::~TOracle() {
  sqlite3_close(FDb);
  ucol_close(FTertiary);
  ucol_close(FSecondary);
}

void TOracle::exec(const std::string& Sql) {
  char* Error = nullptr;
  if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &Error) != SQLITE_OK) {
    const std::string Message = Error ? Error : "?";
    sqlite3_free(Error);
    throw std::runtime_error("sqlite: " + Message + " in " + Sql);
  }
}

bool TOracle::Has(int32_t Id) {
  TStatement S(FDb, "SELECT 1 FROM t WHERE id = ?");
  S.Bind(1, Id);
  return S.Step();
}

void TOracle::Insert(const TRow& Row) {
  TStatement S(FDb, "INSERT INTO t VALUES (?, ?, ?, ?)");
  S.Bind(1, Row.Id);
  S.Bind(2, Row.Nom);
  S.Bind(3, Row.Ville);
  S.Bind(4, Row.Num);
  S.Step();
}

void TOracle::Update(int32_t OldId, const TRow& Row) {
  TStatement S(FDb, "UPDATE t SET id = ?, nom = ?, ville = ?, num = ? WHERE id = ?");
  S.Bind(1, Row.Id);
  S.Bind(2, Row.Nom);
  S.Bind(3, Row.Ville);
  S.Bind(4, Row.Num);
  S.Bind(5, OldId);
  S.Step();
}

void TOracle::Delete(int32_t Id) {
  TStatement S(FDb, "DELETE FROM t WHERE id = ?");
  S.Bind(1, Id);
  S.Step();
}

int64_t TOracle::Count() {
  TStatement S(FDb, "SELECT count(*) FROM t");
  S.Step();
  return S.Int(0);
}

// Rows 5, 9 and 12 with Pick = 7 give offset 7 % 3 = 1, so row 9.
bool TOracle::PickRow(uint32_t Pick, TRow& Row) {
  const int64_t N = Count();
  if (N == 0) return false;
  TStatement S(FDb, "SELECT id, nom, ville, num FROM t ORDER BY id LIMIT 1 OFFSET ?");
  S.Bind(1, static_cast<int64_t>(Pick % static_cast<uint64_t>(N)));
  if (!S.Step()) return false;
  Row = S.Row();
  return true;
}

// The map keeps Id order whatever order SQLite returns.
std::map<int32_t, TRow> TOracle::Rows() {
  std::map<int32_t, TRow> Rows;
  TStatement S(FDb, "SELECT id, nom, ville, num FROM t");
  while (S.Step()) {
    const TRow Row = S.Row();
    Rows[Row.Id] = Row;
  }
  return Rows;
}

// A SAVEPOINT outside a transaction opens one, and RELEASE commits it.
void TOracle::Begin() { exec("SAVEPOINT tx"); }
void TOracle::Commit() { exec("RELEASE tx"); }
// ROLLBACK TO alone leaves the savepoint open, so RELEASE follows to end it.
void TOracle::Rollback() { exec("ROLLBACK TO tx; RELEASE tx"); }

std::vector<TRow> TOracle::Ordered(const TIndexShape& Index, const std::string* Lower,
                                   const std::string* Upper) {
  std::string Sql = "SELECT id, nom, ville, num FROM t";
  const TIndexColumn& First = Index.Columns.front();
  // BETWEEN takes the first column's collation from the COLLATE on the left, and ignores
  // Descending: the bounds are always low then high, so Lower above Upper selects nothing. Both
  // bounds are needed, else every row is returned.
  if (Lower && Upper) Sql += " WHERE " + sqlOf(First) + " BETWEEN ? AND ?";
  Sql += " ORDER BY ";
  for (const TIndexColumn& Column : Index.Columns)
    Sql += sqlOf(Column) + (Column.Descending ? " DESC, " : " ASC, ");
  // Ties on every index column come out in ascending id order. idxNomDesc gives "ORDER BY nom
  // COLLATE ZCS DESC, id".
  Sql += "id";
  TStatement S(FDb, Sql);
  if (Lower && Upper) {
    if (isText(First.Column)) {
      S.Bind(1, *Lower);
      S.Bind(2, *Upper);
    } else {
      // Numeric bounds are parsed from text with atoll.
      S.Bind(1, std::atoll(Lower->c_str()));
      S.Bind(2, std::atoll(Upper->c_str()));
    }
  }
  std::vector<TRow> Rows;
  while (S.Step()) Rows.push_back(S.Row());
  return Rows;
}

int TOracle::compareText(bool CaseInsensitive, const std::string& A, const std::string& B) const {
  return collate(CaseInsensitive ? FSecondary : FTertiary, static_cast<int>(A.size()), A.data(),
                 static_cast<int>(B.size()), B.data());
}

std::string TOracle::ValueOf(TColumn Column, const TRow& Row) {
  switch (Column) {
    case TColumn::Id: return std::to_string(Row.Id);
    case TColumn::Nom: return Row.Nom;
    case TColumn::Ville: return Row.Ville;
    case TColumn::Num: return std::to_string(Row.Num);
  }
  return "";
}

int TOracle::CompareColumn(const TIndexColumn& Column, const TRow& Row,
                           const std::string& Value) const {
  // Text uses the column's collation and numbers compare as atoll of their decimal text. The
  // result is always ascending; CompareKeys applies Descending.
  if (isText(Column.Column))
    return compareText(Column.CaseInsensitive, ValueOf(Column.Column, Row), Value);
  const int64_t A = std::atoll(ValueOf(Column.Column, Row).c_str()), B = std::atoll(Value.c_str());
  return A < B ? -1 : A > B ? 1 : 0;
}

int TOracle::CompareKeys(const TIndexShape& Index, const TRow& A, const TRow& B,
                         int KeyCount) const {
  // A negative KeyCount compares every column, and a count above the column count is capped.
  const size_t Count = KeyCount < 0 ? Index.Columns.size() : static_cast<size_t>(KeyCount);
  for (size_t i = 0; i < Count && i < Index.Columns.size(); ++i) {
    const TIndexColumn& Column = Index.Columns[i];
    int R = CompareColumn(Column, A, ValueOf(Column.Column, B));
    // Unlike Ordered, there is no id tie-break: rows equal on the compared columns give 0, as
    // "Zone" and "zone" do in idxNomCI.
    if (Column.Descending) R = -R;
    if (R != 0) return R;
  }
  return 0;
}

}  // namespace differential
