// The carry-less range coder of the PPM model (32-bit low and range, a byte out whenever the
// top byte of the interval is settled, the range cut to the next 2^15 boundary when it gets
// too small to settle by itself).
//
// TPpmdRangeEncoder appends to a std::vector<uint8_t> it links to (the caller owns it), and
// reports every interval it codes to a TPpmdCoderTrace when one is linked (for comparing two
// coders step by step; the trace stays the caller's). TPpmdRangeDecoder reads a bounded input
// it links to and never reads past its end: a read beyond it yields zero bytes and sets
// Failed(), and a count that no encoder can have produced sets it too. Neither raises; neither
// locks (one coder per call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zev {

namespace ppmd {
constexpr uint32_t kRangeTop = 1u << 24;
constexpr uint32_t kRangeBottom = 1u << 15;
}  // namespace ppmd

// The intervals an encoder codes: kind 'S' for [Low, High) of Total, kind 'B' for [Low, High)
// of 2^Total (binary contexts).
class TPpmdCoderTrace {
 public:
  virtual ~TPpmdCoderTrace() = default;
  virtual void Coded(char Kind, uint32_t Low, uint32_t High, uint32_t Total) = 0;
};

class TPpmdRangeEncoder {
 public:
  explicit TPpmdRangeEncoder(std::vector<uint8_t>& Out) : FOut(Out) {}
  TPpmdRangeEncoder(const TPpmdRangeEncoder&) = delete;
  TPpmdRangeEncoder& operator=(const TPpmdRangeEncoder&) = delete;

  // Links a trace, or unlinks it with nullptr.
  void SetTrace(TPpmdCoderTrace* Trace) { FTrace = Trace; }

  // Codes the interval [LowCount, LowCount + Count) of Total. Requires: 0 < Count,
  // LowCount + Count <= Total <= 2^16.
  void Encode(uint32_t LowCount, uint32_t Count, uint32_t Total) {
    if (FTrace) FTrace->Coded('S', LowCount, LowCount + Count, Total);
    FRange /= Total;
    FLow += LowCount * FRange;
    FRange *= Count;
    normalize();
  }
  // The same with Total = 2^Shift.
  void EncodeShift(uint32_t LowCount, uint32_t Count, unsigned Shift) {
    if (FTrace) FTrace->Coded('B', LowCount, LowCount + Count, Shift);
    FRange >>= Shift;
    FLow += LowCount * FRange;
    FRange *= Count;
    normalize();
  }
  // Writes the four bytes that settle the last interval.
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      FOut.push_back(static_cast<uint8_t>(FLow >> 24));
      FLow <<= 8;
    }
  }

 private:
  void normalize() {
    for (;;) {
      if ((FLow ^ (FLow + FRange)) >= ppmd::kRangeTop) {
        if (FRange >= ppmd::kRangeBottom) break;
        FRange = (0u - FLow) & (ppmd::kRangeBottom - 1);
      }
      FOut.push_back(static_cast<uint8_t>(FLow >> 24));
      FRange <<= 8;
      FLow <<= 8;
    }
  }

  std::vector<uint8_t>& FOut;
  TPpmdCoderTrace* FTrace = nullptr;
  uint32_t FLow = 0;
  uint32_t FRange = 0xFFFFFFFFu;
};

class TPpmdRangeDecoder {
 public:
  TPpmdRangeDecoder(const uint8_t* Data, size_t Size) : FNext(Data), FEnd(Data + Size) {
    for (int i = 0; i < 4; ++i) FCode = (FCode << 8) | nextByte();
  }
  TPpmdRangeDecoder(const TPpmdRangeDecoder&) = delete;
  TPpmdRangeDecoder& operator=(const TPpmdRangeDecoder&) = delete;

  // The count of the next interval out of Total; Decode must follow. A count at or above
  // Total cannot come from the encoder: the caller treats it as a failure.
  uint32_t GetCount(uint32_t Total) {
    if (Total == 0) {
      FFailed = true;
      return 0;
    }
    FRange /= Total;
    if (FRange == 0) {
      FFailed = true;
      return Total;
    }
    return (FCode - FLow) / FRange;
  }
  uint32_t GetCountShift(unsigned Shift) {
    FRange >>= Shift;
    if (FRange == 0) {
      FFailed = true;
      return 1u << Shift;
    }
    return (FCode - FLow) / FRange;
  }
  // Removes the interval [LowCount, LowCount + Count) found from the last count.
  void Decode(uint32_t LowCount, uint32_t Count) {
    FLow += LowCount * FRange;
    FRange *= Count;
    for (;;) {
      if ((FLow ^ (FLow + FRange)) >= ppmd::kRangeTop) {
        if (FRange >= ppmd::kRangeBottom) break;
        FRange = (0u - FLow) & (ppmd::kRangeBottom - 1);
      }
      FCode = (FCode << 8) | nextByte();
      FRange <<= 8;
      FLow <<= 8;
    }
  }
  void Fail() { FFailed = true; }
  bool Failed() const { return FFailed; }

 private:
  uint32_t nextByte() {
    if (FNext == FEnd) {
      FFailed = true;
      return 0;
    }
    return *FNext++;
  }

  const uint8_t* FNext;
  const uint8_t* FEnd;
  bool FFailed = false;
  uint32_t FLow = 0;
  uint32_t FCode = 0;
  uint32_t FRange = 0xFFFFFFFFu;
};

}  // namespace zev
