/*
 * Keeps the system directory's entries in memory and moves them to and from its transacted file in
 * the system session. LoadDirectory opens the file at page 2 and rebuilds the list from 5-byte
 * entries. CreateFile only appends in memory, so entries reach the file when SaveDirectory
 * rewrites the whole content. GetFileFirstPageNo searches the in-memory list.
 */
#include "engine/catalogue/ZEVSystemDirectory.h"

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"

namespace zev {

void TABSSystemDirectoryListItem::Load(const uint8_t* Buffer) {
  FileID = static_cast<TABSDBFileType>(Buffer[0]);
  FirstPageNo = GetInt32LE(Buffer + 1);
}

void TABSSystemDirectoryListItem::Store(uint8_t* Buffer) const {
  Buffer[0] = FileID;
  PutInt32LE(Buffer + 1, FirstPageNo);
}

TABSSystemDirectory::TABSSystemDirectory(TABSPageManager& PageManager)
    : FFile(std::make_unique<TABSInternalDBTransactedAccessFile>(PageManager,
                                                                 ptFileSystemDirectory)) {}

void TABSSystemDirectory::CreateDirectory() {
  FFile->CreateFile(kSystemSessionID);
  // Loading always opens page 2, so a directory created on any other page could never be found
  // again.
  if (FFile->StartPageNo() != kSystemDirectoryPageNo)
    errors::Raise(errors::kSystemDirectoryNotOnPage2,
                  {FFile->StartPageNo(), kSystemDirectoryPageNo});
}

void TABSSystemDirectory::LoadDirectory() {
  FFile->OpenFile(kSystemDirectoryPageNo);
  // Only whole entries count: a stored size of 12 gives 2 entries, and the 2 trailing bytes are
  // neither read nor kept.
  const int32_t count =
      FFile->GetSize(kSystemSessionID) / static_cast<int32_t>(TABSSystemDirectoryListItem::Size);
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * TABSSystemDirectoryListItem::Size);
  FFile->ReadFile(kSystemSessionID, bytes.data(), static_cast<int32_t>(bytes.size()));
  FItems.assign(static_cast<size_t>(count), {});
  for (int32_t i = 0; i < count; ++i)
    FItems[i].Load(bytes.data() + i * TABSSystemDirectoryListItem::Size);
}

void TABSSystemDirectory::SaveDirectory() {
  std::vector<uint8_t> bytes(FItems.size() * TABSSystemDirectoryListItem::Size);
  for (size_t i = 0; i < FItems.size(); ++i)
    FItems[i].Store(bytes.data() + i * TABSSystemDirectoryListItem::Size);
  // Stored plain (the default algorithm), replacing all earlier content.
  FFile->WriteFile(kSystemSessionID, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TABSSystemDirectory::CreateFile(TABSDBFileType FileType, int32_t FirstPageNo) {
  TABSSystemDirectoryListItem item;
  item.FileID = FileType;
  item.FirstPageNo = FirstPageNo;
  // Duplicates are kept; GetFileFirstPageNo returns the first match.
  FItems.push_back(item);
}

int32_t TABSSystemDirectory::GetFileFirstPageNo(TABSDBFileType FileType) const {
  for (const TABSSystemDirectoryListItem& item : FItems)
    if (item.FileID == FileType) return item.FirstPageNo;
  return -1;
}

}  // namespace zev
