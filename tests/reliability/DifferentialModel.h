// Differential test of the table components against SQLite: the operations, their switches,
// the seeded generator, and the oracle.
//
// An operation carries concrete values (texts in UTF-8, numbers) and row picks that the driver
// resolves against the rows of the moment (a pick is taken modulo the row count), so that any
// subset of a run's operations can be replayed on a fresh file, which the shrinking needs.
//
// The oracle is an in-memory SQLite database with the rows (Id, Nom, Ville, Num) and two
// collations made on ICU's root collator opened here, independently of the engine: "ZCS" at
// tertiary strength (case counts), "ZCI" at secondary strength (case ignored, accents count),
// punctuation and blanks non-ignorable. Transactions are SAVEPOINTs.
//
// Ownership: the oracle owns its SQLite connection and its collators. Locking: none, one
// thread. Errors: a failed SQLite statement throws std::runtime_error with its message.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

struct sqlite3;
struct UCollator;

namespace differential {

enum class TOpKind : uint8_t {
  Insert,          // a new row (its Id may already exist: the key violation is expected)
  EditFields,      // Nom, Ville, Num of a row
  EditKey,         // the Id of a row (possibly onto an existing one: refused)
  Delete,          // a row
  Walk,            // First..Eof and Last..Bof in an index, with the record count
  Range,           // SetRange over the first column of an index, walked
  FindKey,         // FindKey in an index
  FindNearest,     // FindNearest in an index
  StartTx,         // StartTransaction
  Commit,          // Commit
  Rollback,        // Rollback
  AddIndex,        // AddIndex idxDyn (one of several shapes)
  DeleteIndex,     // DeleteIndex idxDyn
  RenameField,     // Num <-> Numero
  ReopenTable,     // both table components closed and opened again
  ReopenDatabase,  // the database component closed and opened again
  Compact,         // CompactDatabase, everything closed around it
  SecondRead,      // a second database component on the file reads every row
  SecondInsert,    // ... and inserts one
  ChildOpen,       // a process opens the file and reads it, then waits
  ChildCheck,      // that process walks an index and answers what it sees
  ChildInsert,     // that process inserts a row
  ChildEnd,        // that process closes and ends
  InsertMany,      // 10 to 49 rows at once (Ids Id + 100 k), splitting the index pages
  ChildChange,     // the child process edits a row, deletes one, or empties and refills the table
  Step,            // Next or Prior from where the reader stood in idxPrimaryKey, after changes
  EmptyTable,      // every row deleted at once (the table cursor's EmptyTable)
  RecreateTable,   // the table dropped, created again with its first indexes, the rows put back
  Count
};

const char* KindName(TOpKind Kind);

// Switches: one bit per operation kind (on: generated), then behaviours.
using TSwitches = uint64_t;
constexpr TSwitches Bit(TOpKind Kind) { return TSwitches{1} << static_cast<int>(Kind); }
constexpr int kBehaviourBase = 40;
// AddIndex / DeleteIndex / RenameField are generated inside transactions too, and are then
// expected to be refused with 20182.
constexpr TSwitches kStructureInTransactionRefused = TSwitches{1} << (kBehaviourBase + 0);
// AddIndex of a unique index over Nom, refused with 30320 when two rows tie.
constexpr TSwitches kUniqueAddIndex = TSwitches{1} << (kBehaviourBase + 1);
// Rollback of a transaction that inserted rows (else such a transaction is committed).
constexpr TSwitches kRollbackOfInserts = TSwitches{1} << (kBehaviourBase + 2);
// Long texts (over the 20 characters an index part keeps) that differ by case or accents, or
// by a letter that sorts as two ("\u0152" / "Oe"), within their first 20 characters.
constexpr TSwitches kLongTiedTexts = TSwitches{1} << (kBehaviourBase + 3);
// Descending indexes in FindNearest and Range.
constexpr TSwitches kDescendingSearch = TSwitches{1} << (kBehaviourBase + 4);
// The child process walks idxDyn after this process added, dropped or reshaped it.
constexpr TSwitches kChildSeesStructure = TSwitches{1} << (kBehaviourBase + 5);
// AddIndex, DeleteIndex and RenameField while the child process has the file open.
constexpr TSwitches kStructureWithChildOpen = TSwitches{1} << (kBehaviourBase + 6);
// EmptyTable is generated inside transactions too, and is then expected to be refused with
// 20182.
constexpr TSwitches kEmptyTableInTransactionRefused = TSwitches{1} << (kBehaviourBase + 7);
// Step from a row that was deleted meanwhile (its identifier may have gone to a new row):
// Next and Prior are expected to go to the deleted row's neighbours.
constexpr TSwitches kStepFromDeletedRow = TSwitches{1} << (kBehaviourBase + 8);
// EmptyTable and RecreateTable while the child process has the file open.
constexpr TSwitches kEmptyOrRecreateWithChildOpen = TSwitches{1} << (kBehaviourBase + 9);
// The second connection and the child process give a password to the file, which has none.
constexpr TSwitches kSecondWithPassword = TSwitches{1} << (kBehaviourBase + 10);
// The reader keeps its row while the writer empties the table (else it goes to its first row
// at once).
constexpr TSwitches kReaderAcrossEmptyTable = TSwitches{1} << (kBehaviourBase + 11);
constexpr TSwitches kAllKinds = (TSwitches{1} << static_cast<int>(TOpKind::Count)) - 1;
constexpr TSwitches kAllBehaviours = TSwitches{0xFFF} << kBehaviourBase;
// What a run uses unless ZEV_DIFF_SWITCHES says otherwise (see DefaultSwitches()).
TSwitches DefaultSwitches();
// The switches' names, on and off, for the log.
std::string DescribeSwitches(TSwitches Switches);
// ZEV_DIFF_SWITCHES: "all", a number (0x... allowed), or names with + / - added to or taken
// from Base ("+LongTiedTexts-Compact").
TSwitches ParseSwitches(const std::string& Text, TSwitches Base);

struct TOp {
  TOpKind Kind = TOpKind::Walk;
  uint32_t Pick = 0;   // a row pick, an index pick or a shape
  uint32_t Pick2 = 0;  // a second pick (range end, direction, key field count)
  int32_t Id = 0;
  int32_t Num = 0, Num2 = 0;
  std::string Nom, Nom2;      // UTF-8
  std::string Ville, Ville2;  // UTF-8
  std::string Describe() const;
};

// A Nom from the generator's texts, chosen by Pick (with the long tied ones when Tied).
std::string NomOf(uint32_t Pick, bool Tied);
// A Ville from the generator's texts, chosen by Pick.
std::string VilleOf(uint32_t Pick);

// The run of a seed: Count operations, only the switched-on kinds.
std::vector<TOp> GenerateOps(uint64_t Seed, int Count, TSwitches Switches);

// --- Indexes ----------------------------------------------------------------------------------

enum class TColumn : uint8_t { Id, Nom, Ville, Num };
struct TIndexColumn {
  TColumn Column;
  bool Descending = false;
  bool CaseInsensitive = false;
};
struct TIndexShape {
  std::string Name;
  std::vector<TIndexColumn> Columns;
  bool Unique = false;
};

// The indexes the table is created with: idxPrimaryKey (Id), idxNom, idxNomDesc, idxNomCI,
// idxVilleNom (Ville case-insensitive, Nom).
const std::vector<TIndexShape>& FixedIndexes();
// The shapes idxDyn is added in (by Pick); the last one is unique over Nom.
const std::vector<TIndexShape>& DynamicShapes();

// --- Oracle ---------------------------------------------------------------------------------

struct TRow {
  int32_t Id = 0;
  std::string Nom;    // UTF-8
  std::string Ville;  // UTF-8
  int32_t Num = 0;
  bool operator==(const TRow&) const = default;
};

class TOracle {
 public:
  TOracle();
  ~TOracle();
  TOracle(const TOracle&) = delete;
  TOracle& operator=(const TOracle&) = delete;

  bool Has(int32_t Id);
  void Insert(const TRow& Row);
  void Update(int32_t OldId, const TRow& Row);
  void Delete(int32_t Id);
  int64_t Count();
  // The Pick-th row (modulo the count) in Id order; false when empty.
  bool PickRow(uint32_t Pick, TRow& Row);
  std::map<int32_t, TRow> Rows();

  void Begin();
  void Commit();
  void Rollback();

  // The rows in the order of Index, ties in Id order. With Lower / Upper (texts or numbers as
  // text, UTF-8): only the rows whose first column lies between them in the column's
  // collation, bounds included.
  std::vector<TRow> Ordered(const TIndexShape& Index, const std::string* Lower = nullptr,
                            const std::string* Upper = nullptr);
  // Compares two rows on the first KeyCount columns of Index in the index's order (-1, 0, 1).
  int CompareKeys(const TIndexShape& Index, const TRow& A, const TRow& B, int KeyCount = -1) const;
  // Compares a row's column with a key value given as text, in the column's collation.
  int CompareColumn(const TIndexColumn& Column, const TRow& Row, const std::string& Value) const;
  // The text of a column's value.
  static std::string ValueOf(TColumn Column, const TRow& Row);

 private:
  void exec(const std::string& Sql);
  int compareText(bool CaseInsensitive, const std::string& A, const std::string& B) const;

  sqlite3* FDb = nullptr;
  UCollator* FTertiary = nullptr;
  UCollator* FSecondary = nullptr;
};

// Windows-1252 from UTF-8 and back (ICU's converter).
std::string AnsiFromUtf8(const std::string& Text);
std::string Utf8FromAnsi(const std::string& Text);

}  // namespace differential
