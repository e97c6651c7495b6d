#include "orm/snils.h"

namespace orm {

int SnilsCheckNumber(std::string_view number) {
    int sum = 0;
    for (int i = 0; i < kSnilsNumberDigits; ++i)
        sum += (number[i] - '0') * (kSnilsNumberDigits - i);
    if (sum > 101) sum %= 101;
    return sum == 100 || sum == 101 ? 0 : sum;
}

}  // namespace orm
