// The conversions between frequency codes and dividers, called directly in the host build.
#include <gtest/gtest.h>

#include "ClockGenPei/ClockGenerator.h"

namespace {

// The loop variable is 32 bits wide because a 16-bit one would wrap after 0xFFFF and the loop
// would not end.
TEST(DividerArithmetic, EveryCodeWithANineBitIntegerPartSurvivesTheRoundTrip) {
  unsigned failures = 0;
  for (uint32_t code = CLOCK_MIN_DIVIDER_FREQUENCY; code <= 0xFFFF; code++) {
    const UINT64 divider = DividerFromFrequency(UINT16(code));
    // Counts each mismatch but reports the first five, which keeps a broken conversion from
    // flooding the log.
    if (FrequencyFromDivider(divider) != code && failures++ < 5) ADD_FAILURE() << "code " << code;
    EXPECT_EQ(divider & 0xFFFFFE00ULL, 0u) << "bits 9-31 set for code " << code;
    EXPECT_LT(divider >> 32, 1ULL << 28) << "fraction of code " << code;
  }
  EXPECT_EQ(failures, 0u);
}

// For 10100 the divider is 1,000,000 / 10100 = 99.0099: 99 is 0x63 in the low bits, and .0099 x
// 2^28 is 0x288DF0 in the high half.
TEST(DividerArithmetic, KnownDividers) {
  EXPECT_EQ(DividerFromFrequency(10000), 0x64u);
  EXPECT_EQ(FrequencyFromDivider(0x64), 10000);
  EXPECT_EQ(DividerFromFrequency(10100), 0x00288DF000000063ULL);
  EXPECT_EQ(FrequencyFromDivider(0x00288DF000000063ULL), 10100);
  EXPECT_EQ(DividerFromFrequency(1954) & 0x1FF, 511u);
  EXPECT_EQ(DividerFromFrequency(65535) & 0x1FF, 15u);
  // 1953 needs integer part 512, cut to 0: the conversion keeps its arithmetic.
  EXPECT_EQ(DividerFromFrequency(1953), 0x008639EF00000000ULL);
  // Integer part 1: 1,000,000 truncated to 16 bits.
  EXPECT_EQ(FrequencyFromDivider(1), 16960);
}

TEST(DividerArithmetic, BitsNineToThirtyOneDoNotChangeTheCode) {
  const UINT64 divider = DividerFromFrequency(10100);
  for (UINT64 bit : {1ULL << 9, 1ULL << 20, 1ULL << 31}) {
    EXPECT_EQ(FrequencyFromDivider(divider | bit), 10100);
    // Two raw dividers can differ and still mean the same code, so code that compares clocks must
    // convert to codes first.
    EXPECT_NE(divider | bit, DividerFromFrequency(10100));
  }
}

TEST(DividerArithmetic, NeverDividesByZero) {
  EXPECT_EQ(FrequencyFromDivider(1ULL << 9), 0);  // only bits 9-31: zero denominator
  EXPECT_EQ(FrequencyFromDivider(0xFFFFFE00ULL), 0);
  EXPECT_EQ(FrequencyFromDivider(0), 0);
  EXPECT_EQ(DividerFromFrequency(0), 0u);  // code 0 has no divider
}

// 1,000,000 / 1954 is 511.8, which fits in nine bits; 1,000,000 / 1953 is 512.03, which does not.
TEST(DividerArithmetic, OnlyCodesFrom1954HaveADivider) {
  EXPECT_FALSE(HasClockDivider(0));
  EXPECT_FALSE(HasClockDivider(1953));
  EXPECT_TRUE(HasClockDivider(1954));
  EXPECT_TRUE(HasClockDivider(65535));
}

}  // namespace
