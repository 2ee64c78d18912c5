/*
 * Bridges doubles, the user's text and TDecimal: rounding goes through TDecimal's 15-digit reading
 * of the double, and reading turns the user's separator into '.' before TDecimal parses.
 */
#include "shell/DecimalText.h"

std::string RoundHalfAwayFromZero(double Value, int Places) {
  return TDecimal::FromDouble(Value).ToText(Places);
}

std::string LocalizeDecimal(const std::string& Canonical, char DecimalSeparator,
                            char ThousandSeparator) {
  size_t start = !Canonical.empty() && Canonical[0] == '-' ? 1 : 0;
  size_t point = Canonical.find('.');
  size_t end = point == std::string::npos ? Canonical.size() : point;
  std::string out = Canonical.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    out += Canonical[i];
    size_t remaining = end - i - 1;
    // Groups by the count of integer digits still to come: -1234567.5 with decimal ',' and
    // thousands '.' becomes -1.234.567,5.
    if (ThousandSeparator != '\0' && remaining > 0 && remaining % 3 == 0) out += ThousandSeparator;
  }
  if (point != std::string::npos) out += DecimalSeparator + Canonical.substr(point + 1);
  return out;
}

std::optional<TDecimal> ReadDecimal(const std::string& Text, char DecimalSeparator) {
  const size_t b = Text.find_first_not_of(" \t");
  if (b == std::string::npos) return std::nullopt;
  std::string number = Text.substr(b, Text.find_last_not_of(" \t") + 1 - b);
  for (char& c : number)
    if (c == DecimalSeparator) c = '.';
  return TDecimal::FromText(number, '.');
}
