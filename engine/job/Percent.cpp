// The percentage rule, in extended precision and with 128-bit integers (Percent.h).
#include "job/Percent.h"

#include <cfloat>
#include <cmath>

namespace PercentRule {
namespace {

using u128 = unsigned __int128;

int BitLength(u128 value)
{
    int bits = 0;
    while (value != 0) {
        value >>= 1;
        ++bits;
    }
    return bits;
}

// value / divisor rounded to the nearest integer, ties to even.
u128 DivideRoundingHalfEven(u128 value, u128 divisor)
{
    u128 quotient = value / divisor;
    const u128 remainder = value % divisor;
    const u128 twice = remainder * 2;
    if (twice > divisor || (twice == divisor && (quotient & 1) != 0))
        ++quotient;
    return quotient;
}

constexpr u128 kSignificandTop = u128(1) << 64;  // one past the largest 64-bit significand
constexpr u128 kSignificandLow = u128(1) << 63;  // the smallest normalised significand

}  // namespace

std::uint8_t ByIntegers(std::size_t k, std::size_t count)
{
    if (count == 0 || k == 0)
        return 0;
    if (k >= count)
        return 100;
    // Quotient: significand q with k / count ~ q * 2^-qShift, 2^63 <= q < 2^64.
    int qShift = 63 + BitLength(count) - BitLength(k);
    if ((u128(k) << qShift) < (u128(count) << 63))
        ++qShift;
    u128 q = DivideRoundingHalfEven(u128(k) << qShift, count);
    if (q == kSignificandTop) {
        q = kSignificandLow;
        --qShift;
    }
    // Product: p * 2^-pShift with 2^63 <= p < 2^64.
    const u128 exact = q * 100;
    const int drop = BitLength(exact) - 64;
    u128 p = DivideRoundingHalfEven(exact, u128(1) << drop);
    int pShift = qShift - drop;
    if (p == kSignificandTop) {
        p = kSignificandLow;
        --pShift;
    }
    // To an integer. The product is at most 100, so at least 57 bits of p are fraction.
    return static_cast<std::uint8_t>(DivideRoundingHalfEven(p, u128(1) << pShift));
}

bool HasExtendedPrecision()
{
    return LDBL_MANT_DIG == 64;
}

std::uint8_t ByExtendedPrecision(std::size_t k, std::size_t count)
{
    if (count == 0)
        return 0;
    const long double quotient = static_cast<long double>(k) / static_cast<long double>(count);
    const long double product = quotient * 100.0L;
    // nearbyint rounds in the current mode, which is to nearest with ties to even.
    return static_cast<std::uint8_t>(std::nearbyint(product));
}

}  // namespace PercentRule

std::uint8_t PercentDone(std::size_t k, std::size_t count)
{
#if LDBL_MANT_DIG == 64
    return PercentRule::ByExtendedPrecision(k, count);
#else
    return PercentRule::ByIntegers(k, count);
#endif
}
