// The PPM context model of PPM compression, PPMd variant G as its author published it:
// contexts up to the model order over the sub-allocated model memory, binary contexts coded
// with an adaptive table indexed by frequency, previous success and the size of the suffix,
// escapes of the other contexts estimated by secondary escape estimation (SEE), contexts of
// the highest orders made lazily, and a restart of the whole model from its initial state when
// the memory runs out (the range coder goes on). EncodeSymbol and DecodeSymbol code one symbol
// (or the end mark) and then update the model, in the same way on both sides, so that a
// decoder fed the encoder's output rebuilds the same model and restarts at the same symbol.
//
// The initial model: the order-0 context with all 256 symbols at frequency 1 (no order -1),
// then one context per order up to the highest, each with the single symbol 0x00 leading to
// the next, so the first symbol is coded in a binary context. The end mark is a symbol no
// context holds: it escapes from every context down to order 0.
//
// Ownership: the model links to the memory block the caller owns (TPpmdSubAllocator::
// BlockBytes(Size) bytes) and uses it until destroyed. Locking: none; one model per thread at
// a time. Errors: nothing raises. DecodeSymbol answers kDecodeError for a count that no
// encoder produces. After the end mark the model takes no more symbols.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/codecs/ZEVPpmdContext.h"
#include "engine/codecs/ZEVPpmdRangeCoder.h"
#include "engine/codecs/ZEVPpmdSubAllocator.h"

namespace zev {

// An SEE context: the adaptive escape estimate of contexts in one class, Summ scaled by
// 2^Shift, with a countdown to the next doubling of its precision.
struct TPpmdSee {
  uint16_t Summ = 0;
  uint8_t Shift = 0;
  uint8_t Count = 0;

  void Init(unsigned Value);
  // The estimate, taken off Summ; the coded total is added back after an escape.
  unsigned Mean();
  void Update();
};

class TPpmdModel {
 public:
  static constexpr int kEndMark = -1;
  static constexpr int kDecodeError = -2;
  static constexpr int kMaxOrder = 16;

  // Requires: Memory as above; 2 <= MaxOrder <= 16; 2^20 <= Size <= 2^28.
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

 private:
  static constexpr unsigned kSeeClasses = 43;

  // Start and restart.
  void restartModel();
  void startContexts();
  void startTables();

  // Coding in the current context.
  void encodeBinSymbol(TPpmdRangeEncoder& Coder, int Symbol);
  void encodeSymbol1(TPpmdRangeEncoder& Coder, int Symbol);
  void encodeSymbol2(TPpmdRangeEncoder& Coder, int Symbol);
  bool decodeBinSymbol(TPpmdRangeDecoder& Coder);
  bool decodeSymbol1(TPpmdRangeDecoder& Coder);
  bool decodeSymbol2(TPpmdRangeDecoder& Coder);
  uint16_t& binSumm(uint32_t State);
  TPpmdSee* makeEscFreq(unsigned Unmasked, unsigned& EscFreq);
  uint32_t nextUnmasked(uint32_t State) const;
  unsigned unmaskedFreqAfter(uint32_t State, unsigned Count) const;
  bool escapeToSuffix();

  // Statistics after a symbol is found or escaped.
  void binSymbolFound(uint32_t State, uint16_t& Summ);
  void binEscape(uint32_t State, uint16_t& Summ);
  void firstSymbolFound(uint32_t State, unsigned Scale);
  void update1(uint32_t State);
  void update2(uint32_t State);
  void maskContext();
  void rescale();
  int halveStats(uint32_t Context, unsigned& SummFreq);
  unsigned zeroStatsAtEnd(uint32_t Stats, unsigned NumStats) const;
  void makeBinary(uint32_t Context, unsigned OldNumStats, int EscFreq);
  uint32_t findState(uint32_t Context, unsigned Symbol) const;

  // Growth of the model after a symbol.
  void nextContext();
  bool updateModel();
  uint32_t raiseInSuffix(uint32_t Context, unsigned Symbol);
  bool addSymbolBelow(const TPpmdState& Found, uint32_t Successor);
  bool growStats(uint32_t Context, unsigned NumStats, unsigned FoundNumStats);
  bool makeStatsOfOne(uint32_t Context, unsigned FoundNumStats);
  bool createSuccessors(unsigned Skip, uint32_t SuffixState);
  uint32_t collectStates(unsigned Skip, uint32_t SuffixState, uint32_t* States, unsigned& Count);
  bool setFirstFreq(uint32_t Up, uint32_t Context);

  static std::atomic<uint64_t> GProcessRestarts;

  TPpmdSubAllocator FAlloc;
  TPpmdRecords FRec;
  uint32_t FMinContext = 0, FMedContext = 0, FMaxContext = 0, FFoundState = 0;
  unsigned FMaxOrder;
  // FInitEsc and FNumMasked are left as they are by a restart, as the format's coder leaves
  // them; each is set again before it is next read.
  unsigned FOrderFall = 0, FInitEsc = 0, FNumMasked = 0, FPrevSuccess = 0;
  uint8_t FEscCount = 1;
  uint64_t FRestarts = 0;
  bool FStarted = false;

  std::array<uint8_t, 256> FCharMask{};
  std::array<uint8_t, 256> FNS2Indx{}, FNS2BSIndx{};
  uint16_t FBinSumm[128][16]{};
  TPpmdSee FSee[kSeeClasses + 1][8]{};
};

}  // namespace zev
