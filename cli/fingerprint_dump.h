#pragma once

// `sorvane-scan --fingerprints FOLDER`: runs only the reading stage on a
// folder and prints what it found, for inspecting fingerprints from outside.

#include <QString>

#include <cstdio>

namespace sorvane {

// Walks `folder`, fingerprints its media (images, then videos, then audio)
// with build_cache, and writes one JSON object per fingerprinted file to `out`
// in the order the files were taken:
//   {"path":..,"kind":"image"|"media","h1":..,"h2":..,"pixels":..,"size":..,"mod_date":..}
// (image hashes as 16 hex digits, digests as 32), then the error lines to
// `err`. Returns 0.
int dump_fingerprints(const QString& folder, std::FILE* out, std::FILE* err);

// The same on standard output and standard error. The engine's own diagnostic
// lines go to standard error meanwhile, so that standard output carries
// nothing but the JSON lines.
int dump_fingerprints(const QString& folder);

}  // namespace sorvane
