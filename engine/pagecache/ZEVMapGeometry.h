// TABSMapGeometry: where the free-space map pages of a database file stand, from the page data
// size D and the pages per extent E of its header. A PFS page covers P = 8 D pages (one bit
// each) and stands at page k P; an EAM page covers X = 4 D extents (two bits each), that is
// M = X E pages, and stands at page j M, or j M + 1 when a PFS page stands at j M.
//
// A value type shared by the free-space manager, which allocates by it, and by the tools that
// read the map straight from a file. No ownership, no locking, no errors: the caller checks
// that D and E are above 0 before making one.
#pragma once

#include <cstdint>

namespace zev {

class TABSMapGeometry {
 public:
  // Requires: PageDataSize > 0 and PageCountInExtent > 0.
  TABSMapGeometry(int32_t PageDataSize, int32_t PageCountInExtent);

  int32_t PagesPerPFSPage() const { return FPagesPerPFSPage; }      // P
  int32_t ExtentsPerEAMPage() const { return FExtentsPerEAMPage; }  // X
  int64_t PagesPerEAMPage() const { return FPagesPerEAMPage; }      // M (above 2^31 for large E)
  int32_t PageCountInExtent() const { return FPageCountInExtent; }  // E

  // Whether the page is a PFS or an EAM page; false for a negative number.
  bool IsMapPage(int64_t PageNo) const;
  int64_t PFSPagePosition(int64_t Index) const { return Index * FPagesPerPFSPage; }
  int64_t EAMPagePosition(int64_t Index) const;

 private:
  int32_t FPagesPerPFSPage;
  int32_t FExtentsPerEAMPage;
  int64_t FPagesPerEAMPage;
  int32_t FPageCountInExtent;
  int64_t FBelowBoth;  // min(P, M): no map page from 2 up to this
};

}  // namespace zev
