// The six encoder lines on the data register: how an axis's position in steps shows on its
// two phase lines. Shared by the board and the machines that move it.
#pragma once
#include <cstdint>

namespace sim {

// The two phase bits of an axis at a position, as a count_dir 0 reader forms them
// (lower line + 2 x higher line): moving up, the higher line leads.
inline unsigned phase_state(std::int64_t position) {
    static constexpr unsigned cycle[4] = {0, 2, 3, 1};
    return cycle[static_cast<std::uint64_t>(position) & 3u];
}

// The data-register byte for three positions: axis a on lines 2a (lower) and 2a + 1.
inline std::uint8_t lines_for(const std::int64_t position[3], std::uint8_t high_bits = 0) {
    unsigned byte = high_bits & 0xC0u;
    for (int a = 0; a < 3; ++a) byte |= phase_state(position[a]) << (2 * a);
    return static_cast<std::uint8_t>(byte);
}

}  // namespace sim
