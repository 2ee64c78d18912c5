// Decimal text of numbers for the numeric field: rounding, writing and reading.
//
// Rounding rule: a double is taken as its general text form shows it, its 15 significant
// digits (so 1.005, stored as 1.00499999999999989..., is 1.005, and 0.1 x 1.15, computed as
// 0.11499999999999999, is 0.115), and that decimal value is rounded to the wanted number of
// decimals, half away from zero: 1.005 -> 1.01, 1.125 -> 1.13, 0.115 -> 0.12, -1.125 -> -1.13.
// This rounds what the user and the program wrote, not the binary approximation. Exact decimal
// values (TDecimal) round the same way without any double. A result of zero never carries a
// minus sign; NaN and infinities are 0.
//
// Texts here use '.' as decimal separator ("canonical"); LocalizeDecimal puts in the user's
// separators. ReadDecimal accepts blanks around the number, one sign, digits, and one decimal
// separator that is either the given one or '.'; no thousands separators, no exponent.
// Nothing raises.
#pragma once

#include <optional>
#include <string>

#include "shell/Decimal.h"

// Canonical text of Value with exactly Places decimals (no point when Places is 0).
std::string RoundHalfAwayFromZero(double Value, int Places);
// Canonical text with DecimalSeparator instead of '.', and the integer digits grouped by three
// with ThousandSeparator unless it is '\0'.
std::string LocalizeDecimal(const std::string& Canonical, char DecimalSeparator,
                            char ThousandSeparator);
// The exact value of Text; nothing when it is empty or not a number.
std::optional<TDecimal> ReadDecimal(const std::string& Text, char DecimalSeparator);
