#pragma once
// Words a client's SQL may not hold, looked for in its text before SQLite prepares it: the
// constructs of which SQLite tells the authorizer nothing.
#include <string_view>

namespace server {

// Whether `sql` holds `word` (letters compared without regard to ASCII case) where SQLite
// could read it as one whole token: wherever no name character (letter, digit, '_', '$' or a
// byte of a multi-byte character) touches it. A quoted name or a literal holding the word
// counts too, so the word is never missed, at times found where SQLite sees none.
bool HoldsWord(std::string_view sql, std::string_view word);

// Whether `sql` may join by NATURAL or USING. SQLite makes such a join's column comparisons
// itself and asks the authorizer about none of them, so a table named only in such a join is
// read without any check of the session's rights or scope.
bool MayJoinByColumnNames(std::string_view sql);

}  // namespace server
