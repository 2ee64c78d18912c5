/*
 * Compares strings and tests prefixes with ICU collators, answering in the CSTR_* codes. Each
 * thread keeps two collators for the process-wide locale, opened only when first needed: one at
 * tertiary strength and one at secondary strength, which ignores case. SetUserCollationLocale
 * raises a generation counter, so every thread drops and reopens its collators on its next call.
 * CompareStringA converts both strings to UTF-16 and hands them to CompareStringW. Prefix tests
 * compare only primary weights, so neither case nor accents can decide them.
 */
#include "engine/storage/ZEVCollation.h"

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/storage/ZEVCodePage.h"

namespace zev {
namespace {

std::mutex gLocaleMutex;
std::string gLocale;  // "": the root collation, whatever the process's environment says
// Raised by each locale change; a thread whose own copy differs knows its collators are stale.
unsigned gLocaleGeneration = 0;

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// The thread's collator for the current locale and the asked case rule.
UCollator* Collator(bool ignoreCase) {
  // Starts at ~0u, so the first call, which sees generation 0, takes the reset branch and records
  // the generation.
  thread_local unsigned generation = ~0u;
  thread_local CollatorPtr collators[2];
  unsigned current;
  std::string locale;
  {
    // Locale and generation are read together under the lock, so a collator opened below always
    // belongs to the generation recorded for it.
    std::lock_guard<std::mutex> lock(gLocaleMutex);
    current = gLocaleGeneration;
    locale = gLocale;
  }
  if (generation != current) {
    collators[0].reset();
    collators[1].reset();
    generation = current;
  }
  CollatorPtr& slot = collators[ignoreCase ? 1 : 0];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    // When opening fails, the slot is left empty and nullptr is returned; the next call tries to
    // open it again.
    slot.reset(ucol_open(locale.c_str(), &status));
    if (U_FAILURE(status)) {
      slot.reset();
      return nullptr;
    }
    // Secondary strength leaves case differences out but keeps accents, so the case-ignoring
    // comparison still tells accented letters apart.
    ucol_setStrength(slot.get(), ignoreCase ? UCOL_SECONDARY : UCOL_TERTIARY);
    status = U_ZERO_ERROR;
    // Non-ignorable: spaces and punctuation weigh at the primary level instead of being skipped.
    ucol_setAttribute(slot.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  }
  return slot.get();
}

// A negative count means up to the first zero character; otherwise it stops at count or at an
// earlier zero, and null gives 0. Example: "ab", zero, "c" with count 4 gives 2.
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
  // Answers 0 instead of a CSTR_* code when no collator could be opened.
  if (!c) return 0;
  return Answer(ucol_strcoll(c, reinterpret_cast<const UChar*>(S1),
                             static_cast<int32_t>(Length(S1, Count1)),
                             reinterpret_cast<const UChar*>(S2),
                             static_cast<int32_t>(Length(S2, Count2))));
}

int CompareStringA(uint32_t Locale, uint32_t Flags, const char* S1, int Count1, const char* S2,
                   int Count2) {
  // A null string is compared as an empty one.
  std::u16string w1 = Utf16FromAnsi(AnsiString(S1 ? S1 : "", Length(S1, Count1)));
  std::u16string w2 = Utf16FromAnsi(AnsiString(S2 ? S2 : "", Length(S2, Count2)));
  return CompareStringW(Locale, Flags, w1.c_str(), static_cast<int>(w1.size()), w2.c_str(),
                        static_cast<int>(w2.size()));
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
    // After a failure or after the last element, Next answers 0 on every further call, which ends
    // the loops in TCollationPrefix.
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

// The prefix's weights are worked out once with the case-ignoring collator; FCollator records
// whether one could be opened, and StartOf fails without it.
TCollationPrefix::TCollationPrefix(const std::u16string& Prefix) {
  UCollator* c = Collator(true);
  if (!c) return;
  FCollator = true;
  TPrimaryWeights weights(c, Prefix);
  for (int32_t w = weights.Next(); w != 0; w = weights.Next()) FWeights.push_back(w);
}

// The text's primary weights must match the prefix's one for one. Any weights left in the text
// after that are ignored, and a text that runs out yields 0, which matches no wanted weight. An
// empty prefix matches any text whenever a collator is open.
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

// Raising the generation makes every thread rebuild its collators for the new name on its next
// comparison.
void SetUserCollationLocale(const std::string& IcuName) {
  std::lock_guard<std::mutex> lock(gLocaleMutex);
  gLocale = IcuName;
  ++gLocaleGeneration;
}

}  // namespace zev
