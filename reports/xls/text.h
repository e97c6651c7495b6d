#pragma once
// UTF-8 <-> UTF-16 for cell texts and sheet names.
#include <string>
#include <string_view>

namespace xls::detail {

// Invalid UTF-8 sequences become U+FFFD, one per offending byte.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// Lower-cases Latin and Cyrillic letters, enough to compare sheet names as Excel does.
std::u16string FoldCase(std::u16string_view text);

}  // namespace xls::detail
