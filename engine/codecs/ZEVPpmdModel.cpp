#include "engine/codecs/ZEVPpmdModel.h"

#include <algorithm>

namespace zev {
namespace {

constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = kIntBits + kPeriodBits;
constexpr unsigned kInterval = 1u << kIntBits;
constexpr unsigned kBinScale = 1u << kTotBits;
constexpr unsigned kMaxFreq = 124;
constexpr uint32_t kStateSize = TPpmdRecords::StateSize;

// Where createSuccessors starts its walk down the suffixes (see collectStates).
constexpr unsigned kFromFoundState = 0;
constexpr unsigned kFromSuffix = 1;
constexpr unsigned kFromSuffixOfSuffix = 2;

// Start values of the binary contexts, one per column (previous success and suffix size).
constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                      0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                      0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// The escape given to a context that gets its second symbol, by the binary estimate that
// just escaped from it.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// The share of a binary estimate that one step moves, rounded.
constexpr unsigned binMean(unsigned Summ) {
  return (Summ + (1u << (kPeriodBits - 2))) >> kPeriodBits;
}

}  // namespace

// --- SEE contexts ------------------------------------------------------------------------------

void TPpmdSee::Init(unsigned Value) {
  Shift = kPeriodBits - 4;
  Summ = static_cast<uint16_t>(Value << Shift);
  Count = 3;
}

unsigned TPpmdSee::Mean() {
  unsigned mean = Summ >> Shift;
  Summ = static_cast<uint16_t>(Summ - mean);
  mean &= 0x03FF;
  return mean + (mean == 0);
}

// The scale doubles after 3 hits, then after 24, 48 and 96 more, and stays at 2^7: a young
// estimate adapts fast, an old one is precise.
void TPpmdSee::Update() {
  if (Shift < kPeriodBits && --Count == 0) {
    Summ = static_cast<uint16_t>(Summ * 2);
    Count = static_cast<uint8_t>(3u << Shift++);
  }
}

// --- Start and restart -------------------------------------------------------------------------

std::atomic<uint64_t> TPpmdModel::GProcessRestarts{0};

TPpmdModel::TPpmdModel(uint8_t* Memory, uint32_t Size, int MaxOrder)
    : FAlloc(Memory, Size), FRec(Memory), FMaxOrder(static_cast<unsigned>(MaxOrder)) {
  for (unsigned i = 0; i < 256; ++i) {
    FNS2BSIndx[i] = static_cast<uint8_t>(i < 6 ? 2 * i : i < 50 ? 12 : 14);
    FNS2Indx[i] = static_cast<uint8_t>(i < 4    ? i
                                       : i < 12 ? 4 + ((i - 4) >> 1)
                                       : i < 44 ? 8 + ((i - 12) >> 2)
                                                : 16 + ((i - 44) >> 3));
  }
  restartModel();
}

void TPpmdModel::restartModel() {
  if (FStarted) {
    ++FRestarts;
    ++GProcessRestarts;
  }
  FStarted = true;
  FAlloc.Reset();
  startContexts();
  startTables();
  FCharMask.fill(0);
  FEscCount = 1;
}

void TPpmdModel::startContexts() {
  const uint32_t order0 = FAlloc.AllocContext();
  FRec.SetSuffix(order0, 0);
  FRec.SetNumStats(order0, 256);
  FRec.SetSummFreq(order0, 256 + 1);
  const uint32_t stats = FAlloc.AllocUnits(256 / 2);
  FRec.SetStats(order0, stats);
  for (unsigned i = 0; i < 256; ++i)
    FRec.Store(TPpmdRecords::StateAt(stats, i), {static_cast<uint8_t>(i), 1, 0});
  FPrevSuccess = 0;

  // Orders 1 up to the highest, each the successor of symbol 0 in the one below; the highest
  // is only reserved, so the first symbol is coded in the binary context below it.
  uint32_t state = stats;
  uint32_t context = order0;
  FOrderFall = 1;
  for (unsigned order = 1;; ++order) {
    const uint32_t next = FAlloc.AllocContext();
    FRec.SetNumStats(next, 1);
    FRec.SetSuffix(next, context);
    FRec.SetSuccessor(state, next);
    context = next;
    if (order == FMaxOrder) break;
    state = TPpmdRecords::OneState(context);
    FRec.SetSymbol(state, 0);
    FRec.SetFreq(state, 1);
  }
  FRec.SetNumStats(context, 0);
  FMaxContext = context;
  FMinContext = FMedContext = FRec.Suffix(context);
}

void TPpmdModel::startTables() {
  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 16; ++k)
      FBinSumm[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  for (unsigned i = 0; i < kSeeClasses; ++i)
    for (TPpmdSee& see : FSee[i]) see.Init(4 * i + 10);
  // The contexts of all 256 symbols escape with frequency 1; their SEE context never adapts.
  FSee[kSeeClasses][0].Shift = kPeriodBits;
}

// --- Coding ------------------------------------------------------------------------------------

void TPpmdModel::EncodeSymbol(TPpmdRangeEncoder& Coder, int Symbol) {
  if (FRec.NumStats(FMinContext) != 1)
    encodeSymbol1(Coder, Symbol);
  else
    encodeBinSymbol(Coder, Symbol);
  while (FFoundState == 0) {
    if (!escapeToSuffix()) return;
    encodeSymbol2(Coder, Symbol);
  }
  nextContext();
}

int TPpmdModel::DecodeSymbol(TPpmdRangeDecoder& Coder) {
  bool ok = FRec.NumStats(FMinContext) != 1 ? decodeSymbol1(Coder) : decodeBinSymbol(Coder);
  while (ok && FFoundState == 0) {
    if (!escapeToSuffix()) return kEndMark;
    ok = decodeSymbol2(Coder);
  }
  if (!ok) return kDecodeError;
  const int symbol = static_cast<int>(FRec.Symbol(FFoundState));
  nextContext();
  return symbol;
}

// Down the suffixes to the first context with a symbol not yet excluded; false past order 0.
// A suffix holds every symbol of its longer contexts, so "not more symbols than excluded"
// means "all excluded".
bool TPpmdModel::escapeToSuffix() {
  do {
    ++FOrderFall;
    FMinContext = FRec.Suffix(FMinContext);
    if (FMinContext == 0) return false;
  } while (FRec.NumStats(FMinContext) <= FNumMasked);
  return true;
}

uint16_t& TPpmdModel::binSumm(uint32_t State) {
  // Frequencies of binary contexts stay within 1..128; the masks only keep the indexes in the
  // table whatever the memory holds.
  const unsigned row = (FRec.Freq(State) - 1) & 127;
  const unsigned suffixStats = FRec.NumStats(FRec.Suffix(FMinContext));
  return FBinSumm[row][FPrevSuccess + FNS2BSIndx[(suffixStats - 1) & 255]];
}

void TPpmdModel::encodeBinSymbol(TPpmdRangeEncoder& Coder, int Symbol) {
  const uint32_t state = TPpmdRecords::OneState(FMinContext);
  uint16_t& summ = binSumm(state);
  if (static_cast<int>(FRec.Symbol(state)) == Symbol) {
    Coder.EncodeShift(0, summ, kTotBits);
    binSymbolFound(state, summ);
  } else {
    Coder.EncodeShift(summ, kBinScale - summ, kTotBits);
    binEscape(state, summ);
  }
}

bool TPpmdModel::decodeBinSymbol(TPpmdRangeDecoder& Coder) {
  const uint32_t state = TPpmdRecords::OneState(FMinContext);
  uint16_t& summ = binSumm(state);
  const uint32_t count = Coder.GetCountShift(kTotBits);
  if (count < summ) {
    Coder.Decode(0, summ);
    binSymbolFound(state, summ);
  } else if (count < kBinScale) {
    Coder.Decode(summ, kBinScale - summ);
    binEscape(state, summ);
  } else {
    return false;
  }
  return true;
}

void TPpmdModel::encodeSymbol1(TPpmdRangeEncoder& Coder, int Symbol) {
  const unsigned scale = FRec.SummFreq(FMinContext);
  uint32_t state = FRec.Stats(FMinContext);
  if (static_cast<int>(FRec.Symbol(state)) == Symbol) {
    Coder.Encode(0, FRec.Freq(state), scale);
    firstSymbolFound(state, scale);
    return;
  }
  FPrevSuccess = 0;
  unsigned low = FRec.Freq(state);
  for (unsigned i = FRec.NumStats(FMinContext) - 1; i != 0; --i) {
    state += kStateSize;
    if (static_cast<int>(FRec.Symbol(state)) == Symbol) {
      Coder.Encode(low, FRec.Freq(state), scale);
      update1(state);
      return;
    }
    low += FRec.Freq(state);
  }
  Coder.Encode(low, scale - low, scale);
  maskContext();
}

bool TPpmdModel::decodeSymbol1(TPpmdRangeDecoder& Coder) {
  const unsigned scale = FRec.SummFreq(FMinContext);
  uint32_t state = FRec.Stats(FMinContext);
  const uint32_t count = Coder.GetCount(scale);
  if (count >= scale) return false;
  unsigned high = FRec.Freq(state);
  if (count < high) {
    Coder.Decode(0, high);
    firstSymbolFound(state, scale);
    return true;
  }
  FPrevSuccess = 0;
  for (unsigned i = FRec.NumStats(FMinContext) - 1; i != 0; --i) {
    state += kStateSize;
    high += FRec.Freq(state);
    if (high > count) {
      Coder.Decode(high - FRec.Freq(state), FRec.Freq(state));
      update1(state);
      return true;
    }
  }
  Coder.Decode(high, scale - high);
  maskContext();
  return true;
}

// The context after an escape: its symbols not excluded yet, then the escape estimated by SEE.
void TPpmdModel::encodeSymbol2(TPpmdRangeEncoder& Coder, int Symbol) {
  unsigned unmasked = FRec.NumStats(FMinContext) - FNumMasked;
  unsigned escFreq;
  TPpmdSee* see = makeEscFreq(unmasked, escFreq);
  uint32_t state = FRec.Stats(FMinContext) - kStateSize;
  unsigned high = 0;
  do {
    state = nextUnmasked(state);
    high += FRec.Freq(state);
    if (static_cast<int>(FRec.Symbol(state)) == Symbol) {
      const unsigned total = high + unmaskedFreqAfter(state, unmasked - 1) + escFreq;
      Coder.Encode(high - FRec.Freq(state), FRec.Freq(state), total);
      see->Update();
      update2(state);
      return;
    }
    FCharMask[FRec.Symbol(state)] = FEscCount;
  } while (--unmasked);
  Coder.Encode(high, escFreq, high + escFreq);
  see->Summ = static_cast<uint16_t>(see->Summ + high + escFreq);
  FNumMasked = FRec.NumStats(FMinContext);
}

bool TPpmdModel::decodeSymbol2(TPpmdRangeDecoder& Coder) {
  const unsigned numStats = FRec.NumStats(FMinContext);
  const unsigned unmasked = numStats - FNumMasked;
  unsigned escFreq;
  TPpmdSee* see = makeEscFreq(unmasked, escFreq);
  uint32_t candidates[256];
  uint32_t state = FRec.Stats(FMinContext) - kStateSize;
  unsigned high = 0;
  for (unsigned k = 0; k < unmasked; ++k) {
    state = nextUnmasked(state);
    high += FRec.Freq(state);
    candidates[k] = state;
  }
  const unsigned scale = high + escFreq;
  const uint32_t count = Coder.GetCount(scale);
  if (count >= scale) return false;
  if (count < high) {
    unsigned k = 0;
    for (high = FRec.Freq(candidates[0]); high <= count;) high += FRec.Freq(candidates[++k]);
    state = candidates[k];
    Coder.Decode(high - FRec.Freq(state), FRec.Freq(state));
    see->Update();
    update2(state);
    return true;
  }
  Coder.Decode(high, escFreq);
  for (unsigned k = 0; k < unmasked; ++k) FCharMask[FRec.Symbol(candidates[k])] = FEscCount;
  see->Summ = static_cast<uint16_t>(see->Summ + scale);
  FNumMasked = numStats;
  return true;
}

uint32_t TPpmdModel::nextUnmasked(uint32_t State) const {
  do {
    State += kStateSize;
  } while (FCharMask[FRec.Symbol(State)] == FEscCount);
  return State;
}

unsigned TPpmdModel::unmaskedFreqAfter(uint32_t State, unsigned Count) const {
  unsigned sum = 0;
  for (; Count != 0; --Count) {
    State = nextUnmasked(State);
    sum += FRec.Freq(State);
  }
  return sum;
}

// The SEE context of the current context: by the symbols left (43 classes), whether the suffix
// has more symbols than those, whether the context's total is low for its size, and whether
// more symbols were excluded than are left. Contexts of all 256 symbols escape at 1.
TPpmdSee* TPpmdModel::makeEscFreq(unsigned Unmasked, unsigned& EscFreq) {
  const unsigned numStats = FRec.NumStats(FMinContext);
  if (numStats == 256) {
    EscFreq = 1;
    return &FSee[kSeeClasses][0];
  }
  const int suffixMore =
      static_cast<int>(FRec.NumStats(FRec.Suffix(FMinContext))) - static_cast<int>(numStats);
  const unsigned column = (static_cast<int>(Unmasked) < suffixMore) +
                          2 * (FRec.SummFreq(FMinContext) < 11 * numStats) +
                          4 * (FNumMasked > Unmasked);
  TPpmdSee* see = &FSee[FNS2Indx[(Unmasked - 1) & 255]][column];
  EscFreq = see->Mean();
  return see;
}

// --- Statistics --------------------------------------------------------------------------------

void TPpmdModel::binSymbolFound(uint32_t State, uint16_t& Summ) {
  FFoundState = State;
  FRec.SetFreq(State, FRec.Freq(State) + (FRec.Freq(State) < 128));
  Summ = static_cast<uint16_t>(Summ + kInterval - binMean(Summ));
  FPrevSuccess = 1;
}

void TPpmdModel::binEscape(uint32_t State, uint16_t& Summ) {
  Summ = static_cast<uint16_t>(Summ - binMean(Summ));
  FInitEsc = kExpEscape[std::min(Summ >> 10, 15)];
  FNumMasked = 1;
  FCharMask[FRec.Symbol(State)] = FEscCount;
  FPrevSuccess = 0;
  FFoundState = 0;
}

void TPpmdModel::firstSymbolFound(uint32_t State, unsigned Scale) {
  FPrevSuccess = 2 * FRec.Freq(State) > Scale;
  FFoundState = State;
  FRec.SetFreq(State, FRec.Freq(State) + 4);
  FRec.SetSummFreq(FMinContext, Scale + 4);
  if (FRec.Freq(State) > kMaxFreq) rescale();
}

// A symbol found after the first of its context moves one place up when it passes the one
// before it; only then is the context rescaled, however high its frequency.
void TPpmdModel::update1(uint32_t State) {
  FFoundState = State;
  FRec.SetFreq(State, FRec.Freq(State) + 4);
  FRec.SetSummFreq(FMinContext, FRec.SummFreq(FMinContext) + 4);
  const uint32_t before = State - kStateSize;
  if (FRec.Freq(State) > FRec.Freq(before)) {
    FRec.SwapStates(State, before);
    FFoundState = before;
    if (FRec.Freq(before) > kMaxFreq) rescale();
  }
}

// A new exclusion stamp makes every mark of this symbol's escapes stale at once; the marks are
// only cleared when the 8-bit stamp wraps.
void TPpmdModel::update2(uint32_t State) {
  FFoundState = State;
  FRec.SetFreq(State, FRec.Freq(State) + 4);
  FRec.SetSummFreq(FMinContext, FRec.SummFreq(FMinContext) + 4);
  if (FRec.Freq(State) > kMaxFreq) rescale();
  if (++FEscCount == 0) {
    FCharMask.fill(0);
    FEscCount = 1;
  }
}

void TPpmdModel::maskContext() {
  const unsigned numStats = FRec.NumStats(FMinContext);
  const uint32_t stats = FRec.Stats(FMinContext);
  for (unsigned i = 0; i < numStats; ++i)
    FCharMask[FRec.Symbol(TPpmdRecords::StateAt(stats, i))] = FEscCount;
  FNumMasked = numStats;
  FFoundState = 0;
}

// Halves the frequencies of the current context, the found symbol first and the states kept
// in falling order; at the highest order (no order fall) symbols that fall to 0 are dropped,
// and a context left with one symbol becomes binary again.
void TPpmdModel::rescale() {
  const uint32_t context = FMinContext;
  const unsigned oldNumStats = FRec.NumStats(context);
  const uint32_t stats = FRec.Stats(context);
  unsigned summFreq = 0;
  int escFreq = halveStats(context, summFreq);
  const unsigned zeros = zeroStatsAtEnd(stats, oldNumStats);
  if (zeros != 0) {
    escFreq += static_cast<int>(zeros);
    FRec.SetNumStats(context, oldNumStats - zeros);
    if (oldNumStats - zeros == 1) {
      makeBinary(context, oldNumStats, escFreq);
      return;
    }
  }
  escFreq -= escFreq >> 1;
  FRec.SetSummFreq(context, summFreq + static_cast<unsigned>(escFreq));
  const unsigned n0 = (oldNumStats + 1) >> 1;
  const unsigned n1 = (FRec.NumStats(context) + 1) >> 1;
  if (n0 != n1) FRec.SetStats(context, FAlloc.ShrinkUnits(stats, n0, n1));
  FFoundState = FRec.Stats(context);
}

// The found state moved to the front and raised by 4, every frequency halved (rounded up while
// the order falls), each state sunk to its place. Answers the escape share of the old total;
// SummFreq receives the new sum of the frequencies.
int TPpmdModel::halveStats(uint32_t Context, unsigned& SummFreq) {
  const uint32_t stats = FRec.Stats(Context);
  for (uint32_t s = FFoundState; s != stats; s -= kStateSize) FRec.SwapStates(s, s - kStateSize);
  FRec.SetFreq(stats, FRec.Freq(stats) + 4);
  FRec.SetSummFreq(Context, FRec.SummFreq(Context) + 4);
  int escFreq = static_cast<int>(FRec.SummFreq(Context)) - static_cast<int>(FRec.Freq(stats));
  const unsigned adder = FOrderFall != 0;
  FRec.SetFreq(stats, (FRec.Freq(stats) + adder) >> 1);
  SummFreq = FRec.Freq(stats);
  uint32_t s = stats;
  for (unsigned i = FRec.NumStats(Context) - 1; i != 0; --i) {
    s += kStateSize;
    escFreq -= static_cast<int>(FRec.Freq(s));
    FRec.SetFreq(s, (FRec.Freq(s) + adder) >> 1);
    SummFreq += FRec.Freq(s);
    if (FRec.Freq(s) > FRec.Freq(s - kStateSize)) {
      const TPpmdState moved = FRec.Load(s);
      uint32_t to = s;
      do {
        FRec.CopyState(to, to - kStateSize);
        to -= kStateSize;
      } while (to != stats && moved.Freq > FRec.Freq(to - kStateSize));
      FRec.Store(to, moved);
    }
  }
  return escFreq;
}

// The states of frequency 0 at the end of a sorted array (never the first one).
unsigned TPpmdModel::zeroStatsAtEnd(uint32_t Stats, unsigned NumStats) const {
  unsigned zeros = 0;
  for (uint32_t s = TPpmdRecords::StateAt(Stats, NumStats - 1); FRec.Freq(s) == 0; s -= kStateSize)
    ++zeros;
  return zeros;
}

// The first state goes back into the context itself, its frequency cut as often as the
// escape share halves down to 1, and the array is freed.
void TPpmdModel::makeBinary(uint32_t Context, unsigned OldNumStats, int EscFreq) {
  const uint32_t stats = FRec.Stats(Context);
  TPpmdState only = FRec.Load(stats);
  do {
    only.Freq = static_cast<uint8_t>(only.Freq - (only.Freq >> 1));
    EscFreq >>= 1;
  } while (EscFreq > 1);
  FAlloc.FreeUnits(stats, (OldNumStats + 1) >> 1);
  FFoundState = TPpmdRecords::OneState(Context);
  FRec.Store(FFoundState, only);
}

// The state of Symbol in Context; 0 when the context lacks it, which a model built by its
// own rules never meets.
uint32_t TPpmdModel::findState(uint32_t Context, unsigned Symbol) const {
  const unsigned numStats = FRec.NumStats(Context);
  if (numStats == 1) return TPpmdRecords::OneState(Context);
  uint32_t state = FRec.Stats(Context);
  for (unsigned i = 0; i < numStats; ++i, state += kStateSize)
    if (FRec.Symbol(state) == Symbol) return state;
  return 0;
}

// --- Growth ------------------------------------------------------------------------------------

// At the highest order an existing successor is simply entered; everything else grows the
// model, and a model whose memory runs out starts again from scratch while the coder goes on.
void TPpmdModel::nextContext() {
  const uint32_t successor = FRec.Successor(FFoundState);
  if (FOrderFall == 0 && FRec.NumStats(successor) != 0) {
    FMinContext = FMedContext = successor;
  } else if (!updateModel()) {
    restartModel();
  }
}

// Adds the found symbol to the contexts it escaped from, raises it in the suffix of the
// context it was found in, and moves to its successor, making contexts as needed. False when
// the memory runs out; the model is then half updated and must restart.
bool TPpmdModel::updateModel() {
  const TPpmdState found = FRec.Load(FFoundState);
  uint32_t suffixState = 0;
  if (found.Freq < kMaxFreq / 4 && FRec.Suffix(FMinContext) != 0) {
    suffixState = raiseInSuffix(FRec.Suffix(FMinContext), found.Symbol);
    if (suffixState == 0) return false;
  }
  if (FOrderFall == 0) {
    if (!createSuccessors(kFromSuffixOfSuffix, 0)) return false;
    FMinContext = FMedContext = found.Successor;
    return true;
  }

  uint32_t successor = found.Successor;
  unsigned skip = kFromSuffix;
  if (--FOrderFall != 0) {
    successor = FAlloc.AllocContext();
    if (successor == 0) return false;
    FRec.SetNumStats(successor, 0);
    skip = kFromFoundState;
  }
  // A reserved context learns the symbol that first followed it.
  if (FRec.NumStats(FMaxContext) == 0) {
    const uint32_t first = TPpmdRecords::OneState(FMaxContext);
    FRec.SetSymbol(first, found.Symbol);
    FRec.SetSuccessor(first, successor);
  }
  if (!addSymbolBelow(found, successor)) return false;

  if (found.Successor != 0) {
    if (FRec.NumStats(found.Successor) == 0 && !createSuccessors(skip, suffixState)) return false;
    FMinContext = FRec.Successor(FFoundState);
  } else {
    FRec.SetSuccessor(FFoundState, successor);
    ++FOrderFall;
  }
  FMedContext = FMinContext;
  FMaxContext = successor;
  return true;
}

// A symbol still rare where it was found is credited in the suffix as well, where it moves
// one place up once it reaches the symbol before it. Answers its state there.
uint32_t TPpmdModel::raiseInSuffix(uint32_t Context, unsigned Symbol) {
  if (FRec.NumStats(Context) == 1) {
    const uint32_t state = TPpmdRecords::OneState(Context);
    FRec.SetFreq(state, FRec.Freq(state) + (FRec.Freq(state) < 32));
    return state;
  }
  uint32_t state = FRec.Stats(Context);
  if (FRec.Symbol(state) != Symbol) {
    state = findState(Context, Symbol);
    if (state == 0) return 0;
    if (FRec.Freq(state) >= FRec.Freq(state - kStateSize)) {
      FRec.SwapStates(state, state - kStateSize);
      state -= kStateSize;
    }
  }
  if (FRec.Freq(state) < 7 * kMaxFreq / 8) {
    FRec.SetFreq(state, FRec.Freq(state) + 2);
    FRec.SetSummFreq(Context, FRec.SummFreq(Context) + 2);
  }
  return state;
}

// Adds the found symbol, leading to Successor, to each context from the longest one it escaped
// from down to (not including) the one it was found in. Its frequency there follows from its
// frequency where found against that context's total.
bool TPpmdModel::addSymbolBelow(const TPpmdState& Found, uint32_t Successor) {
  const unsigned foundNumStats = FRec.NumStats(FMinContext);
  // For a binary context SummFreq reads as its state's bytes (ZEVPpmdContext.h).
  const uint32_t s0 = FRec.SummFreq(FMinContext) - foundNumStats - (Found.Freq - 1u);
  for (uint32_t context = FMedContext; context != FMinContext; context = FRec.Suffix(context)) {
    const unsigned numStats = FRec.NumStats(context);
    if (numStats != 1) {
      if (!growStats(context, numStats, foundNumStats)) return false;
    } else if (!makeStatsOfOne(context, foundNumStats)) {
      return false;
    }
    const unsigned summFreq = FRec.SummFreq(context);
    uint32_t cf = 2u * Found.Freq * (summFreq + 6);
    const uint32_t sf = s0 + summFreq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      FRec.SetSummFreq(context, summFreq + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      FRec.SetSummFreq(context, summFreq + cf);
    }
    FRec.Store(TPpmdRecords::StateAt(FRec.Stats(context), numStats),
               {Found.Symbol, static_cast<uint8_t>(cf), Successor});
    FRec.SetNumStats(context, numStats + 1);
  }
  return true;
}

// Room for one more state (a unit holds two), and the escape raised for a context that has
// few symbols beside the context the symbol was found in.
bool TPpmdModel::growStats(uint32_t Context, unsigned NumStats, unsigned FoundNumStats) {
  if ((NumStats & 1) == 0) {
    const uint32_t stats = FAlloc.ExpandUnits(FRec.Stats(Context), NumStats >> 1);
    if (stats == 0) return false;
    FRec.SetStats(Context, stats);
  }
  const unsigned summFreq = FRec.SummFreq(Context);
  FRec.SetSummFreq(Context, summFreq + (2 * NumStats < FoundNumStats) +
                                2 * ((4 * NumStats <= FoundNumStats) & (summFreq <= 8 * NumStats)));
  return true;
}

// A binary context gets a statistics array; its symbol's frequency doubles, and its escape
// comes from the binary estimate that just escaped (FInitEsc).
bool TPpmdModel::makeStatsOfOne(uint32_t Context, unsigned FoundNumStats) {
  const uint32_t stats = FAlloc.AllocUnits(1);
  if (stats == 0) return false;
  FRec.CopyState(stats, TPpmdRecords::OneState(Context));
  FRec.SetStats(Context, stats);
  const unsigned freq = FRec.Freq(stats);
  FRec.SetFreq(stats, freq < kMaxFreq / 4 - 1 ? 2 * freq : kMaxFreq - 4);
  FRec.SetSummFreq(Context, FRec.Freq(stats) + FInitEsc + (FoundNumStats > 3));
  return true;
}

// Makes the reserved successor of the found symbol real: every state of the symbol whose
// successor is still that reserved context, from the current context down the suffixes, gets
// a new one-symbol context, each the suffix of the next, holding the symbol that first
// followed the reserved one. Skip and SuffixState as for collectStates. False when the memory
// runs out.
bool TPpmdModel::createSuccessors(unsigned Skip, uint32_t SuffixState) {
  uint32_t states[kMaxOrder + 1];
  unsigned count = 0;
  uint32_t context = collectStates(Skip, SuffixState, states, count);
  if (context == 0) return false;
  const uint32_t upBranch = FRec.Successor(FFoundState);
  const uint32_t up = TPpmdRecords::OneState(upBranch);
  if (!setFirstFreq(up, context)) return false;
  while (count != 0) {
    const uint32_t made = FAlloc.AllocContext();
    if (made == 0) return false;
    FRec.SetNumStats(made, 1);
    FRec.SetSuffix(made, context);
    FRec.SetSuccessor(states[--count], made);
    FRec.CopyState(TPpmdRecords::OneState(made), up);
    context = made;
  }
  if (FOrderFall == 0) {
    FRec.SetNumStats(upBranch, 1);
    FRec.SetSuffix(upBranch, context);
  }
  return true;
}

// The states of the found symbol that still lead to its reserved successor, longest context
// first, into States; answers the context the new ones hang below (the successor of the first
// state that leads elsewhere, or order 0), 0 when the model is inconsistent. Skip gives where
// the walk starts: kFromFoundState with the found state itself, then the current context's
// suffix; kFromSuffix with that suffix; kFromSuffixOfSuffix one context lower. SuffixState,
// when not 0, is the symbol's state in the current context's suffix, already found.
uint32_t TPpmdModel::collectStates(unsigned Skip, uint32_t SuffixState, uint32_t* States,
                                   unsigned& Count) {
  uint32_t context = FMinContext;
  const uint32_t upBranch = FRec.Successor(FFoundState);
  const unsigned symbol = FRec.Symbol(FFoundState);
  if (Skip == kFromFoundState) {
    States[Count++] = FFoundState;
    if (FRec.Suffix(context) == 0) return context;
  } else if (Skip == kFromSuffixOfSuffix) {
    context = FRec.Suffix(context);
  }
  uint32_t state = SuffixState;
  if (state != 0) context = FRec.Suffix(context);
  for (;;) {
    if (state == 0) {
      context = FRec.Suffix(context);
      state = findState(context, symbol);
      if (state == 0) return 0;
    }
    if (FRec.Successor(state) != upBranch) return FRec.Successor(state);
    if (Count == kMaxOrder + 1) return 0;
    States[Count++] = state;
    if (FRec.Suffix(context) == 0) return context;
    state = 0;
  }
}

// The frequency of the new contexts' symbol: from its share in Context, where it already is.
bool TPpmdModel::setFirstFreq(uint32_t Up, uint32_t Context) {
  if (FRec.NumStats(Context) == 1) {
    FRec.SetFreq(Up, FRec.Freq(TPpmdRecords::OneState(Context)));
    return true;
  }
  const uint32_t state = findState(Context, FRec.Symbol(Up));
  if (state == 0) return false;
  const uint32_t cf = FRec.Freq(state) - 1u;
  const uint32_t s0 = FRec.SummFreq(Context) - FRec.NumStats(Context) - cf;
  const uint32_t raise =
      2 * cf <= s0 ? (5 * cf > s0) : (2 * cf + 3 * s0 - 1) / std::max<uint32_t>(2 * s0, 1);
  FRec.SetFreq(Up, 1 + raise);
  return true;
}

}  // namespace zev
