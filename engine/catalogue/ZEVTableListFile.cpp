/*
 * Keeps the catalogue of tables as an in-memory vector of fixed-size entries mirrored by a
 * transacted internal file. Load decodes the whole file into FItems; in salvage mode it decodes
 * only what the page chain still reaches. The lookup, add, remove and rename operations change
 * only that vector, and Save encodes it back with one rewrite. Refresh decides whether Load runs
 * again, so another process's changes become visible only through it or through GetTablesList.
 * CloseFile drops the vector and the loaded flag, so the next Refresh reads the file in full.
 */
#include "engine/catalogue/ZEVTableListFile.h"

#include <algorithm>
#include <cstring>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"

namespace zev {

namespace {

// Entry stride for both decoding and encoding: a size that is not a multiple is cut down by Load,
// e.g. 600 bytes give 2 entries and the last 56 bytes are ignored.
constexpr size_t kItemSize = TABSTableListItem::Size;

// The length must fit the single length byte of the stored name, so names longer than 255
// characters lose their tail here.
AnsiString cutName(const AnsiString& Name) {
  return Name.substr(0, TABSTableListItem::MaxNameLength);
}

}  // namespace

// Byte 0 holds the name length and the name follows from byte 1; a length of at most 255 ends the
// name before offset 256, where the four little-endian int32 fields sit at 256, 260, 264 and 268,
// ending at 272.
void TABSTableListItem::Load(const uint8_t* Buffer) {
  TableName.assign(reinterpret_cast<const char*>(Buffer + 1), Buffer[0]);
  TableID = GetInt32LE(Buffer + 256);
  MetaDataFilePageNo = GetInt32LE(Buffer + 260);
  MostUpdatedFilePageNo = GetInt32LE(Buffer + 264);
  LocksFilePageNo = GetInt32LE(Buffer + 268);
}

void TABSTableListItem::Store(uint8_t* Buffer) const {
  const AnsiString name = cutName(TableName);
  // Zeroes the whole name area so the bytes after a short name are always zeros rather than
  // whatever the buffer held.
  std::memset(Buffer, 0, 256);
  Buffer[0] = static_cast<uint8_t>(name.size());
  std::memcpy(Buffer + 1, name.data(), name.size());
  PutInt32LE(Buffer + 256, TableID);
  PutInt32LE(Buffer + 260, MetaDataFilePageNo);
  PutInt32LE(Buffer + 264, MostUpdatedFilePageNo);
  PutInt32LE(Buffer + 268, LocksFilePageNo);
}

// Only builds the file object for page type ptTableList; OpenFile or CreateFile must come before
// Load, Refresh or Save.
TABSTableListFile::TABSTableListFile(TABSPageManager& PageManager)
    : FFile(std::make_unique<TABSInternalDBTransactedAccessFile>(PageManager, ptTableList)) {}

// Creates the file in the system session and closes it again at once, so the caller must pass the
// returned first page to OpenFile before using the list.
int32_t TABSTableListFile::CreateFile() {
  FFile->CreateFile(kSystemSessionID);
  const int32_t firstPageNo = FFile->StartPageNo();
  FFile->CloseFile();
  return firstPageNo;
}

void TABSTableListFile::OpenFile(int32_t FirstPageNo) {
  // A second open raises instead of reopening; CloseFile has to come first.
  if (FFile->IsOpened()) errors::Raise(errors::kTableListAlreadyOpened);
  FFile->OpenFile(FirstPageNo);
}

void TABSTableListFile::CloseFile() {
  FFile->CloseFile();
  FItems.clear();
  FLoaded = false;
}

void TABSTableListFile::Load() {
  std::vector<uint8_t> bytes;
  if (FSalvage) {
    bytes = FFile->ReadReachable(kSystemSessionID);
  } else {
    bytes.resize(static_cast<size_t>(FFile->GetSize(kSystemSessionID)));
    FFile->ReadFile(kSystemSessionID, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  // Integer division drops a trailing partial entry, and an empty file yields an empty list.
  const auto count = static_cast<int32_t>(bytes.size() / kItemSize);
  FItems.assign(static_cast<size_t>(count), {});
  for (int32_t i = 0; i < count; ++i) FItems[i].Load(bytes.data() + i * kItemSize);
  // What salvage could not read comes as zeros: an entry without a name names no table.
  if (FSalvage)
    std::erase_if(FItems, [](const TABSTableListItem& Item) { return Item.TableName.empty(); });
  // Set only after every entry decoded, so a read that throws leaves the earlier state in place.
  FLoaded = true;
}

void TABSTableListFile::Refresh() {
  // Without a loaded list both branches are skipped and Load always runs.
  if (FLoaded && FSalvage) {
    // The chain of a list whose commit was cut may not reach as far as its size says: only
    // the first page tells whether another process wrote the list since.
    if (!FFile->FirstPageReloaded(kSystemSessionID)) return;
  } else if (FLoaded) {
    // The size query reports through reloaded whether the file's first page was read anew; when it
    // was not, the list in memory is current and nothing is read.
    int32_t storedSize = 0, contentSize = 0;
    TABSCompressionAlgorithm algorithm = acaNone;
    bool reloaded = false;
    FFile->GetFileSize(kSystemSessionID, true, storedSize, contentSize, algorithm, reloaded);
    if (!reloaded) return;
  }
  Load();
}

void TABSTableListFile::Save() {
  // Entries are written in vector order, so creation order survives removals; an empty list
  // rewrites the file with zero bytes.
  std::vector<uint8_t> bytes(FItems.size() * kItemSize);
  for (size_t i = 0; i < FItems.size(); ++i) FItems[i].Store(bytes.data() + i * kItemSize);
  FFile->RewriteFile(kSystemSessionID, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Linear scan comparing upper-cased names, so "Orders" and "ORDERS" match and the first such
// entry's index is returned.
int TABSTableListFile::findTable(const AnsiString& TableName) const {
  const AnsiString wanted = AnsiUpperCase(TableName);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (AnsiUpperCase(FItems[i].TableName) == wanted) return static_cast<int>(i);
  return -1;
}

bool TABSTableListFile::TableExists(const AnsiString& TableName) const {
  return findTable(TableName) >= 0;
}

void TABSTableListFile::AddTable(int32_t TableID, const AnsiString& TableName,
                                 int32_t MetadataFilePageNo, int32_t MostUpdatedFilePageNo,
                                 int32_t LocksFilePageNo) {
  // The new entry joins only the in-memory list; it reaches the file when Save runs.
  if (TableExists(TableName)) errors::Raise(errors::kTableAlreadyExists, {TableName});
  TABSTableListItem item;
  item.TableName = cutName(TableName);
  item.TableID = TableID;
  item.MetaDataFilePageNo = MetadataFilePageNo;
  item.MostUpdatedFilePageNo = MostUpdatedFilePageNo;
  item.LocksFilePageNo = LocksFilePageNo;
  FItems.push_back(item);
}

void TABSTableListFile::OpenTable(const AnsiString& TableName, int32_t& TableID,
                                  int32_t& MetadataFilePageNo, int32_t& MostUpdatedFilePageNo,
                                  int32_t& LocksFilePageNo) const {
  const int index = findTable(TableName);
  if (index < 0) errors::Raise(errors::kTableNotExistsAtOpen, {TableName});
  const TABSTableListItem& item = FItems[index];
  TableID = item.TableID;
  MetadataFilePageNo = item.MetaDataFilePageNo;
  MostUpdatedFilePageNo = item.MostUpdatedFilePageNo;
  LocksFilePageNo = item.LocksFilePageNo;
}

// Erasing keeps the remaining entries in their order.
void TABSTableListFile::RemoveTable(const AnsiString& TableName) {
  const int index = findTable(TableName);
  if (index < 0) errors::Raise(errors::kTableNotExistsAtRemove, {TableName});
  FItems.erase(FItems.begin() + index);
}

void TABSTableListFile::RenameTable(const AnsiString& TableName, const AnsiString& NewTableName) {
  const int index = findTable(TableName);
  if (index < 0) errors::Raise(errors::kTableNotExistsAtRename, {TableName});
  // Only the name changes; the ID and the three page numbers stay as stored.
  FItems[index].TableName = cutName(NewTableName);
}

void TABSTableListFile::GetTablesList(std::vector<AnsiString>& List) {
  // Load runs every time, whether or not the file changed, and replaces any unsaved changes made
  // to the list in memory.
  Load();
  List.clear();
  for (const TABSTableListItem& item : FItems) List.push_back(item.TableName);
}

}  // namespace zev
