/*
 * Codes bytes with an adaptive context model over a range coder; the encoder and the decoder
 * change the model in the same steps, so both hold the same model. restartModel builds a root
 * context that holds all 256 bytes. Each call looks for the symbol first in FMinContext (binary or
 * multi-symbol); on an escape it masks the symbols already ruled out and walks up the Suffix
 * links, taking escape frequencies from the SEE table. The update1/update1First/update2/updateBin
 * methods then adjust frequencies and call nextContext or updateModel, which extends the context
 * tree. Contexts and states are 32-bit offsets into the sub-allocator, and any allocation failure
 * restarts the whole model.
 */
#include "engine/storage/ZEVPpmdModel.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zev {
namespace {

// Binary probabilities are 14-bit fractions: kBinScale is 16384, and a hit adds kInterval, 128,
// less the mean.
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = kIntBits + kPeriodBits;
constexpr unsigned kInterval = 1u << kIntBits;
constexpr uint32_t kBinScale = 1u << kTotBits;
// A state frequency above this triggers rescale.
constexpr unsigned kMaxFreq = 124;

constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                     0x64A1, 0x5ABC, 0x6632, 0x6051};
// Indexed by the top bits of a binary probability: prob >> 10 lies in 0..15 because prob stays
// below 16384.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// The mean of an adaptive probability, taken off it and given to the other side.
constexpr unsigned getMean(unsigned Summ) { return (Summ + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

// While Shift is below 7, each use counts Count down. At zero, Summ doubles and Shift rises, so
// the estimate Summ >> Shift keeps its value but gains one bit of precision. Example: Shift 3,
// Count 4 after a restart; four uses later Summ has doubled, Shift is 4 and Count is 24.
// FDummySee, with Shift 7, never changes.
void seeUpdate(TPpmdModel::TSee* See) {
  if (See->Shift < kPeriodBits && --See->Count == 0) {
    See->Summ = static_cast<uint16_t>(See->Summ << 1);
    See->Count = static_cast<uint8_t>(3u << See->Shift++);
  }
}

void swapStates(TPpmdModel::TState* A, TPpmdModel::TState* B) { std::swap(*A, *B); }

}  // namespace

// Atomic because models on different threads add to it.
std::atomic<uint64_t> TPpmdModel::GProcessRestarts{0};

TPpmdModel::TPpmdModel(uint8_t* Memory, uint32_t Size, int MaxOrder)
    : FAlloc(Memory, Size), FMaxOrder(static_cast<unsigned>(MaxOrder)) {
  // Maps the suffix's NumStats - 1 to a column offset: 0 gives 0, 1 gives 2, 2..10 give 4, 11 and
  // above give 6.
  FNS2BSIndx[0] = 0 << 1;
  FNS2BSIndx[1] = 1 << 1;
  std::fill(FNS2BSIndx.begin() + 2, FNS2BSIndx.begin() + 11, 2 << 1);
  std::fill(FNS2BSIndx.begin() + 11, FNS2BSIndx.end(), 3 << 1);
  // Entries 0..2 map to themselves; after that each value m fills m - 2 entries (3 once, 4 twice,
  // 5 three times, and so on). The last value, 24 at index 255, is still a valid row of FSee's 25.
  unsigned i = 0;
  for (; i < 3; ++i) FNS2Indx[i] = static_cast<uint8_t>(i);
  for (unsigned m = i, k = 1; i < 256; ++i) {
    FNS2Indx[i] = static_cast<uint8_t>(m);
    if (--k == 0) k = (++m) - 2;
  }
  // Bytes from 0x40 upward get flag 8, the lower ones 0; the flag picks table columns in binSumm
  // and makeEscFreq.
  std::fill(FHB2Flag.begin(), FHB2Flag.begin() + 0x40, 0);
  std::fill(FHB2Flag.begin() + 0x40, FHB2Flag.end(), 8);
  FDummySee.Shift = kPeriodBits;
  FDummySee.Summ = 0;
  FDummySee.Count = 64;
  restartModel();
}

void TPpmdModel::restartModel() {
  // The call from the constructor is not counted as a restart; every later call is.
  if (FStarted) {
    ++FRestarts;
    ++GProcessRestarts;
  }
  FStarted = true;
  FAlloc.Reset();
  FCharMask.fill(0);
  FOrderFall = FMaxOrder;
  // Example: MaxOrder 6 gives FInitRL = -7. binSumm adds column 32 while FRunLength is negative.
  FRunLength = FInitRL = -static_cast<int32_t>(std::min(FMaxOrder, 12u)) - 1;
  FPrevSuccess = 0;

  FMinContext = FMaxContext = ctx(FAlloc.AllocContext());
  FMinContext->Suffix = 0;
  FMinContext->NumStats = 256;
  // The 256 frequencies of 1 plus one.
  FMinContext->SummFreq = 256 + 1;
  // 256 states in 128 units: two 6-byte states fill one unit.
  FFoundState = FAlloc.As<TState>(FAlloc.TakeLowUnits(256 / 2));
  FMinContext->Stats = ref(FFoundState);
  for (unsigned i = 0; i < 256; ++i) {
    TState* s = &FFoundState[i];
    s->Symbol = static_cast<uint8_t>(i);
    s->Freq = 1;
    // Successor 0: no longer context follows this symbol yet.
    setSuccessor(s, 0);
  }
  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 8; ++k) {
      // Row i serves binary states with Freq i + 1. Column k takes its value from kInitBinEsc[k]
      // divided by i + 2, and the same 8 values repeat across all 64 columns.
      const uint16_t val = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) FBinSumm[i][k + m] = val;
    }
  for (unsigned i = 0; i < 25; ++i)
    for (unsigned k = 0; k < 16; ++k) {
      TSee& s = FSee[i][k];
      s.Shift = kPeriodBits - 4;
      // The first estimate Summ >> Shift equals 5i + 10, for example 10 for row 0.
      s.Summ = static_cast<uint16_t>((5 * i + 10) << s.Shift);
      s.Count = 4;
    }
}

// Makes the contexts of the symbol just coded, from the deepest context that has a real
// successor for it up to the current one; 0 when memory is out.
uint32_t TPpmdModel::createSuccessors(bool Skip) {
  // Walks the suffix chain, collecting each state for the found symbol whose successor still
  // equals upBranch, an offset into the text. It stops at the first state whose successor differs,
  // which is a real context. It then makes one single-state context per collected state, from the
  // shortest up to the longest, each one the suffix of the next.
  TContext* c = FMinContext;
  const uint32_t upBranch = successor(FFoundState);
  TState* ps[kMaxOrder];
  unsigned numPs = 0;
  if (!Skip) ps[numPs++] = FFoundState;

  while (c->Suffix) {
    c = ctx(c->Suffix);
    TState* s;
    if (c->NumStats != 1) {
      for (s = stats(c); s->Symbol != FFoundState->Symbol; ++s) {
      }
    } else {
      s = oneState(c);
    }
    const uint32_t succ = successor(s);
    if (succ != upBranch) {
      c = ctx(succ);
      // With Skip set and a real context found at the first suffix, that context serves as it is.
      if (numPs == 0) return ref(c);
      break;
    }
    ps[numPs++] = s;
  }

  TState upState;
  // The text byte at upBranch is the symbol that followed; every new context predicts it.
  upState.Symbol = *FAlloc.Ptr(upBranch);
  setSuccessor(&upState, upBranch + 1);
  if (c->NumStats == 1) {
    upState.Freq = oneState(c)->Freq;
  } else {
    TState* s;
    for (s = stats(c); s->Symbol != upState.Symbol; ++s) {
    }
    // Inherits the frequency from the parent's share. Example: cf 3 and s0 20 give 1 + (15 > 20) =
    // 1; cf 10 and s0 8 give 1 + (20 + 24 - 1) / 16 = 3.
    const uint32_t cf = s->Freq - 1u;
    const uint32_t s0 = c->SummFreq - c->NumStats - cf;
    upState.Freq = static_cast<uint8_t>(
        1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }

  do {
    const uint32_t at = FAlloc.AllocContext();
    // 0 goes back to updateModel, which restarts the model.
    if (at == 0) return 0;
    TContext* c1 = ctx(at);
    c1->NumStats = 1;
    *oneState(c1) = upState;
    c1->Suffix = ref(c);
    setSuccessor(ps[--numPs], at);
    c = c1;
  } while (numPs != 0);
  return ref(c);
}

void TPpmdModel::updateModel() {
  uint32_t fSuccessor = successor(FFoundState);
  const uint8_t fSymbol = FFoundState->Symbol;
  const unsigned fFreq = FFoundState->Freq;

  // Inheritance: a low-frequency symbol is also strengthened in the suffix context, by +1 up to 32
  // in a binary context, otherwise by +2 with at most one swap to keep that context's order.
  if (fFreq < kMaxFreq / 4 && FMinContext->Suffix != 0) {
    TContext* c = ctx(FMinContext->Suffix);
    if (c->NumStats == 1) {
      TState* s = oneState(c);
      if (s->Freq < 32) s->Freq++;
    } else {
      TState* s = stats(c);
      if (s->Symbol != fSymbol) {
        do {
          ++s;
        } while (s->Symbol != fSymbol);
        if (s[0].Freq >= s[-1].Freq) {
          swapStates(&s[0], &s[-1]);
          --s;
        }
      }
      if (s->Freq < kMaxFreq - 9) {
        s->Freq += 2;
        c->SummFreq += 2;
      }
    }
  }

  // FOrderFall 0 means the model is at its deepest order: the contexts are made at once, with no
  // text byte stored.
  if (FOrderFall == 0) {
    const uint32_t created = createSuccessors(true);
    if (created == 0) {
      restartModel();
      return;
    }
    FMinContext = FMaxContext = ctx(created);
    setSuccessor(FFoundState, created);
    return;
  }

  // Each symbol goes into the text area; when the text reaches the units, memory is full and the
  // model restarts.
  FAlloc.PutText(fSymbol);
  uint32_t succ = FAlloc.Text();
  if (FAlloc.Text() >= FAlloc.UnitsStart()) {
    restartModel();
    return;
  }

  if (fSuccessor) {
    // A successor at or below the text position is still a text offset, since contexts lie above
    // UnitsStart, which is above Text.
    if (fSuccessor <= succ) {
      // Still a pointer into the text: the contexts it stands for are made now.
      const uint32_t created = createSuccessors(false);
      if (created == 0) {
        restartModel();
        return;
      }
      fSuccessor = created;
    }
    if (--FOrderFall == 0) {
      succ = fSuccessor;
      // The text byte is taken back when the deepest context was reached directly.
      if (FMaxContext != FMinContext) FAlloc.UnputText();
    }
  } else {
    // A symbol new to FMinContext gets the text position as a deferred successor, and the states
    // added below point to FMinContext.
    setSuccessor(FFoundState, succ);
    fSuccessor = ref(FMinContext);
  }

  const unsigned ns = FMinContext->NumStats;
  // s0 is FMinContext's escape mass: SummFreq less one per state and less the found symbol's extra
  // frequency.
  const uint32_t s0 = FMinContext->SummFreq - ns - (fFreq - 1);

  for (TContext* c = FMaxContext; c != FMinContext; c = ctx(c->Suffix)) {
    const unsigned ns1 = c->NumStats;
    if (ns1 != 1) {
      // Two states fit in one unit, so the array needs a larger block only when ns1 is even and
      // the size index changes.
      if ((ns1 & 1) == 0) {
        // The statistics array grows by one unit every second symbol.
        const unsigned oldNU = ns1 >> 1;
        const unsigned i = FAlloc.IndexOfUnits(oldNU);
        if (i != FAlloc.IndexOfUnits(oldNU + 1)) {
          const uint32_t block = FAlloc.AllocUnits(i + 1);
          if (block == 0) {
            restartModel();
            return;
          }
          std::memmove(FAlloc.Ptr(block), FAlloc.Ptr(c->Stats),
                       oldNU * TPpmdSubAllocator::UnitSize);
          FAlloc.FreeUnits(c->Stats, i);
          c->Stats = block;
        }
      }
      // +1 when this context has fewer than half of FMinContext's states; +2 more when it has at
      // most a quarter and SummFreq <= 8 * ns1.
      c->SummFreq = static_cast<uint16_t>(
          c->SummFreq + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (c->SummFreq <= 8 * ns1)));
    } else {
      // A binary context becomes a two-state array: its single state moves into a new one-unit
      // block. Its Freq doubles while below 30 and is set to 120 from there on.
      const uint32_t block = FAlloc.AllocUnits(0);
      if (block == 0) {
        restartModel();
        return;
      }
      TState* s = FAlloc.As<TState>(block);
      *s = *oneState(c);
      c->Stats = block;
      if (s->Freq < kMaxFreq / 4 - 1)
        s->Freq = static_cast<uint8_t>(s->Freq << 1);
      else
        s->Freq = kMaxFreq - 4;
      c->SummFreq = static_cast<uint16_t>(s->Freq + FInitEsc + (ns > 3));
    }
    // The new symbol's frequency comes from its share in FMinContext. Example: fFreq 1, SummFreq
    // 10 and s0 20 give cf = 32 and sf = 30; 32 < 180, so cf = 1 + 1 + 0 = 2 and SummFreq grows by
    // 3.
    uint32_t cf = 2 * fFreq * (c->SummFreq + 6u);
    const uint32_t sf = s0 + c->SummFreq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->SummFreq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->SummFreq = static_cast<uint16_t>(c->SummFreq + cf);
    }
    TState* s = stats(c) + ns1;
    setSuccessor(s, succ);
    s->Symbol = fSymbol;
    s->Freq = static_cast<uint8_t>(cf);
    c->NumStats = static_cast<uint16_t>(ns1 + 1);
  }
  // The next symbol is coded in the found symbol's successor context.
  FMaxContext = FMinContext = ctx(fSuccessor);
}

void TPpmdModel::rescale() {
  TState* st = stats(FMinContext);
  // Halves all frequencies, keeps the array sorted with the largest first, drops states that reach
  // 0, and rebuilds SummFreq. Counting starts from SummFreq, so what is left after subtracting
  // every state is the escape mass.
  TState* s = FFoundState;
  // The state just coded moves to the front.
  if (s != st) {
    const TState tmp = *s;
    do {
      s[0] = s[-1];
    } while (--s != st);
    *s = tmp;
  }
  unsigned escFreq = FMinContext->SummFreq - s->Freq;
  s->Freq += 4;
  // While FOrderFall is nonzero the halving rounds up, so no frequency falls to 0; only at
  // FOrderFall 0 can a state with Freq 1 vanish.
  const unsigned adder = FOrderFall != 0;
  s->Freq = static_cast<uint8_t>((s->Freq + adder) >> 1);
  unsigned sumFreq = s->Freq;

  unsigned i = FMinContext->NumStats - 1u;
  do {
    escFreq -= (++s)->Freq;
    s->Freq = static_cast<uint8_t>((s->Freq + adder) >> 1);
    sumFreq += s->Freq;
    if (s[0].Freq > s[-1].Freq) {
      TState* s1 = s;
      const TState tmp = *s1;
      do {
        s1[0] = s1[-1];
      } while (--s1 != st && tmp.Freq > s1[-1].Freq);
      *s1 = tmp;
    }
  } while (--i);

  // Zero states sit at the tail because the array is sorted; i counts them and their slots join
  // the escape mass.
  if (s->Freq == 0) {
    const unsigned numStats = FMinContext->NumStats;
    do {
      ++i;
    } while ((--s)->Freq == 0);
    escFreq += i;
    FMinContext->NumStats = static_cast<uint16_t>(FMinContext->NumStats - i);
    // A single survivor turns the context binary: its Freq is halved, rounding up, once for each
    // halving of escFreq until that reaches 1. Example: Freq 10 and escFreq 5 give 5 with 2, then
    // 3 with 1, so Freq 3.
    if (FMinContext->NumStats == 1) {
      TState tmp = *st;
      do {
        tmp.Freq = static_cast<uint8_t>(tmp.Freq - (tmp.Freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      FAlloc.FreeUnits(FMinContext->Stats, FAlloc.IndexOfUnits((numStats + 1) >> 1));
      *(FFoundState = oneState(FMinContext)) = tmp;
      return;
    }
    const unsigned n0 = (numStats + 1) >> 1;
    const unsigned n1 = (FMinContext->NumStats + 1u) >> 1;
    if (n0 != n1) FMinContext->Stats = FAlloc.ShrinkUnits(FMinContext->Stats, n0, n1);
  }
  // The escape mass is kept at half, rounded up.
  FMinContext->SummFreq = static_cast<uint16_t>(sumFreq + escFreq - (escFreq >> 1));
  FFoundState = stats(FMinContext);
}

void TPpmdModel::nextContext() {
  const uint32_t c = successor(FFoundState);
  // At the deepest order, with a successor that is a real context, only the current context
  // changes; anything else means the tree has to grow.
  if (FOrderFall == 0 && c > FAlloc.Text())
    FMinContext = FMaxContext = ctx(c);
  else
    updateModel();
}

void TPpmdModel::update1() {
  TState* s = FFoundState;
  s->Freq += 4;
  FMinContext->SummFreq += 4;
  // The state moves at most one place up; rescale runs only after such a swap.
  if (s[0].Freq > s[-1].Freq) {
    swapStates(&s[0], &s[-1]);
    FFoundState = --s;
    if (s->Freq > kMaxFreq) rescale();
  }
  nextContext();
}

void TPpmdModel::update1First() {
  // A success means the first symbol held more than half of SummFreq, for example Freq 60 of
  // SummFreq 100.
  FPrevSuccess = 2u * FFoundState->Freq > FMinContext->SummFreq;
  FRunLength += static_cast<int32_t>(FPrevSuccess);
  FMinContext->SummFreq += 4;
  if ((FFoundState->Freq += 4) > kMaxFreq) rescale();
  nextContext();
}

void TPpmdModel::update2() {
  TState* s = FFoundState;
  s->Freq += 4;
  FMinContext->SummFreq += 4;
  if (s->Freq > kMaxFreq) rescale();
  // After an escape the run of successes starts over.
  FRunLength = FInitRL;
  updateModel();
}

void TPpmdModel::updateBin() {
  // A binary state's frequency stops rising at 128, the number of FBinSumm rows.
  FFoundState->Freq = static_cast<uint8_t>(FFoundState->Freq + (FFoundState->Freq < 128 ? 1 : 0));
  FPrevSuccess = 1;
  ++FRunLength;
  nextContext();
}

uint16_t* TPpmdModel::binSumm() {
  TState* s = oneState(FMinContext);
  // Records the flag of the last coded symbol before FFoundState moves; makeEscFreq reads it
  // later.
  FHiBitsFlag = FHB2Flag[FFoundState->Symbol];
  // Column: success 0/1, suffix size 0..6, the last symbol's flag 0/8, this symbol's flag 0/16,
  // and 32 while the run length is negative. At most 63, within the 64 columns.
  return &FBinSumm[s->Freq - 1u]
                  [FPrevSuccess + FNS2BSIndx[ctx(FMinContext->Suffix)->NumStats - 1u] +
                   FHiBitsFlag + 2u * FHB2Flag[s->Symbol] +
                   ((static_cast<uint32_t>(FRunLength) >> 26) & 0x20)];
}

TPpmdModel::TSee* TPpmdModel::makeEscFreq(unsigned NumMasked, uint32_t& EscFreq) {
  const unsigned numStats = FMinContext->NumStats;
  // Only the root holds 256 states; there an escape always gets frequency 1 and a SEE that never
  // adapts.
  if (numStats == 256) {
    EscFreq = 1;
    return &FDummySee;
  }
  const unsigned nonMasked = numStats - NumMasked;
  // Column bits: 1 when the unmasked states are fewer than the suffix's extra states, 2 for a low
  // SummFreq, 4 when more symbols are masked than unmasked, plus the flag 8. At most 15.
  TSee* see = FSee[FNS2Indx[nonMasked - 1]] +
              (nonMasked < static_cast<unsigned>(ctx(FMinContext->Suffix)->NumStats) - numStats) +
              2u * (FMinContext->SummFreq < 11 * numStats) + 4u * (NumMasked > nonMasked) +
              FHiBitsFlag;
  const unsigned r = see->Summ >> see->Shift;
  see->Summ = static_cast<uint16_t>(see->Summ - r);
  // The taken estimate is removed from Summ now; the caller adds it back on an escape, or
  // seeUpdate adjusts Summ on a hit. It is never below 1.
  EscFreq = r + (r == 0);
  return see;
}

void TPpmdModel::EncodeSymbol(TPpmdRangeEncoder& Coder, int Symbol) {
  if (FMinContext->NumStats != 1) {
    TState* s = stats(FMinContext);
    // The most frequent symbol, at the front of the array, has its own path with the success
    // statistics.
    if (s->Symbol == Symbol) {
      Coder.Encode(0, s->Freq, FMinContext->SummFreq);
      FFoundState = s;
      update1First();
      return;
    }
    FPrevSuccess = 0;
    uint32_t sum = s->Freq;
    unsigned i = FMinContext->NumStats - 1u;
    do {
      if ((++s)->Symbol == Symbol) {
        Coder.Encode(sum, s->Freq, FMinContext->SummFreq);
        FFoundState = s;
        update1();
        return;
      }
      sum += s->Freq;
    } while (--i);
    // On an escape, every symbol of this context is masked (FCharMask 0) so that the shorter
    // contexts code only symbols that are not ruled out.
    FHiBitsFlag = FHB2Flag[FFoundState->Symbol];
    maskAll();
    FCharMask[s->Symbol] = 0;
    i = FMinContext->NumStats - 1u;
    do {
      FCharMask[(--s)->Symbol] = 0;
    } while (--i);
    Coder.Encode(sum, FMinContext->SummFreq - sum, FMinContext->SummFreq);
  } else {
    uint16_t* prob = binSumm();
    TState* s = oneState(FMinContext);
    if (s->Symbol == Symbol) {
      // A hit takes [0, prob) of 2^14.
      Coder.EncodeShift(0, *prob, kTotBits);
      *prob = static_cast<uint16_t>(*prob + kInterval - getMean(*prob));
      FFoundState = s;
      updateBin();
      return;
    }
    Coder.EncodeShift(*prob, kBinScale - *prob, kTotBits);
    *prob = static_cast<uint16_t>(*prob - getMean(*prob));
    // The escape sets FInitEsc, which updateModel uses when this context gains a second state.
    FInitEsc = kExpEscape[*prob >> 10];
    maskAll();
    FCharMask[s->Symbol] = 0;
    FPrevSuccess = 0;
  }
  for (;;) {
    const unsigned numMasked = FMinContext->NumStats;
    // A suffix with as many states as the context just left holds only masked symbols and is
    // skipped.
    do {
      ++FOrderFall;
      // The root holds every byte, so only the end mark escapes out of it.
      if (!FMinContext->Suffix) return;  // the end mark, or a symbol the model cannot code
      FMinContext = ctx(FMinContext->Suffix);
    } while (FMinContext->NumStats == numMasked);

    uint32_t escFreq;
    TSee* see = makeEscFreq(numMasked, escFreq);
    TState* s = stats(FMinContext);
    uint32_t sum = 0;
    unsigned i = FMinContext->NumStats;
    do {
      const unsigned cur = s->Symbol;
      if (static_cast<int>(cur) == Symbol) {
        // The range counts only unmasked states; the total is their sum plus the escape.
        const uint32_t low = sum;
        TState* s1 = s;
        do {
          sum += s->Freq & FCharMask[s->Symbol];
          ++s;
        } while (--i);
        Coder.Encode(low, s1->Freq, sum + escFreq);
        seeUpdate(see);
        FFoundState = s1;
        update2();
        return;
      }
      sum += s->Freq & FCharMask[cur];
      // Each symbol passed is masked at once, so no later context counts it again.
      FCharMask[cur] = 0;
      ++s;
    } while (--i);
    Coder.Encode(sum, escFreq, sum + escFreq);
    // On an escape the SEE entry gains the whole total, which raises later escape estimates.
    see->Summ = static_cast<uint16_t>(see->Summ + sum + escFreq);
  }
}

int TPpmdModel::DecodeSymbol(TPpmdRangeDecoder& Coder) {
  if (FMinContext->NumStats != 1) {
    TState* s = stats(FMinContext);
    const uint32_t summFreq = FMinContext->SummFreq;
    // count lies in 0..summFreq - 1 for any stream an encoder made.
    const uint32_t count = Coder.GetCount(summFreq);
    uint32_t hiCnt = s->Freq;
    if (count < hiCnt) {
      Coder.Decode(0, s->Freq);
      FFoundState = s;
      const int symbol = s->Symbol;
      update1First();
      return symbol;
    }
    FPrevSuccess = 0;
    unsigned i = FMinContext->NumStats - 1u;
    do {
      if ((hiCnt += (++s)->Freq) > count) {
        Coder.Decode(hiCnt - s->Freq, s->Freq);
        FFoundState = s;
        const int symbol = s->Symbol;
        update1();
        return symbol;
      }
    } while (--i);
    // A count past SummFreq matches no symbol and no escape.
    if (count >= summFreq) return kDecodeError;
    FHiBitsFlag = FHB2Flag[FFoundState->Symbol];
    Coder.Decode(hiCnt, summFreq - hiCnt);
    maskAll();
    FCharMask[s->Symbol] = 0;
    i = FMinContext->NumStats - 1u;
    do {
      FCharMask[(--s)->Symbol] = 0;
    } while (--i);
  } else {
    uint16_t* prob = binSumm();
    TState* s = oneState(FMinContext);
    const uint32_t count = Coder.GetCountShift(kTotBits);
    if (count < *prob) {
      Coder.Decode(0, *prob);
      *prob = static_cast<uint16_t>(*prob + kInterval - getMean(*prob));
      FFoundState = s;
      const int symbol = s->Symbol;
      updateBin();
      return symbol;
    }
    if (count >= kBinScale) return kDecodeError;
    Coder.Decode(*prob, kBinScale - *prob);
    *prob = static_cast<uint16_t>(*prob - getMean(*prob));
    FInitEsc = kExpEscape[*prob >> 10];
    maskAll();
    FCharMask[s->Symbol] = 0;
    FPrevSuccess = 0;
  }
  for (;;) {
    const unsigned numMasked = FMinContext->NumStats;
    do {
      ++FOrderFall;
      // Escaping from the root decodes the end mark.
      if (!FMinContext->Suffix) return kEndMark;
      FMinContext = ctx(FMinContext->Suffix);
    } while (FMinContext->NumStats == numMasked);

    TState* ps[256];
    TState* s = stats(FMinContext);
    const unsigned numStats = FMinContext->NumStats;
    const unsigned num = numStats - numMasked;
    uint32_t hiCnt = 0;
    unsigned n = 0;
    // Gathers the unmasked states; the loop stops once all num of them are found.
    for (unsigned k = 0; k < numStats && n < num; ++k, ++s) {
      if (FCharMask[s->Symbol]) {
        hiCnt += s->Freq;
        ps[n++] = s;
      }
    }
    if (n == 0) return kDecodeError;  // cannot happen in a model built by its own rules

    uint32_t freqSum;
    TSee* see = makeEscFreq(numMasked, freqSum);
    freqSum += hiCnt;
    const uint32_t count = Coder.GetCount(freqSum);
    if (count < hiCnt) {
      TState** pps = ps;
      // Finds the first state whose cumulative frequency exceeds count.
      for (hiCnt = 0; (hiCnt += (*pps)->Freq) <= count; ++pps) {
      }
      s = *pps;
      Coder.Decode(hiCnt - s->Freq, s->Freq);
      seeUpdate(see);
      FFoundState = s;
      const int symbol = s->Symbol;
      update2();
      return symbol;
    }
    if (count >= freqSum) return kDecodeError;
    Coder.Decode(hiCnt, freqSum - hiCnt);
    see->Summ = static_cast<uint16_t>(see->Summ + freqSum);
    // Masks the rejected candidates before going to the next suffix.
    for (unsigned k = 0; k < n; ++k) FCharMask[ps[k]->Symbol] = 0;
  }
}

}  // namespace zev
