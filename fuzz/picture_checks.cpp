/*
 * Puts arbitrary bytes through the picture reader and the HEIF coded-size reader and returns any
 * fault as text, with an empty string for none. check_picture writes the bytes to a file and has
 * read_picture read it twice; the two readings are compared whole before the bounds of the result
 * are checked. A DecodeError is an accepted outcome as long as it comes back the same, while other
 * exceptions pass through. The memory budget and the temporary folder are function statics, shared
 * by all calls in the process.
 */
#include "picture_checks.h"

#include "reading/decode/heif_coded_size.h"
#include "reading/decode/image_decode.h"
#include "reading/image_hash.h"
#include "reading/memory_budget.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <variant>

namespace sorvane::fuzz {

using namespace sorvane::imaging;

std::string describe(const PictureReading& r) {
    std::ostringstream out;
    if (!r.error.empty()) {
        out << "error \"" << r.error << '"';
    } else {
        // std::hex stays set on the stream, so the decimal sizes have to go out before it.
        out << r.pixels << " pixels, reduced " << r.width << 'x' << r.height << ", pHash "
            << std::hex << r.phash << ", dHash " << r.dhash;
    }
    return out.str();
}

// In a fingerprint task of its own, on a budget the size of a scan's, so
// that every reservation is made and checked as in a scan.
PictureReading read_picture(const QString& path) {
    static const auto budget = std::make_shared<MemoryBudget>(READING_BUDGET_BYTES);
    // The task lives to the end of the function, so it spans the decoding and both hashes. Its
    // flag is a constant false.
    const ReadingTask task(budget, std::make_shared<const std::atomic<bool>>(false));
    PictureReading out;
    try {
        const ReducedPicture picture = read_reduced_picture(path);
        out.pixels = picture.pixels;
        out.width = picture.fitted.width;
        out.height = picture.fitted.height;
        out.phash = phash(picture.fitted);
        out.dhash = dhash(picture.fitted);
    } catch (const DecodeError& e) {
        out.error = e.what();
        if (out.error.empty()) out.error = "(a DecodeError without a reason)";
    }
    return out;
}

namespace {

// The file every input is written to, in a folder of the process's own that
// goes with it.
QString input_path(const QString& extension) {
    static const QTemporaryDir folder;
    return folder.filePath(QStringLiteral("input.") + extension);
}

}  // namespace

std::string check_picture(const QByteArray& bytes, const QString& extension) {
    const QString path = input_path(extension);
    {
        // The block closes the file, and so flushes it, before the first read. Truncate matters
        // because one path serves every input of an extension.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size())
            return "cannot write the input file " + path.toStdString();
    }
    const PictureReading first = read_picture(path);
    const PictureReading second = read_picture(path);
    if (first != second)
        return "two reads of one file differ: " + describe(first) + " / " + describe(second);
    // A refusal leaves the sizes at 0, which the bounds checks below would report.
    if (!first.error.empty()) return {};
    if (first.pixels <= 0 || first.pixels > MAX_PICTURE_PIXELS)
        return "a picture was read with a size out of bounds: " + describe(first);
    if (first.width <= 0 || first.height <= 0 || first.width > HASH_BOX || first.height > HASH_BOX)
        return "the reduced copy does not fit the hash box: " + describe(first);
    return {};
}

std::string check_heif_coded_size(const QByteArray& bytes) {
    for (const std::uint32_t item : {0u, 1u, 2u, 3u, 49u, 100u, 0xffffu, 0xffffffffu}) {
        // A damaged file is refused with a DecodeError, the same each time.
        const auto read = [&]() -> std::variant<std::optional<Size>, std::string> {
            // Index 0 of the result is an answer, which may be an empty optional; index 1 is a
            // refusal's text.
            try {
                return detail::heif_coded_size(bytes, item);
            } catch (const DecodeError& e) {
                if (std::string_view(e.what()).empty()) return std::string("(no message)");
                return std::string(e.what());
            }
        };
        const auto first_read = read();
        // Variants differ when their indexes do, so an answer followed by a refusal is caught too.
        if (first_read != read()) return "two reads of item " + std::to_string(item) + " differ";
        if (first_read.index() == 1) {
            if (std::get<1>(first_read) == "(no message)")
                return "item " + std::to_string(item) + " was refused without a reason";
            continue;
        }
        const std::optional<Size>& first = std::get<0>(first_read);
        if (first && (first->width < 0 || first->height < 0))
            return "item " + std::to_string(item) +
                   " has a size below zero: " + std::to_string(first->width) + 'x' +
                   std::to_string(first->height);
    }
    return {};
}

}  // namespace sorvane::fuzz
