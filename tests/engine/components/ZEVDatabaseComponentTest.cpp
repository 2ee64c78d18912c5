/*
 * Tests the database component: its default properties, connecting and reconnecting, how changing
 * the file name affects open tables, error texts prefixed with the component's name, the password
 * dialog, the order in which tables close, lookup of sessions and database names, temporary
 * databases, exact file-name bytes through every file operation, and engine error texts built from
 * codes. Each DatabaseComponentTest starts from a fresh company database in its own temporary
 * folder. The dialogs are a process-wide setting, so a test installs its own and TearDown clears
 * it again.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/components/ZEVEngineError.h"
#include "engine/components/ZEVTableComponent.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/components/ComponentErrorOf.h"
#include "tests/engine/cursors/CursorTestSupport.h"

using namespace zev;

namespace {

using enginetest::TextOf;

// Answers the password dialog with a text, or cancels it; counts the questions.
class TAnsweringDialogs : public TABSDatabaseDialogs {
 public:
  // Counts every question, including cancelled ones. An empty Answer cancels, so the open's error
  // passes through; otherwise the answer becomes the password the open goes on with, which the
  // component keeps (see the check of Password() after the second Open).
  bool AskPassword(AnsiString& Password) override {
    ++Asked;
    if (Answer.empty()) return false;
    Password = Answer;
    return true;
  }
  // Declines every yes/no question, so no test here says yes to a repair on opening.
  bool AskYesNo(const AnsiString&) override { return false; }
  void ShowInformation(const AnsiString&) override {}
  void ShowWarning(const AnsiString&) override {}

  AnsiString Answer;
  int Asked = 0;
};

class DatabaseComponentTest : public ::testing::Test {
 protected:
  void SetUp() override { cursortest::createCompanyDatabase(FPath); }
  // The dialogs objects are locals of a test, so leaving the global pointer set would let the next
  // test reach a destroyed object.
  void TearDown() override { SetDatabaseDialogs(nullptr); }

  // The component name "dbReference" is the prefix that component errors carry, as in
  // "dbReference: Database file ... does not exist".
  std::unique_ptr<TABSDatabase> database(const char* Name = "Reference") {
    auto db = std::make_unique<TABSDatabase>(nullptr);
    db->SetName("dbReference");
    db->SetDatabaseName(Name);
    db->SetDatabaseFileName(FPath);
    db->PageManagerSettings = enginetest::InstantSettings();
    return db;
  }
  // Binds the table to the database by name, not by pointer, so Database must already have its
  // name set.
  std::unique_ptr<TABSTable> table(const char* Name, TABSDatabase& Database) {
    auto tbl = std::make_unique<TABSTable>(nullptr);
    tbl->SetName(Name);
    tbl->SetDatabaseName(Database.DatabaseName());
    tbl->SetTableName("Companies");
    tbl->SetIndexName("idxPrimaryKey");
    return tbl;
  }

  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("reference.abs");
};

TEST_F(DatabaseComponentTest, StartsWithTheDocumentedValues) {
  TABSDatabase db(nullptr);
  EXPECT_EQ(db.SessionName(), "Default");
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.MaxConnections(), 500);
  EXPECT_TRUE(db.KeepConnection());
  EXPECT_FALSE(db.HandleShared() || db.SilentMode() || db.MultiUser() || db.Exclusive());
  EXPECT_EQ(db.CurrentVersion(), "7.61 ");
  EXPECT_EQ(db.PageSize(), 4096);
  EXPECT_EQ(db.PageCountInExtent(), 8);
  EXPECT_EQ(db.CryptoAlgorithm(), zev::craRijndael_128);
}

// The second Open keeps the same session handle. SetConnected(true) reconnects just as Open would.
// TableExists matches "companies" against the stored "Companies", so the lookup ignores case.
TEST_F(DatabaseComponentTest, OpeningTwiceKeepsOneConnectionAndCloseThenOpenReconnects) {
  auto db = database();
  db->Open();
  zev::TABSLocalSession* first = db->Handle();
  db->Open();
  EXPECT_EQ(db->Handle(), first);
  db->Close();
  EXPECT_FALSE(db->Connected());
  db->SetConnected(true);
  EXPECT_TRUE(db->Connected());
  EXPECT_TRUE(db->TableExists("companies"));
  std::vector<AnsiString> tables;
  db->GetTablesList(tables);
  EXPECT_EQ(tables, (std::vector<AnsiString>{"Companies"}));
}

// Setting the file name the database already has changes nothing. Any other name closes the
// connection and every table using it.
TEST_F(DatabaseComponentTest, TheSameFileNameKeepsTheDataSetsOpenAndAnotherClosesThem) {
  auto db = database();
  auto companies = table("tblCompanies", *db);
  companies->Open();
  db->SetDatabaseFileName(FPath);
  EXPECT_TRUE(companies->Active());
  db->SetDatabaseFileName(FDir.File("other.abs"));
  EXPECT_FALSE(companies->Active());
  EXPECT_FALSE(db->Connected());
}

TEST_F(DatabaseComponentTest, MissingFileNamesTheComponentAndTheFile) {
  auto db = database();
  const std::string missing = FDir.File("absent.abs");
  db->SetDatabaseFileName(missing);
  EXPECT_EQ(componentErrorOf([&] { db->Open(); }),
            "dbReference: Database file '" + missing + "' does not exist");
  EXPECT_FALSE(db->Connected());
  // A component with neither a name nor a database name gets an error text with no prefix.
  TABSDatabase unnamed(nullptr);
  EXPECT_EQ(componentErrorOf([&] { unnamed.Open(); }), "Database name missing");
}

TEST_F(DatabaseComponentTest, AWrongPasswordAsksThroughTheDialog) {
  const std::string path = FDir.File("secret.abs");
  {
    auto creator = database("Creator");
    creator->SetDatabaseFileName(path);
    creator->SetPassword("secret");
    creator->CreateDatabase();
  }
  TAnsweringDialogs dialogs;
  SetDatabaseDialogs(&dialogs);
  auto db = database("Secret");
  db->SetDatabaseFileName(path);
  db->SetPassword("wrong");
  // The second argument receives the error's code; the text is checked against TextOf with 30445.
  int code = 0;
  EXPECT_EQ(errorOf([&] { db->Open(); }, &code),
            TextOf("Cannot open database - incorrect password", 30445));
  EXPECT_EQ(dialogs.Asked, 1) << "Cancel lets the error through";
  dialogs.Answer = "secret";
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->Password(), "secret");
  EXPECT_EQ(dialogs.Asked, 2);

  // Silent mode asks nobody.
  auto silent = database("Silent");
  silent->SetDatabaseFileName(path);
  silent->SetSilentMode(true);
  silent->SetPassword("wrong");
  db->Close();
  // Silent mode still refuses the wrong password, but the count stays at 2, so no question was
  // asked.
  EXPECT_NE(errorOf([&] { silent->Open(); }), "");
  EXPECT_EQ(dialogs.Asked, 2);
}

// Tables close in reverse order of opening: second, then first.
TEST_F(DatabaseComponentTest, ClosingClosesTheDataSetsLastOpenedFirst) {
  auto db = database();
  std::vector<std::string> closed;
  auto first = table("tblFirst", *db);
  auto second = table("tblSecond", *db);
  for (TABSTable* tbl : {first.get(), second.get()})
    tbl->AfterClose = [&](zev::TDataSet& DataSet) { closed.push_back(DataSet.GetName()); };
  first->Open();
  second->Open();
  db->Close();
  EXPECT_EQ(closed, (std::vector<std::string>{"tblSecond", "tblFirst"}));
}

// The duplicate check ignores case, because "reference" clashes with "Reference". Renaming is
// refused while the database is open.
TEST_F(DatabaseComponentTest, NamesAreUniqueInASession) {
  auto db = database();
  TABSDatabase other(nullptr);
  other.SetName("dbOther");
  EXPECT_EQ(componentErrorOf([&] { other.SetDatabaseName("reference"); }),
            "dbOther: Duplicate database name 'reference'");
  db->Open();
  EXPECT_EQ(componentErrorOf([&] { db->SetDatabaseName("Renamed"); }),
            "dbReference: Cannot perform this operation on an open database");
}

// Both the empty name and "default", in any case, resolve to the default session. An unknown name
// raises code 20002.
TEST_F(DatabaseComponentTest, SessionsAreFoundByName) {
  EXPECT_EQ(&Sessions().GetSessionByName(""), &Session());
  EXPECT_EQ(&Sessions().GetSessionByName("default"), &Session());
  EXPECT_TRUE(Session().IsDefault());
  int code = 0;
  EXPECT_EQ(errorOf([&] { Sessions().GetSessionByName("Nowhere"); }, &code),
            enginetest::FormattedTextOf("Invalid session name 'Nowhere'", 20002));
}

TEST_F(DatabaseComponentTest, ADataSetNamingNoDatabaseGetsATemporaryOne) {
  TABSTable direct(nullptr);
  // The temporary database is registered under the file path, so FindDatabase with that path finds
  // it.
  direct.SetDatabaseName(FPath);  // no component has this name: a temporary one is made
  direct.SetTableName("Companies");
  direct.Open();
  TABSDatabase* temporary = Session().FindDatabase(FPath);
  ASSERT_NE(temporary, nullptr);
  EXPECT_TRUE(temporary->Temporary());
  direct.Close();

  TABSTable broken(nullptr);
  broken.SetDatabaseName(FDir.File("absent.abs"));
  broken.SetTableName("Companies");
  EXPECT_ANY_THROW(broken.Open());
  EXPECT_FALSE(broken.Active());
  // When the open fails, the temporary database is removed again rather than left registered.
  EXPECT_EQ(Session().FindDatabase(FDir.File("absent.abs")), nullptr) << "destroyed again";
  Session().DropConnections();
}

// --- File names ---------------------------------------------------------------------------------

class DatabaseFileNameTest : public ::testing::TestWithParam<testsupport::TSystemFileName> {
 protected:
  std::unique_ptr<TABSDatabase> database(const std::string& Path, const char* Name = "Named") {
    auto db = std::make_unique<TABSDatabase>(nullptr);
    db->SetDatabaseName(Name);
    db->SetDatabaseFileName(Path);
    db->PageManagerSettings = enginetest::InstantSettings();
    return db;
  }
  std::unique_ptr<TABSTable> rowsTable(const char* DatabaseName = "Named") {
    auto table = std::make_unique<TABSTable>(nullptr);
    table->SetDatabaseName(DatabaseName);
    table->SetTableName("Rows");
    return table;
  }
  // The Nom of every row of the file's table Rows.
  std::vector<AnsiString> names(const std::string& Path) {
    // Opens under the name "Reader" because the caller may still hold a component named "Named",
    // and a session refuses duplicate names.
    auto db = database(Path, "Reader");
    auto table = rowsTable("Reader");
    table->Open();
    std::vector<AnsiString> result;
    for (table->First(); !table->Eof(); table->Next())
      result.push_back(table->FieldByName("Nom").AsString());
    return result;
  }

  testsupport::TTempDir FDir;
};

// The component hands the file name to the system as its bytes, through every operation: the
// system lists the file under exactly that name, and no other name is left behind.
TEST_P(DatabaseFileNameTest, CreateOpenWriteCompactAndRepairUseExactlyThoseBytes) {
  // The raw bytes of the name under test are joined to the folder unchanged, so the folder listing
  // can be compared with exactly those bytes.
  const std::string name = GetParam().Bytes;
  const std::string path = FDir.File(name);
  const std::vector<std::string> onlyThis{name};
  const std::vector<AnsiString> rows{"un", "deux", "trois"};
  {
    auto db = database(path);
    db->CreateDatabase();
    EXPECT_EQ(testsupport::FolderEntries(FDir.Path()), onlyThis);
    db->Open();
    auto table = rowsTable();
    table->FieldDefs().Add("Id", zev::ftAutoInc);
    table->FieldDefs().Add("Nom", zev::ftString, 20);
    table->IndexDefs().Add("idxPrimaryKey", "Id", {zev::ixPrimary});
    table->CreateTable();
    table->Open();
    for (const AnsiString& row : rows) {
      table->Append();
      table->FieldByName("Nom").SetAsString(row);
      table->Post();
    }
  }
  EXPECT_EQ(testsupport::FolderEntries(FDir.Path()), onlyThis);
  EXPECT_EQ(names(path), rows);

  auto db = database(path);
  EXPECT_TRUE(db->CompactDatabase());
  EXPECT_EQ(testsupport::FolderEntries(FDir.Path()), onlyThis);
  // Each repair keeps the file as it was under its name followed by ".damaged-...".
  const auto keptCopy = [&] { return db->LastRepairBackup().substr(FDir.Path().size() + 1); };
  // An in-place repair returns its log text: one line per table with rows found and rows copied.
  EXPECT_EQ(db->RepairDatabase(), "Table 'Rows': 3 rows found, 3 copied");
  // The kept copy's name starts with name, so name sorts first and the list already matches the
  // folder's order without sorting.
  std::vector<std::string> expected{name, keptCopy()};
  // rfind with position 0 only matches at the start, so a result of 0 means the copy name begins
  // with name followed by ".damaged-".
  EXPECT_EQ(expected[1].rfind(name + ".damaged-", 0), 0u) << expected[1];
  EXPECT_EQ(testsupport::FolderEntries(FDir.Path()), expected);
  const std::string copyName = "copy-" + name;
  AnsiString log;
  // Repairing into a new file returns success and fills log. It also keeps its own copy of the
  // source, so after it the folder holds four entries: the file, two kept copies and the new file.
  EXPECT_TRUE(db->RepairDatabase(FDir.File(copyName), log)) << log;
  expected.push_back(keptCopy());
  expected.push_back(copyName);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testsupport::FolderEntries(FDir.Path()), expected);
  // Both the repaired source and the new file still hold the three rows in insertion order.
  EXPECT_EQ(names(path), rows);
  EXPECT_EQ(names(FDir.File(copyName)), rows);
}

INSTANTIATE_TEST_SUITE_P(Names, DatabaseFileNameTest,
                         ::testing::ValuesIn(testsupport::kSystemFileNames),
                         [](const auto& Info) { return std::string(Info.param.Label); });

// The text is "Varkelt Engine Error # " followed by the code and a message chosen by the code.
// Only -8 uses the text passed in. An unlisted code such as -99 gets an empty message, leaving the
// trailing space.
TEST(EngineErrorTest, MessagesComeFromTheCode) {
  struct {
    int32_t Code;
    const char* Message;
  } cases[] = {
      {-4,
       "Varkelt Engine Error # -4 Error updating record - record was modified by other process"},
      {-12, "Varkelt Engine Error # -12 Record is locked"},
      {-8, "Varkelt Engine Error # -8 The constraint's text"},
      {-99, "Varkelt Engine Error # -99 "},
  };
  for (const auto& test : cases)
    EXPECT_EQ(EABSEngineError(test.Code, "The constraint's text").Message(), test.Message);
}

}  // namespace
