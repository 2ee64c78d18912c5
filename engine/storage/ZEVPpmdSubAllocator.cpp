/*
 * Hands out memory from a caller's block in units of TNode's 12 bytes, addressing everything by
 * 32-bit offsets from FBase, with 0 meaning none. The text grows upward from FText, single-unit
 * contexts come down from FHiUnit, and larger blocks go up from FLoUnit; freed blocks go on singly
 * linked lists, one per size index. When both are exhausted, allocUnitsRare glues adjacent free
 * blocks together once, then splits larger free blocks, and finally takes units from the top of
 * the text area by lowering FUnitsStart.
 */
#include "engine/storage/ZEVPpmdSubAllocator.h"

namespace zev {
namespace {

// A free block while the free blocks are glued: Stamp 0 marks it free (a context or a
// statistics array in use never starts with two zero bytes), NU is its length in units.
struct TNode {
  uint16_t Stamp;
  uint16_t NU;
  uint32_t Next;
  uint32_t Prev;
};
static_assert(sizeof(TNode) == TPpmdSubAllocator::UnitSize);

}  // namespace

TPpmdSubAllocator::TPpmdSubAllocator(uint8_t* Memory, uint32_t Size)
    : FBase(Memory), FSize(Size), FAlignOffset(4 - (Size & 3)) {
  unsigned k = 0;
  for (unsigned i = 0; i < NumIndexes; ++i) {
    // Units per index: 1, 2, 3, 4, then 6, 8, 10, 12, then 15, 18, 21, 24, then steps of 4.
    // FUnits2Indx[n - 1] is the smallest index holding n units.
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do {
      FUnits2Indx[k++] = static_cast<uint8_t>(i);
    } while (--step);
    FIndx2Units[i] = static_cast<uint8_t>(k);
  }
  Reset();
}

void TPpmdSubAllocator::Reset() {
  FFreeList.fill(0);
  FText = FAlignOffset;
  FHiUnit = FText + FSize;
  // About 7/8 of the block goes to units and the rest to text. Example: Size 4096 gives 4096 / 8 /
  // 12 * 7 = 294 units, FHiUnit 4100 and FUnitsStart 572.
  FLoUnit = FUnitsStart = FHiUnit - FSize / 8 / UnitSize * 7 * UnitSize;
  FGlueCount = 0;
}

void TPpmdSubAllocator::insertNode(uint32_t Node, unsigned Index) {
  setLink(Node, FFreeList[Index]);
  FFreeList[Index] = Node;
}

uint32_t TPpmdSubAllocator::removeNode(unsigned Index) {
  const uint32_t node = FFreeList[Index];
  FFreeList[Index] = getLink(node);
  return node;
}

// Frees what is left of a block cut down to NewIndex's size. If no index holds exactly that size,
// it goes onto the lists as two pieces. Example: 6 units cut to 1 leaves 5, and since no index
// holds 5 units, 4 units go to index 3 and 1 unit to index 0.
void TPpmdSubAllocator::splitBlock(uint32_t Block, unsigned OldIndex, unsigned NewIndex) {
  const unsigned nu = UnitsOfIndex(OldIndex) - UnitsOfIndex(NewIndex);
  const uint32_t rest = Block + UnitsOfIndex(NewIndex) * UnitSize;
  unsigned i = IndexOfUnits(nu);
  if (UnitsOfIndex(i) != nu) {
    const unsigned k = UnitsOfIndex(--i);
    insertNode(rest + k * UnitSize, nu - k - 1);
  }
  insertNode(rest, i);
}

void TPpmdSubAllocator::glueFreeBlocks() {
  // The spare unit past the end of the memory heads the list of free blocks.
  const uint32_t head = FAlignOffset + FSize;
  uint32_t n = head;
  // Gluing runs again only after 255 fruitless searches in allocUnitsRare have counted this back
  // to 0.
  FGlueCount = 255;

  // All free blocks into one doubly-linked list, each stamped free with its length.
  for (unsigned i = 0; i < NumIndexes; ++i) {
    const uint16_t nu = UnitsOfIndex(i);
    uint32_t next = FFreeList[i];
    FFreeList[i] = 0;
    while (next != 0) {
      TNode* node = As<TNode>(next);
      node->Next = n;
      As<TNode>(n)->Prev = next;
      n = next;
      next = getLink(next);
      node->Stamp = 0;
      node->NU = nu;
    }
  }
  As<TNode>(head)->Stamp = 1;
  As<TNode>(head)->Next = n;
  As<TNode>(n)->Prev = head;
  // Stamps the untouched gap between FLoUnit and FHiUnit as in use, so no free block merges into
  // it.
  if (FLoUnit != FHiUnit) As<TNode>(FLoUnit)->Stamp = 1;

  // Each free block swallows the free blocks right behind it.
  while (n != head) {
    TNode* node = As<TNode>(n);
    uint32_t nu = node->NU;
    for (;;) {
      TNode* node2 = As<TNode>(n + nu * UnitSize);
      nu += node2->NU;
      // Merging stops at a block in use or once the length would reach 65536, beyond NU's 16 bits.
      if (node2->Stamp != 0 || nu >= 0x10000) break;
      As<TNode>(node2->Prev)->Next = node2->Next;
      As<TNode>(node2->Next)->Prev = node2->Prev;
      node->NU = static_cast<uint16_t>(nu);
    }
    n = node->Next;
  }

  // The glued blocks back into the free lists, cut to list sizes.
  for (n = As<TNode>(head)->Next; n != head;) {
    TNode* node = As<TNode>(n);
    const uint32_t next = node->Next;
    uint32_t at = n;
    unsigned nu = node->NU;
    // Pieces of 128 units go into the last list. Example: 300 units give two 128-unit blocks and a
    // 44-unit block at the index for 44 units.
    for (; nu > 128; nu -= 128, at += 128 * UnitSize) insertNode(at, NumIndexes - 1);
    unsigned i = IndexOfUnits(nu);
    if (UnitsOfIndex(i) != nu) {
      const unsigned k = UnitsOfIndex(--i);
      insertNode(at + k * UnitSize, nu - k - 1);
    }
    insertNode(at, i);
    n = next;
  }
}

uint32_t TPpmdSubAllocator::allocUnitsRare(unsigned Index) {
  if (FGlueCount == 0) {
    glueFreeBlocks();
    // The glued lists may now hold an exact fit.
    if (FFreeList[Index] != 0) return removeNode(Index);
  }
  unsigned i = Index;
  do {
    if (++i == NumIndexes) {
      const uint32_t numBytes = UnitsOfIndex(Index) * UnitSize;
      --FGlueCount;
      // The text area gives units only while more than the request would still remain below
      // FUnitsStart.
      if (FUnitsStart - FText > numBytes) {
        FUnitsStart -= numBytes;
        return FUnitsStart;
      }
      return 0;
    }
  } while (FFreeList[i] == 0);
  const uint32_t block = removeNode(i);
  splitBlock(block, i, Index);
  return block;
}

uint32_t TPpmdSubAllocator::AllocUnits(unsigned Index) {
  if (FFreeList[Index] != 0) return removeNode(Index);
  const uint32_t numBytes = UnitsOfIndex(Index) * UnitSize;
  if (numBytes <= FHiUnit - FLoUnit) {
    const uint32_t block = FLoUnit;
    FLoUnit += numBytes;
    return block;
  }
  return allocUnitsRare(Index);
}

uint32_t TPpmdSubAllocator::AllocContext() {
  // A context takes one unit from the top of the gap.
  if (FHiUnit != FLoUnit) return FHiUnit -= UnitSize;
  if (FFreeList[0] != 0) return removeNode(0);
  return allocUnitsRare(0);
}

uint32_t TPpmdSubAllocator::ShrinkUnits(uint32_t Old, unsigned OldNU, unsigned NewNU) {
  const unsigned i0 = IndexOfUnits(OldNU);
  const unsigned i1 = IndexOfUnits(NewNU);
  // A block whose index does not change stays where it is.
  if (i0 == i1) return Old;
  if (FFreeList[i1] != 0) {
    const uint32_t block = removeNode(i1);
    // A free block of the smaller size takes the data, and the old block is freed; otherwise the
    // old block is cut down in place.
    std::memmove(FBase + block, FBase + Old, NewNU * UnitSize);
    insertNode(Old, i0);
    return block;
  }
  splitBlock(Old, i0, i1);
  return Old;
}

}  // namespace zev
