/*
 * Checks the list of index definitions: a save and load that keeps every stored field, the exact
 * bytes of a known index, and the read error raised at each point where a stream can be cut. It
 * also covers building columns from name lists, the list-length checks, the search for an index
 * that serves a requested column order, and copying with Assign. addIndex and smallIndexList build
 * the lists that the tests then save, load, search or copy, and expectSameIndex compares two
 * definitions field by field. The stored data is a 32-bit count, then, for each non-temporary
 * index, a length-prefixed name, id, type, unique and primary flags, column count, root page and
 * columns.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/ZEVEndian.h"
#include "engine/os/ZEVStream.h"
#include "engine/values/ZEVIndexDefs.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/pages/ExpectedBytes.h"

using namespace zev;

namespace zev {
namespace {

using TNames = std::vector<AnsiString>;

// Appends a fresh definition through AddCreated and fills only its name, object id and columns;
// every other field keeps its default, and the returned pointer lets a test set those afterwards.
TABSIndexDef* addIndex(TABSIndexDefs& Defs, const char* Name, int32_t ObjectID,
                       const std::vector<TABSIndexColumn>& Columns) {
  TABSIndexDef* def = Defs.AddCreated();
  def->FName = Name;
  def->FObjectID = ObjectID;
  def->FIndexColumns = Columns;
  return def;
}

// Compares the fields that a save and load must carry; FTemporary and FSessionID are left out
// because temporaries are not stored, and SCOPED_TRACE tags any failure with the index name.
void expectSameIndex(const TABSIndexDef& a, const TABSIndexDef& b) {
  SCOPED_TRACE(a.FName);
  EXPECT_EQ(a.FName, b.FName);
  EXPECT_EQ(a.FObjectID, b.FObjectID);
  EXPECT_EQ(a.FIndexType, b.FIndexType);
  EXPECT_EQ(a.FUnique, b.FUnique);
  EXPECT_EQ(a.FPrimary, b.FPrimary);
  EXPECT_EQ(a.FRootPageNo, b.FRootPageNo);
  EXPECT_EQ(a.FIndexColumns, b.FIndexColumns);
}

TEST(ZEVIndexDefsTest, SaveAndLoadKeepEveryIndex) {
  TABSIndexDefs saved;
  // One primary key, one three-column index with mixed flags, a non-default type and a large root
  // page, and one index with a 255-character name and no columns, the longest name the one-byte
  // length prefix can hold.
  TABSIndexDef* pk = addIndex(saved, "PK_Clients", 21, {{"Id", false, false, 20}});
  pk->FUnique = pk->FPrimary = true;
  pk->FRootPageNo = 17;
  TABSIndexDef* byName =
      addIndex(saved, "ByNameCity", 22,
               {{"Nom", true, true, 30}, {"Ville", false, true, 12}, {"CP", true, false, 5}});
  byName->FIndexType = itAnotherOne;
  byName->FRootPageNo = 123456;
  addIndex(saved, std::string(255, 'n').c_str(), 23, {});

  TABSMemoryStream stream;
  saved.SaveToStream(stream);
  TABSIndexDefs loaded;
  // Loading must replace this entry, not append to it: three items are expected afterwards, not
  // four.
  addIndex(loaded, "Stale", 1, {});
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  // Every stored byte is consumed, so a following record in the same stream would start at the
  // right place.
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  ASSERT_EQ(loaded.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    expectSameIndex(*saved.Items(i), *loaded.Items(i));
    EXPECT_FALSE(loaded.Items(i)->FTemporary);
  }
  // Name lookup ignores case but not length: a prefix of a name finds nothing.
  EXPECT_EQ(loaded.GetIndexDefByName("bynamecity"), loaded.Items(1));
  EXPECT_EQ(loaded.GetIndexDefByName("ByName"), nullptr);
}

TEST(ZEVIndexDefsTest, TemporaryIndexIsNotStored) {
  TABSIndexDefs saved;
  addIndex(saved, "A", 1, {{"Id", false, false, 20}});
  TABSIndexDef* temporary = addIndex(saved, "Temp", 2, {{"Nom", false, false, 20}});
  temporary->FTemporary = true;
  temporary->FSessionID = 3;
  addIndex(saved, "B", 4, {{"CP", false, false, 20}});

  TABSMemoryStream stream;
  saved.SaveToStream(stream);
  // The leading count already leaves out the temporary index, so a reader sees 2 records rather
  // than 3 with one to skip.
  EXPECT_EQ(GetInt32LE(stream.Memory()), 2);
  TABSIndexDefs loaded;
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.Items(0)->FName, "A");
  EXPECT_EQ(loaded.Items(1)->FName, "B");
}

// Builds one primary index over two columns and returns the same list, so a call can chain
// SaveToStream on it.
TABSIndexDefs& smallIndexList(TABSIndexDefs& Defs) {
  TABSIndexDef* pk = addIndex(Defs, "PK", 5, {{"Id", false, false, 20}, {"Nom", true, true, 9}});
  pk->FUnique = pk->FPrimary = true;
  pk->FRootPageNo = 12;
  return Defs;
}

TEST(ZEVIndexDefsTest, StoredBytesOfAKnownIndex) {
  TABSIndexDefs defs;
  TABSMemoryStream stream;
  smallIndexList(defs).SaveToStream(stream);
  TBytes b;
  // Expected layout: the count, then the index record (name as a length byte plus characters, id,
  // type byte, unique, primary, column count 2, root page 12), then each column as a name,
  // descending flag, case flag and size.
  b.i32(1);
  b.u8(2).chars("PK").i32(5);
  b.u8(itBTree).u8(1).u8(1).i32(2).i32(12);
  b.u8(2).chars("Id").u8(0).u8(0).i32(20);
  b.u8(3).chars("Nom").u8(1).u8(1).i32(9);
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.GetSize()), b.Data);
}

TEST(ZEVIndexDefsTest, TruncatedStreamRaisesTheReadCodeOfTheItemCut) {
  // Offsets: count 0-3, name 4-6, id 7-10, type 11, unique 12, primary 13, columns 14-17,
  // root 18-21, column "Id" 22-24 name, 25 desc, 26 case, 27-30 size, column "Nom" 31-...
  const struct {
    int64_t CutAt;
    int Code;
  } cases[] = {{11, 10349}, {12, 10350}, {13, 10351}, {15, 10352}, {20, 10353},
               {22, 10358}, {23, 10359}, {25, 10360}, {26, 10361}, {29, 20168}};
  // Each case saves a fresh copy, cuts it to CutAt bytes and expects the code of the item that the
  // cut falls in. A cut at 15 leaves two of the four column-count bytes, a cut at 22 removes the
  // whole first column, and a cut at 29 lands inside the first column's size, whose expected code
  // lies outside the run used by the others.
  for (const auto& c : cases) {
    TABSIndexDefs defs;
    TABSMemoryStream stream;
    smallIndexList(defs).SaveToStream(stream);
    // SetSize drops everything from CutAt on, and the position is reset afterwards so that loading
    // starts at the count.
    stream.SetSize(c.CutAt);
    stream.SetPosition(0);
    TABSIndexDefs loaded;
    int code = 0;
    errorOf([&] { loaded.LoadFromStream(stream); }, &code);
    EXPECT_EQ(code, c.Code) << "cut at " << c.CutAt;
  }
}

TEST(ZEVIndexDefsTest, AssignByNamesBuildsOneColumnPerName) {
  TABSIndexDef def;
  def.FIndexColumns = {{"Old", true, true, 3}};
  // Replaces the one old column, and each new column gets size 20. Per the expected list, "DESC"
  // sets the descending flag and "NO_CASE" the case-insensitive flag, while "ASC", "CASE", an
  // empty entry and the lowercase "desc" leave both false.
  def.AssignByNames({"Nom", "Ville", "CP", "Id"}, {"DESC", "ASC", "", "desc"},
                    {"NO_CASE", "CASE", "NO_CASE", ""});
  const std::vector<TABSIndexColumn> expected{{"Nom", true, true, 20},
                                              {"Ville", false, false, 20},
                                              {"CP", false, true, 20},
                                              {"Id", false, false, 20}};
  EXPECT_EQ(def.FIndexColumns, expected);
}

// L1 is the number of names and L2 the length of the list that differs from it; the
// ascending/descending list and the case list are each checked against the names, and each method
// gives each pair its own code.
TEST(ZEVIndexDefsTest, ListsOfDifferentLengthsRaise) {
  TABSIndexDef def;
  TABSIndexDefs defs;
  TABSFieldDefs fields;
  const struct {
    std::function<void()> Action;
    int Code;
    const char* Text;
  } cases[] = {
      {[&] {
         def.AssignByNames({"A", "B"}, {"ASC"}, {"", ""});
       },
       10278, "Error - different list lengths. L1 = 2, L2 = 1 - Native error: 10278"},
      {[&] {
         def.AssignByNames({"A"}, {"ASC"}, {"", ""});
       },
       10279, "Error - different list lengths. L1 = 1, L2 = 2 - Native error: 10279"},
      {[&] { defs.FindIndex({"A"}, {}, {""}, -1, fields); }, 10276,
       "Error - different list lengths. L1 = 1, L2 = 0 - Native error: 10276"},
      {[&] {
         defs.FindIndex({"A", "B", "C"}, {"", "", ""}, {""}, -1, fields);
       },
       10277, "Error - different list lengths. L1 = 3, L2 = 1 - Native error: 10277"},
  };
  for (const auto& c : cases) {
    int code = 0;
    EXPECT_EQ(errorOf(c.Action, &code), c.Text);
    EXPECT_EQ(code, c.Code);
  }
}

// Three fields of different types and four indexes on them, one of them temporary and owned by
// session 4; FindIndex receives the field list, which lets "CASE" on the auto-increment Id count
// as no requirement.
class ZEVIndexDefsFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TABSFieldDef* id = FFields.AddCreated();
    id->FName = "Id";
    id->SetFieldDefDataType(aftAutoInc, 0);
    TABSFieldDef* nom = FFields.AddCreated();
    nom->FName = "Nom";
    nom->SetFieldDefDataType(aftString, 30);
    TABSFieldDef* cp = FFields.AddCreated();
    cp->FName = "CP";
    cp->SetFieldDefDataType(aftString, 5);

    addIndex(FIndexes, "NomCase", 10, {{"Nom", false, false, 20}});
    addIndex(FIndexes, "NomDescNoCase", 11, {{"Nom", true, true, 20}});
    // Both columns of IdNom are case-insensitive, so a request for a case-sensitive Nom after Id
    // cannot use it.
    addIndex(FIndexes, "IdNom", 12, {{"Id", false, true, 20}, {"Nom", false, true, 20}});
    TABSIndexDef* temporary = addIndex(FIndexes, "TempCP", 13, {{"CP", false, false, 20}});
    temporary->FTemporary = true;
    temporary->FSessionID = 4;
  }

  TABSFieldDefs FFields;
  TABSIndexDefs FIndexes;
};

// FindIndex returns the object id of the first index, in list order, whose leading columns match
// the requested names in order and whose flags satisfy every non-empty request, or -1. Nom with no
// demands therefore gets NomCase (10) before NomDescNoCase (11), and Id alone is served by the
// first column of IdNom.
TEST_F(ZEVIndexDefsFindTest, FirstServingIndexInListOrder) {
  const struct {
    TNames Names, AscDesc, Case;
    int32_t SessionID;
    int32_t Expected;
  } cases[] = {
      {{"Nom"}, {"ASC"}, {"CASE"}, 1, 10},
      {{"nom"}, {""}, {""}, 1, 10},            // names ignore case, empty entries ask nothing
      {{"Nom"}, {"DESC"}, {""}, 1, 11},        // descending wanted
      {{"Nom"}, {""}, {"NO_CASE"}, 1, 11},     // case-insensitive wanted
      {{"Nom"}, {"ASC"}, {"NO_CASE"}, 1, -1},  // none ascending and case-insensitive
      {{"Id"}, {""}, {"CASE"}, 1, 12},         // "CASE" asks nothing of a number column
      {{"Id"}, {"DESC"}, {""}, 1, -1},
      {{"Id", "Nom"}, {"", ""}, {"", "NO_CASE"}, 1, 12},
      {{"Id", "Nom"}, {"", ""}, {"", "CASE"}, 1, -1},  // string column is case-insensitive
      {{"Nom", "Id"}, {"", ""}, {"", ""}, 1, -1},      // wrong column order
      {{"Id", "Nom", "CP"}, {"", "", ""}, {"", "", ""}, 1, -1},  // more columns than any index
      {{"CP"}, {""}, {""}, 4, 13},                               // temporary index of this session
      {{"CP"}, {""}, {""}, 5, -1},  // temporary index of another session
      {{"Rue"}, {""}, {""}, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Names[0] + " " + c.AscDesc[0] + " " + c.Case[0] + " session " +
                 std::to_string(c.SessionID));
    EXPECT_EQ(FIndexes.FindIndex(c.Names, c.AscDesc, c.Case, c.SessionID, FFields), c.Expected);
    // IsIndexExists answers the same search as a boolean.
    EXPECT_EQ(FIndexes.IsIndexExists(c.Names, c.AscDesc, c.Case, c.SessionID, FFields),
              c.Expected != -1);
  }
}

TEST(ZEVIndexDefsTest, AssignCopiesIndexesAndRejectsRepeatedNames) {
  TABSIndexDefs source;
  smallIndexList(source);
  TABSIndexDef* temporary = addIndex(source, "Temp", 9, {{"CP", false, true, 20}});
  temporary->FTemporary = true;
  temporary->FSessionID = 2;
  TABSIndexDefs target;
  target.Assign(source);
  // Unlike SaveToStream, Assign copies the temporary index along with its session; expectSameIndex
  // covers the primary index, and the temporary is checked through its own two fields.
  ASSERT_EQ(target.Count(), 2);
  expectSameIndex(*source.Items(0), *target.Items(0));
  EXPECT_TRUE(target.Items(1)->FTemporary);
  EXPECT_EQ(target.Items(1)->FSessionID, 2);

  // Adding "pk" next to "PK" gives the source two names that differ only in case, and Assign
  // raises 10424 for the repeat.
  addIndex(source, "pk", 30, {});
  int code = 0;
  EXPECT_EQ(errorOf([&] { target.Assign(source); }, &code),
            "Duplicate field name pk - Native error: 10424");
  EXPECT_EQ(code, 10424);
}

}  // namespace
}  // namespace zev
