/*
 * Implements exact decimal arithmetic on digit strings. The unnamed helpers do schoolbook
 * arithmetic on non-negative whole numbers kept without leading zeros; TDecimal aligns scales with
 * digitsAtScale before adding or comparing, adds scales when multiplying, and appends zeros before
 * dividing. Every result goes through the private constructor, which trims the digits and drops
 * the sign of zero.
 */
#include "shell/Decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// --- Whole numbers as digit strings --------------------------------------------------------------

namespace {

using TDigits = std::string;

// Zero becomes the empty string, the form every helper relies on.
TDigits trimmed(TDigits Digits) {
  const size_t first = Digits.find_first_not_of('0');
  return first == TDigits::npos ? TDigits() : Digits.substr(first);
}

int compareMagnitude(const TDigits& A, const TDigits& B) {
  if (A.size() != B.size()) return A.size() < B.size() ? -1 : 1;
  const int r = A.compare(B);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

TDigits addMagnitude(const TDigits& A, const TDigits& B) {
  TDigits sum;
  int carry = 0;
  // Runs one step past the longer operand while a carry remains: 95 + 7 gives digits 2, 0, 1,
  // reversed to 102.
  for (size_t i = 0; i < std::max(A.size(), B.size()) || carry; ++i) {
    int d = carry;
    if (i < A.size()) d += A[A.size() - 1 - i] - '0';
    if (i < B.size()) d += B[B.size() - 1 - i] - '0';
    sum.push_back(static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  std::reverse(sum.begin(), sum.end());
  return trimmed(sum);
}

// Requires: A >= B.
TDigits subtractMagnitude(const TDigits& A, const TDigits& B) {
  TDigits difference;
  int borrow = 0;
  for (size_t i = 0; i < A.size(); ++i) {
    int d = (A[A.size() - 1 - i] - '0') - borrow;
    if (i < B.size()) d -= B[B.size() - 1 - i] - '0';
    borrow = d < 0 ? 1 : 0;
    // A digit that goes negative gets 10 added and borrows 1 from the next: 100 - 1 gives 9, 9, 0,
    // reversed and trimmed to 99.
    difference.push_back(static_cast<char>('0' + d + 10 * borrow));
  }
  std::reverse(difference.begin(), difference.end());
  return trimmed(difference);
}

TDigits multiplyMagnitude(const TDigits& A, const TDigits& B) {
  if (A.empty() || B.empty()) return TDigits();
  std::string product(A.size() + B.size(), 0);  // digit values, least significant last
  for (size_t i = A.size(); i-- > 0;) {
    int carry = 0;
    for (size_t j = B.size(); j-- > 0;) {
      // Cell i + j + 1 collects A[i] x B[j] with what earlier rows left there; row i's final carry
      // goes to cell i, which no earlier row has written, so each cell stays one digit.
      const int d = product[i + j + 1] + (A[i] - '0') * (B[j] - '0') + carry;
      product[i + j + 1] = static_cast<char>(d % 10);
      carry = d / 10;
    }
    product[i] = static_cast<char>(product[i] + carry);
  }
  for (char& d : product) d = static_cast<char>('0' + d);
  return trimmed(product);
}

// The whole part of A / B. Requires: B is not zero.
TDigits divideMagnitude(const TDigits& A, const TDigits& B) {
  TDigits quotient;
  TDigits remainder;
  for (char digit : A) {
    // Long division: bring down one digit, trimmed so compareMagnitude holds, then subtract B as
    // often as it fits; the remainder stays below 10 x B, so count never passes '9'.
    remainder = trimmed(remainder + digit);
    char count = '0';
    while (compareMagnitude(remainder, B) >= 0) {
      remainder = subtractMagnitude(remainder, B);
      ++count;
    }
    quotient.push_back(count);
  }
  return trimmed(quotient);
}

// Digits rounded half away from zero after dropping their last Dropped digits.
TDigits roundedOff(const TDigits& Digits, int Dropped) {
  if (Dropped <= 0) return Digits;
  const size_t drop = static_cast<size_t>(Dropped);
  if (Digits.size() < drop) return TDigits();
  const TDigits kept = Digits.substr(0, Digits.size() - drop);
  // Only the first dropped digit decides: 1249 dropping 2 keeps 12 and rounds down on the 4. With
  // every digit dropped, the first alone chooses between 0 and 1.
  const bool up = Digits[Digits.size() - drop] >= '5';
  return up ? addMagnitude(kept, "1") : trimmed(kept);
}

}  // namespace

// --- TDecimal -----------------------------------------------------------------------------------

TDecimal::TDecimal(bool Negative, TDigits Digits, int Scale)
    : FNegative(Negative), FDigits(trimmed(std::move(Digits))), FScale(Scale) {
  if (FDigits.empty()) FNegative = false;
}

std::optional<TDecimal> TDecimal::FromText(std::string_view Text, char DecimalSeparator) {
  size_t i = 0;
  bool negative = false;
  if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) negative = Text[i++] == '-';
  TDigits digits;
  int scale = 0;
  bool point = false;
  for (; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      if (point) ++scale;
    } else if (c == DecimalSeparator && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // A sign or separator alone has no digits and is rejected; "-0.50" reads as 50 at scale 2.
  if (digits.empty()) return std::nullopt;
  return TDecimal(negative, digits, scale);
}

TDecimal TDecimal::FromDouble(double Value) {
  if (!std::isfinite(Value) || Value == 0) return TDecimal();
  // "d.ddddddddddddddde[+-]x": the 15 significant digits of the general text form.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(Value));
  const std::string text(buffer);
  const size_t e = text.find('e');
  // The digit before the point and the 14 after it are the 15 significant digits; the exponent
  // sets the scale. For 1.005, "1.00500000000000e+00" gives 100500000000000 at scale 14, trimmed
  // below to 1005 at scale 3.
  TDigits digits = text.substr(0, 1) + text.substr(2, e - 2);
  int scale = 14 - std::atoi(text.c_str() + e + 1);
  if (scale < 0) {
    digits.append(static_cast<size_t>(-scale), '0');
    scale = 0;
  }
  while (scale > 0 && digits.back() == '0') {
    digits.pop_back();
    --scale;
  }
  return TDecimal(Value < 0, digits, scale);
}

TDecimal::TDigits TDecimal::digitsAtScale(int Scale) const {
  if (FDigits.empty()) return TDigits();
  return FDigits + TDigits(static_cast<size_t>(Scale - FScale), '0');
}

TDecimal TDecimal::operator+(const TDecimal& Other) const {
  const int scale = std::max(FScale, Other.FScale);
  const TDigits a = digitsAtScale(scale);
  const TDigits b = Other.digitsAtScale(scale);
  // With unlike signs the smaller magnitude is taken from the larger, whose sign is kept: 1.5 +
  // -2.25 aligns to 150 and 225 and gives -75 at scale 2.
  if (FNegative == Other.FNegative) return TDecimal(FNegative, addMagnitude(a, b), scale);
  if (compareMagnitude(a, b) >= 0) return TDecimal(FNegative, subtractMagnitude(a, b), scale);
  return TDecimal(Other.FNegative, subtractMagnitude(b, a), scale);
}

TDecimal TDecimal::operator-(const TDecimal& Other) const {
  return *this + TDecimal(!Other.FNegative, Other.FDigits, Other.FScale);
}

TDecimal TDecimal::operator*(const TDecimal& Other) const {
  // Scales add: 1.5 x 0.25 is 15 x 25 = 375 at scale 3, that is 0.375.
  return TDecimal(FNegative != Other.FNegative, multiplyMagnitude(FDigits, Other.FDigits),
                  FScale + Other.FScale);
}

// |this| / |Divisor| x 10^(Places + 1) in whole numbers, one decimal more than asked: its last
// digit decides the rounding.
TDecimal TDecimal::DividedBy(const TDecimal& Divisor, int Places) const {
  if (Divisor.IsZero()) throw std::domain_error("division by zero");
  Places = std::max(Places, 0);
  // Scales the digits so the whole quotient has Places + 1 decimals: 2 / 3 at 2 places has shift
  // 3, 2000 / 3 = 666, rounded off to 67 at scale 2. A negative shift pads the divisor instead.
  const int shift = Divisor.FScale + Places + 1 - FScale;
  TDigits numerator = FDigits;
  TDigits denominator = Divisor.FDigits;
  if (shift >= 0)
    numerator.append(static_cast<size_t>(shift), '0');
  else
    denominator.append(static_cast<size_t>(-shift), '0');
  const TDigits quotient = divideMagnitude(numerator, denominator);
  return TDecimal(FNegative != Divisor.FNegative, roundedOff(quotient, 1), Places);
}

TDecimal TDecimal::Rounded(int Places) const {
  Places = std::max(Places, 0);
  if (FScale <= Places) return *this;
  return TDecimal(FNegative, roundedOff(FDigits, FScale - Places), Places);
}

int TDecimal::Compare(const TDecimal& Other) const {
  if (FNegative != Other.FNegative) return FNegative ? -1 : 1;
  const int scale = std::max(FScale, Other.FScale);
  const int magnitude = compareMagnitude(digitsAtScale(scale), Other.digitsAtScale(scale));
  return FNegative ? -magnitude : magnitude;
}

int TDecimal::SignificantDigits() const {
  const size_t last = FDigits.find_last_not_of('0');
  return last == TDigits::npos ? 0 : static_cast<int>(last + 1);
}

std::string TDecimal::ToText(int Places) const {
  Places = std::max(Places, 0);
  const TDecimal rounded = Rounded(Places);
  TDigits digits = rounded.digitsAtScale(Places);
  const size_t places = static_cast<size_t>(Places);
  // Pads with zeros until one integer digit remains: 0.05 at 2 places is 5, padded to 005, written
  // 0.05; zero becomes 0.00.
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  std::string text = rounded.FNegative ? "-" : "";
  text += digits.substr(0, digits.size() - places);
  if (Places > 0) text += "." + digits.substr(digits.size() - places);
  return text;
}

std::string TDecimal::ToText() const {
  if (IsZero()) return "0";
  int places = FScale;
  const TDigits digits = digitsAtScale(FScale);
  // Trailing zeros come off only within the decimals: 1200 at scale 2 is written 12, while 1200 at
  // scale 0 keeps them.
  for (size_t i = digits.size(); places > 0 && i > 0 && digits[i - 1] == '0'; --i) --places;
  return ToText(places);
}

double TDecimal::ToDouble() const {
  const std::string text = ToText();
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}
