#pragma once

// What every stage of the engine shares: the records' helpers, the paths'
// and sizes' texts and the diagnostic lines' writers.

#include "photo_tool_v16.h"

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace sorvane {

// `folder` joined with `name` by the platform's separator ('\' on Windows),
// with no separator added after a folder text that already ends with one.
// Neither part is normalised.
QString join_path(const QString& folder, const QString& name);

// Whether two paths with these identities name one and the same file; never
// when either identity is unknown.
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.volume == b.volume && a.index_lo == b.index_lo;
}

// `id` without what it says of the path (`symlink` cleared): equal for every
// path to one file, as a key of a set or a hash table.
inline FileIdentity file_of(FileIdentity id) {
    id.symlink = false;
    return id;
}

inline std::size_t qHash(const FileIdentity& id, std::size_t seed = 0) noexcept {
    return qHashMulti(seed, id.known, id.symlink, id.volume, id.index_lo);
}

// Number of differing bits of two image hashes (0 to 64).
int hash_distance(std::uint64_t a, std::uint64_t b);

// Writes `line` as UTF-8 and a "\n" to standard output, and flushes it: the
// one writer of the engine's diagnostic lines to standard output.
void write_standard_output_line(const QString& line);

// The sink of the scan that `worker` follows: the worker itself, or standard
// output when there is none.
DiagnosticSink& diagnostics_of(ScanControl* worker);

// The size text: "1.5 GB", "2.0 MB", "1.0 KB", "512 Bytes" (one decimal,
// halves to even).
QString format_size(std::int64_t size_bytes);

// Move All's own size text, which differs from format_size: "0 B" for
// nothing, otherwise one decimal (an exact half to the even digit) and the
// first of B, KB, MB, GB, TB under which the value is below 1024; PB beyond,
// however large ("1.0 TB" where format_size says "1024.0 GB").
QString move_all_size_text(std::int64_t size_bytes);

}  // namespace sorvane
