// Names beside the numbers posctl prints, and the explanation of a code (`codes N [CLASS]`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {
class Variant;
}

namespace posctl {

// The number a printed value holds: a long, a BOOL (TRUE = 1) or a reference to a long.
bool NumberOf(const plat::Variant& v, int32_t* out);

// " (NAME)" to print after a number; "" when the name is empty.
std::string NameSuffix(std::string_view name);

// The lines `codes` prints for `number`: one per name it has, in every context of every
// class (of deviceClass and the common ones when it is given), each with its meaning; one
// line saying so when it has none.
std::vector<std::string> ExplainCode(int32_t number, std::string_view deviceClass);

}  // namespace posctl
