// WebP through libwebp. Lossy pictures are scaled while they are decoded: they
// come out already reduced by the whole factor, and the full-size picture is
// never made. Lossless ones are decoded at full size and reduced here: their
// decoder holds every pixel for later back-references anyway, and reduced
// here they give exactly the hashes of the same pixels in any other lossless
// format. Of an animation, the first frame.
#include "decode_internal.h"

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

    std::unique_ptr<WebPDemuxer, DemuxDelete> demux;
    WebPData stream = whole;
    if (config.input.has_animation) {
        stream = first_frame(whole, width, height, demux);
        if (!stream.bytes)  // Qt's reader composes the first frame on its canvas
            return decode_with_qt(file.from_start(), "webp");
        status = WebPGetFeatures(stream.bytes, stream.size, &config.input);
        if (status != VP8_STATUS_OK) throw DecodeError(status_text(status));
    }

    const int factor = reduction_factor(width, height, HASH_BOX);
    const bool lossless = config.input.format == 2;
    const bool scaled = factor > 1 && !lossless;
    const int out_w = scaled ? reduced_side(width, factor) : width;
    const int out_h = scaled ? reduced_side(height, factor) : height;
    const auto out_stride = static_cast<std::size_t>(out_w) * 3;
    const auto out_bytes = out_stride * static_cast<std::size_t>(out_h);
    // The lossless decoder holds the whole picture as 32-bit pixels; the
    // lossy one a few rows of 16-pixel blocks, and an alpha plane if any.
    std::int64_t inside =
        lossless ? std::int64_t{width} * height * 4 : std::int64_t{width} * 64 * 4;
    if (config.input.has_alpha) inside += std::int64_t{width} * height;
    const MemoryGrant grant =
        reserve_decode_memory(inside + static_cast<std::int64_t>(out_bytes) +
                              std::int64_t{out_w} * out_h * 4 + (std::int64_t{1} << 16));

    // Zeroed, so that no value can come from memory the decoder left alone.
    std::vector<uint8_t> rgb(out_bytes, 0);
    config.options.use_threads = 0;
    if (scaled) {
        config.options.use_scaling = 1;
        config.options.scaled_width = out_w;
        config.options.scaled_height = out_h;
    }
    // Colour as stored, alpha dropped, like the other decoders.
    config.output.colorspace = MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rgb.data();
    config.output.u.RGBA.stride = static_cast<int>(out_stride);
    config.output.u.RGBA.size = rgb.size();
    status = WebPDecode(stream.bytes, stream.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) throw DecodeError(status_text(status));

    if (!scaled)
        return finish({width, height},
                      box_reduce_8bit(rgb.data(), width, height, out_stride, 3, factor));
    GreyImage reduced{out_w, out_h, std::vector<float>(static_cast<std::size_t>(out_w) * out_h)};
    for (int y = 0; y < out_h; ++y)
        grey_row_8bit(rgb.data() + out_stride * static_cast<std::size_t>(y), out_w, 3,
                      reduced.pixels.data() + static_cast<std::size_t>(y) * out_w);
    return finish({width, height}, std::move(reduced));
}

}  // namespace

const PictureFormat WEBP_FORMAT{is_webp, recognise, decode, refusal};

}  // namespace sorvane::imaging::detail
