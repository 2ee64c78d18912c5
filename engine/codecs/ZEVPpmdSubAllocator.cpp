#include "engine/codecs/ZEVPpmdSubAllocator.h"

#include <cstring>

#include "engine/base/ZEVEndian.h"

namespace zev {
namespace {

constexpr uint32_t kHeapStart = TPpmdSubAllocator::UnitSize;
constexpr uint32_t kReserveBlocks = 128;
constexpr uint32_t kReserveBytes =
    kReserveBlocks * TPpmdSubAllocator::MaxUnits * TPpmdSubAllocator::UnitSize;

}  // namespace

TPpmdSubAllocator::TPpmdSubAllocator(uint8_t* Memory, uint32_t Size) : FBase(Memory), FSize(Size) {
  // Size classes: 4 steps of 1 unit, 4 of 2, 4 of 3, then steps of 4 up to 128 units.
  unsigned units = 1;
  for (unsigned i = 0; i < NumIndexes; ++i) {
    FIndx2Units[i] = static_cast<uint8_t>(units);
    units += i < 3 ? 1 : i < 7 ? 2 : i < 11 ? 3 : 4;
  }
  for (unsigned k = 0, i = 0; k < MaxUnits; ++k) {
    if (FIndx2Units[i] < k + 1) ++i;
    FUnits2Indx[k] = static_cast<uint8_t>(i);
  }
  Reset();
}

void TPpmdSubAllocator::Reset() {
  FFreeList.fill(0);
  // The spare unit reads as an empty context, so a link that is 0 leads nowhere harmful.
  std::memset(FBase, 0, UnitSize);
  FHiUnit = kHeapStart + UnitSize * (FSize / UnitSize);
  FReserve = kHeapStart;
  FLoUnit = kHeapStart + kReserveBytes;
}

void TPpmdSubAllocator::insertNode(uint32_t Block, unsigned Index) {
  PutUInt32LE(FBase + Block, FFreeList[Index]);
  FFreeList[Index] = Block;
}

uint32_t TPpmdSubAllocator::removeNode(unsigned Index) {
  const uint32_t block = FFreeList[Index];
  FFreeList[Index] = GetUInt32LE(FBase + block);
  return block;
}

// The tail of a block cut to a smaller class goes back as one free block, or as two when its
// length is no class of its own (the classes are never more than 4 units apart, so the
// second piece always is one).
void TPpmdSubAllocator::splitBlock(uint32_t Block, unsigned OldIndex, unsigned NewIndex) {
  unsigned diff = FIndx2Units[OldIndex] - FIndx2Units[NewIndex];
  uint32_t tail = Block + bytesOf(NewIndex);
  unsigned i = indexOf(diff);
  if (FIndx2Units[i] != diff) {
    insertNode(tail, --i);
    tail += bytesOf(i);
    diff -= FIndx2Units[i];
  }
  insertNode(tail, indexOf(diff));
}

// The reserve goes to the 128-unit list in address order, so its highest block is taken first.
void TPpmdSubAllocator::releaseReserve() {
  for (uint32_t k = 0; k < kReserveBlocks; ++k) {
    insertNode(FReserve, NumIndexes - 1);
    FReserve += MaxUnits * UnitSize;
  }
  FReserve = 0;
}

uint32_t TPpmdSubAllocator::allocFromLarger(unsigned Index) {
  unsigned i = Index;
  do {
    if (++i == NumIndexes) return 0;
  } while (FFreeList[i] == 0);
  const uint32_t block = removeNode(i);
  splitBlock(block, i, Index);
  return block;
}

uint32_t TPpmdSubAllocator::AllocUnits(unsigned NumUnits) {
  const unsigned index = indexOf(NumUnits);
  if (FFreeList[index] != 0) return removeNode(index);
  const uint32_t bytes = bytesOf(index);
  if (bytes <= FHiUnit - FLoUnit) {
    const uint32_t block = FLoUnit;
    FLoUnit += bytes;
    return block;
  }
  if (FReserve != 0) releaseReserve();
  return allocFromLarger(index);
}

uint32_t TPpmdSubAllocator::AllocContext() {
  if (FHiUnit != FLoUnit) return FHiUnit -= UnitSize;
  return AllocUnits(1);
}

uint32_t TPpmdSubAllocator::ExpandUnits(uint32_t Old, unsigned OldNU) {
  const unsigned i0 = indexOf(OldNU);
  if (i0 == indexOf(OldNU + 1)) return Old;
  const uint32_t block = AllocUnits(OldNU + 1);
  if (block != 0) {
    std::memmove(FBase + block, FBase + Old, bytesOf(i0));
    insertNode(Old, i0);
  }
  return block;
}

uint32_t TPpmdSubAllocator::ShrinkUnits(uint32_t Old, unsigned OldNU, unsigned NewNU) {
  const unsigned i0 = indexOf(OldNU);
  const unsigned i1 = indexOf(NewNU);
  if (i0 == i1) return Old;
  if (FFreeList[i1] != 0) {
    const uint32_t block = removeNode(i1);
    std::memmove(FBase + block, FBase + Old, bytesOf(i1));
    insertNode(Old, i0);
    return block;
  }
  splitBlock(Old, i0, i1);
  return Old;
}

}  // namespace zev
