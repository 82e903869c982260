// Camera raw through LibRaw (the thread-safe libraw_r), rendered at half size.
//
// Raw files that end early or whose data LibRaw cannot read are errors: LibRaw
// goes on with what it has and only reports such data errors through its
// callback, which is caught here. The pixel count is LibRaw's visible size,
// and only once the rendered picture has that size (halved).
//
// The file is opened as a PictureFile first, so that an unreadable file gives
// the system's reason ("Permission denied") rather than LibRaw's generic input
// error.
#include "reading/decode/decode_internal.h"

#include <libraw/libraw.h>

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sorvane::imaging::detail {

namespace {

struct RawImageFree {
    void operator()(libraw_processed_image_t* i) const { LibRaw::dcraw_clear_mem(i); }
};

void check_raw(int rc) {
    if (rc == LIBRAW_SUCCESS) return;
    if (rc == LIBRAW_CANCELLED_BY_CALLBACK) throw DecodeStopped();
    if (rc == LIBRAW_UNSUFFICIENT_MEMORY || rc == LIBRAW_MEMPOOL_OVERFLOW)
        throw DecodeError(std::string("out of memory"));
    throw DecodeError(std::string(libraw_strerror(rc)));
}

// LibRaw's data error callback: offset -1 is the end of the file.
struct DataErrors {
    int count = 0;
    bool end_of_file = false;
};

void on_data_error(void* data, const char* /*file*/, const int offset) {
    auto* errors = static_cast<DataErrors*>(data);
    ++errors->count;
    if (offset < 0) errors->end_of_file = true;
}

// LibRaw's progress callback, called between the steps of its decode and
// processing: a non-zero answer cancels it (LIBRAW_CANCELLED_BY_CALLBACK).
int on_progress(void*, LibRaw_progress, int, int) { return decode_stopped() ? 1 : 0; }

void check_data(const DataErrors& errors) {
    if (errors.end_of_file) throw DecodeError(std::string("raw data ends early (truncated file)"));
    if (errors.count > 0) throw DecodeError(std::string("corrupt raw data"));
}

// A half-size render is (side + 1) / 2; a full-size one the side itself.
bool rendered_side_fits(int rendered, int side, bool half) {
    return half ? rendered == (side + 1) / 2 || rendered == side / 2 : rendered == side;
}

// What LibRaw 0.20 reads of a TIFF-based raw's colour description, checked
// before LibRaw reads the file, where LibRaw would go on with memory it never
// set (one file rendering differently from one read to the next) or crash.
// Such a header is damage. The directories are the file's chain and its
// SubIFDs.
//   - The colour filter pattern (CFAPattern) becomes the filter layout
//     through a table that LibRaw fills only for the colours it expects: the
//     first n of the plane colours (CFAPlaneColor, or 0 to 3; 3 to 5 for a
//     CMY pattern, 5 3 4 1 for GMCY), n being how many colours the pattern
//     has. A pattern that names any other colour, or whose values or plane
//     colours lie past the end of the file, is read from memory LibRaw
//     never set.
//   - A pattern of three colours must be a Bayer pattern (green on every
//     other place, red and blue rows in turn): LibRaw's demosaicking reads
//     samples it never wrote for any other, and one of fewer than three
//     colours is none a camera makes.
//   - A pattern of 36 values is read as a 6 x 6 one (X-Trans), which LibRaw
//     does safely only for a CFAPattern whose directory gave that repeat
//     first (CFARepeatPatternDim); otherwise its build writes on past its
//     table until it crashes.
//   - A colour matrix (ColorMatrix1, ColorMatrix2) is read only when it has 9
//     or 12 values (3 or 4 colours), yet used whatever its length, for as
//     many colours as the sensor has: its other rows are memory LibRaw never
//     set.
class TiffWalk {
public:
    explicit TiffWalk(QFile& file) : file_(file) {}

    void check_colour_data() {
        const QByteArray header = bytes_at(0, 8);
        if (header.startsWith("II*\0"))
            little_ = true;
        else if (!header.startsWith("MM\0*"))
            return;
        walk(number(header, 4, 4), 0);
        for (const std::uint32_t values : matrices_) {
            if (values != 9 && values != 12)
                throw DecodeError(QStringLiteral("damaged raw header: a colour matrix of "
                                                 "neither 9 nor 12 values, but %1")
                                      .arg(values));
            if (values / 3 < static_cast<std::uint32_t>(colours_))
                throw DecodeError(QStringLiteral("damaged raw header: a colour matrix of %1 "
                                                 "colours for a sensor of %2")
                                      .arg(values / 3)
                                      .arg(colours_));
        }
    }

private:
    static constexpr int MAX_DIRECTORIES = 64;
    static constexpr int MAX_DEPTH = 4;
    static constexpr std::uint32_t CFA_REPEAT = 33421;
    static constexpr std::uint32_t CFA_PATTERN = 33422;
    static constexpr std::uint32_t KODAK_CFA_PATTERN = 64777;  // read as CFAPattern
    static constexpr std::uint32_t CFA_PLANE_COLOR = 50710;
    static constexpr std::uint32_t COLOR_MATRIX_1 = 50721;
    static constexpr std::uint32_t COLOR_MATRIX_2 = 50722;
    static constexpr std::uint32_t LEAF_MATRIX = 34307;  // four colours, for LibRaw
    static constexpr std::uint32_t SUB_IFDS = 330;
    static constexpr std::uint32_t XTRANS_VALUES = 36;

    QByteArray bytes_at(std::uint64_t offset, std::uint64_t length) {
        if (offset >= static_cast<std::uint64_t>(file_.size()) || !file_.seek(qint64(offset)))
            return {};
        return file_.read(qint64(std::min<std::uint64_t>(length, 1 << 16)));
    }
    std::uint32_t number(const QByteArray& b, int at, int size) const {
        std::uint32_t v = 0;
        for (int i = 0; i < size && at + i < b.size(); ++i) {
            const auto byte = static_cast<std::uint8_t>(b[at + (little_ ? size - 1 - i : i)]);
            v = (v << 8) | byte;
        }
        return v;
    }

    // What LibRaw reads of an entry: `length` bytes from where its data lie,
    // in the entry itself when its `count` values of its type take four
    // bytes or fewer; fewer bytes where the file ends first.
    QByteArray data(const QByteArray& entry, std::uint64_t length) {
        // LibRaw's sizes of the types up to IFD8 (18); any other counts as
        // bytes.
        static constexpr std::uint64_t TYPE_SIZES[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                                       8, 4, 8, 4, 2, 8, 8, 8, 8};
        const std::uint32_t type = number(entry, 2, 2);
        const std::uint64_t size = type < std::size(TYPE_SIZES) ? TYPE_SIZES[type] : 1;
        if (std::uint64_t{number(entry, 4, 4)} * size <= 4)
            return entry.mid(8, int(std::min<std::uint64_t>(length, 4)));
        return bytes_at(number(entry, 8, 4), length);
    }

    void walk(std::uint32_t offset, int depth) {
        while (offset != 0 && depth <= MAX_DEPTH && visited_.size() < MAX_DIRECTORIES &&
               visited_.insert(offset).second) {
            const QByteArray head = bytes_at(offset, 2);
            const std::uint32_t entries = number(head, 0, 2);
            if (head.size() < 2 || entries > 512) return;
            const QByteArray table = bytes_at(offset + 2, entries * 12 + 4);
            if (table.size() < int(entries * 12)) return;
            QByteArray pattern, planes;
            bool repeat_6x6 = false;
            std::vector<std::uint32_t> subs;
            for (std::uint32_t e = 0; e < entries; ++e) {
                const QByteArray entry = table.mid(int(e * 12), 12);
                const std::uint32_t tag = number(entry, 0, 2), type = number(entry, 2, 2);
                const std::uint32_t count = number(entry, 4, 4);
                if (tag == CFA_REPEAT) {
                    const QByteArray dims = data(entry, 4);
                    repeat_6x6 = number(dims, 0, 2) == 6 && number(dims, 2, 2) == 6;
                }
                const bool pattern_tag = tag == CFA_PATTERN || tag == KODAK_CFA_PATTERN;
                if (pattern_tag && count == XTRANS_VALUES &&
                    (tag == KODAK_CFA_PATTERN || !repeat_6x6))
                    throw DecodeError(
                        std::string("damaged raw header: a colour filter pattern "
                                    "of 36 values where none is expected"));
                if (pattern_tag && count > 0 && count != XTRANS_VALUES) {
                    pattern = data(entry, std::min<std::uint32_t>(count, 16));
                    if (pattern.size() < int(std::min<std::uint32_t>(count, 16)))
                        throw past_end("colour filter pattern lies");
                }
                if (tag == CFA_PLANE_COLOR && count > 0) {
                    planes = data(entry, std::min<std::uint32_t>(count, 4));
                    if (planes.size() < int(std::min<std::uint32_t>(count, 4)))
                        throw past_end("plane colours lie");
                }
                if (tag == COLOR_MATRIX_1 || tag == COLOR_MATRIX_2) matrices_.push_back(count);
                if (tag == LEAF_MATRIX) colours_ = 4;
                if (tag == SUB_IFDS && (type == 4 || type == 13)) {
                    const QByteArray list = data(entry, std::min<std::uint32_t>(count, 16) * 4);
                    for (int i = 0; i + 4 <= list.size(); i += 4)
                        subs.push_back(number(list, i, 4));
                }
            }
            if (!pattern.isEmpty()) check(pattern, planes);
            for (const std::uint32_t sub : subs) walk(sub, depth + 1);
            offset = number(table, int(entries * 12), 4);
        }
    }

    static DecodeError past_end(const char* what) {
        return DecodeError(QStringLiteral("damaged raw header: its %1 past the file's end")
                               .arg(QLatin1String(what)));
    }

    void check(const QByteArray& pattern, const QByteArray& planes) {
        // How many colours LibRaw counts, and which it fills in its table.
        int colours = 0;
        std::uint32_t mask = 0;
        for (int i = 0; i < pattern.size() && colours < 4; ++i) {
            const auto v = static_cast<std::uint8_t>(pattern[i]);
            if (v > 31) continue;
            colours += (mask & (1u << v)) == 0 ? 1 : 0;
            mask |= 1u << v;
        }
        QByteArray expected("\0\1\2\3", 4);
        if (mask == 070) expected = QByteArray("\3\4\5\3", 4);
        if (mask == 072) expected = QByteArray("\5\3\4\1", 4);
        expected = expected.left(colours);
        // LibRaw's table as it is left: the plane colours, when given.
        const QByteArray& table = planes.isEmpty() ? expected : planes;
        for (const char v : pattern)
            if (!expected.contains(v) || !table.contains(v))
                throw DecodeError(QStringLiteral("damaged raw header: its colour filter pattern "
                                                 "names colour %1, which the sensor does not have")
                                      .arg(static_cast<std::uint8_t>(v)));
        if (colours < 3 || table.size() != colours)
            throw DecodeError(QStringLiteral("damaged raw header: a colour filter pattern of %1 "
                                             "colours for %2 plane colours")
                                  .arg(colours)
                                  .arg(table.size()));
        if (colours == 3 && !bayer(pattern, table))
            throw DecodeError(
                std::string("damaged raw header: a colour filter pattern of three colours "
                            "that is no Bayer pattern"));
        colours_ = std::max(colours_, colours);
    }

    // Whether the layout that LibRaw makes of a three-colour pattern is a
    // Bayer one: 8 rows of 2, place i taking pattern[i % length], as colour
    // number (the value's place in LibRaw's table) 1 for green, 0 and 2 for
    // the others.
    static bool bayer(const QByteArray& pattern, const QByteArray& table) {
        const auto colour = [&](int row, int column) {
            return table.lastIndexOf(pattern[(row * 2 + column) % pattern.size()]);
        };
        const int green_column = colour(0, 0) == 1 ? 0 : 1;
        const int first = colour(0, 1 - green_column), second = colour(1, green_column);
        if (first == 1 || second == 1 || first == second) return false;
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 2; ++column) {
                const bool green = (row + column) % 2 == green_column;
                const int want = green ? 1 : row % 2 == 0 ? first : second;
                if (colour(row, column) != want) return false;
            }
        return true;
    }

    QFile& file_;
    bool little_ = false;
    std::set<std::uint32_t> visited_;
    // Every colour matrix's count of values, and the most colours that a
    // pattern gives the sensor (LibRaw starts from 3).
    std::vector<std::uint32_t> matrices_;
    int colours_ = 3;
};

// LibRaw's stream over bytes in memory, but for one thing: a read that runs
// past the end counts only the whole items it gives. LibRaw's own counts the
// part of an item that the bytes end in as one, so that a loader that checks
// the count (16-bit samples) takes the rest of that item, which nothing
// wrote, for data instead of finding the file cut short.
class WholeItemsStream : public LibRaw_buffer_datastream {
public:
    using LibRaw_buffer_datastream::LibRaw_buffer_datastream;

    int read(void* to, size_t item, size_t count) override {
        const INT64 left = size() - tell();
        const int got = LibRaw_buffer_datastream::read(to, item, count);
        if (item > 1 && left >= 0 && static_cast<std::uint64_t>(left) < item * count)
            return static_cast<int>(static_cast<std::uint64_t>(left) / item);
        return got;
    }
};

// LibRaw (large: kept off the pool thread's stack) over the bytes read on the
// file's one handle (never by its name, which may since name another file),
// through a stream of its own; LibRaw goes first.
struct RawReader {
    explicit RawReader(const FileBytes& bytes)
        // LibRaw only reads the buffer; its interface predates const.
        : stream(const_cast<char*>(bytes.constData()), static_cast<std::size_t>(bytes.size())),
          raw(std::make_unique<LibRaw>()) {
        raw->imgdata.params.max_raw_memory_mb = MAX_DECODE_MEMORY_MB;
    }
    RawReader(const RawReader&) = delete;
    RawReader& operator=(const RawReader&) = delete;

    // LibRaw's own reading of the file's header.
    int open() { return stream.valid() ? raw->open_datastream(&stream) : LIBRAW_IO_ERROR; }

    WholeItemsStream stream;
    std::unique_ptr<LibRaw> raw;
};

// LibRaw's identification is its test: any file it does not call
// unsupported is a camera's, and its failures are its own. (The decode
// identifies the file again: LibRaw keeps nothing between two files.) A
// TIFF-based raw whose colour description LibRaw cannot read is one too:
// LibRaw never sees it, and the decode refuses it.
bool recognise(PictureFile& file) {
    try {
        TiffWalk(file.from_start()).check_colour_data();
    } catch (const DecodeError&) {
        return true;
    }
    RawReader reader(file.read_whole());
    return reader.open() != LIBRAW_FILE_UNSUPPORTED;
}

QString refusal(PictureFile&) {
    return QString::fromUtf8(libraw_strerror(LIBRAW_FILE_UNSUPPORTED));
}

ReducedPicture decode(PictureFile& file) {
    TiffWalk(file.from_start()).check_colour_data();
    RawReader reader(file.read_whole());
    LibRaw* const raw = reader.raw.get();
    DataErrors errors;
    raw->set_dataerror_handler(on_data_error, &errors);
    raw->set_progress_handler(on_progress, nullptr);
    check_raw(reader.open());
    const int width = raw->imgdata.sizes.width;
    const int height = raw->imgdata.sizes.height;
    check_size(width, height);

    const int factor = reduction_factor(width, height, HASH_BOX);
    const bool half = factor >= 2;
    raw->imgdata.params.user_flip = 0;  // stored orientation
    raw->imgdata.params.half_size = half ? 1 : 0;
    raw->imgdata.params.output_bps = 8;
    raw->imgdata.params.use_camera_wb = 1;

    // The raw data (16 bits a photosite), the working image (four 16-bit
    // channels a pixel, a quarter of them at half size) and the 8-bit RGB
    // render.
    const std::int64_t sites = std::int64_t{raw->imgdata.sizes.raw_width} *
                               std::max<int>(raw->imgdata.sizes.raw_height, 1);
    const std::int64_t pixels = std::int64_t{width} * height / (half ? 4 : 1);
    const MemoryGrant room = reserve_decode_memory(sites * 2 + pixels * (8 + 3));
    // A file that ends early is said to: LibRaw's own reason is an I/O error.
    const int unpacked = raw->unpack();
    if (unpacked != LIBRAW_CANCELLED_BY_CALLBACK) check_data(errors);
    check_raw(unpacked);
    check_data(errors);
    check_raw(raw->dcraw_process());
    check_data(errors);
    int rc = LIBRAW_SUCCESS;
    const std::unique_ptr<libraw_processed_image_t, RawImageFree> image(
        raw->dcraw_make_mem_image(&rc));
    check_raw(rc);
    if (!image || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || image->width == 0 ||
        image->height == 0 || (image->colors != 1 && image->colors != 3))
        throw DecodeError(std::string("no picture data"));
    const int w = image->width;
    const int h = image->height;
    if (!rendered_side_fits(w, width, half) || !rendered_side_fits(h, height, half))
        throw DecodeError(QStringLiteral("header claims %1x%2 pixels, the picture has %3x%4")
                              .arg(width)
                              .arg(height)
                              .arg(half ? w * 2 : w)
                              .arg(half ? h * 2 : h));
    const int channels = image->colors;
    return finish({width, height},
                  box_reduce_8bit(image->data, w, h,
                                  static_cast<std::size_t>(w) * static_cast<std::size_t>(channels),
                                  channels, half ? factor / 2 : 1));
}

}  // namespace

const PictureFormat RAW_FORMAT{nullptr, recognise, decode, refusal};

}  // namespace sorvane::imaging::detail
