// The records of the PPM model inside the sub-allocator's memory (ZEVPpmdSubAllocator.h),
// addressed by 32-bit offsets from the start of the block, 0 standing for "none".
//
// A context, one 12-byte unit:
//   offset 0  NumStats   uint16   symbols seen in the context; 0 for a context that is only
//                                 reserved, whose state below waits to become its first symbol
//   offset 2  SummFreq   uint16   the total the context codes with: frequencies and escape
//   offset 4  Stats      uint32   its array of NumStats states, (NumStats + 1) div 2 units
//   offset 8  Suffix     uint32   the context one symbol shorter; 0 for order 0
// A context with one symbol (or none) holds that state in place of SummFreq and Stats, bytes
// 2 to 7. Its SummFreq then reads as Symbol + 256 x Freq, and the model update uses that value
// as the coder of the format does, so the bytes are laid out little-endian on every platform.
//
// A state, 6 bytes, two to a unit:
//   offset 0  Symbol     uint8
//   offset 1  Freq       uint8
//   offset 2  Successor  uint32   the context of the longer string the symbol leads to, or 0
//
// Ownership: TPpmdRecords links to the memory the sub-allocator links to. Locking: none, as
// the model that uses it. Errors: none; offsets are not checked, the model only follows the
// ones it wrote.
#pragma once

#include <cstdint>

#include "engine/base/ZEVEndian.h"

namespace zev {

// A state copied out of the memory, while the array it belongs to is reordered.
struct TPpmdState {
  uint8_t Symbol = 0;
  uint8_t Freq = 0;
  uint32_t Successor = 0;
};

class TPpmdRecords {
 public:
  static constexpr uint32_t StateSize = 6;

  explicit TPpmdRecords(uint8_t* Base) : FBase(Base) {}

  // --- Contexts ---
  unsigned NumStats(uint32_t C) const { return GetUInt16LE(FBase + C); }
  void SetNumStats(uint32_t C, unsigned V) { PutUInt16LE(FBase + C, static_cast<uint16_t>(V)); }
  unsigned SummFreq(uint32_t C) const { return GetUInt16LE(FBase + C + 2); }
  void SetSummFreq(uint32_t C, unsigned V) { PutUInt16LE(FBase + C + 2, static_cast<uint16_t>(V)); }
  uint32_t Stats(uint32_t C) const { return GetUInt32LE(FBase + C + 4); }
  void SetStats(uint32_t C, uint32_t V) { PutUInt32LE(FBase + C + 4, V); }
  uint32_t Suffix(uint32_t C) const { return GetUInt32LE(FBase + C + 8); }
  void SetSuffix(uint32_t C, uint32_t V) { PutUInt32LE(FBase + C + 8, V); }
  static uint32_t OneState(uint32_t C) { return C + 2; }

  // --- States ---
  static uint32_t StateAt(uint32_t Stats, unsigned Index) { return Stats + StateSize * Index; }
  unsigned Symbol(uint32_t S) const { return FBase[S]; }
  void SetSymbol(uint32_t S, unsigned V) { FBase[S] = static_cast<uint8_t>(V); }
  unsigned Freq(uint32_t S) const { return FBase[S + 1]; }
  // Frequencies are bytes: a larger value wraps, as in the format's coder.
  void SetFreq(uint32_t S, unsigned V) { FBase[S + 1] = static_cast<uint8_t>(V); }
  uint32_t Successor(uint32_t S) const { return GetUInt32LE(FBase + S + 2); }
  void SetSuccessor(uint32_t S, uint32_t V) { PutUInt32LE(FBase + S + 2, V); }

  TPpmdState Load(uint32_t S) const { return {FBase[S], FBase[S + 1], Successor(S)}; }
  void Store(uint32_t S, const TPpmdState& V) {
    FBase[S] = V.Symbol;
    FBase[S + 1] = V.Freq;
    SetSuccessor(S, V.Successor);
  }
  void CopyState(uint32_t To, uint32_t From) { Store(To, Load(From)); }
  void SwapStates(uint32_t A, uint32_t B) {
    const TPpmdState a = Load(A);
    CopyState(A, B);
    Store(B, a);
  }

 private:
  uint8_t* FBase;
};

}  // namespace zev
