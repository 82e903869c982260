// JPEG through libjpeg-turbo, decoded at 1/2 to 1/8 scale in the DCT domain.
#include "decode_internal.h"

#include <turbojpeg.h>

#include <QString>

#include <memory>
#include <vector>

namespace sorvane::imaging::detail {

namespace {

struct TjCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

ReducedPicture read_jpeg(const QByteArray& data) {
    const std::unique_ptr<void, TjCloser> tj(tjInitDecompress());
    if (!tj) throw DecodeError(std::string(tjGetErrorStr2(nullptr)));
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const auto length = static_cast<unsigned long>(data.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), bytes, length, &width, &height, &subsampling, &colorspace) !=
        0)
        throw NotThisFormat{tjGetErrorStr2(tj.get())};
    check_size(width, height);

    const int factor = reduction_factor(width, height, HASH_BOX);
    const tjscalingfactor scale{1, factor};
    const int out_w = TJSCALED(width, scale);
    const int out_h = TJSCALED(height, scale);
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const int channels = cmyk ? 4 : 1;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(out_w) *
                                      static_cast<std::size_t>(out_h) *
                                      static_cast<std::size_t>(channels));
    // LIMITSCANS refuses progressive files with absurd numbers of scans.
    if (tjDecompress2(tj.get(), bytes, length, pixels.data(), out_w, 0, out_h,
                      cmyk ? TJPF_CMYK : TJPF_GRAY, TJFLAG_LIMITSCANS) != 0) {
        const std::string message = tjGetErrorStr2(tj.get());
        // Warnings such as extraneous bytes leave a whole picture; a file that
        // ends early leaves a partly grey one, which is damage.
        const bool truncated = QString::fromStdString(message).contains(
            QLatin1String("premature end"), Qt::CaseInsensitive);
        if (tjGetErrorCode(tj.get()) != TJERR_WARNING || truncated) throw DecodeError(message);
    }

    GreyImage reduced{out_w, out_h, {}};
    reduced.pixels.resize(static_cast<std::size_t>(out_w) * static_cast<std::size_t>(out_h));
    for (std::size_t i = 0; i < reduced.pixels.size(); ++i) {
        if (!cmyk) {
            reduced.pixels[i] = pixels[i];
            continue;
        }
        // Adobe CMYK JPEGs store inverted inks: 255 is no ink.
        const unsigned char* p = &pixels[i * 4];
        const int k = p[3];
        reduced.pixels[i] = grey_of(p[0] * k / 255, p[1] * k / 255, p[2] * k / 255);
    }
    return finish({width, height}, std::move(reduced));
}

}  // namespace sorvane::imaging::detail
