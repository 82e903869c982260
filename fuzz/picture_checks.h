#pragma once

// What must hold for any bytes that reach the reading stage, checked by the
// fuzz targets and by the tests that replay the inputs those targets once
// caught (tests/fuzz_inputs/). A crash, a sanitizer report or an exception
// other than DecodeError fails before these return; what they return is a
// fault that does not crash.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

namespace sorvane::fuzz {

// What one read of a picture file gave: the DecodeError's text, or the pixel
// count and the hashes of the reduced copy.
struct PictureReading {
    std::string error;  // empty when the picture was read
    std::int64_t pixels = 0;
    int width = 0;  // of the reduced copy
    int height = 0;
    std::uint64_t phash = 0;
    std::uint64_t dhash = 0;
    friend bool operator==(const PictureReading&, const PictureReading&) = default;
};

// Reads the picture file at `path` once, as a scan's fingerprint task does:
// in a reading task of its own, on a budget the size of a scan's. An
// exception other than DecodeError goes through.
PictureReading read_picture(const QString& path);

// `reading` in a line: the error in quotes, or the sizes and the hashes in
// hexadecimal.
std::string describe(const PictureReading& reading);

// Reads `bytes` as the picture file `input.<extension>` twice, as a scan's
// fingerprint task does (on a reading budget of its own). Both reads must end
// alike: with the same DecodeError text, or with the same pixel count and
// hashes of a reduced copy that fits the hash box. Empty when they do, else
// what differed.
std::string check_picture(const QByteArray& bytes, const QString& extension);

// The HEIF coded-size reader on `bytes` for a few item numbers, among them
// those that files usually use: the same answer twice, and never a size
// below zero.
std::string check_heif_coded_size(const QByteArray& bytes);

}  // namespace sorvane::fuzz
