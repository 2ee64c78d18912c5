/*
 * Keeps small internal files as chains of pages, each page holding the number of the next, with a
 * header at the start of the first page's data that gives the stored size, the content size and
 * the compression algorithm. The transacted file goes through the page manager under a session
 * number and pinned pages. It can compress, grows or cuts its chain to fit each write, and checks
 * the header and the chain before any read sizes a buffer by them. The direct-access file reads
 * and writes regions of a disk page manager's pages in place under the system session, keeps the
 * page list it found when opened, and maps content bytes to lockable page bytes. Every chain walk
 * in both goes through a TChainGuard, and each operation but create, open and delete raises when
 * the file has no start page.
 */
#include "engine/catalogue/ZEVInternalFile.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"

namespace zev {

namespace {

// The header takes the first kHeaderSize bytes of the chain in both file kinds, so content byte N
// sits at chain position N + kHeaderSize; every page count and offset below adds it.
constexpr int32_t kHeaderSize = static_cast<int32_t>(TABSInternalFileHeader::Size);

// Follows a chain one page at a time and refuses a page met twice, so that a damaged chain
// that loops cannot keep a walk going for ever.
class TChainGuard {
 public:
  // Answers false when PageNo was already visited.
  bool Visit(int32_t PageNo) { return FVisited.insert(PageNo).second; }

 private:
  // Page numbers met so far in one walk; each walk builds its own guard, so nothing carries over
  // between calls.
  std::unordered_set<int32_t> FVisited;
};

}  // namespace

// Byte layout: the header size at 0, StoredSize little-endian at 1 to 4, ContentSize at 5 to 8,
// the algorithm at 9; Store writes the same places, so a stored header loads back unchanged.
void TABSInternalFileHeader::Load(const uint8_t* Buffer) {
  HeaderSize = Buffer[0];
  StoredSize = GetInt32LE(Buffer + 1);
  ContentSize = GetInt32LE(Buffer + 5);
  CompressionAlgorithm = Buffer[9];
}

void TABSInternalFileHeader::Store(uint8_t* Buffer) const {
  Buffer[0] = HeaderSize;
  PutInt32LE(Buffer + 1, StoredSize);
  PutInt32LE(Buffer + 5, ContentSize);
  Buffer[9] = CompressionAlgorithm;
}

// Pages for the content plus the header, rounded up, never fewer than one, with negative content
// counted as 0; e.g. with a 100-byte data area and a 10-byte header, 190 content bytes need 200
// chain bytes, two pages, and 191 need three.
int32_t InternalFilePageCount(int64_t ContentBytes, int32_t PageDataSize) {
  const int64_t chain = std::max<int64_t>(ContentBytes, 0) + kHeaderSize;
  return static_cast<int32_t>(std::max<int64_t>(1, (chain + PageDataSize - 1) / PageDataSize));
}

// --- TABSInternalDBTransactedAccessFile -----------------------------------------------------

TABSInternalDBTransactedAccessFile::TABSInternalDBTransactedAccessFile(TABSPageManager& PageManager,
                                                                       uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID) {}

namespace {

// Raises kTransactedFileClosed with the operation's name, which the callers pass in for the
// message.
void checkOpen(bool IsOpened, const char* Operation) {
  if (!IsOpened) errors::Raise(errors::kTransactedFileClosed, {Operation});
}

}  // namespace

// A new file is one page added in the caller's session with a default header and no content; it
// exists only once that session's changes are applied.
void TABSInternalDBTransactedAccessFile::CreateFile(int32_t SessionID) {
  if (IsOpened()) errors::Raise(errors::kTransactedFileExists, {FStartPageNo});
  TABSPinnedPage page(LPageManager.AddPage(SessionID, FPageTypeID));
  TABSInternalFileHeader().Store(page->PageData());
  page->SetIsDirty(true);
  FStartPageNo = page->PageNo();
}

// Reads nothing from the page: the start page is taken on trust here, and -1 keeps whatever start
// page the object already had.
void TABSInternalDBTransactedAccessFile::OpenFile(int32_t StartPageNo) {
  if (StartPageNo != -1) FStartPageNo = StartPageNo;
}

// StartPageNo -1 means this file's own chain; the object ends closed in either case, even when
// another chain was deleted.
void TABSInternalDBTransactedAccessFile::DeleteFile(int32_t SessionID, int32_t StartPageNo) {
  int32_t pageNo = StartPageNo == -1 ? FStartPageNo : StartPageNo;
  TChainGuard chain;
  while (pageNo >= 0 && chain.Visit(pageNo)) {
    int32_t next;
    {
      TABSPinnedPage page(LPageManager.GetPage(SessionID, pageNo, FPageTypeID));
      next = page->GetNextPageNo();
    }
    LPageManager.RemovePage(SessionID, pageNo);
    pageNo = next;
  }
  FStartPageNo = -1;
}

// Answers from the first page's header and then proves that the chain really has the pages that
// StoredSize needs, so that ReadFile and ReadAll can trust both sizes.
void TABSInternalDBTransactedAccessFile::GetFileSize(int32_t SessionID, bool SynchronizeAllowed,
                                                     int32_t& StoredSize, int32_t& ContentSize,
                                                     TABSCompressionAlgorithm& Algorithm,
                                                     bool& Reloaded) {
  checkOpen(IsOpened(), "GetSize");
  TABSPinnedPage page(
      LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID, SynchronizeAllowed));
  TABSInternalFileHeader header;
  header.Load(page->PageData());
  StoredSize = header.StoredSize;
  ContentSize = header.ContentSize;
  Algorithm = static_cast<TABSCompressionAlgorithm>(header.CompressionAlgorithm);
  Reloaded = page->Reloaded();
  // A damaged header must fail here, before callers size their buffers by it: what no write
  // produces (negative sizes, an algorithm byte that names none, a plain file whose two sizes
  // differ, more than deflate's largest ratio of 1032 for zlib, more compressed content than
  // any internal file holds) and a stored size the chain has no pages for.
  const bool impossible =
      StoredSize < 0 || ContentSize < 0 || header.CompressionAlgorithm > acaPPM ||
      (Algorithm == acaNone && StoredSize != ContentSize) ||
      (Algorithm == acaZLIB && ContentSize > 1032 * static_cast<int64_t>(StoredSize) + 1032) ||
      (Algorithm != acaNone && ContentSize > kMaxCompressedInternalFileSize);
  if (impossible)
    errors::Raise(errors::kTransactedChainTooShort, {0, ContentSize, StoredSize, ContentSize});
  // Only the links up to the count that StoredSize needs are followed; pages linked beyond it are
  // not checked here.
  const int32_t pages = InternalFilePageCount(StoredSize, LPageManager.PageDataSize());
  TChainGuard chain;
  chain.Visit(FStartPageNo);
  int32_t next = page->GetNextPageNo();
  for (int32_t step = 1; step < pages; ++step) {
    if (next < 0 || !chain.Visit(next))
      errors::Raise(errors::kTransactedChainTooShort, {0, ContentSize, StoredSize, ContentSize});
    TABSPinnedPage link(LPageManager.GetPage(SessionID, next, FPageTypeID, SynchronizeAllowed));
    next = link->GetNextPageNo();
  }
}

// Fetches the first page with synchronization allowed and only reports whether that fetch reloaded
// it; "GetSize" is the name the closed-file error shows.
bool TABSInternalDBTransactedAccessFile::FirstPageReloaded(int32_t SessionID) {
  checkOpen(IsOpened(), "GetSize");
  TABSPinnedPage page(LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID, true));
  return page->Reloaded();
}

// The uncompressed content size, after the same header and chain checks that ReadFile makes.
int32_t TABSInternalDBTransactedAccessFile::GetSize(int32_t SessionID) {
  int32_t stored = 0, content = 0;
  TABSCompressionAlgorithm algorithm = acaNone;
  bool reloaded = false;
  GetFileSize(SessionID, true, stored, content, algorithm, reloaded);
  return content;
}

// Makes the chain exactly long enough for StoredSize, then writes the new header; the pages are
// only changed in the session, and their content is left to the caller.
void TABSInternalDBTransactedAccessFile::SetFileSize(int32_t SessionID, int32_t StoredSize,
                                                     int32_t ContentSize,
                                                     TABSCompressionAlgorithm Algorithm) {
  checkOpen(IsOpened(), "SetSize");
  TABSPinnedPage first(LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID));
  TABSInternalFileHeader header;
  header.Load(first->PageData());
  const int32_t dataSize = LPageManager.PageDataSize();
  // A negative stored size in the old header counts as the new one, so both counts match and the
  // chain is left as it is.
  const int32_t oldStored = header.StoredSize < 0 ? StoredSize : header.StoredSize;
  const int32_t oldCount = InternalFilePageCount(oldStored, dataSize);
  const int32_t newCount = InternalFilePageCount(StoredSize, dataSize);

  if (newCount != oldCount) {
    // Walk to the page that stays the last one (the old last one when growing).
    const int32_t lastKept = std::min(oldCount, newCount) - 1;
    TABSPinnedPage last(LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID));
    TChainGuard chain;
    chain.Visit(FStartPageNo);
    for (int32_t step = 1; step <= lastKept; ++step) {
      const int32_t next = last->GetNextPageNo();
      if (next < 0 || !chain.Visit(next)) errors::Raise(errors::kInternalFileChainBroken, {step});
      last = TABSPinnedPage(LPageManager.GetPage(SessionID, next, FPageTypeID));
    }
    if (newCount > oldCount) {
      for (int32_t added = oldCount; added < newCount; ++added) {
        TABSPinnedPage page(LPageManager.AddPage(SessionID, FPageTypeID));
        last->SetNextPageNo(page->PageNo());
        last->SetIsDirty(true);
        last = std::move(page);
      }
    } else {
      // The chain is cut at its new end and the pages beyond go back to the free-space map.
      int32_t pageNo = last->GetNextPageNo();
      last->SetNextPageNo(-1);
      last->SetIsDirty(true);
      // The pin on the new last page is dropped before freeing starts, since that page's own link
      // was already cut and it is not freed.
      last = TABSPinnedPage();
      // The freeing stops at the old count, at a missing link or at a page met twice, whichever
      // comes first, so a shorter damaged chain frees what it has without raising.
      for (int32_t removed = newCount; removed < oldCount && pageNo >= 0 && chain.Visit(pageNo);
           ++removed) {
        int32_t next;
        {
          TABSPinnedPage page(LPageManager.GetPage(SessionID, pageNo, FPageTypeID));
          next = page->GetNextPageNo();
        }
        LPageManager.RemovePage(SessionID, pageNo);
        pageNo = next;
      }
    }
  }

  header.HeaderSize = kHeaderSize;
  header.StoredSize = StoredSize;
  header.ContentSize = ContentSize;
  header.CompressionAlgorithm = Algorithm;
  header.Store(first->PageData());
  first->SetIsDirty(true);
}

// Compresses first when an algorithm is given, sizes the chain for the stored bytes while the
// header keeps Count as the content size, then copies the stored bytes page by page, starting
// after the header on the first page.
void TABSInternalDBTransactedAccessFile::WriteFile(int32_t SessionID, const void* Buffer,
                                                   int32_t Count,
                                                   TABSCompressionAlgorithm Algorithm,
                                                   uint8_t Mode) {
  checkOpen(IsOpened(), "WriteFile");
  const uint8_t* stored = static_cast<const uint8_t*>(Buffer);
  int64_t storedSize = Count;
  std::vector<uint8_t> compressed;
  if (Algorithm != acaNone) {
    if (!CompressBuffer(Algorithm, Mode, Buffer, Count, compressed, storedSize))
      errors::Raise(errors::kTableFileCompressionError);
    stored = compressed.data();
  }
  SetFileSize(SessionID, static_cast<int32_t>(storedSize), Count, Algorithm);

  const int32_t dataSize = LPageManager.PageDataSize();
  int32_t pageNo = FStartPageNo;
  int32_t offset = kHeaderSize;
  int64_t done = 0;
  TChainGuard chain;
  // This walk stops quietly at the chain's end or on a loop; SetFileSize has just built a chain of
  // the needed length.
  while (done < storedSize && pageNo >= 0 && chain.Visit(pageNo)) {
    TABSPinnedPage page(LPageManager.GetPage(SessionID, pageNo, FPageTypeID));
    const int64_t part = std::min<int64_t>(dataSize - offset, storedSize - done);
    std::memcpy(page->PageData() + offset, stored + done, static_cast<size_t>(part));
    page->SetIsDirty(true);
    done += part;
    offset = 0;
    pageNo = page->GetNextPageNo();
  }
}

// The old pages after the first go back in the session and the content is laid on new ones:
// the commit writes the pages it added before those it changed, so until the first page is
// written the old chain is still whole behind it, and once it is, the new chain is.
void TABSInternalDBTransactedAccessFile::RewriteFile(int32_t SessionID, const void* Buffer,
                                                     int32_t Count) {
  checkOpen(IsOpened(), "WriteFile");
  TABSPinnedPage first(LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID));
  TChainGuard old;
  old.Visit(FStartPageNo);
  for (int32_t pageNo = first->GetNextPageNo(); pageNo >= 0 && old.Visit(pageNo);) {
    int32_t next;
    {
      TABSPinnedPage page(LPageManager.GetPage(SessionID, pageNo, FPageTypeID));
      next = page->GetNextPageNo();
    }
    LPageManager.RemovePage(SessionID, pageNo);
    pageNo = next;
  }

  const int32_t dataSize = LPageManager.PageDataSize();
  const uint8_t* content = static_cast<const uint8_t*>(Buffer);
  // E.g. a 100-byte data area, a 10-byte header and Count 250: 90 bytes go into the first page,
  // then two added pages take 100 and 60.
  const int64_t firstPart = std::min<int64_t>(dataSize - kHeaderSize, Count);
  TABSInternalFileHeader header;
  // Both sizes are Count and the other header fields keep their defaults, so the rewritten file is
  // always read back as stored without compression.
  header.StoredSize = Count;
  header.ContentSize = Count;
  header.Store(first->PageData());
  // An empty list has no buffer at all.
  if (firstPart > 0)
    std::memcpy(first->PageData() + kHeaderSize, content, static_cast<size_t>(firstPart));
  first->SetNextPageNo(-1);
  first->SetIsDirty(true);
  TABSPinnedPage last = std::move(first);
  for (int64_t done = firstPart; done < Count;) {
    TABSPinnedPage page(LPageManager.AddPage(SessionID, FPageTypeID));
    const int64_t part = std::min<int64_t>(dataSize, Count - done);
    std::memcpy(page->PageData(), content + done, static_cast<size_t>(part));
    page->SetIsDirty(true);
    last->SetNextPageNo(page->PageNo());
    last->SetIsDirty(true);
    last = std::move(page);
    done += part;
  }
}

// Reads the page's raw disk header straight from the file, past the check that just failed, and
// answers its next link only when the signature, the page type and the state show a page of this
// file; otherwise kNoLink. Without a disk page manager there is nothing to read, and the answer is
// kNoLink too.
int32_t TABSInternalDBTransactedAccessFile::linkPastUnreadablePage(int32_t PageNo) const {
  auto* disk = dynamic_cast<TABSDiskPageManager*>(&LPageManager);
  if (!disk) return kNoLink;
  uint8_t bytes[TABSDiskPageHeader::Size];
  try {
    disk->ReadPageRegion(bytes, PageNo, 0, sizeof bytes);
  } catch (const EABSException&) {
    return kNoLink;
  }
  TABSDiskPageHeader pageHeader;
  pageHeader.Load(bytes);
  if (pageHeader.Signature != TABSDiskPageHeader::kSignature ||
      pageHeader.PageType != FPageTypeID || pageHeader.State == kInvalidPageState)
    return kNoLink;
  return pageHeader.NextPageNo;
}

// The salvage read: the content that the chain still gives, with unreadable pages zero-filled. It
// can be shorter than ContentSize and never raises for a broken chain.
std::vector<uint8_t> TABSInternalDBTransactedAccessFile::ReadReachable(int32_t SessionID) {
  checkOpen(IsOpened(), "ReadFile");
  TABSInternalFileHeader header;
  int32_t next = -1;
  std::vector<uint8_t> content;
  const int32_t dataSize = LPageManager.PageDataSize();
  {
    TABSPinnedPage first(LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID));
    header.Load(first->PageData());
    // Compressed content cannot be read in pieces, and a negative size has no meaning, so these
    // cases take the checked full read, which raises on any damage.
    if (header.CompressionAlgorithm != acaNone || header.ContentSize < 0) {
      content.resize(static_cast<size_t>(GetSize(SessionID)));
      ReadFile(SessionID, content.data(), static_cast<int32_t>(content.size()));
      return content;
    }
    const int64_t part = std::min<int64_t>(dataSize - kHeaderSize, header.ContentSize);
    content.assign(first->PageData() + kHeaderSize, first->PageData() + kHeaderSize + part);
    next = first->GetNextPageNo();
  }
  TChainGuard chain;
  chain.Visit(FStartPageNo);
  while (static_cast<int64_t>(content.size()) < header.ContentSize && next >= 0 &&
         chain.Visit(next)) {
    const int64_t part =
        std::min<int64_t>(dataSize, header.ContentSize - static_cast<int64_t>(content.size()));
    try {
      TABSPinnedPage page(LPageManager.GetPage(SessionID, next, FPageTypeID));
      content.insert(content.end(), page->PageData(), page->PageData() + part);
      next = page->GetNextPageNo();
    } catch (const EABSException&) {
      // A page whose data fails its check (torn, or damaged) still has its plain header: its
      // bytes count as zeros and the chain goes on. A page the cut commit never wrote, or not
      // of this file's type, ends what can be read.
      next = linkPastUnreadablePage(next);
      if (next == kNoLink) break;
      content.insert(content.end(), static_cast<size_t>(part), 0);
    }
  }
  return content;
}

// Checks the header and the chain, then reads the first Count content bytes; SynchronizeAllowed
// applies only to the size check.
void TABSInternalDBTransactedAccessFile::ReadFile(int32_t SessionID, void* Buffer, int32_t Count,
                                                  bool SynchronizeAllowed) {
  checkOpen(IsOpened(), "ReadFile");
  int32_t storedSize = 0, contentSize = 0;
  TABSCompressionAlgorithm algorithm = acaNone;
  bool reloaded = false;
  GetFileSize(SessionID, SynchronizeAllowed, storedSize, contentSize, algorithm, reloaded);
  readContent(SessionID, Buffer, Count, storedSize, contentSize, algorithm);
}

// Reads the whole content into a vector sized by the header's ContentSize.
std::vector<uint8_t> TABSInternalDBTransactedAccessFile::ReadAll(int32_t SessionID) {
  checkOpen(IsOpened(), "ReadFile");
  int32_t storedSize = 0, contentSize = 0;
  TABSCompressionAlgorithm algorithm = acaNone;
  bool reloaded = false;
  GetFileSize(SessionID, true, storedSize, contentSize, algorithm, reloaded);
  std::vector<uint8_t> content(static_cast<size_t>(contentSize));
  readContent(SessionID, content.data(), contentSize, storedSize, contentSize, algorithm);
  return content;
}

// The pages were checked against the file by GetFileSize's walk of the chain just before.
void TABSInternalDBTransactedAccessFile::readContent(int32_t SessionID, void* Buffer, int32_t Count,
                                                     int32_t StoredSize, int32_t ContentSize,
                                                     TABSCompressionAlgorithm Algorithm) {
  // Raises before any copy when the caller asks for more bytes than the content holds; asking for
  // fewer is allowed.
  if (ContentSize < Count) errors::Raise(errors::kTransactedReadPastSize, {ContentSize, Count});

  // Plain content reads only the Count bytes asked for, straight into Buffer. Compressed content
  // must read all StoredSize bytes into a scratch buffer and unpack them before any of it can be
  // used.
  const int64_t toRead = Algorithm == acaNone ? Count : StoredSize;
  std::vector<uint8_t> scratch;
  uint8_t* target = static_cast<uint8_t*>(Buffer);
  if (Algorithm != acaNone) {
    scratch.resize(static_cast<size_t>(std::max<int64_t>(toRead, 0)));
    target = scratch.data();
  }
  const int32_t dataSize = LPageManager.PageDataSize();
  int32_t pageNo = FStartPageNo;
  int32_t offset = kHeaderSize;
  int64_t done = 0;
  TChainGuard chain;
  while (done < toRead) {
    if (pageNo < 0 || !chain.Visit(pageNo))
      errors::Raise(errors::kTransactedChainTooShort,
                    {static_cast<int>(done), ContentSize, static_cast<int>(toRead), Count});
    // Pages here are fetched without synchronization, unlike the size check just before, which was
    // given the caller's choice.
    TABSPinnedPage page(LPageManager.GetPage(SessionID, pageNo, FPageTypeID, false));
    const int64_t part = std::min<int64_t>(dataSize - offset, toRead - done);
    std::memcpy(target + done, page->PageData() + offset, static_cast<size_t>(part));
    done += part;
    offset = 0;
    pageNo = page->GetNextPageNo();
  }
  if (Algorithm == acaNone) return;

  // The expected unpacked size is passed in; a result shorter than Count raises with the
  // decompressor's detail text.
  int64_t outSize = ContentSize;
  std::vector<uint8_t> plain;
  AnsiString detail;
  if (!DecompressBuffer(Algorithm, scratch.data(), toRead, outSize, plain, &detail) ||
      outSize < Count)
    errors::Raise(errors::kTableFileDecompressionError, {detail});
  std::memcpy(Buffer, plain.data(), static_cast<size_t>(Count));
}

// Resets the first page as an empty file of this type, even when the page fails its CRC check: the
// checks are switched off around the fetch, and the previous setting comes back whether the reset
// works or throws.
void TABSInternalDBTransactedAccessFile::InitFileHeader(int32_t SessionID) {
  if (!IsOpened()) errors::Raise(errors::kInternalFileInvalidPageNo);
  const bool ignored = LPageManager.IgnoreCRCErrors();
  LPageManager.SetIgnoreCRCErrors(true);
  try {
    TABSPinnedPage page(LPageManager.GetPage(SessionID, FStartPageNo));
    page->InitHeader();
    page->SetPageType(FPageTypeID);
    TABSInternalFileHeader().Store(page->PageData());
    page->SetIsDirty(true);
  } catch (...) {
    LPageManager.SetIgnoreCRCErrors(ignored);
    throw;
  }
  LPageManager.SetIgnoreCRCErrors(ignored);
}

// Locks byte 0 of the first page in the file; only a disk page manager has byte locks, so any
// other answers false.
bool TABSInternalDBTransactedAccessFile::LockFile() {
  checkOpen(IsOpened(), "LockFile");
  auto* disk = dynamic_cast<TABSDiskPageManager*>(&LPageManager);
  return disk != nullptr && disk->LockPageByte(FStartPageNo, 0);
}

bool TABSInternalDBTransactedAccessFile::UnlockFile() {
  checkOpen(IsOpened(), "UnlockFile");
  auto* disk = dynamic_cast<TABSDiskPageManager*>(&LPageManager);
  return disk != nullptr && disk->UnlockPageByte(FStartPageNo, 0);
}

// --- TABSInternalDBDirectAccessFile ---------------------------------------------------------

namespace {

// The size of a disk page's own header; content regions start after it, so every offset into a
// page adds it.
constexpr uint16_t kPageHeaderSize = static_cast<uint16_t>(TABSDiskPageHeader::Size);

}  // namespace

// Holds the disk page manager by reference; the file object must not outlive it.
TABSInternalDBDirectAccessFile::TABSInternalDBDirectAccessFile(TABSDiskPageManager& PageManager,
                                                               uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID) {}

void TABSInternalDBDirectAccessFile::checkOpened(const char* Operation) const {
  if (!IsOpened()) errors::Raise(errors::kDirectFileClosed, {Operation});
}

// Builds the whole chain at once from Size, under the system session. Only the first page carries
// the header, with StoredSize set to Size.
void TABSInternalDBDirectAccessFile::CreateFile(int32_t Size) {
  if (IsOpened()) errors::Raise(errors::kDirectFileExists, {FStartPageNo});
  const int32_t count = InternalFilePageCount(Size, LPageManager.PageDataSize());
  std::vector<int32_t> pages;
  TABSPinnedPage previous;
  for (int32_t i = 0; i < count; ++i) {
    TABSPinnedPage page(LPageManager.AddPage(kSystemSessionID, FPageTypeID));
    // Each page of this file is kept unencrypted.
    page->SetEncryptionEnabled(false);
    if (previous) previous->SetNextPageNo(page->PageNo());
    if (i == 0) {
      TABSInternalFileHeader header;
      header.StoredSize = Size;
      header.Store(page->PageData());
    }
    pages.push_back(page->PageNo());
    previous = std::move(page);
  }
  FStartPageNo = pages.front();
  FFilePages = std::move(pages);
  FFileSize = Size;
}

// The page header of PageNo as it stands in the file, without its first byte (which another
// process may hold locked); the type must be the file's.
TABSDiskPageHeader TABSInternalDBDirectAccessFile::readPageHeader(int32_t PageNo) {
  uint8_t bytes[TABSDiskPageHeader::Size] = {};
  LPageManager.ReadPageRegion(bytes + 1, PageNo, 1, kPageHeaderSize - 1);
  TABSDiskPageHeader header;
  header.Load(bytes);
  if (header.PageType != FPageTypeID)
    errors::Raise(errors::kDirectFileWrongPageType, {header.PageType, FPageTypeID});
  return header;
}

// Closes first, so a failed open leaves no old state behind. Reads the headers straight from the
// file to collect the pages the stored size needs, and raises on a chain that loops or a page of
// another type.
void TABSInternalDBDirectAccessFile::OpenFile(int32_t StartPageNo) {
  CloseFile();
  TABSDiskPageHeader header = readPageHeader(StartPageNo);
  uint8_t fileHeader[TABSInternalFileHeader::Size];
  LPageManager.ReadPageRegion(fileHeader, StartPageNo, kPageHeaderSize, sizeof fileHeader);
  TABSInternalFileHeader content;
  content.Load(fileHeader);
  const int32_t dataSize = LPageManager.PageDataSize();
  const int32_t count = InternalFilePageCount(content.StoredSize, dataSize);

  std::vector<int32_t> pages{StartPageNo};
  TChainGuard chain;
  chain.Visit(StartPageNo);
  int32_t fileSize = std::max(content.StoredSize, 0);
  // A first page with no next link makes the size its whole data area after the header, whatever
  // StoredSize says.
  if (header.NextPageNo < 0) {
    fileSize = dataSize - kHeaderSize;
  } else {
    while (static_cast<int32_t>(pages.size()) < count && header.NextPageNo >= 0) {
      const int32_t next = header.NextPageNo;
      if (!chain.Visit(next))
        errors::Raise(errors::kInternalFileChainBroken, {static_cast<int>(pages.size())});
      header = readPageHeader(next);
      pages.push_back(next);
    }
    // A chain cut short holds only what its pages can.
    const int64_t capacity = static_cast<int64_t>(pages.size()) * dataSize - kHeaderSize;
    // E.g. a 100-byte data area, a 10-byte header and StoredSize 250 need 3 pages; a chain that
    // ends after 2 gives a capacity of 190, so the file is opened with 190 bytes.
    fileSize = static_cast<int32_t>(std::min<int64_t>(fileSize, capacity));
  }
  FStartPageNo = StartPageNo;
  FFilePages = std::move(pages);
  FFileSize = fileSize;
}

// Takes each page's next link from its raw header (which also checks the page type) before freeing
// the page in the system session.
void TABSInternalDBDirectAccessFile::DeleteFile(int32_t StartPageNo) {
  int32_t pageNo = StartPageNo == -1 ? FStartPageNo : StartPageNo;
  TChainGuard chain;
  while (pageNo >= 0 && chain.Visit(pageNo)) {
    const int32_t next = readPageHeader(pageNo).NextPageNo;
    LPageManager.RemovePage(kSystemSessionID, pageNo);
    pageNo = next;
  }
  CloseFile();
}

void TABSInternalDBDirectAccessFile::CloseFile() {
  FStartPageNo = -1;
  FFileSize = 0;
  FFilePages.clear();
}

// Read from the file on every call rather than taken from FFileSize: it is the StoredSize field,
// one byte into the internal header.
int32_t TABSInternalDBDirectAccessFile::GetSize() {
  checkOpened("GetSize");
  uint8_t size[4];
  LPageManager.ReadPageRegion(size, FStartPageNo, kPageHeaderSize + 1, sizeof size);
  return GetInt32LE(size);
}

// Calls Transfer(page number, offset in the page, offset in the request, bytes) for each piece
// of content bytes Position .. Position + Count - 1, page by page along the chain.
template <class F>
void TABSInternalDBDirectAccessFile::forEachPiece(int32_t Count, int32_t Position, F&& Transfer) {
  // E.g. a 100-byte data area, a 10-byte header, Position 85 and Count 30: chain position 95 gives
  // 5 bytes at offset 95 of the first page's data, then 25 bytes at offset 0 of the second.
  const int32_t dataSize = LPageManager.PageDataSize();
  int64_t chainPos = static_cast<int64_t>(Position) + kHeaderSize;
  int64_t done = 0;
  while (done < Count) {
    const size_t index = static_cast<size_t>(chainPos / dataSize);
    // A request that runs past the pages found at open stops here without raising, so the bytes
    // beyond are neither read nor written.
    if (index >= FFilePages.size()) break;
    const int32_t pageNo = FFilePages[index];
    // Called only for its page type check, which raises before any transfer on a page that is no
    // longer this file's.
    readPageHeader(pageNo);
    const int32_t offset = static_cast<int32_t>(chainPos % dataSize);
    const int32_t part = static_cast<int32_t>(std::min<int64_t>(dataSize - offset, Count - done));
    Transfer(pageNo, static_cast<uint16_t>(kPageHeaderSize + offset), done, part);
    done += part;
    chainPos += part;
  }
}

// Position may equal FFileSize; the end of the request is not checked, and bytes past the known
// pages are left untouched in Buffer.
void TABSInternalDBDirectAccessFile::ReadBuffer(void* Buffer, int32_t Count, int32_t Position) {
  checkOpened("DirectReadBuffer");
  if (Position > FFileSize || Position < 0)
    errors::Raise(errors::kDirectSeekPastSize, {FFileSize, Position});
  auto* target = static_cast<uint8_t*>(Buffer);
  forEachPiece(Count, Position, [&](int32_t PageNo, uint16_t Offset, int64_t Done, int32_t Part) {
    LPageManager.ReadPageRegion(target + Done, PageNo, Offset, static_cast<uint16_t>(Part));
  });
}

void TABSInternalDBDirectAccessFile::WriteBuffer(const void* Buffer, int32_t Count,
                                                 int32_t Position) {
  checkOpened("DirectWriteBuffer");
  if (Position > FFileSize || Position < 0)
    errors::Raise(errors::kDirectSeekPastSize, {FFileSize, Position});
  // The end is checked against the size stored in the file now, not against FFileSize taken at
  // open.
  if (static_cast<int64_t>(Position) + Count > GetSize())
    errors::Raise(errors::kDirectWritePastEnd, {FFileSize, Position, Count});
  const auto* source = static_cast<const uint8_t*>(Buffer);
  forEachPiece(Count, Position, [&](int32_t PageNo, uint16_t Offset, int64_t Done, int32_t Part) {
    LPageManager.WritePageRegion(source + Done, PageNo, Offset, static_cast<uint16_t>(Part));
  });
}

bool TABSInternalDBDirectAccessFile::LockFile() {
  checkOpened("LockFile");
  return LPageManager.LockPageByte(FStartPageNo, 0);
}

bool TABSInternalDBDirectAccessFile::UnlockFile() {
  checkOpened("UnlockFile");
  return LPageManager.UnlockPageByte(FStartPageNo, 0);
}

// Maps a content byte to its page and the offset within that page, page header included; false for
// a negative byte or one beyond the pages known.
bool TABSInternalDBDirectAccessFile::bytePosition(int32_t ByteNo, int32_t& PageNo,
                                                  uint16_t& Offset) const {
  const int32_t dataSize = LPageManager.PageDataSize();
  const int64_t chainPos = static_cast<int64_t>(ByteNo) + kHeaderSize;
  const size_t index = static_cast<size_t>(chainPos / dataSize);
  if (ByteNo < 0 || index >= FFilePages.size()) return false;
  PageNo = FFilePages[index];
  Offset = static_cast<uint16_t>(kPageHeaderSize + chainPos % dataSize);
  return true;
}

bool TABSInternalDBDirectAccessFile::LockByte(int32_t ByteNo) {
  checkOpened("LockByte");
  int32_t pageNo;
  uint16_t offset;
  return bytePosition(ByteNo, pageNo, offset) && LPageManager.LockPageByte(pageNo, offset);
}

bool TABSInternalDBDirectAccessFile::UnlockByte(int32_t ByteNo) {
  checkOpened("UnlockByte");
  int32_t pageNo;
  uint16_t offset;
  return bytePosition(ByteNo, pageNo, offset) && LPageManager.UnlockPageByte(pageNo, offset);
}

bool TABSInternalDBDirectAccessFile::IsByteLocked(int32_t ByteNo) {
  checkOpened("IsByteLocked");
  int32_t pageNo;
  uint16_t offset;
  return bytePosition(ByteNo, pageNo, offset) && LPageManager.IsPageByteLocked(pageNo, offset);
}

// True as soon as any piece of the region is locked. A region that runs past the file's pages
// answers false once it gets there.
bool TABSInternalDBDirectAccessFile::IsRegionLocked(int32_t ByteNo, int32_t Count) {
  checkOpened("IsRegionLocked");
  const int32_t dataSize = LPageManager.PageDataSize();
  int32_t byteNo = ByteNo;
  int32_t rest = Count;
  while (rest > 0) {
    int32_t pageNo;
    uint16_t offset;
    if (!bytePosition(byteNo, pageNo, offset)) return false;
    // A piece ends at the end of the current page's data area, since Offset already includes the
    // page header.
    const int32_t part = std::min<int32_t>(rest, kPageHeaderSize + dataSize - offset);
    if (LPageManager.IsPageRegionLocked(pageNo, offset, part)) return true;
    byteNo += part;
    rest -= part;
  }
  return false;
}

}  // namespace zev
