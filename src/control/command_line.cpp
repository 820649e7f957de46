/*
 * Finds argument n by skipping separator runs and counting the runs of codes above 32.
 */
#include "control/command_line.h"

std::string commandArgument(std::string_view tail, int n) {
    size_t p = 0;
    for (int k = 1;; ++k) {
        while (p < tail.size() && static_cast<unsigned char>(tail[p]) <= 32) ++p;
        // If the tail runs out first, or n is below 1, the result is an empty string.
        if (p == tail.size()) return {};
        const size_t start = p;
        while (p < tail.size() && static_cast<unsigned char>(tail[p]) > 32) ++p;
        if (k == n) return std::string(tail.substr(start, p - start));
    }
}
