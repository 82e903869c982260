#pragma once

// `sorvane-scan --fingerprints FOLDER`: runs only the reading stage on a
// folder and prints what it found, for inspecting fingerprints from outside.

#include "photo_tool_v16.h"

#include <QString>

#include <cstdio>

namespace sorvane {

// Walks `folder` and fingerprints its media (images, then videos, then audio)
// with build_cache, which writes its diagnostic lines to `diagnostics`.
CacheResult fingerprint_folder(const QString& folder,
                               DiagnosticSink& diagnostics = standard_output_sink());

// One JSON object per fingerprinted file to `out`, in the order the files were
// taken:
//   {"path":..,"kind":"image"|"media","h1":..,"h2":..,"pixels":..,"size":..,"mod_date":..}
// (image hashes as 16 hex digits, digests as 32), then the error lines to `err`.
void write_fingerprints(const CacheResult& cache, std::FILE* out, std::FILE* err);

}  // namespace sorvane
