// preview-accuracy: how far a HEIC picture's hashes taken from its thumbnail
// (as the reading stage takes them when the thumbnail is a faithful
// reduction) are from the hashes of its full decode.
//
//   preview-accuracy FILE...
//       one line per file: the primary and thumbnail sizes, the pHash and
//       dHash distances; then how many files are within 2 bits and the largest
//       distance. The full decode is libheif's decode of the primary image,
//       luma plane, reduced the way the reading stage reduces every picture.
//   preview-accuracy --decode-only [--threads N] FILE...
//       the bare decode of every primary image's luma plane on N threads
//       (default 2), nothing else: the limit that the reading stage's full
//       HEIC decode is measured against.
#include "reading/decode/image_decode.h"
#include "reading/image_hash.h"
#include "stages.h"

#include <libheif/heif.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sorvane::imaging;

// The four deleters below let unique_ptr own libheif's C objects, so that they are also released
// when check throws halfway through a decode.
struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// Turns libheif's returned error into an exception. runtime_error copies the text, so the message
// outlives a context that is freed while the stack unwinds.
void check(const heif_error& e) {
    if (e.code != heif_error_Ok) throw std::runtime_error(e.message);
}

// Members are destroyed in reverse order: the image first, then the handle, and the context they
// came from last. Keep the context declared first.
struct Decoded {
    std::unique_ptr<heif_context, ContextFree> ctx;
    std::unique_ptr<heif_image_handle, HandleRelease> handle;
    std::unique_ptr<heif_image, ImageRelease> image;
};

// The primary image decoded as stored, as 4:2:0 YCbCr (the decoder's own
// planes for phone pictures).
Decoded decode_primary(const QString& path) {
    Decoded d;
    d.ctx.reset(heif_context_alloc());
    // Zero makes libheif decode tiles in the calling thread instead of starting background threads
    // for them, so decode_only's own threads set how many pictures are decoded at once.
    heif_context_set_max_decoding_threads(d.ctx.get(), 0);
    check(heif_context_read_from_file(d.ctx.get(), QFile::encodeName(path).constData(), nullptr));
    // libheif hands handles and images back through raw out-pointers. Each goes to its unique_ptr
    // only after check has passed; on an error there is nothing to own yet.
    heif_image_handle* handle = nullptr;
    check(heif_context_get_primary_image_handle(d.ctx.get(), &handle));
    d.handle.reset(handle);
    const std::unique_ptr<heif_decoding_options, OptionsFree> options(
        heif_decoding_options_alloc());
    // Rotation, mirroring and cropping stored in the file are not applied, so the size and hashes
    // taken from this decode are those of the picture as stored.
    options->ignore_transformations = 1;
    heif_image* image = nullptr;
    check(heif_decode_image(handle, &image, heif_colorspace_YCbCr, heif_chroma_420, options.get()));
    d.image.reset(image);
    return d;
}

// The full decode's size and hashes, reduced as the reading stage reduces.
struct FullDecode {
    int width, height;
    std::uint64_t p, d;
};

// Turns the luma plane into rows of full-range floats, feeds them one by one to the reducer, then
// resizes the result to its final fit in HASH_BOX and hashes that. Colour planes are not looked
// at. Throws on any libheif error.
FullDecode full_decode_hashes(const QString& path) {
    const Decoded d = decode_primary(path);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(d.image.get(), heif_channel_Y, &stride);
    const int w = heif_image_get_width(d.image.get(), heif_channel_Y);
    const int h = heif_image_get_height(d.image.get(), heif_channel_Y);
    // The loop below reads one byte per sample, which holds only for 8-bit planes, so deeper
    // pictures are refused here and compare reports them as errors.
    if (!plane || heif_image_get_bits_per_pixel_range(d.image.get(), heif_channel_Y) != 8)
        throw std::runtime_error("not an 8-bit picture");
    heif_color_profile_nclx* nclx = nullptr;
    // Full range is assumed when the file has no nclx colour profile; a profile that is present
    // decides.
    bool full_range = true;
    if (heif_image_handle_get_nclx_color_profile(d.handle.get(), &nclx).code == heif_error_Ok &&
        nclx) {
        full_range = nclx->full_range_flag != 0;
        heif_nclx_color_profile_free(nclx);
    }
    BoxReducer reducer(w, h, reduction_factor(w, h, HASH_BOX));
    std::vector<float> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        // Rows lie stride bytes apart, which can be more than w because of padding. Widening y
        // first keeps the product from overflowing int on large planes.
        const uint8_t* p = plane + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < w; ++x) {
            const float v = p[x];
            // Limited-range luma is stretched to 0..255: 16 becomes 0, 235 becomes 255 and 126
            // about 128. Samples outside 16..235 are clamped, so 250, which would give about 272,
            // becomes 255.
            row[static_cast<std::size_t>(x)] =
                full_range ? v : std::clamp((v - 16.0f) * (255.0f / 219.0f), 0.0f, 255.0f);
        }
        reducer.add_row(row);
    }
    const Size fit = fit_within(w, h, HASH_BOX);
    const GreyImage fitted = resize_area(reducer.take(), fit.width, fit.height);
    return {w, h, phash(fitted), dhash(fitted)};
}

// Looks only at the file's structure and decodes no pixels. The size is the stored one, before any
// rotation.
std::string thumbnail_size(const QString& path) {
    Decoded d;
    d.ctx.reset(heif_context_alloc());
    check(heif_context_read_from_file(d.ctx.get(), QFile::encodeName(path).constData(), nullptr));
    heif_image_handle* handle = nullptr;
    check(heif_context_get_primary_image_handle(d.ctx.get(), &handle));
    d.handle.reset(handle);
    heif_item_id id = 0;
    // There is room for one ID, so a picture with several thumbnails is described by the first one
    // listed, and one without any gives "none".
    if (heif_image_handle_get_list_of_thumbnail_IDs(handle, &id, 1) != 1) return "none";
    heif_image_handle* thumb = nullptr;
    check(heif_image_handle_get_thumbnail(handle, id, &thumb));
    const std::string s = std::to_string(heif_image_handle_get_ispe_width(thumb)) + "x" +
                          std::to_string(heif_image_handle_get_ispe_height(thumb));
    heif_image_handle_release(thumb);
    return s;
}

// Sets the engine's reduced picture against the full decode, file by file. A file that throws gets
// an error line and the run goes on.
int compare(const QStringList& files) {
    int within_two = 0, worst = 0, counted = 0;
    std::printf("%-40s %11s %9s %5s %5s\n", "file", "primary", "thumb", "pHash", "dHash");
    for (const QString& path : files) {
        try {
            const ReducedPicture engine = read_reduced_picture(path);
            const FullDecode full = full_decode_hashes(path);
            const int dp = sorvane::hash_distance(phash(engine.fitted), full.p);
            const int dd = sorvane::hash_distance(dhash(engine.fitted), full.d);
            std::printf("%-40s %5dx%-5d %9s %5d %5d\n",
                        QFile::encodeName(path.section(QLatin1Char('/'), -1)).constData(),
                        full.width, full.height, thumbnail_size(path).c_str(), dp, dd);
            // Reached only when both readings and thumbnail_size succeeded, so the percentage
            // below is of the files compared, not of those given.
            ++counted;
            // Both hashes must be close: distances of 1 and 3 do not count as within 2, and they
            // raise the largest distance to 3.
            if (std::max(dp, dd) <= 2) ++within_two;
            worst = std::max({worst, dp, dd});
        } catch (const std::exception& e) {
            std::printf("%s: %s\n", QFile::encodeName(path).constData(), e.what());
        }
    }
    std::printf("---\n%d files: %d within 2 bits on both hashes (%.0f%%), largest distance %d\n",
                counted, within_two, counted ? 100.0 * within_two / counted : 0.0, worst);
    return 0;
}

// The threads share one counter and each takes the next file when it is done with the last, so a
// few slow pictures don't leave the other threads idle.
int decode_only(const QStringList& files, int threads) {
    std::atomic<std::size_t> next{0};
    std::atomic<long long> checksum{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // The atomic increment gives each index to exactly one thread. A thread ends at its
            // first index past the list.
            for (std::size_t i = next++; i < static_cast<std::size_t>(files.size()); i = next++) {
                // Caught inside the loop, because an exception that leaves a thread's function
                // ends the whole program.
                try {
                    const Decoded d = decode_primary(files[static_cast<qsizetype>(i)]);
                    int stride = 0;
                    const uint8_t* plane =
                        heif_image_get_plane_readonly(d.image.get(), heif_channel_Y, &stride);
                    // Uses a byte of each decoded plane. A sum doesn't depend on the order in
                    // which the threads finish, so runs over the same files can be compared.
                    if (plane) checksum += plane[0];
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                }
            }
        });
    // The threads use next, checksum and files by reference, so they must all have ended before
    // the total is read and this function returns.
    for (std::thread& t : pool) t.join();
    std::printf("decoded %lld files (checksum %lld)\n", static_cast<long long>(files.size()),
                checksum.load());
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    heif_init(nullptr);
    QStringList args = QCoreApplication::arguments().mid(1);
    bool only_decode = false;
    int threads = 2;
    // Options are read only from the front: the first argument without "--" ends them, and
    // everything from there on is a file. A "--threads" with nothing after it falls through to the
    // unknown option error.
    while (!args.isEmpty() && args.front().startsWith(QLatin1String("--"))) {
        const QString flag = args.takeFirst();
        if (flag == QLatin1String("--decode-only")) {
            only_decode = true;
        } else if (flag == QLatin1String("--threads") && !args.isEmpty()) {
            // toInt gives 0 for text that is not a number, which becomes one thread here.
            threads = std::max(1, args.takeFirst().toInt());
        } else {
            std::fprintf(stderr, "unknown option %s\n", QFile::encodeName(flag).constData());
            return 2;
        }
    }
    if (args.isEmpty()) {
        std::fprintf(stderr,
                     "usage: preview-accuracy [--decode-only [--threads N]] FILE.heic...\n");
        return 2;
    }
    const int rc = only_decode ? decode_only(args, threads) : compare(args);
    // By now both modes have released their contexts and joined their threads, so no libheif
    // object is still in use.
    heif_deinit();
    return rc;
}
