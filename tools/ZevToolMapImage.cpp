/*
 * Reads the file's free-space map into memory and checks it against the pages it describes. The
 * constructor takes the page geometry from the database header and loads the data part of every
 * PFS page into FPFSData. A page that cannot be read, or is not a PFS page, is kept as an empty
 * vector, which Known treats as unknown. Check then compares LastUsedPageNo, the file size, each
 * page's header, the bits past the file's end and the EAM extent flags with that bitmap. Each
 * mismatch goes to problem, and live blob pages are collected in FBlobPages along the way.
 */
#include "tools/ZevToolMapImage.h"

#include <string>
#include <vector>

#include "engine/base/ZEVCodePage.h"
#include "engine/base/ZEVExcept.h"

namespace zevtool {

TMapImage::TMapImage(zev::TABSDiskPageManager& PageManager) : LPageManager(PageManager) {
  const zev::TABSDBHeader& Header = PageManager.DBHeader();
  FPageSize = Header.PageSize;
  FTotalPageCount = Header.TotalPageCount;
  FLastUsedPageNo = Header.LastUsedPageNo;
  FExtent = Header.PageCountInExtent;
  // FDataSize is what a page holds after its header: the bytes a map page's bitmap or extent flags
  // can use.
  FDataSize = FPageSize - static_cast<int32_t>(zev::TABSDiskPageHeader::Size);
  // Returning here leaves FUsable false and FPFSData empty, so Check does nothing and MapReadable
  // answers false.
  if (FDataSize <= 0 || FExtent <= 0 || FTotalPageCount < 0) {
    problem("the database header has no usable page geometry (PageSize " +
            std::to_string(FPageSize) + ", PageCountInExtent " + std::to_string(FExtent) +
            ", TotalPageCount " + std::to_string(FTotalPageCount) + ")");
    return;
  }
  FGeometry = zev::TABSMapGeometry(FDataSize, FExtent);
  FPFSPages = FGeometry.PagesPerPFSPage();
  FEAMExtents = FGeometry.ExtentsPerEAMPage();
  FEAMPages = FGeometry.PagesPerEAMPage();
  FUsable = true;
  readPFSPages();
}

bool TMapImage::IsMapPage(int64_t PageNo) const { return FGeometry.IsMapPage(PageNo); }

// Finds the PFS page covering PageNo (with 8000 pages per PFS page, page 8005 falls in PFS page 1)
// and is true only if that page was loaded.
bool TMapImage::Known(int64_t PageNo) const {
  size_t k = static_cast<size_t>(PageNo / FPFSPages);
  return k < FPFSData.size() && !FPFSData[k].empty();
}

// Callers must check Known first. The bit for page n is bit n % 8 of byte n / 8, lowest bit first:
// page 13 is bit 5 of byte 1.
bool TMapImage::Used(int64_t PageNo) const {
  const std::vector<uint8_t>& Bits = FPFSData[static_cast<size_t>(PageNo / FPFSPages)];
  int64_t n = PageNo % FPFSPages;
  return (Bits[static_cast<size_t>(n / 8)] >> (n % 8)) & 1;
}

// A usable map of an empty file has no PFS pages and counts as readable.
bool TMapImage::MapReadable() const {
  if (!FUsable) return false;
  for (const std::vector<uint8_t>& Bits : FPFSData) {
    if (Bits.empty()) return false;
  }
  return true;
}

// Pages whose PFS page could not be loaded are not counted.
int64_t TMapImage::PagesInUse() const {
  int64_t Count = 0;
  for (int64_t n = 0; n < FTotalPageCount; ++n) Count += Known(n) && Used(n) ? 1 : 0;
  return Count;
}

void TMapImage::Check() {
  if (!FUsable) return;
  // -1 passes this test as well as every page number of the file.
  if (FLastUsedPageNo < -1 || FLastUsedPageNo >= FTotalPageCount) {
    problem("LastUsedPageNo " + std::to_string(FLastUsedPageNo) + " lies outside the " +
            std::to_string(FTotalPageCount) + " pages of the file");
  }
  checkFileSize();
  checkPages();
  checkBitsBeyondEnd();
  checkEAMPages();
}

// An empty buffer tells callers the read failed; the failure has already been reported.
std::vector<uint8_t> TMapImage::readPage(int64_t PageNo) {
  std::vector<uint8_t> Buffer(static_cast<size_t>(FPageSize));
  try {
    LPageManager.ReadPageRegion(Buffer.data(), static_cast<int32_t>(PageNo), 0,
                                static_cast<uint16_t>(FPageSize));
  } catch (const zev::Exception& E) {
    problem("page " + std::to_string(PageNo) +
            " cannot be read: " + zev::Utf8FromAnsi(E.Message()));
    Buffer.clear();
  }
  return Buffer;
}

// Returns only the bytes after the page header, or nothing if the page is unreadable, has a bad
// signature or has another type.
std::vector<uint8_t> TMapImage::readMapPage(int64_t PageNo, uint16_t PageType) {
  std::vector<uint8_t> Page = readPage(PageNo);
  if (Page.empty()) return Page;
  zev::TABSDiskPageHeader Header;
  Header.Load(Page.data());
  if (Header.Signature != zev::TABSDiskPageHeader::kSignature || Header.PageType != PageType) {
    problem("page " + std::to_string(PageNo) + " should be a " + pageTypeText(PageType) +
            " of the free-space map but is " + describe(Header));
    return {};
  }
  return std::vector<uint8_t>(Page.begin() + zev::TABSDiskPageHeader::Size, Page.end());
}

// PageTypeName throws on a type it does not know, so the number is printed instead.
std::string TMapImage::pageTypeText(uint16_t PageType) {
  try {
    return zev::PageTypeName(PageType);
  } catch (const zev::Exception&) {
    return "page of type " + std::to_string(PageType);
  }
}

std::string TMapImage::describe(const zev::TABSDiskPageHeader& Header) {
  if (Header.Signature != zev::TABSDiskPageHeader::kSignature) return "not a page (bad signature)";
  return "a " + pageTypeText(Header.PageType);
}

void TMapImage::readPFSPages() {
  if (FTotalPageCount == 0) return;
  // This is a rounded-up division: 10000 pages at 8000 per PFS page need (9999 / 8000) + 1 = 2 PFS
  // pages. Element k of FPFSData is PFS page k, which lets Known index by PageNo / FPFSPages.
  const int64_t Count = (FTotalPageCount - 1) / FPFSPages + 1;
  for (int64_t k = 0; k < Count; ++k)
    FPFSData.push_back(readMapPage(FGeometry.PFSPagePosition(k), zev::ptPFS));
}

void TMapImage::checkFileSize() {
  // The file must reach past its last page. Extra bytes beyond that are not reported.
  const int64_t Needed = LPageManager.OffsetToFirstPage() + int64_t{FTotalPageCount} * FPageSize;
  const int64_t Size = LPageManager.DatabaseFile().GetSize();
  if (Size < Needed) {
    problem("the file has " + std::to_string(Size) + " bytes, fewer than the " +
            std::to_string(Needed) + " its " + std::to_string(FTotalPageCount) + " pages need");
  }
}

// A live page has a valid signature, a state other than invalid and a type from
// ptFileSystemDirectory to ptTableIndex inclusive.
bool TMapImage::isLivePage(const zev::TABSDiskPageHeader& Header) {
  return Header.Signature == zev::TABSDiskPageHeader::kSignature &&
         Header.State != zev::kInvalidPageState && Header.PageType >= zev::ptFileSystemDirectory &&
         Header.PageType <= zev::ptTableIndex;
}

void TMapImage::checkPages() {
  // Only each page's header is read here, not the whole page.
  uint8_t Bytes[zev::TABSDiskPageHeader::Size];
  for (int64_t n = 0; n < FTotalPageCount; ++n) {
    if (!Known(n)) continue;
    const bool InUse = Used(n);
    // A map page is only required to be marked in use. Its header is checked where the map page
    // itself is read.
    if (IsMapPage(n)) {
      if (!InUse) problem("map page " + std::to_string(n) + " is not marked in use");
      continue;
    }
    if (InUse && n > FLastUsedPageNo) {
      problem("page " + std::to_string(n) + " is marked in use above LastUsedPageNo " +
              std::to_string(FLastUsedPageNo));
    }
    try {
      LPageManager.ReadPageRegion(Bytes, static_cast<int32_t>(n), 0, sizeof Bytes);
    } catch (const zev::Exception& E) {
      problem("page " + std::to_string(n) + " cannot be read: " + zev::Utf8FromAnsi(E.Message()));
      continue;
    }
    zev::TABSDiskPageHeader Header;
    Header.Load(Bytes);
    const bool Live = isLivePage(Header);
    if (Live && !InUse) {
      problem("page " + std::to_string(n) + " (" + pageTypeText(Header.PageType) +
              ") is in use but marked free in the free-space map");
    } else if (!Live && InUse) {
      problem("page " + std::to_string(n) + " is marked in use but holds no page");
    } else if (Live && Header.PageType == zev::ptTableBlob) {
      FBlobPages.push_back(static_cast<int32_t>(n));
    }
  }
  // The bounds are tested again because an out-of-range LastUsedPageNo was only reported, not
  // stopped.
  if (FLastUsedPageNo >= 0 && FLastUsedPageNo < FTotalPageCount && Known(FLastUsedPageNo) &&
      !Used(FLastUsedPageNo)) {
    problem("LastUsedPageNo " + std::to_string(FLastUsedPageNo) + " is marked free");
  }
}

void TMapImage::checkBitsBeyondEnd() {
  // Every bit checked here lies in the last PFS page, so that page must have been loaded. With
  // 10000 pages at 8000 per PFS page, End is 16000 and bits 10000 to 15999 must be clear.
  if (FPFSData.empty() || FPFSData.back().empty()) return;
  const int64_t End = int64_t(FPFSData.size()) * FPFSPages;
  for (int64_t n = FTotalPageCount; n < End; ++n) {
    if (Used(n)) {
      problem("page " + std::to_string(n) + " beyond the end of the file is marked in use");
      return;  // one line says it; the rest of the bitmap is the same fault
    }
  }
}

void TMapImage::checkEAMPages() {
  if (FTotalPageCount == 0) return;
  // The same rounded-up count, with FEAMPages pages per EAM page.
  const int64_t Count = (FTotalPageCount - 1) / FEAMPages + 1;
  for (int64_t j = 0; j < Count; ++j) {
    const int64_t PageNo = FGeometry.EAMPagePosition(j);
    // An EAM page whose position lies past the end of the file is skipped.
    if (PageNo >= FTotalPageCount) continue;
    std::vector<uint8_t> Data = readMapPage(PageNo, zev::ptEAM);
    if (Data.empty()) continue;
    for (int64_t i = 0; i < FEAMExtents; ++i) {
      const int64_t Extent = j * FEAMExtents + i;
      const int64_t First = Extent * FExtent;
      if (First >= FTotalPageCount) break;
      // Each extent takes two bits, four extents to a byte, lowest bits first: i = 5 is shift 2 in
      // byte 1. Bit value 2 marks the extent full.
      const int Entry = (Data[static_cast<size_t>(i / 4)] >> (2 * (i % 4))) & 3;
      if (Entry == 0) continue;  // never computed
      bool AnyFree = false, Unknown = false;
      for (int64_t n = First; n < First + FExtent; ++n) {
        // Pages past the end of the file count as free, so a partial last extent must not be
        // marked full.
        if (n >= FTotalPageCount) {
          AnyFree = true;
          continue;
        }
        if (!Known(n)) {
          Unknown = true;
          break;
        }
        AnyFree = AnyFree || !Used(n);
      }
      // An extent that reaches an unloaded PFS page is not judged.
      if (Unknown) continue;
      if ((Entry & 2) && AnyFree) {
        problem("extent " + std::to_string(Extent) + " is marked full in EAM page " +
                std::to_string(PageNo) + " but has free pages");
      } else if (!(Entry & 2) && !AnyFree) {
        problem("extent " + std::to_string(Extent) + " is marked not full in EAM page " +
                std::to_string(PageNo) + " but every page is in use");
      }
    }
  }
}

}  // namespace zevtool
