// Loads an exchange file made of the input into an XML document and reads it the way the
// quote window does: the "Wej" element, its "Lignes" and "Entreprises" children with their
// attributes, "MainOeuvre" and its amount; then walks the whole tree (names, attributes named
// by the attributes the window reads) and saves the document back in ISO-8859-1, as the window
// writes its output file. The parser's errors (EXMLDocError) are the expected answer to a
// file that is not well-formed; a crash, a leak or an out-of-bounds access is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "quote/XMLDocument.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace zev;

namespace {

constexpr int kMaxDepth = 64;
constexpr int kMaxNodes = 5000;
const char* const kAttributes[] = {"IdMatiere", "Quantite", "IdUnite", "Cout", "IdEntreprise",
                                   "Montant"};

void readAttributes(TXMLNode& Node) {
  for (const char* name : kAttributes) (void)Node.Attributes(name);
}

void walk(TXMLNode& Node, int Depth, int& Visited) {
  if (Depth > kMaxDepth || ++Visited > kMaxNodes) return;
  (void)Node.NodeName();
  if (!Node.IsElement()) return;
  readAttributes(Node);
  TXMLNodeList& children = Node.ChildNodes();
  for (int i = 0; i < children.Count(); ++i) walk(children.Nodes(i), Depth + 1, Visited);
}

void readAsQuoteWindow(TXMLDocument& Document) {
  TXMLNode& wej = Document.ChildNodes()["Wej"];
  TXMLNodeList& lines = wej.ChildNodes()["Lignes"].ChildNodes();
  for (int i = 0; i < lines.Count() && i < kMaxNodes; ++i) readAttributes(lines.Nodes(i));
  TXMLNodeList& companies = wej.ChildNodes()["Entreprises"].ChildNodes();
  for (int i = 0; i < companies.Count() && i < kMaxNodes; ++i)
    (void)companies.Nodes(i).Attributes("IdEntreprise");
  (void)wej.ChildNodes()["MainOeuvre"].Attributes("Montant");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string path = fuzzsupport::WriteScratchFile("devis-entree.xml", Data, Size);
  TXMLDocument document(nullptr);
  document.SetActive(true);
  try {
    document.LoadFromFile(path);
  } catch (const std::exception&) {
    return 0;
  }
  try {
    int visited = 0;
    TXMLNodeList& top = document.ChildNodes();
    for (int i = 0; i < top.Count(); ++i) walk(top.Nodes(i), 0, visited);
    if (TXMLNode* root = document.DocumentElement()) {
      TXMLNode& line = root->AddChild("Ligne");
      line.SetAttribute("IdMatiere", int32_t{7});
      line.SetAttribute("Cout", AnsiString("12,5"));
    }
    readAsQuoteWindow(document);
    document.SetEncoding("ISO-8859-1");
    document.SaveToFile(fuzzsupport::Scratch().File("devis-sortie.xml"));
  } catch (const std::exception&) {
  }
  return 0;
}
