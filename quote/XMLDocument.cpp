#include "quote/XMLDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/base/ZEVCodePage.h"
#include "reference/Outils.h"
#include "shell/EngineNames.h"

namespace {

// "Pas de document actif", "Le nom de fichier ne peut pas être vide" (Windows-1252).
constexpr const char* kNoActiveDocument = "Pas de document actif";
constexpr const char* kEmptyFileName = "Le nom de fichier ne peut pas \xEAtre vide";
constexpr const char* kCannotRead = "cannot read the file";
constexpr const char* kTwoDocumentElements = "Le document a d\xE9j\xE0 un \xE9l\xE9ment racine";

const xmlChar* xml(const std::string& Utf8) { return reinterpret_cast<const xmlChar*>(Utf8.c_str()); }

AnsiString ansiOf(const xmlChar* Text) {
  return Text ? zev::AnsiFromUtf8(reinterpret_cast<const char*>(Text)) : AnsiString();
}

// A file name as the messages show it: UTF-8 names in Windows-1252 ('?' for what it lacks),
// other bytes as they are.
AnsiString shownName(const TFileName& FileName) {
  return zev::IsValidUtf8(FileName) ? zev::AnsiFromUtf8(FileName) : FileName;
}

// The parser's last message, without its line end.
AnsiString lastParserError(const TFileName& FileName) {
  const xmlError* error = xmlGetLastError();
  std::string text = error && error->message ? error->message : kCannotRead;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return zev::AnsiFromUtf8(text) + " (" + shownName(FileName) + ")";
}

// The whole content of a file opened by exactly that name: the parser's own file reading would
// take the name as a URI ("%41" decoded, "-" standard input).
bool readWholeFile(const std::string& Path, std::string& Bytes) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return false;
  Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The folder and the file's own name of Path ("." when it names no folder).
std::pair<std::string, std::string> splitPath(const std::string& Path) {
  const size_t slash = Path.find_last_of('/');
  if (slash == std::string::npos) return {".", Path};
  return {slash == 0 ? "/" : Path.substr(0, slash), Path.substr(slash + 1)};
}

// The file a path names in the end: a symbolic link is followed, so that the replacement
// replaces the linked file and keeps the link.
std::string finalTarget(const std::string& Path) {
  struct stat st {};
  if (::lstat(Path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return Path;
  std::error_code error;
  const std::filesystem::path target = std::filesystem::weakly_canonical(Path, error);
  return error ? Path : target.string();
}

// A new file beside Target for its next content, made with the mode a new file gets (or the
// mode of Target when it exists); its name into Name. -1 with errno on failure.
int createBeside(const std::string& Target, std::string& Name) {
  const auto [folder, file] = splitPath(Target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    Name = folder + "/." + file + "." + std::to_string(::getpid()) + "-" +
           std::to_string(std::rand()) + ".tmp";
    const int fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    struct stat st {};
    if (::stat(Target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

bool writeAll(int Fd, const std::string& Bytes) {
  for (size_t done = 0; done < Bytes.size();) {
    const ssize_t n = ::write(Fd, Bytes.data() + done, Bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The rename reaches the disk with the folder's entries.
void syncFolder(const std::string& Folder) {
  const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Replaces the file Path by one holding Bytes, all or nothing: the whole text goes into a new
// file in the same folder, which is flushed to the disk and then renamed over Path. On any
// failure the new file is removed and Path is as it was; the answer is then the system's error.
int replaceWholeFile(const std::string& Path, const std::string& Bytes) {
  const std::string target = finalTarget(Path);
  std::string temporary;
  const int fd = createBeside(target, temporary);
  if (fd < 0) return errno;
  const bool written = writeAll(fd, Bytes) && ::fsync(fd) == 0;
  int error = written ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  syncFolder(splitPath(target).first);
  return 0;
}

bool isBlankText(const _xmlNode* Node) {
  if (Node->type != XML_TEXT_NODE) return false;
  for (const xmlChar* c = Node->content; c && *c; ++c)
    if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') return false;
  return true;
}

// The parser keeps the blanks of an element that holds nothing else (it cannot tell them from
// content without a DTD); the document drops whitespace-only text wherever it stands.
void dropBlankText(_xmlNode* Parent) {
  _xmlNode* node = Parent->children;
  while (node) {
    _xmlNode* next = node->next;
    if (isBlankText(node)) {
      xmlUnlinkNode(node);
      xmlFreeNode(node);
    } else if (node->type == XML_ELEMENT_NODE) {
      dropBlankText(node);
    }
    node = next;
  }
}

AnsiString textOf(const TXMLValue& Value) {
  if (const auto* integer = std::get_if<int32_t>(&Value)) return std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&Value)) return FloatToStr(*number);
  return std::get<AnsiString>(Value);
}

}  // namespace

// --- TXMLNodeList ----------------------------------------------------------------------------------

int TXMLNodeList::Count() const {
  _xmlNode* first = LParent ? LParent->children : LDocument.checkedDocument()->children;
  int count = 0;
  for (_xmlNode* node = first; node; node = node->next) ++count;
  return count;
}

TXMLNode& TXMLNodeList::Nodes(int Index) {
  _xmlNode* node = LParent ? LParent->children : LDocument.checkedDocument()->children;
  for (int i = 0; node && i < Index; ++i) node = node->next;
  return LDocument.nodeFor(node);
}

TXMLNode& TXMLNodeList::operator[](const AnsiString& Name) {
  _xmlNode* first = LParent ? LParent->children : LDocument.checkedDocument()->children;
  const std::string name = zev::Utf8FromAnsi(Name);
  for (_xmlNode* node = first; node; node = node->next)
    if (node->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(node->name))
      return LDocument.nodeFor(node);
  return LDocument.addChild(LParent, Name);
}

// --- TXMLNode ----------------------------------------------------------------------------------

AnsiString TXMLNode::NodeName() const { return ansiOf(LNode->name); }

bool TXMLNode::IsElement() const { return LNode->type == XML_ELEMENT_NODE; }

std::optional<AnsiString> TXMLNode::Attributes(const AnsiString& Name) const {
  if (LNode->type != XML_ELEMENT_NODE) return std::nullopt;
  xmlChar* value = xmlGetProp(LNode, xml(zev::Utf8FromAnsi(Name)));
  if (!value) return std::nullopt;
  AnsiString text = ansiOf(value);
  xmlFree(value);
  return text;
}

void TXMLNode::SetAttribute(const AnsiString& Name, const TXMLValue& Value) {
  const std::string name = zev::Utf8FromAnsi(Name);
  if (std::holds_alternative<std::monostate>(Value)) {
    xmlUnsetProp(LNode, xml(name));
    return;
  }
  xmlSetProp(LNode, xml(name), xml(zev::Utf8FromAnsi(textOf(Value))));
}

TXMLNode& TXMLNode::AddChild(const AnsiString& Name) { return LDocument.addChild(LNode, Name); }

// --- TXMLDocument ------------------------------------------------------------------------------

TXMLDocument::TXMLDocument(TComponent* Owner) : TComponent(Owner) {}

TXMLDocument::~TXMLDocument() { freeDocument(); }

void TXMLDocument::freeDocument() {
  FNodes.clear();
  if (FDocument) xmlFreeDoc(FDocument);
  FDocument = nullptr;
}

void TXMLDocument::SetActive(bool Active) {
  if (Active == this->Active()) return;
  freeDocument();
  if (Active) FDocument = xmlNewDoc(xml("1.0"));
}

_xmlDoc* TXMLDocument::checkedDocument() const {
  if (!FDocument) throw EXMLDocError(kNoActiveDocument);
  return FDocument;
}

void TXMLDocument::LoadFromFile(const TFileName& FileName) {
  if (FileName.empty()) throw EXMLDocError(kEmptyFileName);
  std::string bytes;
  if (!readWholeFile(FileName, bytes))
    throw EXMLDocError(AnsiString(kCannotRead) + " (" + shownName(FileName) + ")");
  xmlResetLastError();
  _xmlDoc* loaded = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                  XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                      XML_PARSE_NOWARNING);
  if (!loaded) throw EXMLDocError(lastParserError(FileName));
  for (_xmlNode* node = loaded->children; node; node = node->next)
    if (node->type == XML_ELEMENT_NODE) dropBlankText(node);
  freeDocument();
  FDocument = loaded;
  FEncoding = ansiOf(loaded->encoding);
}

void TXMLDocument::SaveToFile(const TFileName& FileName) {
  _xmlDoc* document = checkedDocument();
  if (FileName.empty()) throw EXMLDocError(kEmptyFileName);
  // The text is made in memory and written to exactly the named file: the parser's own file
  // saving takes the name as a URI ("%41" decoded, "-" standard output).
  const bool declareEncoding = !FEncoding.empty();
  xmlChar* text = nullptr;
  int size = 0;
  xmlResetLastError();
  xmlDocDumpFormatMemoryEnc(document, &text, &size, declareEncoding ? FEncoding.c_str() : "UTF-8",
                            0);
  if (!text) throw EXMLDocError(lastParserError(FileName));
  std::string bytes(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  xmlFree(text);
  if (!declareEncoding) {
    // UTF-8 text under a declaration that names no encoding.
    const std::string declared = " encoding=\"UTF-8\"";
    const size_t at = bytes.find(declared);
    if (at != std::string::npos && at < bytes.find("?>")) bytes.erase(at, declared.size());
  }
  if (const int error = replaceWholeFile(FileName, bytes))
    throw EXMLDocError("Cannot write " + shownName(FileName) + ": " +
                       zev::AnsiFromUtf8(std::strerror(error)));
}

void TXMLDocument::SetEncoding(const AnsiString& Encoding) {
  checkedDocument();
  FEncoding = Encoding;
}

TXMLNodeList& TXMLDocument::ChildNodes() {
  checkedDocument();
  return FChildNodes;
}

TXMLNode* TXMLDocument::DocumentElement() {
  _xmlNode* root = xmlDocGetRootElement(checkedDocument());
  return root ? &nodeFor(root) : nullptr;
}

TXMLNode& TXMLDocument::AddChild(const AnsiString& Name) { return addChild(nullptr, Name); }

TXMLNode& TXMLDocument::nodeFor(_xmlNode* Node) {
  auto found = FNodes.find(Node);
  if (found != FNodes.end()) return *found->second;
  auto inserted = FNodes.emplace(Node, std::unique_ptr<TXMLNode>(new TXMLNode(*this, Node)));
  return *inserted.first->second;
}

TXMLNode& TXMLDocument::addChild(_xmlNode* Parent, const AnsiString& Name) {
  _xmlDoc* document = checkedDocument();
  _xmlNode* node = xmlNewDocNode(document, nullptr, xml(zev::Utf8FromAnsi(Name)), nullptr);
  if (Parent) {
    xmlAddChild(Parent, node);
  } else {
    if (xmlDocGetRootElement(document)) {
      xmlFreeNode(node);
      throw EXMLDocError(kTwoDocumentElements);
    }
    xmlDocSetRootElement(document, node);
  }
  return nodeFor(node);
}
