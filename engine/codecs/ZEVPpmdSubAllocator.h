// The sub-allocator of the PPM model: one block of model memory cut into 12-byte units, the
// unit of the 32-bit coder the stream format comes from (a context of two 16-bit counts and two
// 32-bit links, or two 6-byte states). When the memory runs out decides where the model
// restarts, so a 64-bit build must count memory exactly as the 32-bit coder does: everything
// here is a 32-bit offset, never a native pointer.
//
// Layout of the block, offsets from its start:
//   0 .. 11                the spare unit: offset 0 stands for "none" and is never handed out
//   12 .. 12 + R - 1       the reserve, R = 128 x 128 units, kept back until the gap runs out
//   12 + R .. LoUnit       statistics arrays, taken upwards
//   LoUnit .. HiUnit       the gap
//   HiUnit .. 12 + 12 U    contexts, taken downwards one unit at a time (U = Size div 12)
// Freed blocks go to 38 free lists by size (1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, then
// steps of 4 up to 128 units), last freed first; a free block holds its list link in its first
// 4 bytes. When a request finds neither its list nor the gap, the reserve goes into the
// 128-unit list once, and the request is cut from the smallest larger free block there is.
//
// Ownership: the memory is a block the caller owns and links here, of BlockBytes(Size) bytes;
// its contents before Reset do not matter. Locking: none, the model calling it is used by one
// thread. Errors: a request that finds no room answers 0; nothing raises.
#pragma once

#include <array>
#include <cstdint>

namespace zev {

class TPpmdSubAllocator {
 public:
  static constexpr uint32_t UnitSize = 12;
  static constexpr unsigned NumIndexes = 38;
  static constexpr unsigned MaxUnits = 128;

  // The bytes a caller allocates for Size bytes of model memory: the spare unit in front.
  static uint64_t BlockBytes(uint32_t Size) { return uint64_t{Size} + UnitSize; }

  // Requires: Memory holds BlockBytes(Size) bytes; 2^20 <= Size <= 2^28.
  TPpmdSubAllocator(uint8_t* Memory, uint32_t Size);
  TPpmdSubAllocator(const TPpmdSubAllocator&) = delete;
  TPpmdSubAllocator& operator=(const TPpmdSubAllocator&) = delete;

  // Empties everything: reserve kept back, gap over the rest, free lists empty.
  void Reset();

  uint8_t* Base() const { return FBase; }

  // A block of at least NumUnits units (1..128), or 0.
  uint32_t AllocUnits(unsigned NumUnits);
  // One unit for a context: from the top of the gap while there is one. 0 when none is left.
  uint32_t AllocContext();
  // The block of OldNU units grown to hold OldNU + 1, moved when its size class changes (the
  // old block is then freed); 0 when no room is left, the old block untouched.
  uint32_t ExpandUnits(uint32_t Old, unsigned OldNU);
  // The block of OldNU units cut to NewNU (NewNU < OldNU), moved into a free block of the new
  // size when there is one; never fails.
  uint32_t ShrinkUnits(uint32_t Old, unsigned OldNU, unsigned NewNU);
  // Gives back a block of NumUnits units.
  void FreeUnits(uint32_t Block, unsigned NumUnits) { insertNode(Block, indexOf(NumUnits)); }

 private:
  unsigned indexOf(unsigned NumUnits) const { return FUnits2Indx[NumUnits - 1]; }
  uint32_t bytesOf(unsigned Index) const { return UnitSize * FIndx2Units[Index]; }
  void insertNode(uint32_t Block, unsigned Index);
  uint32_t removeNode(unsigned Index);
  void splitBlock(uint32_t Block, unsigned OldIndex, unsigned NewIndex);
  void releaseReserve();
  uint32_t allocFromLarger(unsigned Index);

  uint8_t* FBase;
  uint32_t FSize;
  uint32_t FLoUnit = 0, FHiUnit = 0, FReserve = 0;
  std::array<uint32_t, NumIndexes> FFreeList{};
  std::array<uint8_t, NumIndexes> FIndx2Units{};
  std::array<uint8_t, MaxUnits> FUnits2Indx{};
};

}  // namespace zev
