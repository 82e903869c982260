#pragma once

// Move All's size text, which differs from the engine's format_size: "0 B"
// for nothing, otherwise one decimal (an exact half to the even digit) and the
// first of B, KB, MB, GB, TB under which the value is below 1024; PB beyond,
// however large ("1.0 TB" where format_size says "1024.0 GB").

#include <QString>

#include <cstdint>

namespace sorvane {

QString move_all_size_text(std::int64_t size_bytes);

}  // namespace sorvane
