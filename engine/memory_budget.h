#pragma once

// The reading stage's memory budget: room that a decoder asks for before it
// allocates a picture's buffers, shared by every pool thread of one scan.

#include <cstdint>

namespace sorvane::imaging {

// Room in the budget, held until the grant is destroyed. Move-only.
class MemoryGrant {
public:
    MemoryGrant() = default;
    MemoryGrant(const MemoryGrant&) = delete;
    MemoryGrant& operator=(const MemoryGrant&) = delete;
    MemoryGrant(MemoryGrant&&) noexcept = default;
    MemoryGrant& operator=(MemoryGrant&&) noexcept = default;
    ~MemoryGrant() = default;
};

// Holds `bytes` of the calling thread's reading budget for as long as the
// returned grant lives, waiting until they fit. Throws DecodeError when they
// can never fit. Outside a scan there is no budget and nothing waits.
[[nodiscard]] MemoryGrant reserve_decode_memory(std::int64_t bytes);

}  // namespace sorvane::imaging
