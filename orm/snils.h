#pragma once
// The SNILS, the insurance number that identifies a patient: eleven digits, the last two a
// check number of the first nine.
#include <optional>
#include <string>
#include <string_view>

namespace orm {

inline constexpr int kSnilsNumberDigits = 9;
inline constexpr int kSnilsDigits = 11;
// Numbers below 001-001-999 were never given out and carry no check number.
inline constexpr int kSnilsFirstChecked = 1001999;

// The check number of the first nine digits of `number`, which must be ASCII digits: the sum
// of each digit times its weight (9 for the first down to 1), taken modulo 101, with 100 and
// 101 giving 0.
int SnilsCheckNumber(std::string_view number);

// The eleven digits of a SNILS written as the card writes it ("112-233-445 95") or as bare
// digits, when it is one that was given out and its check number holds; nothing otherwise.
std::optional<std::string> ValidSnilsDigits(std::string_view text);

// "000-000-000 00" of eleven digits.
std::string MaskedSnils(std::string_view digits);

}  // namespace orm
