#include "engine/pagecache/ZEVMapGeometry.h"

#include <algorithm>
#include <cstdint>

namespace zev {

TABSMapGeometry::TABSMapGeometry(int32_t PageDataSize, int32_t PageCountInExtent)
    : FPagesPerPFSPage(PageDataSize * 8),
      FExtentsPerEAMPage(PageDataSize * 4),
      FPagesPerEAMPage(int64_t{PageDataSize} * 4 * PageCountInExtent),
      FPageCountInExtent(PageCountInExtent),
      FBelowBoth(std::min<int64_t>(FPagesPerPFSPage, FPagesPerEAMPage)) {}

bool TABSMapGeometry::IsMapPage(int64_t PageNo) const {
  if (PageNo < 0) return false;
  // Asked on every page request: below both spans the remainders are the page number itself
  // (pages 0 and 1 are the first PFS and EAM pages); above, the remainders serve both rules.
  if (PageNo < FBelowBoth) return PageNo <= 1;
  int64_t pfs, eam;
  if (PageNo <= UINT32_MAX) {  // 32-bit divisions; a span above 2^32 is its own remainder
    const auto n = static_cast<uint32_t>(PageNo);
    pfs = n % static_cast<uint32_t>(FPagesPerPFSPage);
    eam = FPagesPerEAMPage <= UINT32_MAX ? n % static_cast<uint32_t>(FPagesPerEAMPage) : n;
  } else {
    pfs = PageNo % FPagesPerPFSPage;
    eam = PageNo % FPagesPerEAMPage;
  }
  if (pfs == 0 || eam == 0) return true;
  // PageNo - 1 a multiple of both (both spans exceed 1).
  return pfs == 1 && eam == 1;
}

int64_t TABSMapGeometry::EAMPagePosition(int64_t Index) const {
  const int64_t position = Index * FPagesPerEAMPage;
  return position % FPagesPerPFSPage == 0 ? position + 1 : position;
}

}  // namespace zev
