// String keys longer than the part of them an index keeps (MaxIndexedSize, 20 by default):
// through the table component, an index over such values walks them in the order of the
// collation on the whole values, finds each with FindKey, lands FindNearest on the right row,
// ranges X..X show exactly the rows equal to X, and all of this still holds after deletes and
// updates. The values pit a difference within the kept part that the collation weighs little
// (an accent, a letter's case, "\x9C" against "oe", "\xDF" against "ss", a Czech "ch" cut in
// two) against a difference of letters further on, which decides the order of the whole values.
// Values are Windows-1252 bytes; a UTF-16 column keeps its first 10 characters (20 bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/base/ZEVCodePage.h"
#include "engine/base/ZEVCollation.h"
#include "engine/cursors/ZEVDiskTableData.h"
#include "engine/cursors/ZEVLocalSession.h"
#include "tests/engine/components/TableComponentTestSupport.h"

using namespace zev;

namespace {

using TValue = std::optional<std::string>;  // nullopt: NULL
using TKey = std::vector<TValue>;           // the index columns' values, in index order

const TValue kNull = std::nullopt;
// 19 characters: the 20th of a value is the last one an index part of 20 keeps.
const std::string kGare = "Atelier de la gare ";
const std::string kGro = "Rue de la Gare, Gro";

struct TLongKeyCase {
  const char* Name;
  const char* Fields;  // the index columns: "Nom", or "Ville;Nom"
  bool Descending;
  bool CaseInsensitive;
  const char* Locale;  // the collation's ICU locale, "" for the root collation
  std::vector<TKey> Keys;
  bool Wide = false;  // Nom in UTF-16: the part keeps its first 10 characters
};

void PrintTo(const TLongKeyCase& Case, std::ostream* Out) { *Out << Case.Name; }

std::vector<TKey> single(const std::vector<TValue>& Values) {
  std::vector<TKey> keys;
  for (const TValue& value : Values) keys.push_back({value});
  return keys;
}

const std::vector<TValue> kDechetteries = {
    "D\xE9" "chetterie municipale",  "Dechetterie municipale B", "Dechetterie municipale A",
    "D\xE9" "chetterie municipale C", "DECHETTERIE MUNICIPALE",   "Dechetterie municipa",
    "Dechetterie municipale",         kNull,                      "Dechetterie",
    "D\xE9" "chetterie municipale",  "d\xE9" "chetterie municipale B"};
const std::vector<TValue> kDuponts = {
    "Dupont et fils, Lyon A", "dupont et fils, Lyon B", "DUPONT ET FILS, LYON C",
    "dupont et fils, Lyon A", "Dupont et fils, Lyon",   "dupont et fils, Lyon",
    kNull,                    "Dupont et fils, Lyon-Est"};
const std::vector<TValue> kElises = {
    "Dupont et fils, Lyon B",      "dupont et fils, Lyon A", "DUPONT ET FILS, LYON C",
    "\xC9lise Dupont-Durand A",    "Elise Dupont-Durand B",  "ELISE DUPONT-DURAND",
    kNull,                         "\xC9LISE DUPONT-DURAND C", "\xC9lise Dupont-Durand",
    "elise dupont-durand a"};

std::vector<TLongKeyCase> longKeyCases() {
  return {
      {"AccentThenLaterLetter", "Nom", false, false, "", single(kDechetteries)},
      {"CaseThenLaterLetter", "Nom", false, false, "", single(kDuponts)},
      {"CaseInsensitive", "Nom", false, true, "", single(kElises)},
      {"Descending", "Nom", true, false, "", single(kDechetteries)},
      {"DescendingCaseInsensitive", "Nom", true, true, "", single(kElises)},
      {"LigatureOE",
       "Nom",
       false,
       false,
       "",
       single({kGare + "\x9C" "a", kGare + "oeb", kGare + "\x9C" "uvre", kGare + "oeuvre",
               kGare + "\x8C" "UVRE", kGare + "o", kGare + "od", kNull, kGare + "\x9C",
               kGare + "oe"})},
      {"LigatureOECaseInsensitiveDescending",
       "Nom",
       true,
       true,
       "",
       single({kGare + "\x9C" "a", kGare + "OEB", kGare + "\x8C" "uvre", kGare + "oeuvre",
               kGare + "o", kNull, kGare + "\x9C"})},
      {"SharpS",
       "Nom",
       false,
       false,
       "",
       single({kGro + "\xDF" "a", kGro + "ssb", kGro + "\xDF" "e", kGro + "sse", kGro + "s",
               kGro + "st", kNull, kGro + "SSA", kGro + "\xDF"})},
      // Czech sorts "ch" as one letter after "h": a cut between its "c" and its "h" keeps a "c"
      // that does not sort as "c".
      {"CzechChCutInTwo",
       "Nom",
       false,
       false,
       "cs",
       single({kGare + "cha", kGare + "da", kGare + "ha", kGare + "ia", kGare + "ch",
               kGare + "c", kGare + "h", kGare + "Cha", kNull, kGare + "cz"})},
      {"WideAccentThenLaterLetter", "Nom", false, false, "", single(kDechetteries), true},
      {"WideCaseInsensitiveDescending", "Nom", true, true, "", single(kElises), true},
      // A whole first column, then a cut one.
      {"SecondColumnCut",
       "Ville;Nom",
       false,
       false,
       "",
       {{"Lyon", "D\xE9" "chetterie municipale"},
        {"Lyon", "Dechetterie municipale B"},
        {"Lyon", "Dupont et fils, Lyon A"},
        {"Lyon", "dupont et fils, Lyon B"},
        {"Annecy", "Dechetterie municipale B"},
        {"Annecy", "D\xE9" "chetterie municipale"},
        {"Lyon", kNull},
        {kNull, "Dechetterie municipale A"},
        {"lyon", "Dechetterie municipale"}}},
  };
}

// The values a search or range key is built from: the stored keys, and their values cut to 10,
// 11, 20 or 21 characters (equal to a stored value's kept part, or just longer).
std::vector<TKey> probesOf(const std::vector<TKey>& Keys) {
  std::vector<TKey> probes;
  for (const TKey& key : Keys) {
    if (std::any_of(key.begin(), key.end(), [](const TValue& v) { return !v; })) continue;
    probes.push_back(key);
    for (const size_t length : {size_t{10}, size_t{11}, size_t{20}, size_t{21}}) {
      TKey cut = key;
      if (cut.back()->size() <= length) continue;
      cut.back() = cut.back()->substr(0, length);
      probes.push_back(cut);
    }
  }
  return probes;
}

std::string shown(const TKey& Key) {
  std::string text;
  for (const TValue& value : Key)
    text += (text.empty() ? "" : " | ") + (value ? "'" + zev::Utf8FromAnsi(*value) + "'" : "NULL");
  return text;
}

std::string shown(const std::vector<TKey>& Keys) {
  std::string text;
  for (const TKey& key : Keys) text += "\n  " + shown(key);
  return text;
}

class LongKeyOrderTest : public componenttest::TableComponentTest,
                         public ::testing::WithParamInterface<TLongKeyCase> {
 protected:
  void SetUp() override {
    zev::SetUserCollationLocale(GetParam().Locale);
    TableComponentTest::SetUp();
  }
  void TearDown() override {
    FSites.reset();
    TableComponentTest::TearDown();
    zev::SetUserCollationLocale("");
  }

  std::vector<AnsiString> fields() const { return SplitFieldList(GetParam().Fields, false); }

  // The collation on whole values with the index's options: NULL first, descending reversed.
  int order(const TKey& A, const TKey& B) const {
    const uint32_t flags =
        zev::SORT_STRINGSORT | (GetParam().CaseInsensitive ? zev::NORM_IGNORECASE : 0);
    for (size_t i = 0; i < A.size(); ++i) {
      int result;
      if (!A[i] || !B[i]) {
        result = !A[i] == !B[i] ? 0 : (!A[i] ? -1 : 1);
      } else {
        const int answer = zev::CompareStringA(zev::LOCALE_USER_DEFAULT, flags, A[i]->c_str(), -1,
                                               B[i]->c_str(), -1);
        EXPECT_NE(answer, 0) << "no collator";
        result = answer - zev::CSTR_EQUAL;
      }
      if (GetParam().Descending) result = -result;
      if (result != 0) return result;
    }
    return 0;
  }
  std::vector<TKey> sorted(std::vector<TKey> Keys) const {
    std::stable_sort(Keys.begin(), Keys.end(),
                     [&](const TKey& a, const TKey& b) { return order(a, b) < 0; });
    return Keys;
  }

  // A table Sites<No> (Id, Nom, Ville) with the case's index idxKey, open in its order.
  void createSites(int No) {
    FName = "Sites" + std::to_string(No);
    TABSTable creator(nullptr);
    creator.SetDatabaseName("Kestrevaud");
    creator.SetTableName(FName);
    creator.FieldDefs().Add("Id", zev::ftAutoInc);
    creator.FieldDefs().Add("Nom", GetParam().Wide ? zev::ftWideString : zev::ftString, 40);
    creator.FieldDefs().Add("Ville", zev::ftString, 40);
    creator.IndexDefs().Add("idxPrimaryKey", "Id", {zev::ixPrimary});
    zev::TIndexOptions options;
    if (GetParam().Descending) options.Include(zev::ixDescending);
    if (GetParam().CaseInsensitive) options.Include(zev::ixCaseInsensitive);
    creator.IndexDefs().Add("idxKey", GetParam().Fields, options);
    creator.CreateTable();
    FSites = std::make_unique<TABSTable>(nullptr);
    FSites->SetDatabaseName("Kestrevaud");
    FSites->SetTableName(FName);
    FSites->SetIndexName("idxKey");
    FSites->Open();
  }

  void setKeyFields(const TKey& Key) {
    const std::vector<AnsiString> names = fields();
    for (size_t i = 0; i < names.size(); ++i) {
      zev::TField& field = FSites->FieldByName(names[i]);
      if (Key[i])
        field.SetAsString(*Key[i]);
      else
        field.Clear();
    }
  }
  TKey currentKey() {
    TKey key;
    for (const AnsiString& name : fields()) {
      zev::TField& field = FSites->FieldByName(name);
      key.push_back(field.IsNull() ? kNull : TValue(field.AsString()));
    }
    return key;
  }
  void insert(const TKey& Key) {
    FSites->Append();
    setKeyFields(Key);
    FSites->Post();
  }
  std::vector<TKey> walk() {
    std::vector<TKey> keys;
    for (FSites->First(); !FSites->Eof(); FSites->Next()) keys.push_back(currentKey());
    return keys;
  }
  // Goes to the row of an Id through the primary key, in the order of idxKey again after.
  template <class F>
  void withRow(int32_t Id, F&& Change) {
    FSites->SetIndexName("idxPrimaryKey");
    ASSERT_TRUE(FSites->FindKey({std::to_string(Id)}));
    Change();
    FSites->SetIndexName("idxKey");
  }

  // (a) to (d) over the rows the table holds, whose keys are Stored.
  void expectOrderedAndFound(const std::vector<TKey>& Stored) {
    const std::vector<TKey> expected = sorted(Stored);
    const std::vector<TKey> walked = walk();
    // (a) the walk in index order is the order of the whole values
    bool same = walked.size() == expected.size();
    for (size_t i = 0; same && i < walked.size(); ++i) same = order(walked[i], expected[i]) == 0;
    EXPECT_TRUE(same) << "walked:" << shown(walked) << "\nexpected:" << shown(expected);
    std::vector<std::string> walkedText, storedText;
    for (const TKey& key : walked) walkedText.push_back(shown(key));
    for (const TKey& key : Stored) storedText.push_back(shown(key));
    std::sort(walkedText.begin(), walkedText.end());
    std::sort(storedText.begin(), storedText.end());
    EXPECT_EQ(walkedText, storedText) << "the walk shows every row once";

    for (const TKey& probe : probesOf(Stored)) {
      SCOPED_TRACE("probe " + shown(probe));
      std::vector<AnsiString> values;
      for (const TValue& value : probe) values.push_back(*value);
      const auto equal = std::count_if(Stored.begin(), Stored.end(),
                                       [&](const TKey& key) { return order(key, probe) == 0; });
      // (b) FindKey finds a row of an equal key, and only when there is one
      EXPECT_EQ(FSites->FindKey(values), equal > 0);
      if (equal > 0) {
        EXPECT_EQ(order(currentKey(), probe), 0) << shown(currentKey());
      }
      // (c) FindNearest lands on the first row not before the key, or on the last row
      const auto nearest = std::find_if(expected.begin(), expected.end(),
                                        [&](const TKey& key) { return order(key, probe) >= 0; });
      FSites->FindNearest(values);
      const TKey& wanted = nearest != expected.end() ? *nearest : expected.back();
      EXPECT_EQ(order(currentKey(), wanted), 0)
          << "landed on " << shown(currentKey()) << ", wanted " << shown(wanted);
      // (d) a range from the key to the key shows exactly the rows of an equal key
      FSites->SetRangeStart();
      setKeyFields(probe);
      FSites->SetRangeEnd();
      setKeyFields(probe);
      FSites->ApplyRange();
      const std::vector<TKey> inRange = walk();
      FSites->CancelRange();
      EXPECT_EQ(static_cast<long>(inRange.size()), static_cast<long>(equal)) << shown(inRange);
      for (const TKey& key : inRange) EXPECT_EQ(order(key, probe), 0) << shown(key);
    }
  }

  // Every index of the table passes the tree's own check.
  void expectIndexesWhole() {
    zev::TABSLocalSession& session = *FDatabase->Handle();
    std::lock_guard<std::recursive_mutex> guard(session.DatabaseData().CSect());
    auto& data = zev::TABSDiskTableData::FindOrCreate(session.DatabaseData(), FName);
    zev::TABSIndexDefs& indexes = data.IndexManager().IndexDefs();
    for (int i = 0; i < indexes.Count(); ++i)
      EXPECT_NO_THROW(data.IndexManager()
                          .OpenIndex(indexes.Items(i)->FObjectID)
                          .CheckIntegrity(session.SessionID()))
          << indexes.Items(i)->FName;
  }

  std::string FName;
  std::unique_ptr<TABSTable> FSites;
};

// The rows inserted in the case's order, backwards, and from both ends inwards; then every
// second row deleted and a third of the others given another row's key.
TEST_P(LongKeyOrderTest, WalksFindsNearestsAndRangesByTheWholeValues) {
  const std::vector<TKey>& keys = GetParam().Keys;
  std::vector<std::vector<TKey>> orders = {keys, std::vector<TKey>(keys.rbegin(), keys.rend()),
                                           {}};
  for (size_t low = 0, high = keys.size(); low < high;) {
    orders[2].push_back(keys[low++]);
    if (low < high) orders[2].push_back(keys[--high]);
  }
  for (size_t o = 0; o < orders.size(); ++o) {
    SCOPED_TRACE("insertion order " + std::to_string(o));
    createSites(static_cast<int>(o));
    for (const TKey& key : orders[o]) insert(key);
    expectOrderedAndFound(orders[o]);
    expectIndexesWhole();

    // Ids follow the insertion order from 1.
    std::vector<TKey> stored;
    for (size_t i = 0; i < orders[o].size(); ++i) {
      const int32_t id = static_cast<int32_t>(i) + 1;
      if (i % 2 == 1) {
        withRow(id, [&] { FSites->Delete(); });
        continue;
      }
      TKey key = orders[o][i];
      if (i % 3 == 0) {
        key = orders[o][(i + 5) % orders[o].size()];
        withRow(id, [&] {
          FSites->Edit();
          setKeyFields(key);
          FSites->Post();
        });
      }
      stored.push_back(key);
    }
    SCOPED_TRACE("after deletes and updates");
    expectOrderedAndFound(stored);
    expectIndexesWhole();
    FSites->Close();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LongKeyOrderTest, ::testing::ValuesIn(longKeyCases()),
                         [](const ::testing::TestParamInfo<TLongKeyCase>& info) {
                           return std::string(info.param.Name);
                         });

// A thousand values in random order over several index pages, the node keys between them cut
// parts too: the walk is the order of the whole values after the inserts and after deletes.
class ManyLongKeysTest : public componenttest::TableComponentTest {};

TEST_F(ManyLongKeysTest, ManyCutValuesWalkInTheOrderOfTheWholeValuesAcrossPages) {
  static const char* const kHeads[] = {"D\xE9" "chetterie municipale ", "Dechetterie municipale ",
                                       "DECHETTERIE MUNICIPALE ", "d\xE9" "chetterie municipale ",
                                       "D\xE9" "CHETTERIE municipale"};
  std::vector<std::string> values;
  for (int i = 0; i < 1000; ++i) values.push_back(kHeads[i % 5] + std::to_string(i * 7919 % 1000));
  std::shuffle(values.begin(), values.end(), std::mt19937(3));
  {
    TABSTable creator(nullptr);
    creator.SetDatabaseName("Kestrevaud");
    creator.SetTableName("Many");
    creator.FieldDefs().Add("Id", zev::ftAutoInc);
    creator.FieldDefs().Add("Nom", zev::ftString, 40);
    creator.IndexDefs().Add("idxPrimaryKey", "Id", {zev::ixPrimary});
    creator.IndexDefs().Add("idxNom", "Nom");
    creator.CreateTable();
  }
  TABSTable many(nullptr);
  many.SetDatabaseName("Kestrevaud");
  many.SetTableName("Many");
  many.SetIndexName("idxNom");
  many.Open();
  for (const std::string& value : values) {
    many.Append();
    many.FieldByName("Nom").SetAsString(value);
    many.Post();
  }
  auto less = [](const std::string& a, const std::string& b) {
    return zev::CompareStringA(zev::LOCALE_USER_DEFAULT, zev::SORT_STRINGSORT, a.c_str(), -1,
                               b.c_str(), -1) == zev::CSTR_LESS_THAN;
  };
  auto expectWalkSorted = [&](std::vector<std::string> expected) {
    std::stable_sort(expected.begin(), expected.end(), less);
    std::vector<std::string> walked;
    for (many.First(); !many.Eof(); many.Next()) walked.push_back(many.FieldByName("Nom").AsString());
    ASSERT_EQ(walked.size(), expected.size());
    size_t misplaced = 0;
    for (size_t i = 0; i < walked.size(); ++i)
      if (less(walked[i], expected[i]) || less(expected[i], walked[i])) ++misplaced;
    EXPECT_EQ(misplaced, 0u);
  };
  expectWalkSorted(values);
  for (size_t i = 0; i < values.size(); i += 7) {
    ASSERT_TRUE(many.FindKey({values[i]})) << zev::Utf8FromAnsi(values[i]);
    EXPECT_EQ(many.FieldByName("Nom").AsString(), values[i]);
  }
  // Every second row deleted, found through the index it is deleted from.
  std::vector<std::string> kept;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i % 2 == 0) {
      kept.push_back(values[i]);
      continue;
    }
    ASSERT_TRUE(many.FindKey({values[i]})) << zev::Utf8FromAnsi(values[i]);
    many.Delete();
  }
  expectWalkSorted(kept);
  EXPECT_EQ(many.RecordCount(), static_cast<int64_t>(kept.size()));
}

}  // namespace
