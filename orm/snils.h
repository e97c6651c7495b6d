#pragma once
// The SNILS, the insurance number that identifies a patient: eleven digits, the last two a
// check number of the first nine.
#include <string_view>

namespace orm {

inline constexpr int kSnilsNumberDigits = 9;

// The check number of the first nine digits of `number`, which must be ASCII digits: the sum
// of each digit times its weight (9 for the first down to 1), taken modulo 101, with 100 and
// 101 giving 0.
int SnilsCheckNumber(std::string_view number);

}  // namespace orm
