/// \file
/// Locale collation of single-byte (Windows-1252) and UTF-16 strings.
///
/// CompareStringA / CompareStringW compare in one collation for every process: ICU's root
/// collation (the Unicode default order, which sorts French text as French readers expect:
/// accents after the plain letter, case after accents). It never depends on LANG or LC_*: every
/// process that shares a file must order its string indexes alike. String sort rules: punctuation
/// and symbols count as characters. NORM_IGNORECASE ignores letter case but not accents. A count of
/// -1 compares up to the terminating zero; a count n >= 0 compares the first n characters (fewer
/// when a zero comes first), which serves partial keys. The answer is CSTR_LESS_THAN, CSTR_EQUAL or
/// CSTR_GREATER_THAN; 0 when the collator cannot be had. Thread-safe: each thread keeps its own
/// collators.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/ZEVExport.h"

namespace zev {

constexpr uint32_t LOCALE_USER_DEFAULT = 0x400;
constexpr uint32_t NORM_IGNORECASE = 0x1;
constexpr uint32_t SORT_STRINGSORT = 0x1000;

constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;

ZEV_EXPORT int CompareStringA(uint32_t Locale, uint32_t Flags, const char* S1, int Count1,
                              const char* S2, int Count2);
ZEV_EXPORT int CompareStringW(uint32_t Locale, uint32_t Flags, const char16_t* S1, int Count1,
                   const char16_t* S2, int Count2);

/// What the known characters of two texts tell of the order of the whole texts in the collation
/// CompareStringA / CompareStringW use with Flags (NORM_IGNORECASE or not). Each side is a whole
/// text (Cut false: its Count characters, fewer when a zero comes first) or the first Count
/// characters of a longer text whose rest is unknown (Cut true). Less, Equal or Greater is the
/// order of the whole texts for every rest the cut sides may have; Unknown when a rest could
/// decide it. The collation weighs whole texts first by their primary weights (letters without
/// their accents or case, "\u0153" as "oe", "\u00DF" as "ss"), then by accents, then by case:
/// so an order is known from cut texts only where their primary weights differ at a place both
/// known parts reach ("Dupont" sorts before any "Durand..."), or where a whole text's weights
/// run out first. A cut side counts only up to its last character that no following character
/// can combine with (the "c" of a Czech "ch", a base letter before a combining mark, a lone
/// surrogate half are set aside). An accent or case difference within the known parts decides
/// nothing: "D\u00E9chetterie municipale" sorts before "Dechetterie municipale B". Unknown too
/// when the collator cannot be had.
enum class TPrefixOrder { Less, Equal, Greater, Unknown };
ZEV_EXPORT TPrefixOrder ComparePrefixesA(uint32_t Flags, const char* S1, int Count1, bool Cut1,
                              const char* S2, int Count2, bool Cut2);
ZEV_EXPORT TPrefixOrder ComparePrefixesW(uint32_t Flags, const char16_t* S1, int Count1, bool Cut1,
                              const char16_t* S2, int Count2, bool Cut2);

/// Whether Text starts with Prefix in the same collation at primary strength: letter case and
/// accents do not count, and a letter that sorts as two ("\u0153" as "oe") matches them ("eq"
/// starts "\u00C9quipements", "oe" and "o" start "\u0152uvres"). An empty prefix starts every
/// text. False when the collator cannot be had.
ZEV_EXPORT bool StartsWithIgnoringCaseAndAccents(const std::u16string& Text,
                                                 const std::u16string& Prefix);

/// The same test for one prefix and many texts: the prefix's weights are taken once, and a text
/// is read only as far as the prefix goes.
class ZEV_EXPORT TCollationPrefix {
 public:
  explicit TCollationPrefix(const std::u16string& Prefix);
  bool StartOf(const std::u16string& Text) const;

 private:
  std::vector<int32_t> FWeights;  // primary weights of the prefix
  bool FCollator = false;        // false: no collator could be had
};

/// The ICU name of the collation LOCALE_USER_DEFAULT stands for ("": the root collation).
ZEV_EXPORT std::string UserCollationLocale();
/// Replaces it for the whole process (tests of other orders); "" goes back to the root.
ZEV_EXPORT void SetUserCollationLocale(const std::string& IcuName);

}  // namespace zev
