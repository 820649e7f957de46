// The page's CRC-32 gives zlib's numbers, so that what the page showed reads as the frame log.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/web/crc32.h"

namespace {

uint32_t zlibCrc(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

TEST(PageCrc32, GivesZlibsNumbers) {
    std::vector<uint8_t> every(256);
    for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint8_t>(i);
    const std::string check = "123456789";
    const std::vector<std::vector<uint8_t>> cases = {
        {}, {0}, {0xFF}, std::vector<uint8_t>(check.begin(), check.end()), every, std::vector<uint8_t>(64'000, 0x3F)};
    for (const auto& bytes : cases)
        EXPECT_EQ(web::page::crc32(bytes), zlibCrc(bytes)) << bytes.size() << " bytes";
    EXPECT_EQ(web::page::crc32(cases[3]), 0xCBF43926u);  // the standard check value
}

}  // namespace
