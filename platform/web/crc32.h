// CRC-32 as zlib computes it (reflected, polynomial EDB88320h), for the record of what the
// page showed: the same numbers as the frame log's. The wasm links no zlib (emscripten's
// port would be fetched at build time), so the table is built here, checked against zlib
// by the native tests.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace web::page {

constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
inline constexpr std::array<uint32_t, 256> CrcTable = makeCrcTable();
static_assert(CrcTable[1] == 0x77073096u);

constexpr uint32_t crc32(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = CrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace web::page
