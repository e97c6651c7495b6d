#pragma once
// The pointer shows that the window works in the background, while it stays usable: from a
// moment after the first token is taken (quick calls do not make it flicker) until the last
// one is released.
#include <memory>

namespace busy {

using Token = std::shared_ptr<void>;
Token Hold();

}  // namespace busy
