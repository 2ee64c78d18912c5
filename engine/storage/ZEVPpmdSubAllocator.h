// The sub-allocator of the PPM model: one block of model memory cut into 12-byte units.
//
// The block holds a text area at its bottom, which grows up one byte per symbol, and a units
// area at its top: contexts are taken downwards from its top, statistics arrays upwards from
// its start, and freed blocks go to 38 free lists by size index (1, 2, 3, 4, 6, 8, ... 128
// units). When the free lists and the gap run dry, neighbouring free blocks are glued
// together once, and as a last resort units are taken from the top of the text area.
// Everything in the block is addressed by 32-bit offsets from its start; offset 0 is never a
// unit or a text byte, and stands for "none".
//
// Ownership: the memory is a block the caller owns and links here, of Size + AlignOffset() +
// UnitSize bytes (see BlockBytes). Locking: none, the model calling it is used by one thread.
// Errors: an allocation that finds no room answers 0; nothing raises.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace zev {

class TPpmdSubAllocator {
 public:
  static constexpr uint32_t UnitSize = 12;
  static constexpr unsigned NumIndexes = 38;

  // The bytes a caller allocates for Size bytes of model memory.
  static uint64_t BlockBytes(uint32_t Size) { return uint64_t{Size} + 4 + UnitSize; }

  // Requires: Memory holds BlockBytes(Size) bytes and is 4-byte aligned; Size >= 4096.
  TPpmdSubAllocator(uint8_t* Memory, uint32_t Size);
  TPpmdSubAllocator(const TPpmdSubAllocator&) = delete;
  TPpmdSubAllocator& operator=(const TPpmdSubAllocator&) = delete;

  // Empties everything: text back at the bottom, units area of 7/8 of the memory, rounded to
  // units, at the top, free lists empty.
  void Reset();

  uint8_t* Ptr(uint32_t Offset) const { return FBase + Offset; }
  template <class T>
  T* As(uint32_t Offset) const {
    return reinterpret_cast<T*>(FBase + Offset);
  }

  unsigned IndexOfUnits(unsigned NumUnits) const { return FUnits2Indx[NumUnits - 1]; }
  unsigned UnitsOfIndex(unsigned Index) const { return FIndx2Units[Index]; }

  // A block of UnitsOfIndex(Index) units, or 0.
  uint32_t AllocUnits(unsigned Index);
  // One unit for a context: from the top of the gap first. 0 when there is none.
  uint32_t AllocContext();
  // A block of OldNU units moved or cut to NewNU (NewNU < OldNU); never fails.
  uint32_t ShrinkUnits(uint32_t Old, unsigned OldNU, unsigned NewNU);
  // Gives back a block of UnitsOfIndex(Index) units.
  void FreeUnits(uint32_t Block, unsigned Index) { insertNode(Block, Index); }

  // The text area: Text() is the next free byte, below UnitsStart().
  uint32_t Text() const { return FText; }
  void PutText(uint8_t Byte) { FBase[FText++] = Byte; }
  void UnputText() { --FText; }
  uint32_t UnitsStart() const { return FUnitsStart; }
  // The gap between statistics growing up and contexts growing down.
  uint32_t LoUnit() const { return FLoUnit; }
  uint32_t HiUnit() const { return FHiUnit; }
  // Takes the first unit of the units area for the initial order-0 statistics.
  uint32_t TakeLowUnits(unsigned NumUnits) {
    const uint32_t at = FLoUnit;
    FLoUnit += NumUnits * UnitSize;
    return at;
  }

 private:
  void insertNode(uint32_t Node, unsigned Index);
  uint32_t removeNode(unsigned Index);
  void splitBlock(uint32_t Block, unsigned OldIndex, unsigned NewIndex);
  void glueFreeBlocks();
  uint32_t allocUnitsRare(unsigned Index);
  uint32_t getLink(uint32_t Node) const {
    uint32_t v;
    std::memcpy(&v, FBase + Node, 4);
    return v;
  }
  void setLink(uint32_t Node, uint32_t Value) { std::memcpy(FBase + Node, &Value, 4); }

  uint8_t* FBase;
  uint32_t FSize;
  uint32_t FAlignOffset;
  uint32_t FText = 0, FUnitsStart = 0, FLoUnit = 0, FHiUnit = 0;
  uint32_t FGlueCount = 0;
  std::array<uint32_t, NumIndexes> FFreeList{};
  std::array<uint8_t, NumIndexes> FIndx2Units{};
  std::array<uint8_t, 128> FUnits2Indx{};
};

}  // namespace zev
