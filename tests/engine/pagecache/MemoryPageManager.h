// Page cache tests: a page manager over an in-memory "file" that records every storage call,
// and helpers that change and read a page as one session.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "engine/base/ZEVErrorCodes.h"
#include "engine/base/ZEVExcept.h"
#include "engine/pagecache/ZEVPage.h"

namespace pagetest {

using namespace zev;

using TBytes = std::vector<uint8_t>;

constexpr uint16_t kPageSize = 128;
constexpr size_t kHeader = TABSDiskPageHeader::Size;

inline int32_t int32At(const TBytes& Bytes, size_t Offset) {
  int32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | Bytes[Offset + static_cast<size_t>(i)];
  return value;
}

// A page manager over an in-memory "file": page numbers come from a free list (last freed
// first) and then from a counter; every storage call is recorded.
class TMemoryPageManager : public TABSPageManager {
 public:
  explicit TMemoryPageManager(int32_t Capacity = kMaxCacheCapacity) : TABSPageManager(Capacity) {
    SetPageSize(kPageSize);
  }

  // Stores a page in the file: a default header with that type and state, data bytes Fill.
  void PutInFile(int32_t PageNo, uint16_t Type, uint8_t Fill, int32_t State = 7) {
    TBytes bytes(kPageSize, Fill);
    TABSDiskPageHeader header;
    header.PageType = Type;
    header.State = State;
    header.Store(bytes.data());
    File[PageNo] = bytes;
  }
  uint8_t FileData(int32_t PageNo) const { return File.at(PageNo)[kHeader]; }
  int32_t FileState(int32_t PageNo) const {
    return int32At(File.at(PageNo), TABSDiskPageHeader::StateOffset);
  }

  std::map<int32_t, TBytes> File;
  std::set<int32_t> Unreadable;
  // Pages whose read fills the buffer with damaged bytes (the data inverted) and then raises
  // 30446, as a checksum failure of an encrypted page does.
  std::set<int32_t> FailingCheck;
  std::vector<int32_t> FreeNumbers;
  int32_t NextNumber = 2;
  std::vector<int32_t> Reads, Writes, Frees;
  int StateReads = 0;
  bool UpToDate = false;
  bool GiveNoNumber = false;

  using TABSPageManager::CheckSessionPagesReleased;

 protected:
  void InternalAddPage(TABSPage* aPage) override {
    if (GiveNoNumber) return;
    int32_t pageNo = NextNumber;
    if (FreeNumbers.empty()) {
      ++NextNumber;
    } else {
      pageNo = FreeNumbers.back();
      FreeNumbers.pop_back();
    }
    aPage->SetPageNo(pageNo);
    aPage->AllocPageBuffer();
  }

  void InternalRemovePage(int32_t PageNo) override {
    Frees.push_back(PageNo);
    FreeNumbers.push_back(PageNo);
    auto it = File.find(PageNo);
    if (it != File.end()) {
      TABSDiskPageHeader header;
      header.Load(it->second.data());
      header.State = kInvalidPageState;
      header.Store(it->second.data());
    }
  }

  bool InternalReadPage(TABSPage* aPage) override {
    if (!aPage->PageBuffer()) aPage->AllocPageBuffer();
    Reads.push_back(aPage->PageNo());
    aPage->SetReloaded(true);
    auto it = File.find(aPage->PageNo());
    if (it == File.end() || Unreadable.count(aPage->PageNo())) {
      aPage->SetPageState(kInvalidPageState);
      return false;
    }
    std::memcpy(aPage->PageBuffer(), it->second.data(), kPageSize);
    if (FailingCheck.count(aPage->PageNo())) {
      for (size_t i = kHeader; i < kPageSize; ++i) aPage->PageBuffer()[i] ^= 0xFF;
      throw zev::EABSException(errors::kPageCRCCheckFailed.Code, errors::kPageCRCCheckFailed.Text,
                          {aPage->PageNo()});
    }
    return true;
  }

  void InternalWritePage(TABSPage* aPage) override {
    aPage->SetPageState(NextPageState(aPage->GetPageState()));
    File[aPage->PageNo()].assign(aPage->PageBuffer(), aPage->PageBuffer() + kPageSize);
    Writes.push_back(aPage->PageNo());
  }

  int32_t InternalReadPageState(int32_t PageNo) override {
    ++StateReads;
    auto it = File.find(PageNo);
    return it == File.end() ? kInvalidPageState
                            : int32At(it->second, TABSDiskPageHeader::StateOffset);
  }

  bool IsPageUpToDate(int32_t /*SessionID*/, TABSPage* /*Page*/) override { return UpToDate; }
};

// Reads a page, sets its first data byte and gives it back as a change of the session.
inline void changePage(TABSPageManager& Manager, int32_t SessionID, int32_t PageNo, uint8_t Value) {
  TABSPinnedPage page(Manager.GetPage(SessionID, PageNo));
  page->PageData()[0] = Value;
  page->SetIsDirty(true);
}

inline uint8_t dataSeenBy(TABSPageManager& Manager, int32_t SessionID, int32_t PageNo) {
  TABSPinnedPage page(Manager.GetPage(SessionID, PageNo));
  return page->PageData()[0];
}

}  // namespace pagetest
