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
#include <memory>
#include <set>
#include <string>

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

// LibRaw 0.20 turns a TIFF-based raw's colour filter pattern (CFAPattern)
// into its filter layout through a table that it fills only for the colours
// it expects: the first n of the plane colours (CFAPlaneColor, or 0 to 3; 3
// to 5 for a CMY pattern, 5 3 4 1 for GMCY), n being how many colours the
// pattern has. A pattern that names any other colour is read through table
// entries that LibRaw never set, and one file renders differently from one
// read to the next. Such a pattern is damage: it is refused before LibRaw
// reads the file. The directories are the file's chain and its SubIFDs.
class TiffWalk {
public:
    explicit TiffWalk(QFile& file) : file_(file) {}

    void check_cfa_patterns() {
        const QByteArray header = bytes_at(0, 8);
        if (header.startsWith("II*\0"))
            little_ = true;
        else if (!header.startsWith("MM\0*"))
            return;
        walk(number(header, 4, 4), 0);
    }

private:
    static constexpr int MAX_DIRECTORIES = 64;
    static constexpr int MAX_DEPTH = 4;
    static constexpr std::uint32_t CFA_PATTERN = 33422;
    static constexpr std::uint32_t CFA_PLANE_COLOR = 50710;
    static constexpr std::uint32_t SUB_IFDS = 330;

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

    // An entry's values of one byte each (BYTE, UNDEFINED), or of LONG / IFD
    // offsets: inline when they fit in four bytes.
    QByteArray values(const QByteArray& entry, std::uint32_t count, int size) {
        const std::uint64_t length = std::uint64_t{count} * std::uint64_t(size);
        if (length <= 4) return entry.mid(8, int(length));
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
            std::vector<std::uint32_t> subs;
            for (std::uint32_t e = 0; e < entries; ++e) {
                const QByteArray entry = table.mid(int(e * 12), 12);
                const std::uint32_t tag = number(entry, 0, 2), type = number(entry, 2, 2);
                const std::uint32_t count = number(entry, 4, 4);
                if (tag == CFA_PATTERN && count > 0)
                    pattern = values(entry, std::min<std::uint32_t>(count, 16), 1);
                if (tag == CFA_PLANE_COLOR && count > 0)
                    planes = values(entry, std::min<std::uint32_t>(count, 4), 1);
                if (tag == SUB_IFDS && (type == 4 || type == 13)) {
                    const QByteArray list = values(entry, std::min<std::uint32_t>(count, 16), 4);
                    for (int i = 0; i + 4 <= list.size(); i += 4)
                        subs.push_back(number(list, i, 4));
                }
            }
            if (!pattern.isEmpty()) check(pattern, planes);
            for (const std::uint32_t sub : subs) walk(sub, depth + 1);
            offset = number(table, int(entries * 12), 4);
        }
    }

    static void check(const QByteArray& pattern, const QByteArray& planes) {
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
        const QByteArray allowed = expected.left(colours) + planes;
        for (const char v : pattern)
            if (!allowed.contains(v))
                throw DecodeError(QStringLiteral("damaged raw header: its colour filter pattern "
                                                 "names colour %1, which the sensor does not have")
                                      .arg(static_cast<std::uint8_t>(v)));
    }

    QFile& file_;
    bool little_ = false;
    std::set<std::uint32_t> visited_;
};

// LibRaw's own reading of the file's header, from the bytes read on the
// file's one handle (never by its name, which may since name another file);
// large: kept off the pool thread's stack.
int open_raw(LibRaw& raw, PictureFile& file) {
    raw.imgdata.params.max_raw_memory_mb = MAX_DECODE_MEMORY_MB;
    const FileBytes& bytes = file.read_whole();
    // LibRaw only reads the buffer; its interface predates const.
    return raw.open_buffer(const_cast<char*>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size()));
}

// LibRaw's identification is its test: any file it does not call
// unsupported is a camera's, and its failures are its own. (The decode
// identifies the file again: LibRaw keeps nothing between two files.)
bool recognise(PictureFile& file) {
    const auto raw = std::make_unique<LibRaw>();
    return open_raw(*raw, file) != LIBRAW_FILE_UNSUPPORTED;
}

QString refusal(PictureFile&) {
    return QString::fromUtf8(libraw_strerror(LIBRAW_FILE_UNSUPPORTED));
}

ReducedPicture decode(PictureFile& file) {
    TiffWalk(file.from_start()).check_cfa_patterns();
    const auto raw = std::make_unique<LibRaw>();
    DataErrors errors;
    raw->set_dataerror_handler(on_data_error, &errors);
    raw->set_progress_handler(on_progress, nullptr);
    check_raw(open_raw(*raw, file));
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
    check_raw(raw->unpack());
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
