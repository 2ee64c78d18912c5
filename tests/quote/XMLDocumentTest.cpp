/*
 * Exercises TXMLDocument: the EXMLDocError it raises for an inactive document, an empty path or an
 * unreadable file; the lookup of children by name, which adds a missing element; how attributes
 * are written in Latin-1 or in UTF-8; and how saving replaces a file as a whole. xmlErrorOf turns
 * an action's EXMLDocError into its message, and xmllint checks that each written file is well
 * formed. The save tests mount a small tmpfs and skip when the system refuses it.
 */
#include "quote/XMLDocument.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "shell/FormatSettings.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

// The message of the EXMLDocError an action raises, or "".
template <class F>
std::string xmlErrorOf(F&& Action) {
  // Only EXMLDocError is caught; any other exception still fails the test, and an action that
  // raises nothing gives "".
  try {
    Action();
  } catch (const EXMLDocError& e) {
    return e.Message();
  }
  return "";
}

// Runs xmllint on a file: its exit code, and what it printed into Output.
int xmllint(const std::vector<std::string>& Args, std::string* Output = nullptr) {
  // With --noout, xmllint prints nothing for a well-formed file and exits with 0.
  return testsupport::RunProgram("/usr/bin/xmllint", Args, {}, Output);
}

class XMLDocumentTest : public ::testing::Test {
 protected:
  // Each test writes its files into its own temporary folder.
  testsupport::TTempDir FDir;
};

TEST_F(XMLDocumentTest, AnInactiveDocumentAndAnEmptyPathAreRefused) {
  // A document with no owner stays inactive until it is loaded or set active.
  TXMLDocument document(nullptr);
  EXPECT_EQ(xmlErrorOf([&] { document.ChildNodes(); }), "Pas de document actif");
  EXPECT_EQ(xmlErrorOf([&] { document.LoadFromFile(""); }),
            "Le nom de fichier ne peut pas \xEAtre vide");
  EXPECT_FALSE(document.Active());
  // Loading a missing file raises; the message is not checked, only that there is one.
  EXPECT_NE(xmlErrorOf([&] { document.LoadFromFile(FDir.File("absent.xml")); }), "");
  // The Lignes element is never closed, so the text is not well formed.
  testsupport::WriteFile(FDir.File("bad.xml"), "<Wej><Lignes></Wej>");
  EXPECT_NE(xmlErrorOf([&] { document.LoadFromFile(FDir.File("bad.xml")); }), "");
  EXPECT_FALSE(document.Active()) << "a failed load leaves no document";
}

TEST_F(XMLDocumentTest, ChildrenByNameAreLookedUpOrAdded) {
  const std::string path = FDir.File("in.xml");
  testsupport::WriteFile(path,
                         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Wej>\n  <Lignes>\n"
                         "    <Ligne IdMatiere=\"3\" Quantite=\"2,5\"/>\n    <!-- note -->\n"
                         "    <Autre IdMatiere=\"4\"/>\n  </Lignes>\n</Wej>\n");
  TXMLDocument document(nullptr);
  document.LoadFromFile(path);
  TXMLNode& wej = document.ChildNodes()["Wej"];
  TXMLNodeList& lines = wej.ChildNodes()["Lignes"].ChildNodes();
  ASSERT_EQ(lines.Count(), 3) << "indentation is not kept; the comment is a child";
  // Attributes returns an optional: a value for a present attribute, none for a missing one or for
  // a node that is not an element.
  EXPECT_EQ(lines.Nodes(0).Attributes("IdMatiere").value_or("null"), "3");
  EXPECT_EQ(lines.Nodes(0).Attributes("Quantite").value_or("null"), "2,5");
  EXPECT_FALSE(lines.Nodes(0).Attributes("Cout").has_value());
  EXPECT_FALSE(lines.Nodes(1).IsElement());
  EXPECT_FALSE(lines.Nodes(1).Attributes("IdMatiere").has_value());
  EXPECT_EQ(lines.Nodes(2).NodeName(), "Autre");
  // A missing element is added, empty.
  TXMLNode& labour = wej.ChildNodes()["MainOeuvre"];
  EXPECT_FALSE(labour.Attributes("Montant").has_value());
  EXPECT_EQ(wej.ChildNodes().Count(), 2);
  // A second lookup finds the element just added, at the same address, instead of adding another.
  EXPECT_EQ(&wej.ChildNodes()["MainOeuvre"], &labour);
  EXPECT_NE(xmlErrorOf([&] { document.AddChild("Second"); }), "") << "one document element";
}

TEST_F(XMLDocumentTest, LatinOneOutputWritesOtherCharactersAsReferences) {
  // Doubles are written with the decimal separator in force when the attribute is set, here a
  // comma; it is set back to a point after saving.
  FormatSettings.DecimalSeparator = ',';
  TXMLDocument document(nullptr);
  document.SetActive(true);
  document.SetEncoding("ISO-8859-1");
  TXMLNode& wej = document.AddChild("Wej");
  TXMLNode& line = wej.AddChild("Lignes").AddChild("Ligne");
  const AnsiString name = "Caf\xE9 \x9C" "uvre \x80 & <co>";  // é, œ, €, markup
  // The int32_t, string and double overloads of SetAttribute are used in turn.
  line.SetAttribute("IdMatiere", int32_t{12});
  line.SetAttribute("NomMatiere", name);
  line.SetAttribute("Quantite", 2.5);
  line.SetAttribute("Cout", 10.0);
  line.SetAttribute("Gone", AnsiString("x"));
  // Setting std::monostate removes the attribute, so Gone never reaches the file.
  line.SetAttribute("Gone", std::monostate{});
  wej.AddChild("MainOeuvre").SetAttribute("Montant", 0.1);
  const std::string path = FDir.File("out.xml");
  document.SaveToFile(path);
  FormatSettings.DecimalSeparator = '.';

  const std::string bytes = testsupport::ReadFile(path);
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", 0), 0u) << bytes;
  // Latin-1 characters stay as bytes, characters outside Latin-1 become numeric references, and
  // markup characters become entities.
  EXPECT_NE(bytes.find("Caf\xE9 &#339;uvre &#8364; &amp; &lt;co&gt;"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("<Wej><Lignes><Ligne IdMatiere=\"12\""), std::string::npos)
      << "no white space added";
  // 10.0 is written without decimals.
  EXPECT_NE(bytes.find("Quantite=\"2,5\" Cout=\"10\"/>"), std::string::npos);
  EXPECT_EQ(bytes.find("Gone"), std::string::npos);
  EXPECT_EQ(xmllint({"--noout", path}), 0);

  // Read back, the name is the same.
  TXMLDocument reread(nullptr);
  reread.LoadFromFile(path);
  // The declared encoding is read back, and the references decode to the same bytes as the name
  // that was written.
  EXPECT_EQ(reread.Encoding(), "ISO-8859-1");
  TXMLNode& again = reread.ChildNodes()["Wej"].ChildNodes()["Lignes"].ChildNodes().Nodes(0);
  EXPECT_EQ(again.Attributes("NomMatiere").value_or(""), name);
  // The attribute text is kept as written, 0,1, whatever separator is now in force.
  EXPECT_EQ(reread.ChildNodes()["Wej"].ChildNodes()["MainOeuvre"].Attributes("Montant").value_or(""),
            "0,1");
}

TEST_F(XMLDocumentTest, WithoutAnEncodingTheFileIsUtf8WithoutDeclaringIt) {
  TXMLDocument document(nullptr);
  document.SetActive(true);
  document.AddChild("Wej").SetAttribute("Nom", AnsiString("\xC9t\xE9 \x80"));
  const std::string path = FDir.File("cancel.xml");
  document.SaveToFile(path);
  const std::string bytes = testsupport::ReadFile(path);
  // With no encoding set, no declaration names one, and the Latin-1 bytes become their UTF-8
  // sequences.
  EXPECT_EQ(bytes.find("encoding"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\xC3\x89t\xC3\xA9 \xE2\x82\xAC"), std::string::npos) << "UTF-8";
  std::string output;
  EXPECT_EQ(xmllint({"--noout", path}, &output), 0) << output;
  // The folder named missing does not exist, so saving into it raises.
  EXPECT_NE(xmlErrorOf([&] { document.SaveToFile(FDir.File("missing/out.xml")); }), "");
}

}  // namespace

namespace {

// A document of about Lines lines, as the quote window makes them.
void fillDocument(TXMLDocument& Document, int Lines) {
  Document.SetActive(true);
  Document.SetEncoding("ISO-8859-1");
  TXMLNode& lines = Document.AddChild("Wej").AddChild("Lignes");
  // Each line carries an increasing identifier and a name ending with it, so the last line written
  // can be found in the file.
  for (int i = 0; i < Lines; ++i) {
    TXMLNode& line = lines.AddChild("Ligne");
    line.SetAttribute("IdMatiere", i);
    line.SetAttribute("NomMatiere", AnsiString("Carton ondul\xE9 num\xE9ro ") + std::to_string(i));
    line.SetAttribute("Quantite", 2.5);
  }
}

// Saving replaces the file all or nothing: on a full disk and in a folder that cannot be
// written, the earlier file stays byte for byte and nothing else is left in the folder.
TEST(XMLDocumentSaveTest, AFailedSaveLeavesTheEarlierFileWhole) {
  testsupport::TTempDir dir;
  std::string refusal;
  // A 1 MiB tmpfs mounted on the temporary folder; mounting can need privileges the test runner
  // lacks, hence the skip.
  const auto disk = testsupport::TMount::Tmpfs(dir.Path(), 1024 * 1024, refusal);
  if (!disk) GTEST_SKIP() << "the test mounts a small tmpfs and the system refused: " << refusal;
  const std::string path = dir.File("sortie.xml");
  const std::string earlier = "<?xml version=\"1.0\"?>\n<Wej/>\n";
  testsupport::WriteFile(path, earlier);
  ::chmod(path.c_str(), 0640);
  TXMLDocument document(nullptr);
  fillDocument(document, 5000);

  disk->Fill();
  // The entries are listed after Fill, so anything Fill itself made is not counted against the
  // save.
  const std::vector<std::string> before = testsupport::FolderEntries(dir.Path());
  EXPECT_NE(xmlErrorOf([&] { document.SaveToFile(path); }), "") << "a full disk";
  EXPECT_EQ(testsupport::ReadFile(path), earlier);
  EXPECT_EQ(testsupport::FolderEntries(dir.Path()), before);

  disk->Unfill();
  // A read-only mount makes creating any new file in the folder fail.
  ASSERT_TRUE(disk->SetReadOnly(true));
  EXPECT_NE(xmlErrorOf([&] { document.SaveToFile(path); }), "") << "a read-only folder";
  EXPECT_EQ(testsupport::ReadFile(path), earlier);
  ASSERT_TRUE(disk->SetReadOnly(false));

  // With room, the whole document replaces the file, which keeps its mode.
  document.SaveToFile(path);
  EXPECT_EQ(xmllint({"--noout", path}), 0);
  const std::string saved = testsupport::ReadFile(path);
  EXPECT_NE(saved.find("num\xE9ro 4999\""), std::string::npos);
  EXPECT_NE(saved.find("</Lignes></Wej>"), std::string::npos);
  // After a successful save, only the target is left in the folder.
  EXPECT_EQ(testsupport::FolderEntries(dir.Path()), std::vector<std::string>{"sortie.xml"});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A symbolic link keeps naming the file it names; that file gets the new text.
TEST(XMLDocumentSaveTest, SavingThroughALinkReplacesTheLinkedFile) {
  testsupport::TTempDir dir;
  testsupport::WriteFile(dir.File("real.xml"), "old");
  // link.xml points at real.xml in the same folder.
  std::filesystem::create_symlink(dir.File("real.xml"), dir.File("link.xml"));
  TXMLDocument document(nullptr);
  fillDocument(document, 1);
  document.SaveToFile(dir.File("link.xml"));
  // The link is not replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.xml")));
  EXPECT_NE(testsupport::ReadFile(dir.File("real.xml")).find("<Wej>"), std::string::npos);
  EXPECT_EQ(testsupport::FolderEntries(dir.Path()),
            (std::vector<std::string>{"link.xml", "real.xml"}));
}

}  // namespace
