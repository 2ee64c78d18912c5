// The database tool's image of a file's free-space map: the PFS bits read straight from the
// file through the page manager (map pages are never cached or encrypted), at the places the
// engine's map geometry gives, and the checks of the map against the header and the pages.
//
// Ownership: links to the page manager, which must stay open. Problems found while reading or
// checking are collected as texts (Problems), never raised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/pagecache/ZEVDiskPageManager.h"
#include "engine/pagecache/ZEVMapGeometry.h"
#include "engine/pagecache/ZEVPage.h"

namespace zevtool {

class TMapImage {
 public:
  explicit TMapImage(zev::TABSDiskPageManager& PageManager);

  int32_t TotalPageCount() const { return FTotalPageCount; }
  int32_t LastUsedPageNo() const { return FLastUsedPageNo; }
  const std::vector<std::string>& Problems() const { return FProblems; }
  // The BLOB pages (type 11) marked in use, found by Check.
  const std::vector<int32_t>& BlobPages() const { return FBlobPages; }

  bool IsMapPage(int64_t PageNo) const;
  // Whether the PFS bit of the page could be read at all (its PFS page is sound).
  bool Known(int64_t PageNo) const;
  // Requires: Known(PageNo).
  bool Used(int64_t PageNo) const;
  // Whether every PFS page covering the file could be read.
  bool MapReadable() const;
  int64_t PagesInUse() const;

  // The checks of the map against the header and the pages.
  void Check();

 private:
  void problem(const std::string& Text) { FProblems.push_back(Text); }

  // The whole page, or empty when it cannot be read.
  std::vector<uint8_t> readPage(int64_t PageNo);

  // The data area of a map page of the expected type, or empty (with a problem) otherwise.
  std::vector<uint8_t> readMapPage(int64_t PageNo, uint16_t PageType);

  static std::string pageTypeText(uint16_t PageType);
  static std::string describe(const zev::TABSDiskPageHeader& Header);

  void readPFSPages();

  void checkFileSize();

  // A page some table or system file holds: a page header with a known type that was not
  // stamped free when it was released.
  static bool isLivePage(const zev::TABSDiskPageHeader& Header);

  void checkPages();

  void checkBitsBeyondEnd();

  // An extent marked full must have no free page; one marked not full must have one.
  void checkEAMPages();

  zev::TABSDiskPageManager& LPageManager;
  int32_t FPageSize = 0;
  int32_t FTotalPageCount = 0;
  int32_t FLastUsedPageNo = -1;
  int32_t FExtent = 0;
  int32_t FDataSize = 0;
  zev::TABSMapGeometry FGeometry{1, 1};  // the engine's places of the map pages
  int64_t FPFSPages = 1;                 // P
  int64_t FEAMExtents = 1;               // X
  int64_t FEAMPages = 1;                 // M
  bool FUsable = false;
  std::vector<std::vector<uint8_t>> FPFSData;  // per PFS page its data area; empty when unsound
  std::vector<std::string> FProblems;
  std::vector<int32_t> FBlobPages;
};

}  // namespace zevtool
