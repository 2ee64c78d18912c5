#include "engine/base/ZEVCollation.h"

#include "engine/base/ZEVCodePage.h"

#include <gtest/gtest.h>

namespace {

using zev::CSTR_EQUAL;
using zev::CSTR_GREATER_THAN;
using zev::CSTR_LESS_THAN;

class Collation : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { zev::SetUserCollationLocale(GetParam()); }
  void TearDown() override { zev::SetUserCollationLocale(""); }

  static int A(const char* a, const char* b, bool ignoreCase, int count = -1) {
    uint32_t flags = zev::SORT_STRINGSORT | (ignoreCase ? zev::NORM_IGNORECASE : 0);
    return zev::CompareStringA(zev::LOCALE_USER_DEFAULT, flags, a, count, b, count);
  }
};

TEST_P(Collation, SingleByteStrings) {
  struct Case {
    const char* Left;
    const char* Right;
    bool IgnoreCase;
    int Count;
    int Expected;
  };
  const Case cases[] = {
      {"Verre", "verre", true, -1, CSTR_EQUAL},
      {"verre", "Verre", false, -1, CSTR_LESS_THAN},  // lower case first
      {"Verre", "verre", false, -1, CSTR_GREATER_THAN},
      {"b", "A", false, -1, CSTR_GREATER_THAN},       // letters before case
      {"\xE9" "t\xE9", "ETE", true, -1, CSTR_GREATER_THAN},  // accents still count
      {"e", "\xE9", true, -1, CSTR_LESS_THAN},
      {"\xE9", "f", true, -1, CSTR_LESS_THAN},               // e-acute sorts with e
      {"carton", "Carton ondul\xE9", true, -1, CSTR_LESS_THAN},
      {"a-b", "ab", true, -1, CSTR_LESS_THAN},               // string sort: hyphen counts
      {"PAPIER", "papeterie", true, 3, CSTR_EQUAL},          // prefix of three
      {"PAPIER", "papeterie", true, 4, CSTR_GREATER_THAN},
      {"ab", "abc", true, 3, CSTR_LESS_THAN},                // a zero ends the shorter one
      {"", "", false, -1, CSTR_EQUAL},
      {"", "a", false, -1, CSTR_LESS_THAN},
  };
  for (const auto& c : cases)
    EXPECT_EQ(A(c.Left, c.Right, c.IgnoreCase, c.Count), c.Expected)
        << c.Left << " / " << c.Right << " count " << c.Count;
}

TEST_P(Collation, Utf16Strings) {
  auto w = [](const char16_t* a, const char16_t* b, uint32_t flags, int count = -1) {
    return zev::CompareStringW(zev::LOCALE_USER_DEFAULT, flags, a, count, b, count);
  };
  EXPECT_EQ(w(u"\u0141\u00F3d\u017A", u"\u0142\u00F3d\u017A", zev::NORM_IGNORECASE), CSTR_EQUAL);
  EXPECT_EQ(w(u"\u0153uvre", u"oeuvre", 0), CSTR_GREATER_THAN);
  EXPECT_EQ(w(u"ZEBRE", u"zebu", zev::NORM_IGNORECASE, 3), CSTR_EQUAL);
}

INSTANTIATE_TEST_SUITE_P(Locales, Collation, testing::Values("fr_FR", "en_US", ""));

// Swedish sorts "\xF6" (o-umlaut) after "z", the root collation with "o". Whatever the
// environment of the process says, the order is the root's: processes sharing a file must
// order its string indexes alike.
TEST(CollationLocale, IsTheRootWhateverTheEnvironmentSays) {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    SCOPED_TRACE(variable);
    setenv(variable, "sv_SE.UTF-8", 1);
    EXPECT_EQ(zev::UserCollationLocale(), "");
    EXPECT_EQ(zev::CompareStringA(zev::LOCALE_USER_DEFAULT, zev::SORT_STRINGSORT, "\xF6", -1, "z",
                                  -1),
              CSTR_LESS_THAN);
    unsetenv(variable);
  }
  zev::SetUserCollationLocale("sv_SE");
  EXPECT_EQ(zev::CompareStringA(zev::LOCALE_USER_DEFAULT, zev::SORT_STRINGSORT, "\xF6", -1, "z", -1),
            CSTR_GREATER_THAN)
      << "the test's locale does order differently";
  zev::SetUserCollationLocale("");
}

// The prefix match of the pick lists: letter case and accents do not count, a letter that sorts
// as two matches them, the rest must be the text's own start.
TEST(CollationPrefix, IgnoresCaseAndAccentsOnly) {
  const struct {
    const char16_t* Text;
    const char16_t* Prefix;
    bool Starts;
  } cases[] = {
      {u"\u00C9quipements", u"eq", true},     {u"\u00C9quipements", u"EQUI", true},
      {u"equipements", u"\u00C9Q", true},     {u"\u0152uvres", u"oe", true},
      {u"\u0152uvres", u"o", true},           {u"oeuvre", u"\u0153", true},
      {u"e\u0301quipe", u"equ", true},        {u"\u0141\u00F3d\u017A", u"lod", true},
      {u"Carton", u"", true},                 {u"", u"", true},
      {u"Carton", u"arton", false},           {u"Car", u"Carton", false},
      {u"Bois d'Or", u"bois d", true},        {u"Bois d'Or", u"boisd", false},
      {u"Sorval", u"sorvalis", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zev::StartsWithIgnoringCaseAndAccents(c.Text, c.Prefix), c.Starts)
        << zev::Utf8FromUtf16(c.Text) << " / " << zev::Utf8FromUtf16(c.Prefix);
}

}  // namespace
