// The PPM context model (PPMd variant G, PPMII with information inheritance): a tree of
// contexts up to the model order over a sub-allocated memory block, symbol statistics with
// rescaling, binary contexts predicted from their adaptive BinSumm table, escapes of the
// other contexts estimated through secondary escape estimation (SEE), and a full restart of
// the model when its memory runs out. EncodeSymbol and DecodeSymbol code one symbol each (or
// the end mark) with the range coder and then update the model, in the same way on both
// sides, so that a decoder fed the encoder's output rebuilds the same model.
//
// Ownership: the model links to the memory block the caller owns (TPpmdSubAllocator::
// BlockBytes(Size) bytes, 4-byte aligned) and uses it until destroyed. Locking: none; one
// model per thread at a time. Errors: nothing raises. DecodeSymbol answers kDecodeError for a
// count that no encoder produces; every pointer the model follows is one it made itself, so a
// hostile stream only chooses among valid symbols.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/storage/ZEVPpmdRangeCoder.h"
#include "engine/storage/ZEVPpmdSubAllocator.h"

namespace zev {

class TPpmdModel {
 public:
  static constexpr int kEndMark = -1;
  static constexpr int kDecodeError = -2;
  static constexpr int kMaxOrder = 64;

  // Requires: Memory as above; 2 <= MaxOrder <= 64; Size >= 4096.
  TPpmdModel(uint8_t* Memory, uint32_t Size, int MaxOrder);
  TPpmdModel(const TPpmdModel&) = delete;
  TPpmdModel& operator=(const TPpmdModel&) = delete;

  // Codes Symbol (0..255) or kEndMark.
  void EncodeSymbol(TPpmdRangeEncoder& Coder, int Symbol);
  // The next symbol, kEndMark, or kDecodeError.
  int DecodeSymbol(TPpmdRangeDecoder& Coder);

  // The restarts of this model since it was made (the first start not counted).
  uint64_t Restarts() const { return FRestarts; }
  // The restarts of all models of the process, for tests and statistics.
  static uint64_t ProcessRestarts() { return GProcessRestarts.load(); }

  struct TState {
    uint8_t Symbol;
    uint8_t Freq;
    uint16_t SuccessorLow;
    uint16_t SuccessorHigh;
  };
  struct TContext {
    uint16_t NumStats;
    uint16_t SummFreq;
    uint32_t Stats;
    uint32_t Suffix;
  };
  struct TSee {
    uint16_t Summ;
    uint8_t Shift;
    uint8_t Count;
  };

 private:
  uint32_t ref(const void* P) const {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(P) - FAlloc.Ptr(0));
  }
  TContext* ctx(uint32_t Offset) const { return FAlloc.As<TContext>(Offset); }
  TState* stats(const TContext* C) const { return FAlloc.As<TState>(C->Stats); }
  static TState* oneState(TContext* C) {
    return reinterpret_cast<TState*>(reinterpret_cast<uint8_t*>(C) + 2);
  }
  static uint32_t successor(const TState* S) {
    return uint32_t{S->SuccessorLow} | uint32_t{S->SuccessorHigh} << 16;
  }
  static void setSuccessor(TState* S, uint32_t V) {
    S->SuccessorLow = static_cast<uint16_t>(V);
    S->SuccessorHigh = static_cast<uint16_t>(V >> 16);
  }

  void restartModel();
  uint32_t createSuccessors(bool Skip);
  void updateModel();
  void rescale();
  void nextContext();
  void update1();
  void update1First();
  void update2();
  void updateBin();
  uint16_t* binSumm();
  TSee* makeEscFreq(unsigned NumMasked, uint32_t& EscFreq);
  void maskAll() { FCharMask.fill(0xFF); }

  static std::atomic<uint64_t> GProcessRestarts;

  TPpmdSubAllocator FAlloc;
  TContext* FMinContext = nullptr;
  TContext* FMaxContext = nullptr;
  TState* FFoundState = nullptr;
  unsigned FOrderFall = 0, FInitEsc = 0, FPrevSuccess = 0, FMaxOrder, FHiBitsFlag = 0;
  int32_t FRunLength = 0, FInitRL = 0;
  uint64_t FRestarts = 0;
  bool FStarted = false;

  std::array<uint8_t, 256> FCharMask{};
  std::array<uint8_t, 256> FNS2Indx{}, FNS2BSIndx{}, FHB2Flag{};
  TSee FDummySee{};
  TSee FSee[25][16]{};
  uint16_t FBinSumm[128][64]{};
};

}  // namespace zev
