#include "engine/base/ZEVCollation.h"

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/ZEVCodePage.h"

namespace zev {
namespace {

std::mutex gLocaleMutex;
std::string gLocale;  // "": the root collation, whatever the process's environment says
unsigned gLocaleGeneration = 0;

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

struct SetCloser {
  void operator()(USet* s) const { uset_close(s); }
};
using SetPtr = std::unique_ptr<USet, SetCloser>;

// The strengths the collators are asked at: letter case and accents count (the default), only
// accents count (NORM_IGNORECASE), neither counts (the prefix tests).
enum class TStrength { Tertiary = 0, Secondary = 1, Primary = 2 };

// A thread's collators for the current locale, and the characters after which a string cannot
// be cut without the collation of what comes before changing (see UnsafeSet).
struct TThreadCollators {
  unsigned Generation = ~0u;
  std::string Locale;
  CollatorPtr ByStrength[3];
  SetPtr Unsafe;
  bool UnsafeTried = false;
};

TThreadCollators& ThreadCollators() {
  thread_local TThreadCollators collators;
  unsigned current;
  std::string locale;
  {
    std::lock_guard<std::mutex> lock(gLocaleMutex);
    current = gLocaleGeneration;
    locale = gLocale;
  }
  if (collators.Generation != current) {
    for (CollatorPtr& slot : collators.ByStrength) slot.reset();
    collators.Unsafe.reset();
    collators.UnsafeTried = false;
    collators.Generation = current;
    collators.Locale = locale;
  }
  return collators;
}

// The thread's collator for the current locale and the asked strength.
UCollator* Collator(TStrength Strength) {
  TThreadCollators& collators = ThreadCollators();
  CollatorPtr& slot = collators.ByStrength[static_cast<int>(Strength)];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    slot.reset(ucol_open(collators.Locale.c_str(), &status));
    if (U_FAILURE(status)) {
      slot.reset();
      return nullptr;
    }
    ucol_setStrength(slot.get(), Strength == TStrength::Tertiary    ? UCOL_TERTIARY
                                 : Strength == TStrength::Secondary ? UCOL_SECONDARY
                                                                    : UCOL_PRIMARY);
    status = U_ZERO_ERROR;
    ucol_setAttribute(slot.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  }
  return slot.get();
}

UCollator* Collator(bool ignoreCase) {
  return Collator(ignoreCase ? TStrength::Secondary : TStrength::Tertiary);
}

// The characters after which a cut may change the collation elements of the text before it:
// every character of a contraction (or of a prefix context) but its last ("c" of the Czech
// "ch"), the characters that take part in canonical reordering (a non-zero leading or trailing
// combining class: combining marks, and precomposed letters such as "\u00E9" that end in one),
// and the surrogates. A text cut after any other character has, as its first collation
// elements, exactly those of the part before the cut, whatever follows. The same rule as ICU's
// own (internal) ucol_getUnsafeSet, from the stable API; nullptr when it cannot be had.
const USet* UnsafeSet() {
  TThreadCollators& collators = ThreadCollators();
  if (collators.UnsafeTried) return collators.Unsafe.get();
  collators.UnsafeTried = true;
  UCollator* c = Collator(TStrength::Tertiary);
  if (!c) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  static const UChar kCombining[] = u"[[:^tccc=0:][:^lccc=0:]]";
  SetPtr unsafe(uset_openPattern(kCombining, -1, &status));
  if (U_FAILURE(status)) return nullptr;
  uset_addRange(unsafe.get(), 0xD800, 0xDFFF);
  SetPtr contractions(uset_openEmpty());
  ucol_getContractionsAndExpansions(c, contractions.get(), nullptr, true, &status);
  if (U_FAILURE(status)) return nullptr;
  std::vector<UChar> item(64);
  const int32_t count = uset_getItemCount(contractions.get());
  for (int32_t i = 0; i < count; ++i) {
    UChar32 start, end;
    status = U_ZERO_ERROR;
    int32_t length = uset_getItem(contractions.get(), i, &start, &end, item.data(),
                                  static_cast<int32_t>(item.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      item.resize(static_cast<size_t>(length));
      status = U_ZERO_ERROR;
      length = uset_getItem(contractions.get(), i, &start, &end, item.data(),
                            static_cast<int32_t>(item.size()), &status);
    }
    if (U_FAILURE(status)) return nullptr;
    for (int32_t at = 0; at < length;) {
      UChar32 ch;
      U16_NEXT(item.data(), at, length, ch);
      if (at < length) uset_add(unsafe.get(), ch);
    }
  }
  uset_freeze(unsafe.get());
  collators.Unsafe = std::move(unsafe);
  return collators.Unsafe.get();
}

template <class Char>
size_t Length(const Char* s, int count) {
  size_t n = 0;
  if (!s) return 0;
  while ((count < 0 || n < static_cast<size_t>(count)) && s[n] != 0) ++n;
  return n;
}

int Answer(UCollationResult r) {
  return r == UCOL_LESS ? CSTR_LESS_THAN : r == UCOL_EQUAL ? CSTR_EQUAL : CSTR_GREATER_THAN;
}

}  // namespace

int CompareStringW(uint32_t /*Locale*/, uint32_t Flags, const char16_t* S1, int Count1,
                   const char16_t* S2, int Count2) {
  UCollator* c = Collator((Flags & NORM_IGNORECASE) != 0);
  if (!c) return 0;
  return Answer(ucol_strcoll(c, reinterpret_cast<const UChar*>(S1),
                             static_cast<int32_t>(Length(S1, Count1)),
                             reinterpret_cast<const UChar*>(S2),
                             static_cast<int32_t>(Length(S2, Count2))));
}

int CompareStringA(uint32_t Locale, uint32_t Flags, const char* S1, int Count1, const char* S2,
                   int Count2) {
  std::u16string w1 = Utf16FromAnsi(AnsiString(S1 ? S1 : "", Length(S1, Count1)));
  std::u16string w2 = Utf16FromAnsi(AnsiString(S2 ? S2 : "", Length(S2, Count2)));
  return CompareStringW(Locale, Flags, w1.c_str(), static_cast<int>(w1.size()), w2.c_str(),
                        static_cast<int>(w2.size()));
}

namespace {

// The length of the part of a text cut after Count characters whose collation elements no
// character after the cut can change: the cut is moved back over the unsafe characters before
// it (a lone half of a surrogate pair among them).
int32_t SafeLength(const USet* Unsafe, const char16_t* S, int32_t Count) {
  while (Count > 0 && uset_contains(Unsafe, static_cast<UChar32>(S[Count - 1]))) --Count;
  return Count;
}

bool HoldsFence(const char16_t* S, int32_t Count) {
  return std::find(S, S + Count, u'\uFFFF') != S + Count;
}

// Whether Prefix, followed by U+FFFF (which the collation weighs above every character, at
// primary strength), still sorts before Text: then the first primary weight where the whole
// texts differ lies within Prefix, and no continuation of Prefix can change the answer.
bool LessWhateverFollows(UCollator* Primary, const char16_t* Prefix, int32_t PrefixCount,
                         const char16_t* Text, int32_t TextCount) {
  if (HoldsFence(Text, TextCount)) return false;  // U+FFFF itself in the text: no fence
  std::u16string fenced(Prefix, static_cast<size_t>(PrefixCount));
  fenced += u'\uFFFF';
  return ucol_strcoll(Primary, reinterpret_cast<const UChar*>(fenced.data()),
                      static_cast<int32_t>(fenced.size()), reinterpret_cast<const UChar*>(Text),
                      TextCount) == UCOL_LESS;
}

}  // namespace

TPrefixOrder ComparePrefixesW(uint32_t Flags, const char16_t* S1, int Count1, bool Cut1,
                              const char16_t* S2, int Count2, bool Cut2) {
  int32_t n1 = static_cast<int32_t>(Length(S1, Count1));
  int32_t n2 = static_cast<int32_t>(Length(S2, Count2));
  if (!Cut1 && !Cut2) {
    switch (CompareStringW(LOCALE_USER_DEFAULT, Flags, S1, n1, S2, n2)) {
      case CSTR_LESS_THAN:
        return TPrefixOrder::Less;
      case CSTR_EQUAL:
        return TPrefixOrder::Equal;
      case CSTR_GREATER_THAN:
        return TPrefixOrder::Greater;
      default:
        return TPrefixOrder::Unknown;
    }
  }
  // A whole text compares at every strength first by its primary weights: where those of the
  // known parts differ, the whole texts differ there too.
  UCollator* primary = Collator(TStrength::Primary);
  const USet* unsafe = primary ? UnsafeSet() : nullptr;
  if (!unsafe) return TPrefixOrder::Unknown;
  if (Cut1) n1 = SafeLength(unsafe, S1, n1);
  if (Cut2) n2 = SafeLength(unsafe, S2, n2);
  switch (ucol_strcoll(primary, reinterpret_cast<const UChar*>(S1), n1,
                       reinterpret_cast<const UChar*>(S2), n2)) {
    case UCOL_LESS:
      // The first text's weights run out first, or are lower where they first differ: a whole
      // first text sorts before; a cut one only when the difference lies within its part.
      if (!Cut1 || LessWhateverFollows(primary, S1, n1, S2, n2)) return TPrefixOrder::Less;
      return TPrefixOrder::Unknown;
    case UCOL_GREATER:
      if (!Cut2 || LessWhateverFollows(primary, S2, n2, S1, n1)) return TPrefixOrder::Greater;
      return TPrefixOrder::Unknown;
    default:
      // Equal primary weights: what follows a cut, or the accents and case, decide.
      return TPrefixOrder::Unknown;
  }
}

TPrefixOrder ComparePrefixesA(uint32_t Flags, const char* S1, int Count1, bool Cut1,
                              const char* S2, int Count2, bool Cut2) {
  std::u16string w1 = Utf16FromAnsi(AnsiString(S1 ? S1 : "", Length(S1, Count1)));
  std::u16string w2 = Utf16FromAnsi(AnsiString(S2 ? S2 : "", Length(S2, Count2)));
  return ComparePrefixesW(Flags, w1.c_str(), static_cast<int>(w1.size()), Cut1, w2.c_str(),
                          static_cast<int>(w2.size()), Cut2);
}

namespace {

struct ElementsCloser {
  void operator()(UCollationElements* e) const { ucol_closeElements(e); }
};

// The primary weights of a text's collation elements in turn, those that weigh nothing at that
// level (accents, case) left out; 0 at the end.
class TPrimaryWeights {
 public:
  TPrimaryWeights(UCollator* Collator, const std::u16string& Text)
      : FElements(ucol_openElements(Collator, reinterpret_cast<const UChar*>(Text.data()),
                                    static_cast<int32_t>(Text.size()), &FStatus)) {}
  int32_t Next() {
    if (U_FAILURE(FStatus) || !FElements) return 0;
    for (int32_t element = ucol_next(FElements.get(), &FStatus);
         element != UCOL_NULLORDER && U_SUCCESS(FStatus);
         element = ucol_next(FElements.get(), &FStatus))
      if (const int32_t primary = ucol_primaryOrder(element)) return primary;
    return 0;
  }

 private:
  UErrorCode FStatus = U_ZERO_ERROR;
  std::unique_ptr<UCollationElements, ElementsCloser> FElements;
};

}  // namespace

TCollationPrefix::TCollationPrefix(const std::u16string& Prefix) {
  UCollator* c = Collator(true);
  if (!c) return;
  FCollator = true;
  TPrimaryWeights weights(c, Prefix);
  for (int32_t w = weights.Next(); w != 0; w = weights.Next()) FWeights.push_back(w);
}

bool TCollationPrefix::StartOf(const std::u16string& Text) const {
  UCollator* c = FCollator ? Collator(true) : nullptr;
  if (!c) return false;
  TPrimaryWeights weights(c, Text);
  for (int32_t wanted : FWeights)
    if (weights.Next() != wanted) return false;
  return true;
}

bool StartsWithIgnoringCaseAndAccents(const std::u16string& Text, const std::u16string& Prefix) {
  return TCollationPrefix(Prefix).StartOf(Text);
}

std::string UserCollationLocale() {
  std::lock_guard<std::mutex> lock(gLocaleMutex);
  return gLocale;
}

void SetUserCollationLocale(const std::string& IcuName) {
  std::lock_guard<std::mutex> lock(gLocaleMutex);
  gLocale = IcuName;
  ++gLocaleGeneration;
}

}  // namespace zev
