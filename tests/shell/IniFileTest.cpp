/*
 * Checks TIniFile, which reads INI values as Windows-1252 strings, and LireConfiguration, which
 * reads the program's settings through it. The parameterised cases pin the parsing rules: names
 * match without case, blanks around names and values are trimmed, and the first equals sign
 * splits. They also show that the first matching section and key win, that there are no inline
 * comments, that surrounding quotes are removed and that all three line ends are read. They pin
 * the encodings too: Windows-1252 bytes stay as they are, while UTF-8 with or without a BOM and
 * UTF-16 with a BOM are converted. ReadFileName instead gives the value in the system's bytes, so
 * characters that Windows-1252 lacks survive.
 */
#include "shell/IniFile.h"

#include <gtest/gtest.h>

#include "shell/Configuration.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::TTempDir;
using testsupport::WriteFile;

// One rule per case: the file's bytes, the section and key asked for, and the value expected, or
// "<default>" when the read must fall back.
struct IniCase {
  const char* Name;
  // A std::string rather than a C string, so that the UTF-16 cases can hold zero bytes.
  std::string Bytes;
  const char* Section;
  const char* Key;
  const char* Expected;  // Windows-1252
};

class IniRules : public testing::TestWithParam<IniCase> {};

TEST_P(IniRules, ReadsTheValue) {
  TTempDir dir;
  WriteFile(dir.File("c.ini"), GetParam().Bytes);
  TIniFile ini(dir.File("c.ini"));
  // The "<default>" fallback tells a missing key apart from an empty value.
  EXPECT_EQ(ini.ReadString(GetParam().Section, GetParam().Key, "<default>"), GetParam().Expected);
}

// A 1500-character value, to show that a long line is read whole.
const std::string kLongValue(1500, 'x');

// The UTF-16 cases give explicit lengths because their bytes hold zeros. Utf8WithoutBom shows that
// UTF-8 is recognised without a BOM, each character becoming its single Windows-1252 byte, and the
// big-endian case has no final line end.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRules,
    testing::Values(
        IniCase{"Plain", "[Database]\r\nPath=C:\\base.zev\r\n", "Database", "Path",
                "C:\\base.zev"},
        IniCase{"NamesIgnoreCase", "[DATABASE]\nPATH=a\n", "database", "path", "a"},
        IniCase{"BlanksAroundRemoved", "[Xml]\n  InPath \t=  in file.xml \t\n", "Xml", "InPath",
                "in file.xml"},
        IniCase{"FirstEqualsSplits", "[Xml]\nOutPath=a=b\n", "Xml", "OutPath", "a=b"},
        IniCase{"NoInlineComment", "[Database]\nPath=C:\\a;b\\base.zev ; note\n", "Database",
                "Path", "C:\\a;b\\base.zev ; note"},
        IniCase{"CommentLineSkipped", "[Database]\n;Path=old\nPath=new\n", "Database", "Path",
                "new"},
        IniCase{"QuotesRemoved", "[Database]\nPath=\"C:\\Mes donn\xE9" "es\\b.zev\"\n",
                "Database", "Path", "C:\\Mes donn\xE9" "es\\b.zev"},
        IniCase{"FirstKeyWins", "[Database]\nPath=1\nPath=2\n", "Database", "Path", "1"},
        IniCase{"FirstSectionWins", "[Database]\nPath=1\n[Database]\nPath=2\n", "Database",
                "Path", "1"},
        IniCase{"EmptyValue", "[Database]\nPath=\n", "Database", "Path", ""},
        IniCase{"KeyInWrongSection", "[Database]\nInPath=x\n", "Xml", "InPath", "<default>"},
        IniCase{"KeyBeforeAnySection", "Path=x\n[Database]\n", "Database", "Path", "<default>"},
        IniCase{"MissingSection", "[Xml]\nInPath=x\n", "Database", "Path", "<default>"},
        IniCase{"CrOnlyLineEnds", "[Xml]\rInPath=a\rOutPath=b\r", "Xml", "OutPath", "b"},
        IniCase{"NoFinalLineEnd", "[Xml]\nOutPath=b", "Xml", "OutPath", "b"},
        IniCase{"LongLine", "[Xml]\nInPath=" + kLongValue + "\n", "Xml", "InPath",
                kLongValue.c_str()},
        IniCase{"Windows1252", "[Database]\nPath=D:\\D\xE9" "chets\\base.zev\n", "Database",
                "Path", "D:\\D\xE9" "chets\\base.zev"},
        IniCase{"Utf8WithoutBom", "[Database]\nPath=D:\\D\xC3\xA9" "chets \xE2\x82\xAC\n",
                "Database", "Path", "D:\\D\xE9" "chets \x80"},
        IniCase{"Utf8WithBom", "\xEF\xBB\xBF[Database]\nPath=\xC3\xA9\n", "Database", "Path",
                "\xE9"},
        IniCase{"Utf16LittleEndianWithBom",
                std::string("\xFF\xFE[\0D\0B\0]\0\n\0P\0=\0\xE9\0\xAC\x20\n\0", 22), "db", "p",
                "\xE9\x80"},
        IniCase{"Utf16BigEndianWithBom", std::string("\xFE\xFF\0[\0X\0]\0\n\0K\0=\0\xE9", 16),
                "x", "k", "\xE9"}),
    [](const testing::TestParamInfo<IniCase>& info) { return std::string(info.param.Name); });

TEST(IniFile, MissingFileGivesDefaults) {
  TTempDir dir;
  TIniFile ini(dir.File("absent.ini"));
  EXPECT_EQ(ini.ReadString("Database", "Path", "d"), "d");
  // An empty file name reads like a missing file and gives the defaults.
  EXPECT_EQ(TIniFile("").ReadString("Database", "Path", ""), "");
}

TEST(IniFile, FileNameIsTheSystemsBytesAndMayHoldSemicolons) {
  TTempDir dir;
  // A semicolon, a character outside Windows-1252, and Windows-1252 bytes that are not UTF-8: each
  // name must open exactly as given.
  for (const char* name : {"conf;igur\xC3\xA9.ini", "config-\xC5\x82.ini", "\xE9t\xE9.ini"}) {
    WriteFile(dir.File(name), "[Database]\nPath=p\n");
    EXPECT_EQ(TIniFile(dir.File(name)).ReadString("Database", "Path", ""), "p") << name;
  }
}

// A value read as a file name keeps every character of a Unicode file, those that Windows-1252
// lacks included, in UTF-8; a Windows-1252 file's bytes stay as they are.
TEST(IniFile, FileNamesAreTheSystemsBytes) {
  const struct {
    const char* Name;
    std::string Bytes;
    const char* FileName;
    const char* Text;  // ReadString
  } cases[] = {
      {"utf-8", "[Xml]\nOutPath=/d/sortie-\xC5\x82.xml\n", "/d/sortie-\xC5\x82.xml", "/d/sortie-?.xml"},
      {"utf-8 bom", "\xEF\xBB\xBF[Xml]\nOutPath=\xCE\xB1\xCE\xB2.xml\n", "\xCE\xB1\xCE\xB2.xml", "??.xml"},
      {"utf-16", std::string("\xFF\xFE[\0X\0m\0l\0]\0\n\0O\0u\0t\0P\0a\0t\0h\0=\0\x42\x01", 32),
       "\xC5\x82", "?"},
      {"windows-1252", "[Xml]\nOutPath=C:\\Donn\xE9" "es\\s.xml\n", "C:\\Donn\xE9" "es\\s.xml",
       "C:\\Donn\xE9" "es\\s.xml"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(dir.File("a.ini"), c.Bytes);
    const TIniFile ini(dir.File("a.ini"));
    // Section and key match without case here too; a character outside Windows-1252 comes back in
    // UTF-8 from ReadFileName, while ReadString puts '?' in its place.
    EXPECT_EQ(ini.ReadFileName("xml", "outpath"), c.FileName);
    EXPECT_EQ(ini.ReadString("Xml", "OutPath", ""), c.Text);
    // A missing key gives an empty file name.
    EXPECT_EQ(ini.ReadFileName("Xml", "InPath"), "");
  }
}

TEST(Configuration, ReadsTheThreePaths) {
  TTempDir dir;
  WriteFile(dir.File("a.ini"), "[Database]\nPath=base.zev\n[Xml]\nInPath=in.xml\nOutPath=out.xml\n");
  // Path comes from [Database], and InPath and OutPath from [Xml]; the second file shows the three
  // paths are read as file names, keeping their UTF-8.
  TConfiguration c = LireConfiguration(dir.File("a.ini"));
  EXPECT_EQ(c.CheminBase, "base.zev");
  EXPECT_EQ(c.CheminEntree, "in.xml");
  EXPECT_EQ(c.CheminSortie, "out.xml");

  WriteFile(dir.File("c.ini"), "[Database]\nPath=/d/base-\xC5\x82.zev\n[Xml]\nInPath=/d/\xCE\xB1.xml\n"
                             "OutPath=/d/sortie-\xC5\x82.xml\n");
  c = LireConfiguration(dir.File("c.ini"));
  EXPECT_EQ(c.CheminBase, "/d/base-\xC5\x82.zev");
  EXPECT_EQ(c.CheminEntree, "/d/\xCE\xB1.xml");
  EXPECT_EQ(c.CheminSortie, "/d/sortie-\xC5\x82.xml");

  WriteFile(dir.File("b.ini"), "[Database]\nPath=base.zev\n");
  // Missing Xml keys give empty paths, and a missing Durability line gives Normal.
  c = LireConfiguration(dir.File("b.ini"));
  EXPECT_EQ(c.CheminBase, "base.zev");
  EXPECT_EQ(c.CheminEntree, "");
  EXPECT_EQ(c.CheminSortie, "");
  EXPECT_EQ(c.Durabilite, zev::TABSDurability::Normal);
}

// [Database] Durability: off, normal or full in any case; anything else, or nothing, is the
// default (normal: the rollback journal on).
TEST(Configuration, ReadsTheDurability) {
  const struct {
    const char* Line;
    zev::TABSDurability Expected;
  } cases[] = {
      {"Durability=off\n", zev::TABSDurability::Off},
      {"Durability=Normal\n", zev::TABSDurability::Normal},
      {"durability=FULL\n", zev::TABSDurability::Full},
      {"Durability=sometimes\n", zev::TABSDurability::Normal},
      {"Durability=\n", zev::TABSDurability::Normal},
      {"", zev::TABSDurability::Normal},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    // Each case rewrites the file, putting the Durability line after the Path line.
    WriteFile(dir.File("d.ini"), std::string("[Database]\nPath=base.zev\n") + c.Line);
    EXPECT_EQ(LireConfiguration(dir.File("d.ini")).Durabilite, c.Expected) << c.Line;
  }
}

}  // namespace
