// Finding many occurrences of one byte at once: a mask with a bit for each
// of 64 bytes. Scanning a long text for its line ends one memchr at a time
// cost more in the calls than in the scanning.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dvk {

constexpr std::size_t mask_span = 64;

namespace byte_mask_detail {

#if defined(__SSE2__)
template <bool aligned>
std::uint64_t mask_of(const char* at, char byte)
{
    const __m128i wanted = _mm_set1_epi8(byte);
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const auto* place = reinterpret_cast<const __m128i*>(at + 16 * i);
        __m128i v = aligned ? _mm_load_si128(place) : _mm_loadu_si128(place);
        auto hits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
        mask |= std::uint64_t{hits} << (16 * i);
    }
    return mask;
}
#else
template <bool aligned>
std::uint64_t mask_of(const char* at, char byte)
{
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < mask_span; ++i)
        if (at[i] == byte) mask |= std::uint64_t{1} << i;
    return mask;
}
#endif

}  // namespace byte_mask_detail

// Bit i is set when at[i] == byte; all 64 bytes at `at` must be readable.
inline std::uint64_t byte_mask(const char* at, char byte)
{
    return byte_mask_detail::mask_of<false>(at, byte);
}

// The same for 64 bytes at an address that is a multiple of 64, read a
// little faster.
inline std::uint64_t aligned_byte_mask(const char* at, char byte)
{
    return byte_mask_detail::mask_of<true>(at, byte);
}

}  // namespace dvk
