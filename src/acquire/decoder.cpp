#include "acquire/decoder.h"

namespace {

// The windows (h3, h2, h1, new) that count: every transition in them changes one phase.
// Only h1 -> new decides the direction.
struct accepted_row {
    int new_state;
    int h1;
    int step;
    int pairs[4][2];  // accepted (h2, h3)
};

constexpr accepted_row accepted[] = {
    {0, 1, +1, {{3, 2}, {3, 1}, {0, 1}, {0, 2}}},
    {1, 3, +1, {{2, 0}, {2, 3}, {1, 3}, {1, 0}}},
    {2, 0, +1, {{1, 3}, {1, 0}, {2, 0}, {2, 3}}},
    {3, 2, +1, {{0, 1}, {0, 2}, {3, 2}, {3, 1}}},
    {0, 2, -1, {{3, 1}, {3, 2}, {0, 2}, {0, 1}}},
    {1, 0, -1, {{2, 3}, {2, 0}, {1, 0}, {1, 3}}},
    {2, 3, -1, {{1, 0}, {1, 3}, {2, 3}, {2, 0}}},
    {3, 1, -1, {{0, 2}, {0, 1}, {3, 1}, {3, 2}}},
};

constexpr int window_index(int h3, int h2, int h1, int new_state) {
    return (h3 << 6) | (h2 << 4) | (h1 << 2) | new_state;
}

// +1 or -1 for a window that counts, 0 for one that does not.
constexpr std::array<std::int8_t, 256> make_steps() {
    std::array<std::int8_t, 256> t{};
    for (const auto& row : accepted)
        for (const auto& p : row.pairs)
            t[window_index(p[1], p[0], row.h1, row.new_state)] = static_cast<std::int8_t>(row.step);
    return t;
}

}  // namespace

constinit const std::array<std::int8_t, 256> quadrature_windows = make_steps();
