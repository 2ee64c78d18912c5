/*
 * Tests the quote window TFicheDevis against a small reference database of two materials, two
 * units and two companies, which the outputs show numbered in list order (Verre 1, Carton 2; Tonne
 * 1, Benne 2; Sorval 1, Pamvert 2). Each test writes an input quote, sets the database, input and
 * output paths, and only then calls FormActivate, which reads the input into the two lists and the
 * labour field. The tests then check the cells and totals in French number form, the boxes that
 * TBoxes answers and records, and the bytes that Valider and Annuler write. The last group opens
 * the material and company pickers modally and drives them as a user would.
 */
#include "quote/Tfichedevis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "quote/Tficheselectentreprise.h"
#include "quote/Tficheselectmatiere.h"
#include "tests/reference/WindowTestSupport.h"

namespace {

using namespace windowtest;

// Two lines in input order, Carton (2) before Verre (1): 2,5 × 4,2 = 10,50 in Tonne and 1 × 4,25 =
// 4,25 in Benne, 14,75 before labour.
const char* const kLines =
    "<Ligne IdMatiere=\"2\" Quantite=\"2,5\" IdUnite=\"1\" Cout=\"4,2\"/>"
    "<Ligne IdMatiere=\"1\" Quantite=\"1\" IdUnite=\"2\" Cout=\"4,25\"/>";

// Each test gets its own database and a window made fresh by open; FWindow holds the current one,
// so a test resets it before it opens the next.
class FicheDevisTest : public TReferenceWindowTest {
 protected:
  void SetUp() override {
    // Materials, units and companies get their ids in the order listed here.
    createDatabase({"Verre", "Carton"}, {"Tonne", "Benne"}, {{"Sorval", ""}, {"Pamvert", ""}});
    FModule.FermerBase();  // the window opens it on activation
  }
  void TearDown() override {
    // The window is destroyed first, while everything the base fixture set up still exists.
    FWindow.reset();
    TReferenceWindowTest::TearDown();
  }
  // Writes the input file and activates a new window on it.
  void open(const std::string& Body, const char* Encoding = "ISO-8859-1") {
    // Only the declaration is added: Body starts at the root element, and the declared encoding
    // defaults to ISO-8859-1.
    testsupport::WriteFile(FInput, std::string("<?xml version=\"1.0\" encoding=\"") + Encoding +
                                       "\"?>" + Body);
    FWindow = std::make_unique<TFicheDevis>(nullptr);
    FWindow->SetCheminBase(FPath);
    FWindow->SetCheminEntree(FInput);
    FWindow->SetCheminSortie(FOutput);
    // FormActivate opens the database and reads the input; it may show an error box or throw,
    // which each test handles itself.
    FWindow->FormActivate();
  }
  std::string output() { return testsupport::ReadFile(FOutput); }
  // Column 1 holds the name of the material or the company.
  std::vector<std::string> names(TListView* List) { return columnTexts(List, 1); }

  // FDir comes from the base fixture; the output file does not exist until the window writes it,
  // which several tests check.
  std::string FInput = FDir.File("entree.xml");
  std::string FOutput = FDir.File("sortie.xml");
  std::unique_ptr<TFicheDevis> FWindow;
};

TEST_F(FicheDevisTest, TheWindowHasItsCaptionControlsAndColumns) {
  // A window built but never activated, so no input is read and only its layout is checked.
  TFicheDevis window(nullptr);
  EXPECT_EQ(window.GetCaption(), "Gestion des d\xE9" "chets - Version 1.0 du 24/11/2021 ");
  EXPECT_EQ(window.GetClientWidth(), 845);
  EXPECT_EQ(window.GetClientHeight(), 562);
  EXPECT_EQ(window.ListViewMatiereSelected->Columns()->GetCount(), 7);
  EXPECT_EQ(window.ListViewMatiereSelected->Columns()->GetItem(6)->GetCaption(), "Prix Total \x80");
  EXPECT_EQ(window.ListViewMatiereSelected->Columns()->GetItem(0)->GetWidth(), 1);
  EXPECT_EQ(window.ListViewEntrepriseSelected->Columns()->GetItem(4)->GetCaption(), "Code postal");
  EXPECT_EQ(window.ButtonValider->GetLeft(), 527);
  EXPECT_EQ(window.ButtonValider->GetCaption(), "&Valider");
}

// Three lines are loaded: Carton 2,5 × 4,2 = 10,5, Verre 1 × 4,25 = 4,25 and Carton 10 × 2 = 20.
TEST_F(FicheDevisTest, LoadingFillsTheSortedListsAndTheFrenchTotal) {
  open(std::string("<Wej><Lignes>") + kLines +
       "<Ligne IdMatiere=\"2\" Quantite=\"10\" IdUnite=\"1\" Cout=\"2\"/></Lignes>"
       "<Entreprises><Entreprise IdEntreprise=\"1\"/><Entreprise IdEntreprise=\"2\"/>"
       "</Entreprises><MainOeuvre Montant=\"-3\"/></Wej>");
  // The lines are shown sorted by name, not in input order, so Verre comes last at index 2; the
  // companies are sorted the same way.
  EXPECT_EQ(names(FWindow->ListViewMatiereSelected),
            (std::vector<std::string>{"Carton", "Carton", "Verre"}));
  EXPECT_EQ(names(FWindow->ListViewEntrepriseSelected), (std::vector<std::string>{"Pamvert", "Sorval"}));
  // Cells of a line: the caption holds the material id, then sub-items 0 to 5 hold name, quantity,
  // unit id, unit name, unit price and line total.
  TListItem* verre = FWindow->ListViewMatiereSelected->Items()->GetItem(2);
  EXPECT_EQ(verre->GetCaption(), "1");
  EXPECT_EQ(verre->SubItems()->Strings(1), "1");
  EXPECT_EQ(verre->SubItems()->Strings(3), "Benne");
  EXPECT_EQ(verre->SubItems()->Strings(4), "4,25");
  EXPECT_EQ(verre->SubItems()->Strings(5), "4,25");
  EXPECT_EQ(FWindow->JvValidateEditMainOeuvre->GetValue(), 0) << "a negative labour becomes 0";
  // 10,5 + 4,25 + 20 + labour 0
  EXPECT_EQ(FWindow->JvValidateEditTotal->GetDisplayText(), "34,75");
  // Setting the labour recomputes the grand total: 34,75 + 20 = 54,75.
  FWindow->JvValidateEditMainOeuvre->SetValue(20);
  EXPECT_EQ(FWindow->JvValidateEditTotal->GetDisplayText(), "54,75");
}

// Each line total is the exact product of the quantity and unit price shown, rounded to the
// cent half away from zero; the grand total is the exact sum of the line totals shown and of the
// labour amount. Worked out by hand.
TEST_F(FicheDevisTest, TotalsAreTheExactSumsOfWhatIsShownInCents) {
  // Each case is a quote with no company; LineTotals lists column 6 from top to bottom, where
  // Carton's line (id 2) sorts before Verre's (id 1).
  const struct {
    const char* Lines;  // Quantite/Cout pairs of "Ligne" elements
    const char* Labour;
    std::vector<std::string> LineTotals;  // in display order
    const char* Total;
  } cases[] = {
      // 701,495 -> 701,50; 181,03; + 48,67
      {"<Ligne IdMatiere=\"1\" Quantite=\"45,7\" IdUnite=\"1\" Cout=\"15,35\"/>"
       "<Ligne IdMatiere=\"2\" Quantite=\"8,6\" IdUnite=\"1\" Cout=\"21,05\"/>",
       "48,67", {"181,03", "701,50"}, "931,20"},
      // 7192,69; 9,575 -> 9,58; + 486,83
      {"<Ligne IdMatiere=\"1\" Quantite=\"73\" IdUnite=\"1\" Cout=\"98,53\"/>"
       "<Ligne IdMatiere=\"2\" Quantite=\"0,625\" IdUnite=\"1\" Cout=\"15,32\"/>",
       "486,83", {"9,58", "7192,69"}, "7689,10"},
      // 0,115 -> 0,12
      {"<Ligne IdMatiere=\"1\" Quantite=\"0,10\" IdUnite=\"1\" Cout=\"1,15\"/>", "0",
       {"0,12"}, "0,12"},
      // three lines of 0,005 -> 0,01 each: the total is that of the amounts shown
      {"<Ligne IdMatiere=\"1\" Quantite=\"1\" IdUnite=\"1\" Cout=\"0,005\"/>"
       "<Ligne IdMatiere=\"1\" Quantite=\"0,5\" IdUnite=\"1\" Cout=\"0,01\"/>"
       "<Ligne IdMatiere=\"1\" Quantite=\"0,001\" IdUnite=\"1\" Cout=\"5\"/>",
       "0", {"0,01", "0,01", "0,01"}, "0,03"},
      // 10,5 + 4,25 + 20
      {"<Ligne IdMatiere=\"1\" Quantite=\"2,5\" IdUnite=\"1\" Cout=\"4,2\"/>"
       "<Ligne IdMatiere=\"2\" Quantite=\"1\" IdUnite=\"2\" Cout=\"4,25\"/>",
       "20", {"4,25", "10,50"}, "34,75"},
      // 1E15 x 2,5 and a labour of 0,125 typed by the host (the field rounds it to 0,13)
      {"<Ligne IdMatiere=\"1\" Quantite=\"1E15\" IdUnite=\"1\" Cout=\"2,5\"/>", "0,125",
       {"2500000000000000,00"}, "2500000000000000,13"},
  };
  for (const auto& test : cases) {
    // The trace names a failing case by its expected total.
    SCOPED_TRACE(test.Total);
    open(std::string("<Wej><Lignes>") + test.Lines + "</Lignes><Entreprises/><MainOeuvre Montant=\"" +
         test.Labour + "\"/></Wej>");
    // Column 6 is the line total.
    EXPECT_EQ(columnTexts(FWindow->ListViewMatiereSelected, 6), test.LineTotals);
    EXPECT_EQ(FWindow->JvValidateEditTotal->GetDisplayText(), test.Total);
    // The window is destroyed before the next case's open creates another.
    FWindow.reset();
  }
}

// A cell never shows the scientific form, and "Valider" writes the value the cell shows; a
// negative quantity or unit price, which the window cannot hold, is refused when it is read.
TEST_F(FicheDevisTest, NumbersAreWrittenAsTheCellsShowThem) {
  // Two lines far from the usual magnitudes: Verre 1E15 × 0,000009 and Carton 1,5E-7 ×
  // 123456789012,345.
  open("<Wej><Lignes>"
       "<Ligne IdMatiere=\"1\" Quantite=\"1E15\" IdUnite=\"1\" Cout=\"0,000009\"/>"
       "<Ligne IdMatiere=\"2\" Quantite=\"1,5E-7\" IdUnite=\"1\" Cout=\"123456789012,345\"/>"
       "</Lignes><Entreprises><Entreprise IdEntreprise=\"1\"/></Entreprises>"
       "<MainOeuvre Montant=\"0\"/></Wej>");
  // Loading shows no box at all.
  EXPECT_TRUE(FUnanswered.Calls().empty());
  // Sorted by name, Carton's 1,5E-7 shows as 0,00000015 and Verre's 1E15 as sixteen plain digits.
  EXPECT_EQ(columnTexts(FWindow->ListViewMatiereSelected, 2),
            (std::vector<std::string>{"0,00000015", "1000000000000000"}));
  EXPECT_EQ(columnTexts(FWindow->ListViewMatiereSelected, 5),
            (std::vector<std::string>{"123456789012,345", "0,000009"}));
  // 1,5E-7 × 123456789012,345 = 18518,518… rounds to 18518,52; 1E15 × 0,000009 gives
  // 9000000000,00.
  EXPECT_EQ(columnTexts(FWindow->ListViewMatiereSelected, 6),
            (std::vector<std::string>{"18518,52", "9000000000,00"}));
  // The file holds the same values in short exponent form: 0,000009 is written 9E-6, and 1,5E-7
  // stays as it is.
  FWindow->ButtonValiderClick();
  EXPECT_NE(output().find("Quantite=\"1,5E-7\" IdUnite=\"1\" NomUnite=\"Tonne\" "
                          "Cout=\"123456789012,345\"/>"),
            std::string::npos)
      << output();
  EXPECT_NE(output().find("Quantite=\"1E15\" IdUnite=\"1\" NomUnite=\"Tonne\" Cout=\"9E-6\"/>"),
            std::string::npos)
      << output();
  FWindow.reset();

  // Each line with a negative number is refused with the single error box, and the list stays
  // empty.
  for (const char* line : {"<Ligne IdMatiere=\"1\" Quantite=\"-2\" IdUnite=\"1\" Cout=\"3\"/>",
                           "<Ligne IdMatiere=\"1\" Quantite=\"2\" IdUnite=\"1\" Cout=\"-3\"/>"}) {
    SCOPED_TRACE(line);
    // TBoxes is declared inside the loop, so it collects only the boxes of this case.
    TBoxes boxes;
    open(std::string("<Wej><Lignes>") + line + "</Lignes><Entreprises/><MainOeuvre Montant=\"0\"/></Wej>");
    EXPECT_EQ(FWindow->ListViewMatiereSelected->Items()->GetCount(), 0);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].Text,
              "Le XML pass\xE9 en argument n'est pas correcte. R\xE9initialisation du contenu.");
    FWindow.reset();
  }
}

TEST_F(FicheDevisTest, ABadInputKeepsWhatWasReadAndSaysSo) {
  const struct {
    const char* Body;
    size_t Lines;
    size_t Companies;
  } cases[] = {
      {"<Wej><Lignes><Ligne IdMatiere=\"1\" Quantite=\"1\" IdUnite=\"1\" Cout=\"1\"/><!-- x -->"
       "</Lignes><Entreprises><Entreprise IdEntreprise=\"1\"/></Entreprises>"
       "<MainOeuvre Montant=\"1\"/></Wej>",
       1, 0},
      {"<Wej><Lignes><Ligne IdMatiere=\"1\" Quantite=\"1\" IdUnite=\"1\" Cout=\"1\"/>"
       "<Ligne IdMatiere=\"2\" Quantite=\"deux\" IdUnite=\"1\" Cout=\"1\"/></Lignes>"
       "<Entreprises><Entreprise IdEntreprise=\"1\"/></Entreprises></Wej>",
       1, 0},
      {"<Wej><Lignes/><Entreprises><Entreprise IdEntreprise=\"2\"/></Entreprises></Wej>", 0, 1},
  };
  // Reading stops at the first thing it cannot take and keeps what came before: a comment node
  // inside Lignes and the word deux as a quantity both stop it before the company list, while a
  // quote without MainOeuvre keeps the company read before the failure.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Body);
    TBoxes boxes;
    open(test.Body);
    EXPECT_EQ(FWindow->ListViewMatiereSelected->Items()->GetCount(), static_cast<int>(test.Lines));
    EXPECT_EQ(FWindow->ListViewEntrepriseSelected->Items()->GetCount(),
              static_cast<int>(test.Companies));
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].Text,
              "Le XML pass\xE9 en argument n'est pas correcte. R\xE9initialisation du contenu.");
    // The box carries the caption Erreur and the error icon only.
    EXPECT_EQ(boxes.Calls()[0].Caption, "Erreur");
    EXPECT_EQ(boxes.Calls()[0].Flags, MB_ICONERROR);
    FWindow.reset();
  }
}

// Blanks, line ends and tabs between elements, also inside elements that hold nothing else, are
// not content: the quote loads without a message and "Annuler" restates it.
TEST_F(FicheDevisTest, WhitespaceBetweenElementsIsIgnoredWhereverItStands) {
  const std::string line = "<Ligne IdMatiere=\"2\" Quantite=\"2,5\" IdUnite=\"1\" Cout=\"4,2\"/>";
  // The blank also goes between the two companies, through the %s placeholder.
  const std::string companies =
      "<Entreprise IdEntreprise=\"2\"/>%s<Entreprise IdEntreprise=\"1\"/>";
  const struct {
    const char* Name;
    const char* Blank;
    bool WithLines;
  } cases[] = {
      {"line feeds, empty lines", "\n  ", false},  {"line feeds, one line", "\n  ", true},
      {"CRLF, empty lines", "\r\n\t", false},      {"CRLF, one line", "\r\n\t", true},
      {"one blank, empty lines", " ", false},       {"tabs, one line", "\t\t", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string b = test.Blank;
    std::string list = companies;
    list.replace(list.find("%s"), 2, b);
    // Yes answers the question that Annuler asks before it writes.
    TBoxes boxes({IDYES});
    // The blank stands before the root, between every pair of elements, inside an empty Lignes and
    // inside MainOeuvre, which holds nothing else.
    open(b + "<Wej>" + b + "<Lignes>" + b + (test.WithLines ? line + b : "") + "</Lignes>" + b +
         "<Entreprises>" + b + list + b + "</Entreprises>" + b + "<MainOeuvre Montant=\"7,5\">" + b +
         "</MainOeuvre>" + b + "</Wej>" + b);
    EXPECT_TRUE(boxes.Calls().empty()) << boxes.Calls()[0].Text;
    EXPECT_EQ(FWindow->ListViewMatiereSelected->Items()->GetCount(), test.WithLines ? 1 : 0);
    EXPECT_EQ(names(FWindow->ListViewEntrepriseSelected),
              (std::vector<std::string>{"Pamvert", "Sorval"}));
    // The labour is displayed with two decimals, 7,50, while the output below keeps the input's
    // 7,5.
    EXPECT_EQ(FWindow->JvValidateEditMainOeuvre->GetDisplayText(), "7,50");
    FWindow->ButtonAnnulerClick();
    // Annuler writes a declaration without encoding, fills in the names of materials, units and
    // companies from the database, and writes an empty Lignes in its short form.
    EXPECT_EQ(output(),
              std::string("<?xml version=\"1.0\"?>\n<Wej>") +
                  (test.WithLines ? "<Lignes><Ligne IdMatiere=\"2\" NomMatiere=\"Carton\" "
                                    "Quantite=\"2,5\" IdUnite=\"1\" NomUnite=\"Tonne\" "
                                    "Cout=\"4,2\"/></Lignes>"
                                  : "<Lignes/>") +
                  "<Entreprises><Entreprise IdEntreprise=\"2\" Nom=\"Pamvert\" Rue1=\"\" "
                  "Rue2=\"\" CodePostal=\"74000\" Ville=\"\" Type=\"\"/><Entreprise "
                  "IdEntreprise=\"1\" Nom=\"Sorval\" Rue1=\"\" Rue2=\"\" CodePostal=\"74000\" "
                  "Ville=\"\" Type=\"\"/></Entreprises><MainOeuvre Montant=\"7,5\"/></Wej>\n");
    FWindow.reset();
    // The output is removed so that each case starts without one.
    std::filesystem::remove(FOutput);
  }
}

// The exchange files are read and written by exactly the names the configuration gives, the
// system's bytes, whatever characters they hold: nothing is decoded as a URI, "-" is no standard
// stream, and no name goes through the windows' single-byte text.
TEST_F(FicheDevisTest, ValiderAndAnnulerWriteExactlyTheNamedFile) {
  const char* const names[] = {"a%41b.xml",
                               "100%.xml",
                               "a b.xml",
                               "\xC3\xA9.xml",              // é in UTF-8
                               "sortie-\xC5\x82.xml",       // ł, which Windows-1252 lacks
                               "\xCE\xB1\xCE\xB2.xml",      // Greek
                               "\xE9t\xE9.xml",              // Windows-1252 bytes, no UTF-8
                               "-x.xml"};
  const std::string body = std::string("<Wej><Lignes>") + kLines +
                           "</Lignes><Entreprises><Entreprise IdEntreprise=\"1\"/></Entreprises>"
                           "<MainOeuvre Montant=\"1\"/></Wej>";
  for (const bool validate : {true, false}) {
    for (const std::string name : names) {
      SCOPED_TRACE(std::string(validate ? "Valider " : "Annuler ") + name);
      // A folder per name, so the listing before and after differs by exactly the output's name.
      testsupport::TTempDir folder;
      const std::string input = folder.File("in-" + name);
      testsupport::WriteFile(input, std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>") + body);
      // The listing before includes the input file, whose name also carries the tested characters.
      const std::vector<std::string> before = testsupport::FolderEntries(folder.Path());
      FWindow = std::make_unique<TFicheDevis>(nullptr);
      FWindow->SetCheminBase(FPath);
      FWindow->SetCheminEntree(input);
      FWindow->SetCheminSortie(folder.File(name));
      TBoxes boxes({IDYES});
      FWindow->FormActivate();
      EXPECT_EQ(FWindow->ListViewMatiereSelected->Items()->GetCount(), 2) << "the input was read";
      if (validate)
        FWindow->ButtonValiderClick();
      else
        FWindow->ButtonAnnulerClick();
      EXPECT_EQ(boxes.Calls().size(), validate ? 0u : 1u) << "no box but Annuler's question";
      std::vector<std::string> expected = before;
      expected.push_back(name);
      // The expected listing is sorted, as it is compared with the listing in the order
      // FolderEntries answers it.
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(testsupport::FolderEntries(folder.Path()), expected);
      // The file under that exact name holds the quote, checked through the company it lists.
      EXPECT_NE(testsupport::ReadFile(folder.File(name)).find("IdEntreprise=\"1\""),
                std::string::npos);
      FWindow.reset();
    }
  }
}

TEST_F(FicheDevisTest, ValiderLooksTheMaterialUpBeforeTheUnit) {
  // A line that names material 2 (Carton) and unit 2 (Benne); both rows are deleted after loading,
  // so only Valider finds them missing.
  open("<Wej><Lignes><Ligne IdMatiere=\"2\" Quantite=\"1\" IdUnite=\"2\" Cout=\"3\"/></Lignes>"
       "<Entreprises><Entreprise IdEntreprise=\"1\"/></Entreprises><MainOeuvre Montant=\"0\"/></Wej>");
  deleteRow("MATIERE", 2);
  deleteRow("UNITE", 2);
  TBoxes boxes;
  FWindow->ButtonValiderClick();
  // Both misses are reported, the material's box before the unit's.
  ASSERT_EQ(boxes.Calls().size(), 2u);
  EXPECT_EQ(boxes.Calls()[0].Text, "Impossible de trouver la mati\xE8re demand\xE9" "e !");
  EXPECT_EQ(boxes.Calls()[1].Text, "Impossible de trouver l'unit\xE9 demand\xE9" "e !");
}

TEST_F(FicheDevisTest, ValiderWritesTheListsSortedByNameInLatinOne) {
  // The companies come in id order, Sorval then Pamvert; the output must list them by name.
  open(std::string("<Wej><Lignes>") + kLines + "</Lignes><Entreprises>"
       "<Entreprise IdEntreprise=\"1\"/><Entreprise IdEntreprise=\"2\"/></Entreprises>"
       "<MainOeuvre Montant=\"12,5\"/></Wej>");
  FWindow->ButtonValiderClick();
  const std::string bytes = output();
  // rfind from position 0 checks that the output starts with the Latin-1 declaration.
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("<Wej><Lignes><Ligne IdMatiere=\"2\" NomMatiere=\"Carton\" Quantite=\"2,5\" "
                       "IdUnite=\"1\" NomUnite=\"Tonne\" Cout=\"4,2\"/><Ligne IdMatiere=\"1\" "
                       "NomMatiere=\"Verre\""),
            std::string::npos)
      << bytes;
  EXPECT_NE(bytes.find("<Entreprise IdEntreprise=\"2\" Nom=\"Pamvert\" Rue1=\"\" Rue2=\"\" "
                       "CodePostal=\"74000\""),
            std::string::npos)
      << bytes;
  EXPECT_NE(bytes.find("<MainOeuvre Montant=\"12,5\"/>"), std::string::npos);
  // An external XML checker must accept the file with exit status 0.
  EXPECT_EQ(testsupport::RunProgram("/usr/bin/xmllint", {"--noout", FOutput}, {}), 0);

  // Read back as input, the output gives the same quote.
  FWindow.reset();
  const std::string first = bytes;
  // The output becomes the input of a fresh window, and Valider on it must give the same bytes, so
  // writing and reading agree on every value.
  std::filesystem::copy_file(FOutput, FInput, std::filesystem::copy_options::overwrite_existing);
  FWindow = std::make_unique<TFicheDevis>(nullptr);
  FWindow->SetCheminBase(FPath);
  FWindow->SetCheminEntree(FInput);
  FWindow->SetCheminSortie(FOutput);
  FWindow->FormActivate();
  FWindow->ButtonValiderClick();
  EXPECT_EQ(output(), first);
}

// An output that cannot be written stays as it was, and the window stays open with the clerk's
// work: "Valider" or "Annuler" works once there is room again.
TEST_F(FicheDevisTest, AFailedWriteKeepsTheEarlierOutputAndTheWindow) {
  testsupport::TTempDir folder;
  std::string refusal;
  // A tmpfs of 1 MiB mounted over the temporary folder, whose room Fill and Unfill take away and
  // give back.
  const auto disk = testsupport::TMount::Tmpfs(folder.Path(), 1024 * 1024, refusal);
  if (!disk) GTEST_SKIP() << "the test mounts a small tmpfs and the system refused: " << refusal;
  FOutput = folder.File("sortie.xml");
  const std::string earlier = "<?xml version=\"1.0\"?>\n<Wej/>\n";
  std::string lines;
  // 50 copies of the two lines give the 100 rows that are checked after a failed write.
  for (int i = 0; i < 50; ++i) lines += kLines;
  for (const bool validate : {true, false}) {
    SCOPED_TRACE(validate ? "Valider" : "Annuler");
    // Each round starts from the same earlier output, which a failed write must leave byte for
    // byte.
    testsupport::WriteFile(FOutput, earlier);
    open("<Wej><Lignes>" + lines + "</Lignes><Entreprises><Entreprise IdEntreprise=\"1\"/>"
         "</Entreprises><MainOeuvre Montant=\"1\"/></Wej>");
    // The window is shown, so its visibility tells whether the write closed it.
    FWindow->Show();
    for (const bool full : {true, false}) {
      // The same window first meets a full disk, then tries again with room.
      if (full)
        disk->Fill();
      else
        disk->Unfill();
      TBoxes boxes({IDYES});
      if (validate)
        FWindow->ButtonValiderClick();
      else
        FWindow->ButtonAnnulerClick();
      if (full) {
        // On a full disk Annuler shows its question and then the error, Valider only the error.
        ASSERT_EQ(boxes.Calls().size(), validate ? 1u : 2u);
        EXPECT_EQ(boxes.Calls().back().Text, "Erreur lors de l'\xE9" "criture du XML de sortie");
        EXPECT_EQ(testsupport::ReadFile(FOutput), earlier);
        EXPECT_TRUE(FWindow->GetVisible()) << "the window stays open";
        EXPECT_EQ(FWindow->ListViewMatiereSelected->Items()->GetCount(), 100);
      } else {
        EXPECT_EQ(boxes.Calls().size(), validate ? 0u : 1u);
        EXPECT_EQ(testsupport::RunProgram("/usr/bin/xmllint", {"--noout", FOutput}, {}), 0);
        EXPECT_FALSE(FWindow->GetVisible()) << "written, the window closes";
      }
    }
    FWindow.reset();
  }
}

// "Supprimer tout" asks first, with No as the default button: No keeps the list, Yes empties it.
TEST_F(FicheDevisTest, SupprimerToutAsksWithNoByDefault) {
  open(std::string("<Wej><Lignes>") + kLines + "</Lignes><Entreprises><Entreprise "
       "IdEntreprise=\"1\"/></Entreprises><MainOeuvre Montant=\"20\"/></Wej>");
  const struct {
    TButton* Button;
    TListView* List;
    const char* Question;
  } cases[] = {
      {FWindow->ButtonSupprimerAllMatiere, FWindow->ListViewMatiereSelected,
       "Vous allez supprimer toutes les mati\xE8res de la liste ! \n\nVoulez-vous continuer ?"},
      {FWindow->ButtonSupprimerAllEntreprise, FWindow->ListViewEntrepriseSelected,
       "Vous allez supprimer toutes les entreprises de la liste !\n\nVoulez-vous continuer ?"},
  };
  // Each button is clicked twice: the first question is answered No, the second Yes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Question);
    const int count = c.List->Items()->GetCount();
    TBoxes boxes({IDNO, IDYES});
    QTest::mouseClick(c.Button->Widget(), Qt::LeftButton);
    EXPECT_EQ(c.List->Items()->GetCount(), count);
    QTest::mouseClick(c.Button->Widget(), Qt::LeftButton);
    EXPECT_EQ(c.List->Items()->GetCount(), 0);
    ASSERT_EQ(boxes.Calls().size(), 2u);
    EXPECT_EQ(boxes.Calls()[0].Text, c.Question);
    // MB_DEFBUTTON2 makes No the default button.
    EXPECT_EQ(boxes.Calls()[0].Flags, MB_ICONWARNING | MB_YESNO | MB_DEFBUTTON2);
  }
  // With both lists emptied, only the labour of 20 remains in the total.
  EXPECT_EQ(FWindow->JvValidateEditTotal->GetDisplayText(), "20,00");
}

// The close box asks before it drops a change ("Abandonner les modifications ?", No by default);
// without a change, or once "Valider" wrote the output, it asks nothing. It writes nothing.
TEST_F(FicheDevisTest, TheCloseBoxAsksBeforeItDropsAChange) {
  const std::string quote = std::string("<Wej><Lignes>") + kLines + "</Lignes><Entreprises>"
                            "<Entreprise IdEntreprise=\"1\"/></Entreprises><MainOeuvre Montant=\"2\"/></Wej>";
  open(quote);
  FWindow->Show();
  // Closing an unchanged window hides it without asking.
  FWindow->Widget()->close();
  EXPECT_FALSE(FWindow->GetVisible());
  EXPECT_TRUE(FUnanswered.Calls().empty()) << "nothing changed, nothing asked";

  // Three changes: dropping the selected company, dropping the selected material, and typing a new
  // labour.
  const std::vector<std::function<void(TFicheDevis&)>> changes = {
      [](TFicheDevis& W) {
        W.ListViewEntrepriseSelected->SetSelected(W.ListViewEntrepriseSelected->Items()->GetItem(0));
        W.ButtonSupprimerEntrepriseClick();
      },
      [](TFicheDevis& W) {
        W.ListViewMatiereSelected->SetSelected(W.ListViewMatiereSelected->Items()->GetItem(0));
        W.ButtonSupprimerMatiereClick();
      },
      [](TFicheDevis& W) { typeInto(W.JvValidateEditMainOeuvre, "35"); },
  };
  for (const auto& change : changes) {
    open(quote);
    FWindow->Show();
    // The window must be active before the change drives its widgets.
    ASSERT_TRUE(WaitForActiveWindow(FWindow->Widget()));
    change(*FWindow);
    {
      TBoxes no({IDNO});
      // No keeps the window open with the change; Yes below closes it, and neither answer writes
      // the output.
      FWindow->Widget()->close();
      ASSERT_EQ(no.Calls().size(), 1u);
      ExpectAbandonQuestion(no.Calls()[0]);
      EXPECT_TRUE(FWindow->GetVisible());
    }
    TBoxes yes({IDYES});
    FWindow->Widget()->close();
    EXPECT_FALSE(FWindow->GetVisible());
    EXPECT_FALSE(std::filesystem::exists(FOutput));
  }

  open(quote);
  FWindow->Show();
  // The first click comes before any row is selected; the second removes the first material.
  FWindow->ButtonSupprimerMatiereClick();
  FWindow->ListViewMatiereSelected->SetSelected(FWindow->ListViewMatiereSelected->Items()->GetItem(0));
  FWindow->ButtonSupprimerMatiereClick();
  TBoxes boxes;
  // One line and one company remain, so Valider writes, and the close that follows asks nothing.
  FWindow->ButtonValiderClick();
  EXPECT_FALSE(FWindow->GetVisible());
  EXPECT_TRUE(boxes.Calls().empty()) << "written: nothing to lose";
}

TEST_F(FicheDevisTest, ValiderNeedsALineAndACompany) {
  // The input has no Entreprises element, so the company list stays empty.
  open(std::string("<Wej><Lignes>") + kLines + "</Lignes><MainOeuvre Montant=\"1\"/></Wej>");
  TBoxes boxes;
  FWindow->ButtonValiderClick();
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(boxes.Calls()[0].Text,
            "Veuillez renseigner au moins une mati\xE8re et une entreprise de collecte pour "
            "pouvoir sauvegarder.");
  EXPECT_EQ(boxes.Calls()[0].Caption, "El\xE9ments manquants");
  EXPECT_EQ(boxes.Calls()[0].Flags, MB_OK);
  // The refusal writes nothing.
  EXPECT_FALSE(std::filesystem::exists(FOutput));
}

TEST_F(FicheDevisTest, AnnulerRestatesTheInputAndCopiesTheLabourAsItWas) {
  // The companies come as Pamvert then Sorval, and the labour uses a point.
  open(std::string("<Wej><Lignes>") + kLines +
       "</Lignes><Entreprises><Entreprise IdEntreprise=\"2\"/><Entreprise IdEntreprise=\"1\"/>"
       "</Entreprises><MainOeuvre Montant=\"12.50\"/></Wej>");
  // The point is no decimal separator in French: the read stops at "Montant", after the lists.
  ASSERT_EQ(FUnanswered.Calls().size(), 1u);
  EXPECT_EQ(FWindow->ListViewEntrepriseSelected->Items()->GetCount(), 2);
  {
    TBoxes no({IDNO});
    // Annuler asks before it writes; No writes nothing.
    FWindow->ButtonAnnulerClick();
    EXPECT_FALSE(std::filesystem::exists(FOutput)) << "No keeps the window";
  }
  TBoxes yes({IDYES});
  FWindow->ButtonAnnulerClick();
  const std::string bytes = output();
  // Annuler's output declares no encoding, unlike Valider's.
  EXPECT_EQ(bytes.find("encoding"), std::string::npos);
  EXPECT_NE(bytes.find("<Lignes><Ligne IdMatiere=\"2\" NomMatiere=\"Carton\" Quantite=\"2,5\""),
            std::string::npos)
      << "input order";
  // Pamvert, listed first in the input, is written first.
  EXPECT_LT(bytes.find("Nom=\"Pamvert\""), bytes.find("Nom=\"Sorval\""));
  // The labour is copied as the input's text, 12.50, even though reading it failed.
  EXPECT_NE(bytes.find("<MainOeuvre Montant=\"12.50\"/>"), std::string::npos) << bytes;
}

TEST_F(FicheDevisTest, AnEmptyInputPathFailsTheLoadAndAnnulerFindsNoDocument) {
  // No input path is set before activation.
  FWindow = std::make_unique<TFicheDevis>(nullptr);
  FWindow->SetCheminBase(FPath);
  FWindow->SetCheminSortie(FOutput);
  try {
    FWindow->FormActivate();
    FAIL() << "an empty path was loaded";
  } catch (const EXMLDocError& error) {
    // The load throws before it fills either list.
    EXPECT_EQ(error.Message(), "Le nom de fichier ne peut pas \xEAtre vide");
  }
  EXPECT_EQ(FWindow->ListViewMatiereSelected->Items()->GetCount(), 0);
  TBoxes yes({IDYES});
  try {
    // With no document read, Annuler throws after the Yes instead of writing.
    FWindow->ButtonAnnulerClick();
    FAIL() << "Annuler wrote without an input document";
  } catch (const EXMLDocError& error) {
    EXPECT_EQ(error.Message(), "Pas de document actif");
  }
  EXPECT_FALSE(std::filesystem::exists(FOutput));
}

TEST_F(FicheDevisTest, ACompanyDeletedBeforeValiderIsWrittenAsMissing) {
  open(std::string("<Wej><Lignes>") + kLines +
       "</Lignes><Entreprises><Entreprise IdEntreprise=\"1\"/></Entreprises>"
       "<MainOeuvre Montant=\"0\"/></Wej>");
  // The company row is deleted after loading, so only Valider meets the missing row.
  deleteRow("ENTREPRISE", 1);
  FWindow->ButtonValiderClick();
  // A missing company is written with id -1, empty texts and a CodePostal of 0.
  EXPECT_NE(output().find("<Entreprise IdEntreprise=\"-1\" Nom=\"\" Rue1=\"\" Rue2=\"\" "
                          "CodePostal=\"0\" Ville=\"\" Type=\"\"/>"),
            std::string::npos)
      << output();
}

// --- The pickers, shown modally and driven as the user would -------------------------------------

// Chooses Material in the picker, sets the quantity and types the unit price or, when TotalPrice
// is given, the total price; then "Sélectionner".
void choose(TFicheSelectMatiere& Picker, const char* Material, const char* Quantity, int Unit,
            const char* UnitPrice, const char* TotalPrice = nullptr) {
  // A null argument, or a negative Unit, leaves that control as the picker set it; Unit is a combo
  // index, 0 being Tonne and 1 Benne in these tests, and the total price is typed key by key so
  // that the picker derives the unit price from it.
  Picker.EditRechercheBis->SetText(Material);
  if (Quantity) Picker.JvValidateEditQuantite->SetText(Quantity);
  if (Unit >= 0) Picker.ComboBoxUnite->SetItemIndex(Unit);
  if (UnitPrice) Picker.JvValidateEditPrixUnitaire->SetText(UnitPrice);
  if (TotalPrice) typeInto(Picker.JvValidateEditPrixTotal, TotalPrice);
  QTest::mouseClick(Picker.ButtonSelectionner->Widget(), Qt::LeftButton);
}

// The caption first, then every sub-item, as the row's cells read from left to right.
std::vector<std::string> lineCells(TListItem* Item) {
  std::vector<std::string> cells{Item->GetCaption()};
  for (int i = 0; i < Item->SubItems()->GetCount(); ++i) cells.push_back(Item->SubItems()->Strings(i));
  return cells;
}

TEST_F(FicheDevisTest, AjouterPutsThePickersLineInItsSortedPlaceAndTotalsIt) {
  open(std::string("<Wej><Lignes>") + kLines + "</Lignes><Entreprises/>"
       "<MainOeuvre Montant=\"0\"/></Wej>");
  WhenShownModal<TFicheSelectMatiere>(FWindow.get(), [](TFicheSelectMatiere& picker) {
    // Quantity 3, Benne, total 10: the unit price becomes 10 / 3 = 3,33 and the line total 3 ×
    // 3,33 = 9,99.
    choose(picker, "Carton", "3", 1, nullptr, "10");
  });
  QTest::mouseClick(FWindow->ButtonAjouterMatiere->Widget(), Qt::LeftButton);
  EXPECT_TRUE(FUnanswered.Calls().empty());
  TListItems* items = FWindow->ListViewMatiereSelected->Items();
  ASSERT_EQ(items->GetCount(), 3);
  // The new Carton line goes after the existing Carton line and before Verre.
  EXPECT_EQ(lineCells(items->GetItem(1)),
            (std::vector<std::string>{"2", "Carton", "3", "2", "Benne", "3,33", "9,99"}));
  // No line is left selected after the add.
  EXPECT_EQ(FWindow->ListViewMatiereSelected->Selected(), nullptr);
  // 10,5 + 4,25 + 9,99
  EXPECT_EQ(FWindow->JvValidateEditTotal->GetDisplayText(), "24,74");
  // The picker is gone once Ajouter returns.
  EXPECT_EQ((shownPicker<TFicheSelectMatiere>(FWindow.get())), nullptr);

  WhenShownModal<TFicheSelectMatiere>(FWindow.get(), [](TFicheSelectMatiere& picker) {
    // A quantity of 0 becomes 1, so the typed total of 12 is also the unit price.
    choose(picker, "Verre", "0", 0, nullptr, "12");
  });
  FWindow->ButtonAjouterMatiereClick();
  ASSERT_EQ(items->GetCount(), 4);
  EXPECT_EQ(lineCells(items->GetItem(3)),
            (std::vector<std::string>{"1", "Verre", "1", "1", "Tonne", "12", "12,00"}));
}

TEST_F(FicheDevisTest, ModifierReplacesTheLineWithTheRoundedEntriesOrKeepsItOnFermer) {
  open("<Wej><Lignes><Ligne IdMatiere=\"1\" Quantite=\"1,125\" IdUnite=\"2\" Cout=\"4\"/>"
       "</Lignes><Entreprises/><MainOeuvre Montant=\"0\"/></Wej>");
  TListItems* items = FWindow->ListViewMatiereSelected->Items();
  FWindow->ButtonModifierMatiereClick();  // nothing selected: nothing opens
  FWindow->ListViewMatiereSelected->SetSelected(items->GetItem(0));
  std::string shownQuantity;
  WhenShownModal<TFicheSelectMatiere>(FWindow.get(), [&](TFicheSelectMatiere& picker) {
    // The picker shows the quantity 1,125 rounded to two decimals.
    shownQuantity = picker.JvValidateEditQuantite->GetDisplayText();
    QTest::mouseClick(picker.ButtonFermer->Widget(), Qt::LeftButton);
  });
  FWindow->ButtonModifierMatiereClick();
  EXPECT_EQ(shownQuantity, "1,13");
  ASSERT_EQ(items->GetCount(), 1);
  // Fermer leaves the line as it was: 1,125 × 4 = 4,50.
  EXPECT_EQ(lineCells(items->GetItem(0)),
            (std::vector<std::string>{"1", "Verre", "1,125", "2", "Benne", "4", "4,50"}));

  FWindow->ListViewMatiereSelected->SetSelected(items->GetItem(0));
  WhenShownModal<TFicheSelectMatiere>(FWindow.get(), [](TFicheSelectMatiere& picker) {
    // Return in the picker's list accepts the entries as shown, so the line takes 1,13: 1,13 × 4 =
    // 4,52.
    QTest::keyClick(picker.ListView->Widget(), Qt::Key_Return);
  });
  FWindow->ButtonModifierMatiereClick();
  ASSERT_EQ(items->GetCount(), 1);
  EXPECT_EQ(lineCells(items->GetItem(0)),
            (std::vector<std::string>{"1", "Verre", "1,13", "2", "Benne", "4", "4,52"}));
  EXPECT_EQ(FWindow->JvValidateEditTotal->GetDisplayText(), "4,52");
}

TEST_F(FicheDevisTest, ModifierOfALineWhoseUnitIsGoneAsksForAUnit) {
  open("<Wej><Lignes><Ligne IdMatiere=\"1\" Quantite=\"2\" IdUnite=\"2\" Cout=\"4\"/>"
       "</Lignes><Entreprises/><MainOeuvre Montant=\"0\"/></Wej>");
  // The line's unit row is deleted after loading.
  deleteRow("UNITE", 2);
  FWindow->ListViewMatiereSelected->SetSelected(FWindow->ListViewMatiereSelected->Items()->GetItem(0));
  TBoxes boxes;
  int chosenUnit = 0;
  WhenShownModal<TFicheSelectMatiere>(FWindow.get(), [&](TFicheSelectMatiere& picker) {
    // The picker opens with no unit chosen, index -1.
    chosenUnit = picker.ComboBoxUnite->GetItemIndex();
    QTest::mouseClick(picker.ButtonSelectionner->Widget(), Qt::LeftButton);
    // Selectionner without a unit only shows a box; Escape then closes the picker.
    QTest::keyClick(picker.EditRechercheBis->Widget(), Qt::Key_Escape);
  });
  FWindow->ButtonModifierMatiereClick();
  EXPECT_EQ(chosenUnit, -1);
  // The first box comes when the line's unit is not found, the second when Selectionner finds no
  // unit chosen.
  ASSERT_EQ(boxes.Calls().size(), 2u);
  EXPECT_EQ(boxes.Calls()[0].Text, "Impossible de trouver l'unit\xE9 demand\xE9" "e !");
  EXPECT_EQ(boxes.Calls()[1].Text, "Vous devez s\xE9lectionner une unit\xE9.");
  // The line is kept and still names Verre.
  EXPECT_EQ(lineCells(FWindow->ListViewMatiereSelected->Items()->GetItem(0))[1], "Verre");
}

TEST_F(FicheDevisTest, AjouterOfACompanyAddsThePickedOneEvenTwice) {
  open(std::string("<Wej><Lignes>") + kLines + "</Lignes><Entreprises/>"
       "<MainOeuvre Montant=\"0\"/></Wej>");
  for (int time = 0; time < 2; ++time) {
    WhenShownModal<TFicheSelectEntreprise>(FWindow.get(), [](TFicheSelectEntreprise& picker) {
      // Typing SO leads the picker to Sorval.
      TypeText(picker.EditRechercheBis->Widget(), "SO");
      QTest::mouseClick(picker.ButtonSelectionner->Widget(), Qt::LeftButton);
    });
    // The same company is picked in both rounds, and both are added.
    QTest::mouseClick(FWindow->ButtonAjouterEntreprise->Widget(), Qt::LeftButton);
  }
  WhenShownModal<TFicheSelectEntreprise>(FWindow.get(), [](TFicheSelectEntreprise& picker) {
    TypeText(picker.EditRechercheBis->Widget(), "pap");
    // Escape in the list closes the picker without adding a third company.
    QTest::keyClick(picker.ListView->Widget(), Qt::Key_Escape);
  });
  FWindow->ButtonAjouterEntrepriseClick();
  EXPECT_EQ(names(FWindow->ListViewEntrepriseSelected),
            (std::vector<std::string>{"Sorval", "Sorval"}));
  // Sorval's row: id 1 and name, then Rue1, Rue2, CodePostal, Ville and Type as Valider writes
  // them.
  EXPECT_EQ(lineCells(FWindow->ListViewEntrepriseSelected->Items()->GetItem(0)),
            (std::vector<std::string>{"1", "Sorval", "", "", "74000", "", ""}));
  FWindow->ButtonValiderClick();
  EXPECT_NE(output().find("<Entreprises><Entreprise IdEntreprise=\"1\" Nom=\"Sorval\""),
            std::string::npos);
}

}  // namespace
