// TDecimal: an exact decimal number, for the amounts and quantities the windows compute with.
//
// A value is a sign, a whole number of any length (its decimal digits) and a scale: the value
// is that number divided by 10 to the power of the scale. Sums and products are exact; a
// quotient and a rounding are rounded half away from zero at the number of decimals asked
// (0.115 -> 0.12, -0.125 -> -0.13). Nothing is ever rounded through a binary double, so that a
// total of amounts shown in cents is the exact total of what is shown.
//
// Texts here are canonical: an optional '-', digits, and an optional '.' followed by digits;
// the locale's separators are the callers' business. FromDouble takes a double as its general
// text form shows it: its 15 significant digits.
// A plain value; nothing raises except DividedBy (std::domain_error for a zero divisor).
#pragma once

#include <optional>
#include <string>
#include <string_view>

class TDecimal {
 public:
  TDecimal() = default;  // zero

  // Reads an optional sign ('-' or '+'), digits and at most one DecimalSeparator followed by
  // digits (at least one digit in all); no blanks, no exponent. Nothing for any other text.
  static std::optional<TDecimal> FromText(std::string_view Text, char DecimalSeparator = '.');
  // The value of the double's 15 significant digits; 0 for NaN and the infinities.
  static TDecimal FromDouble(double Value);

  TDecimal operator+(const TDecimal& Other) const;
  TDecimal operator-(const TDecimal& Other) const;
  TDecimal operator*(const TDecimal& Other) const;
  // This divided by Divisor, rounded to Places decimals half away from zero.
  // Requires: Divisor is not zero (std::domain_error otherwise).
  TDecimal DividedBy(const TDecimal& Divisor, int Places) const;
  // Rounded to Places decimals (Places >= 0), half away from zero.
  TDecimal Rounded(int Places) const;

  bool IsZero() const { return FDigits.empty(); }
  bool IsNegative() const { return FNegative; }
  // -1, 0 or 1.
  int Compare(const TDecimal& Other) const;
  bool operator==(const TDecimal& Other) const { return Compare(Other) == 0; }
  // Digits from the first non-zero one to the last non-zero one (0 has none): 1000 has 1,
  // 0.0120 has 2, 12.5 has 3.
  int SignificantDigits() const;

  // The canonical text with exactly Places decimals (rounded half away from zero); no point
  // when Places is 0. Zero has no sign.
  std::string ToText(int Places) const;
  // The canonical text of the exact value, without trailing zeros after the point.
  std::string ToText() const;
  // The nearest double.
  double ToDouble() const;

 private:
  // A whole number as its decimal digits, most significant first, without leading zeros
  // (zero is empty).
  using TDigits = std::string;

  TDecimal(bool Negative, TDigits Digits, int Scale);
  // The digits of this value at Scale (>= FScale), zeros appended.
  TDigits digitsAtScale(int Scale) const;

  bool FNegative = false;
  TDigits FDigits;
  int FScale = 0;  // decimals: the value is FDigits / 10^FScale
};
