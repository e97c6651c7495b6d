/*
 * Checks and formats SNILS numbers. DigitsOf accepts only eleven bare digits or text that follows
 * the mask exactly; ValidSnilsDigits then rejects numbers below the first checked one and numbers
 * whose check number is wrong; MaskedSnils writes digits back into the mask.
 */
#include "orm/snils.h"

#include <algorithm>

namespace orm {
namespace {

constexpr std::string_view kMask = "000-000-000 00";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of `text` when it is eleven bare digits or follows the mask exactly.
std::optional<std::string> DigitsOf(std::string_view text) {
    if (text.size() == kSnilsDigits && std::all_of(text.begin(), text.end(), IsDigit))
        return std::string(text);
    if (text.size() != kMask.size()) return std::nullopt;
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        // Separator positions must hold the mask's own character, and digit positions any digit.
        if (kMask[i] != '0' ? text[i] != kMask[i] : !IsDigit(text[i])) return std::nullopt;
        if (kMask[i] == '0') digits += text[i];
    }
    return digits;
}

}  // namespace

int SnilsCheckNumber(std::string_view number) {
    int sum = 0;
    // Example: 112-233-445 gives 1·9+1·8+2·7+2·6+3·5+3·4+4·3+4·2+5·1 = 95, which is the check
    // number 95.
    for (int i = 0; i < kSnilsNumberDigits; ++i)
        sum += (number[i] - '0') * (kSnilsNumberDigits - i);
    // A sum up to 99 is the check number itself; a sum above 101 is reduced modulo 101 first.
    if (sum > 101) sum %= 101;
    return sum == 100 || sum == 101 ? 0 : sum;
}

std::optional<std::string> ValidSnilsDigits(std::string_view text) {
    std::optional<std::string> digits = DigitsOf(text);
    if (!digits) return std::nullopt;
    // Nine digits always fit an int.
    const int number = std::stoi(digits->substr(0, kSnilsNumberDigits));
    const int check = std::stoi(digits->substr(kSnilsNumberDigits));
    if (number < kSnilsFirstChecked || check != SnilsCheckNumber(*digits)) return std::nullopt;
    return digits;
}

std::string MaskedSnils(std::string_view digits) {
    std::string masked(kMask);
    // Missing digits leave their '0' placeholders, and any surplus digits are ignored.
    for (size_t i = 0, d = 0; i < masked.size() && d < digits.size(); ++i)
        if (masked[i] == '0') masked[i] = digits[d++];
    return masked;
}

}  // namespace orm
