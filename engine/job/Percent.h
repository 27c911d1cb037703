// The percentage a job publishes after each file: (k / count) * 100 computed as the program has
// always computed it, in extended precision. The quotient and the product with 100 are each
// rounded to the nearest value with a 64-bit significand (ties to even), as the x87 extended
// format does; the product is then rounded to an integer, ties to even.
//
// The extended-precision form is the rule itself, and the product uses it wherever long double
// is the x87 format, so that every percentage is the one the rule gives by construction. The
// integer form computes the same roundings with 128-bit integers: it stands in where long double
// is another format, and the tests check it against the extended form for every k of many
// counts, as an independent derivation of the same rule.
#pragma once

#include <cstddef>
#include <cstdint>

// (k / count) * 100 rounded as the job publishes it. 0 when count is 0.
std::uint8_t PercentDone(std::size_t k, std::size_t count);

namespace PercentRule {
// The rule computed with integers only; gives PercentDone's value on every platform.
std::uint8_t ByIntegers(std::size_t k, std::size_t count);
// Whether long double is the x87 80-bit format, so that ByExtendedPrecision is meaningful.
bool HasExtendedPrecision();
// The rule in long double arithmetic.
std::uint8_t ByExtendedPrecision(std::size_t k, std::size_t count);
}  // namespace PercentRule
