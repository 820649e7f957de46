// The DOS command tail, split as the run time splits it: arguments are runs of characters
// with codes above 32, separated by runs of codes 0 to 32; there is no quoting.
#pragma once

#include <string>
#include <string_view>

// Argument n (1-based) of the tail, or the empty string when there is none.
std::string commandArgument(std::string_view tail, int n);
