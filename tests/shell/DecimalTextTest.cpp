/*
 * Checks the text helpers around decimals. RoundHalfAwayFromZero rounds a double through its
 * fifteen-digit decimal form, and LocalizeDecimal turns canonical text into a locale's separators.
 * ReadDecimal parses user input while tolerating surrounding blanks and either separator, and
 * nothing else.
 */
#include "shell/DecimalText.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct TRoundCase {
  double Value;
  int Places;
  const char* Expected;
};

// Names each case in the test list by what it expects.
void PrintTo(const TRoundCase& c, std::ostream* os) {
  *os << c.Expected << " at " << c.Places;
}

class RoundHalfAwayFromZeroTest : public testing::TestWithParam<TRoundCase> {};

TEST_P(RoundHalfAwayFromZeroTest, RoundsTheFifteenDigitDecimalForm) {
  const TRoundCase& c = GetParam();
  // Rounding works on the fifteen-digit decimal form, not the binary value, so 2.675 and 1.005
  // round up to 2.68 and 1.01.
  EXPECT_EQ(RoundHalfAwayFromZero(c.Value, c.Places), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundHalfAwayFromZeroTest,
    testing::Values(TRoundCase{1.125, 2, "1.13"}, TRoundCase{2.675, 2, "2.68"},
                    TRoundCase{-1.125, 2, "-1.13"}, TRoundCase{1.005, 2, "1.01"},
                    TRoundCase{1.004999, 2, "1.00"}, TRoundCase{2.5, 2, "2.50"},
                    TRoundCase{9.995, 2, "10.00"}, TRoundCase{-0.004, 2, "0.00"},
                    TRoundCase{0.5, 0, "1"}, TRoundCase{-2.5, 0, "-3"},
                    TRoundCase{1234.5, 2, "1234.50"}, TRoundCase{1e15, 2, "1000000000000000.00"},
                    TRoundCase{3.3333333, 2, "3.33"}, TRoundCase{0.1 + 0.2, 2, "0.30"},
                    // Products and sums of amounts whose binary value falls just below the
                    // half cent that their decimal value is on.
                    TRoundCase{0.1 * 1.15, 2, "0.12"}, TRoundCase{0.625 * 15.32, 2, "9.58"},
                    TRoundCase{45.7 * 15.35 + 8.6 * 21.05 + 48.67, 2, "931.20"}));

TEST(DecimalTextTest, LocalizeGroupsIntegerDigitsByThree) {
  const struct {
    const char* Canonical;
    char Thousands;
    const char* Expected;
  } cases[] = {{"1234.50", '\0', "1234,50"},   {"1234.50", '\xA0', "1\xA0" "234,50"},
               {"-1234567.5", ' ', "-1 234 567,5"}, {"999.00", ' ', "999,00"},
               {"12", ' ', "12"},               {"-100000", '.', "-100.000"}};
  // A zero thousands separator means no grouping; the canonical dot becomes the given decimal
  // separator, and an integer part of three digits or fewer stays ungrouped.
  for (auto& c : cases)
    EXPECT_EQ(LocalizeDecimal(c.Canonical, ',', c.Thousands), c.Expected) << c.Canonical;
}

TEST(DecimalTextTest, ReadAcceptsOnlyPlainDecimalNumbers) {
  const struct {
    const char* Text;
    bool Readable;
    double Value;
  } cases[] = {{"2,5", true, 2.5},   {"2.5", true, 2.5},    {" -3,25 ", true, -3.25},
               {"+4", true, 4},      {",5", true, 0.5},     {"7,", true, 7},
               {"", false, 0},       {"  ", false, 0},      {"-", false, 0},
               {",", false, 0},      {"1,2,3", false, 0},   {"12abc", false, 0},
               {"1 234", false, 0},  {"1e5", false, 0},     {"--1", false, 0}};
  // Surrounding blanks are trimmed and a dot is accepted as well as the comma, but inner blanks,
  // exponents, a second separator, trailing letters, a doubled sign and text without a digit are
  // rejected.
  for (auto& c : cases) {
    const std::optional<TDecimal> v = ReadDecimal(c.Text, ',');
    EXPECT_EQ(v.has_value(), c.Readable) << '"' << c.Text << '"';
    if (v) {
      EXPECT_DOUBLE_EQ(v->ToDouble(), c.Value) << '"' << c.Text << '"';
    }
  }
}

}  // namespace
