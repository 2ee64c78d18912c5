/*
 * Checks TDecimal, an exact decimal number. It covers parsing with a chosen separator and the
 * canonical text it writes: no extra leading or trailing zeros, no negative zero and a dot as
 * separator. It also covers conversion from a double through fifteen significant digits, exact
 * sums and products, rounding and division half away from zero, and comparison and counting of
 * significant digits.
 */
#include "shell/Decimal.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Parses with the default separator; a failed parse counts as a test failure but still yields a
// default value, so the calling expression can run on.
TDecimal d(const char* Text) {
  const std::optional<TDecimal> value = TDecimal::FromText(Text);
  EXPECT_TRUE(value) << Text;
  return value.value_or(TDecimal());
}

TEST(DecimalTest, ReadsAndWritesItsCanonicalText) {
  const struct {
    const char* Text;
    char Separator;
    const char* Exact;  // nullptr: not a number
  } cases[] = {
      {"0", '.', "0"},          {"-0,00", ',', "0"},     {"+12", '.', "12"},
      {"007.50", '.', "7.5"},   {"2,5", ',', "2.5"},     {",5", ',', "0.5"},
      {"7.", '.', "7"},         {"-0.000009", '.', "-0.000009"},
      {"123456789012345678901234567890.123", '.', "123456789012345678901234567890.123"},
      {"", '.', nullptr},       {"-", '.', nullptr},     {".", '.', nullptr},
      {"1.2.3", '.', nullptr},  {"1e5", '.', nullptr},   {" 1", '.', nullptr},
      {"2.5", ',', nullptr},    {"--1", '.', nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<TDecimal> value = TDecimal::FromText(c.Text, c.Separator);
    // ASSERT stops at the first case read wrongly, since its text check would be meaningless.
    ASSERT_EQ(value.has_value(), c.Exact != nullptr) << '"' << c.Text << '"';
    if (value) {
      EXPECT_EQ(value->ToText(), c.Exact) << c.Text;
    }
  }
}

TEST(DecimalTest, TakesADoubleAsItsFifteenSignificantDigits) {
  const struct {
    double Value;
    const char* Exact;
  } cases[] = {{0.1 * 1.15, "0.115"},  {1.005, "1.005"},         {1e15, "1000000000000000"},
               {1.5e-7, "0.00000015"}, {9e-6, "0.000009"},       {-2, "-2"},
               {1.0 / 3, "0.333333333333333"},                   {123456789012345678.0, "123456789012346000"},
               {0.0, "0"},             {-0.0, "0"}};
  // Taking fifteen significant digits first makes 0.1 * 1.15 give exactly 0.115, and turns
  // 123456789012345678 into 123456789012346 followed by three zeros; -0.0 gives "0".
  for (const auto& c : cases) EXPECT_EQ(TDecimal::FromDouble(c.Value).ToText(), c.Exact) << c.Exact;
}

// Worked out by hand.
TEST(DecimalTest, SumsAndProductsAreExact) {
  EXPECT_EQ((d("45.7") * d("15.35")).ToText(), "701.495");
  EXPECT_EQ((d("8.6") * d("21.05")).ToText(), "181.03");
  EXPECT_EQ((d("0.625") * d("15.32")).ToText(), "9.575");
  EXPECT_EQ((d("0.10") * d("1.15")).ToText(), "0.115");
  // (10^14 - 0.01)^2 = 10^28 - 2*10^12 + 0.0001, which is 9999999999999998000000000000.0001, far
  // beyond what a double holds.
  EXPECT_EQ((d("99999999999999.99") * d("99999999999999.99")).ToText(),
            "9999999999999998000000000000.0001");
  EXPECT_EQ((d("701.495") + d("181.03") + d("48.67")).ToText(), "931.195");
  // Exact here, unlike with doubles, where 0.1 + 0.2 is not 0.3.
  EXPECT_EQ((d("0.1") + d("0.2")).ToText(), "0.3");
  EXPECT_EQ((d("-5.25") + d("2")).ToText(), "-3.25");
  EXPECT_EQ((d("5") - d("7.125")).ToText(), "-2.125");
  EXPECT_EQ((d("-1.5") * d("2")).ToText(), "-3");
  EXPECT_EQ((d("0") * d("-2")).ToText(), "0");
}

TEST(DecimalTest, RoundsHalfAwayFromZero) {
  const struct {
    const char* Value;
    int Places;
    const char* Expected;
  } cases[] = {{"931.195", 2, "931.20"}, {"0.115", 2, "0.12"},    {"0.114999", 2, "0.11"},
               {"-0.125", 2, "-0.13"},   {"9.995", 2, "10.00"},   {"-0.004", 2, "0.00"},
               {"0.005", 2, "0.01"},     {"0.0005", 2, "0.00"},   {"2.5", 0, "3"},
               {"-2.5", 0, "-3"},        {"12", 2, "12.00"},      {"7689.095", 2, "7689.10"},
               {"0", 2, "0.00"}};
  // ToText(Places) pads to the places asked, so 12 gives 12.00; -0.004 rounds to zero and drops
  // its sign; 0.0005 is below half a cent and gives 0.00.
  for (const auto& c : cases) EXPECT_EQ(d(c.Value).ToText(c.Places), c.Expected) << c.Value;
}

TEST(DecimalTest, DividesToTheDecimalsAskedHalfAwayFromZero) {
  const struct {
    const char* Dividend;
    const char* Divisor;
    int Places;
    const char* Expected;
  } cases[] = {{"10", "3", 2, "3.33"},      {"20", "3", 2, "6.67"},   {"1", "8", 2, "0.13"},
               {"-1", "8", 2, "-0.13"},     {"1", "-8", 2, "-0.13"},  {"0.01", "3", 2, "0.00"},
               {"12", "0.01", 2, "1200.00"}, {"9999999999999.99", "0.07", 2, "142857142857142.71"},
               {"0", "7", 2, "0.00"},       {"2.5", "2", 0, "1"}};
  // The quotient is rounded at Places, half away from zero: 20/3 gives 6.67, 1/8 = 0.125 gives
  // 0.13, 2.5/2 = 1.25 at 0 places gives 1, and the sign follows either operand.
  for (const auto& c : cases)
    EXPECT_EQ(d(c.Dividend).DividedBy(d(c.Divisor), c.Places).ToText(c.Places), c.Expected)
        << c.Dividend << " / " << c.Divisor;
  // A zero divisor throws std::domain_error whatever its number of decimals.
  EXPECT_THROW(d("1").DividedBy(d("0.00"), 2), std::domain_error);
}

TEST(DecimalTest, ComparesAndCountsSignificantDigits) {
  // Trailing zeros do not change the value, so 2.50 and 2.5 compare equal.
  EXPECT_EQ(d("2.50").Compare(d("2.5")), 0);
  EXPECT_EQ(d("-3").Compare(d("2")), -1);
  EXPECT_EQ(d("-3").Compare(d("-2")), -1);
  EXPECT_EQ(d("10").Compare(d("9.999")), 1);
  // Leading and trailing zeros are not counted: 1000 has one significant digit, 0.0120 has two,
  // and zero has none.
  EXPECT_EQ(d("1000").SignificantDigits(), 1);
  EXPECT_EQ(d("0.0120").SignificantDigits(), 2);
  EXPECT_EQ(d("12.5").SignificantDigits(), 3);
  EXPECT_EQ(d("0").SignificantDigits(), 0);
  EXPECT_EQ(d("1234567890123.45").SignificantDigits(), 15);
}

}  // namespace
