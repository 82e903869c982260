// WebP through libwebp. Lossy pictures are scaled while they are decoded: they
// come out already reduced by the whole factor, and the full-size picture is
// never made. Lossless ones are decoded at full size and reduced here: their
// decoder holds every pixel for later back-references anyway, and reduced
// here they give exactly the hashes of the same pixels in any other lossless
// format. Of an animation, the first frame, composed on its canvas by
// libwebp's animation decoder when it is smaller. A picture with alpha is laid over
// the reading stage's background; a lossy one that turns out translucent is
// decoded again at full size for that (see decode_scaled).
#include "reading/decode/decode_internal.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <vector>

namespace sorvane::imaging::detail {

namespace {

std::string status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OK:
            return "ok";
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "damaged WebP data";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported WebP feature";
        case VP8_STATUS_SUSPENDED:
            return "WebP decoding suspended";
        case VP8_STATUS_USER_ABORT:
            return "WebP decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "file ends early";
    }
    return "WebP decoding failed";
}

struct DemuxDelete {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

struct AnimDecoderDelete {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// The bitstream of the first frame of an animation when it covers the whole
// canvas; empty when it is smaller and the canvas must be composed.
WebPData first_frame(const WebPData& whole, int canvas_width, int canvas_height,
                     std::unique_ptr<WebPDemuxer, DemuxDelete>& demux) {
    demux.reset(WebPDemux(&whole));
    if (!demux) throw DecodeError(std::string("damaged WebP container"));
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
        throw DecodeError(std::string("WebP animation without frames"));
    const WebPData data = frame.fragment;
    const bool whole_canvas = frame.x_offset == 0 && frame.y_offset == 0 &&
                              frame.width == canvas_width && frame.height == canvas_height;
    const bool complete = frame.complete != 0;
    WebPDemuxReleaseIterator(&frame);
    if (!complete) throw DecodeError(std::string("file ends early"));
    return whole_canvas ? data : WebPData{nullptr, 0};
}

// The first frame of an animation composed on its canvas by libwebp's own
// animation decoder (transparent where the frame does not reach), laid over
// the background and reduced: the same on every system, whatever image
// plug-ins Qt has there.
GreyImage decode_first_canvas(const WebPData& whole, int width, int height, int factor) {
    // The canvas handed over, the decoder's own canvas and its frame, and a
    // grey copy.
    const std::int64_t pixels = std::int64_t{width} * height;
    const MemoryGrant grant = reserve_decode_memory(pixels * (4 * 3 + 4) + (std::int64_t{1} << 16));
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        throw DecodeError(std::string("libwebp version mismatch"));
    options.color_mode = MODE_RGBA;  // colour as stored, not multiplied by the alpha
    options.use_threads = 0;
    const std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(
        WebPAnimDecoderNew(&whole, &options));
    if (!decoder) throw DecodeError(std::string("damaged WebP animation"));
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) ||
        info.canvas_width != static_cast<std::uint32_t>(width) ||
        info.canvas_height != static_cast<std::uint32_t>(height))
        throw DecodeError(std::string("damaged WebP animation"));
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas)
        throw DecodeError(std::string("damaged WebP data"));
    return box_reduce_8bit(canvas, width, height, static_cast<std::size_t>(width) * 4, 4, factor,
                           {AlphaKind::Straight, 3});
}

// One picture's bitstream and what decoding it takes.
struct Decoding {
    WebPData stream;
    bool lossless = false;
    bool alpha = false;

    // RGB, or RGBA when the picture has alpha.
    int channels() const { return alpha ? 4 : 3; }
    AlphaSamples alpha_samples() const {
        if (!alpha) return {};
        return {AlphaKind::Straight, 3};
    }
};

// The room that decoding to out_w x out_h takes: the samples handed over, a
// grey copy of them and what the decoder holds inside (the lossless decoder
// the whole picture as 32-bit pixels; the lossy one a few rows of 16-pixel
// blocks, and an alpha plane if any).
MemoryGrant reserve_for(const Decoding& decoding, int width, int height, int out_w, int out_h) {
    const std::int64_t out = std::int64_t{out_w} * out_h;
    std::int64_t inside =
        decoding.lossless ? std::int64_t{width} * height * 4 : std::int64_t{width} * 64 * 4;
    if (decoding.alpha) inside += std::int64_t{width} * height;
    return reserve_decode_memory(inside + out * decoding.channels() + out * 4 +
                                 (std::int64_t{1} << 16));
}

// The picture's 8-bit samples (decoding.channels() a pixel), at out_w x
// out_h: scaled by libwebp when that is smaller than the picture.
std::vector<uint8_t> decode_samples(const Decoding& decoding, int width, int height, int out_w,
                                    int out_h) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw DecodeError(std::string("libwebp version mismatch"));
    const auto stride = static_cast<std::size_t>(out_w) * decoding.channels();
    // Zeroed, so that no value can come from memory the decoder left alone.
    std::vector<uint8_t> samples(stride * static_cast<std::size_t>(out_h), 0);
    config.options.use_threads = 0;
    if (out_w != width || out_h != height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = out_w;
        config.options.scaled_height = out_h;
    }
    // Colour as stored, not multiplied by the alpha.
    config.output.colorspace = decoding.alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = samples.data();
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = samples.size();
    const VP8StatusCode status = WebPDecode(decoding.stream.bytes, decoding.stream.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) throw DecodeError(status_text(status));
    return samples;
}

// Decoded at full size and reduced here, over the background where the
// picture has alpha.
GreyImage decode_reduced(const Decoding& decoding, int width, int height, int factor) {
    const MemoryGrant grant = reserve_for(decoding, width, height, width, height);
    const std::vector<uint8_t> samples = decode_samples(decoding, width, height, width, height);
    return box_reduce_8bit(samples.data(), width, height,
                           static_cast<std::size_t>(width) * decoding.channels(),
                           decoding.channels(), factor, decoding.alpha_samples());
}

// A lossy picture decoded already reduced by `factor`, into `reduced`. False,
// and nothing in `reduced`, when the picture turns out to be translucent
// somewhere: libwebp's scaling cannot lay it over the background.
bool decode_scaled(const Decoding& decoding, int width, int height, int factor,
                   GreyImage& reduced) {
    const int out_w = reduced_side(width, factor);
    const int out_h = reduced_side(height, factor);
    const MemoryGrant grant = reserve_for(decoding, width, height, out_w, out_h);
    const std::vector<uint8_t> samples = decode_samples(decoding, width, height, out_w, out_h);
    const int channels = decoding.channels();
    if (decoding.alpha)
        for (std::size_t at = 3; at < samples.size(); at += 4)
            if (samples[at] != 255) return false;
    const auto stride = static_cast<std::size_t>(out_w) * channels;
    reduced = {out_w, out_h, std::vector<float>(static_cast<std::size_t>(out_w) * out_h)};
    for (int y = 0; y < out_h; ++y)
        grey_row_8bit(samples.data() + stride * static_cast<std::size_t>(y), out_w, channels,
                      reduced.pixels.data() + static_cast<std::size_t>(y) * out_w);
    return true;
}

bool is_webp(const QByteArray& head) {
    return starts_with(head, "RIFF", 4) && starts_with(head, "WEBP", 4, 8);
}

bool recognise(PictureFile& file) { return is_webp(file.head()); }

QString refusal(PictureFile&) { return QStringLiteral("not a WebP file"); }

ReducedPicture decode(PictureFile& file) {
    const FileBytes& bytes = file.read_whole();
    WebPData whole{reinterpret_cast<const uint8_t*>(bytes.constData()),
                   static_cast<std::size_t>(bytes.size())};

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw DecodeError(std::string("libwebp version mismatch"));
    VP8StatusCode status = WebPGetFeatures(whole.bytes, whole.size, &config.input);
    if (status != VP8_STATUS_OK) throw DecodeError(status_text(status));
    const int width = config.input.width;
    const int height = config.input.height;
    check_size(width, height);

    const int factor = reduction_factor(width, height, HASH_BOX);
    std::unique_ptr<WebPDemuxer, DemuxDelete> demux;
    WebPData stream = whole;
    if (config.input.has_animation) {
        stream = first_frame(whole, width, height, demux);
        if (!stream.bytes)  // a smaller first frame: composed on its canvas
            return finish({width, height}, decode_first_canvas(whole, width, height, factor));
        status = WebPGetFeatures(stream.bytes, stream.size, &config.input);
        if (status != VP8_STATUS_OK) throw DecodeError(status_text(status));
    }

    const Decoding decoding{stream, config.input.format == 2, config.input.has_alpha != 0};
    if (factor == 1 || decoding.lossless)
        return finish({width, height}, decode_reduced(decoding, width, height, factor));
    if (GreyImage reduced; decode_scaled(decoding, width, height, factor, reduced))
        return finish({width, height}, std::move(reduced));
    // Translucent, and lossy: libwebp scales colour and alpha each on its
    // own, so the colour that transparent pixels hold would count. Decoded
    // again at full size, laid over the background pixel by pixel, then
    // reduced, as in every other format.
    return finish({width, height}, decode_reduced(decoding, width, height, factor));
}

}  // namespace

const PictureFormat WEBP_FORMAT{is_webp, recognise, decode, refusal};

}  // namespace sorvane::imaging::detail
