#include "reading/decode/heif_coded_size.h"

#include "reading/decode/picture.h"

#include <QString>

#include <algorithm>
#include <map>
#include <span>
#include <string_view>
#include <vector>

namespace sorvane::imaging::detail {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Whether the boxes read so far made sense: once a read runs past the end of
// its box (or a box is malformed), `failed` stays set, every later read gives
// zeros and empty spans, every loop ends, and the size is not known.
struct Parse {
    bool failed = false;
    // Sets `failed`; gives back `value` for the caller's convenience.
    template <class T>
    T fail(T value) {
        failed = true;
        return value;
    }
};

// Big-endian reads within one box; running past its end fails the parse.
class Reader {
public:
    Reader(Bytes bytes, Parse& parse) : bytes_(bytes), parse_(parse) {}
    std::size_t left() const { return bytes_.size() - pos_; }
    bool ok() const { return !parse_.failed; }
    std::uint64_t read(int n) {
        if (n < 0 || static_cast<std::size_t>(n) > left()) return exhaust(std::uint64_t{0});
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | bytes_[pos_++];
        return v;
    }
    Bytes take(std::size_t n) {
        if (n > left()) return exhaust(Bytes{});
        const Bytes out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    void skip(std::size_t n) { (void)take(n); }

private:
    template <class T>
    T exhaust(T value) {
        pos_ = bytes_.size();
        return parse_.fail(value);
    }

    Bytes bytes_;
    Parse& parse_;
    std::size_t pos_ = 0;
};

struct Box {
    std::uint32_t type = 0;
    Bytes body;
};

// The boxes that follow one another in `bytes`.
std::vector<Box> boxes_in(Bytes bytes, Parse& parse) {
    std::vector<Box> out;
    Reader r(bytes, parse);
    while (r.left() >= 8 && r.ok()) {
        std::uint64_t size = r.read(4);
        const auto type = static_cast<std::uint32_t>(r.read(4));
        std::size_t header = 8;
        if (size == 1) {
            size = r.read(8);
            header = 16;
        } else if (size == 0) {
            size = r.left() + header;
        }
        if (size < header) return parse.fail(std::move(out));
        out.push_back({type, r.take(static_cast<std::size_t>(size - header))});
    }
    return out;
}

const Box* find(const std::vector<Box>& boxes, std::uint32_t type) {
    for (const Box& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

// The parts of a file's 'meta' box that tell an item's kind, data and
// properties.
struct Meta {
    std::map<std::uint32_t, std::uint32_t> item_type;
    std::map<std::uint32_t, std::vector<std::uint32_t>> tiles;       // 'dimg' references
    std::map<std::uint32_t, std::uint32_t> auxiliary_of;             // first 'auxl' reference
    std::map<std::uint32_t, std::vector<std::uint32_t>> properties;  // 1-based ipco indices
    std::vector<Box> ipco;
    struct Extent {
        std::uint64_t offset, length;
    };
    struct Location {
        int construction = 0;
        std::uint64_t base = 0;
        std::vector<Extent> extents;
    };
    std::map<std::uint32_t, Location> locations;
    Bytes idat;
};

// The kind of each item, from 'iinf' (one 'infe' an item, version 2 or later).
void read_item_info(const Box& iinf, Parse& parse, Meta& meta) {
    Reader r(iinf.body, parse);
    const auto version = r.read(1);
    r.skip(3);
    r.skip(version == 0 ? 2 : 4);
    for (const Box& infe : boxes_in(r.take(r.left()), parse)) {
        if (infe.type != fourcc("infe")) continue;
        Reader e(infe.body, parse);
        const auto v = e.read(1);
        e.skip(3);
        if (v < 2) continue;
        const auto id = static_cast<std::uint32_t>(e.read(v == 2 ? 2 : 4));
        e.skip(2);  // protection index
        meta.item_type[id] = static_cast<std::uint32_t>(e.read(4));
    }
}

// The tiles of each grid ('dimg') and the item each auxiliary picture
// belongs to ('auxl'), from 'iref'.
void read_item_references(const Box& iref, Parse& parse, Meta& meta) {
    Reader r(iref.body, parse);
    const int width = r.read(1) == 0 ? 2 : 4;
    r.skip(3);
    for (const Box& ref : boxes_in(r.take(r.left()), parse)) {
        if (ref.type != fourcc("dimg") && ref.type != fourcc("auxl")) continue;
        Reader e(ref.body, parse);
        const auto from = static_cast<std::uint32_t>(e.read(width));
        const auto count = e.read(2);
        std::vector<std::uint32_t> list;
        for (std::uint64_t i = 0; i < count && e.ok(); ++i)
            list.push_back(static_cast<std::uint32_t>(e.read(width)));
        if (ref.type == fourcc("dimg"))
            meta.tiles[from] = std::move(list);
        else if (!list.empty())
            meta.auxiliary_of[from] = list.front();
    }
}

// Where each item's bytes lie ('iloc'): in the file or in 'idat', as extents
// from a base offset.
void read_item_locations(const Box& iloc, Parse& parse, Meta& meta) {
    Reader r(iloc.body, parse);
    const auto version = r.read(1);
    r.skip(3);
    const auto sizes = r.read(2);
    const int offset_size = int(sizes >> 12), length_size = int((sizes >> 8) & 15),
              base_size = int((sizes >> 4) & 15);
    const int index_size = (version == 1 || version == 2) ? int(sizes & 15) : 0;
    const auto count = r.read(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
        const auto id = static_cast<std::uint32_t>(r.read(version < 2 ? 2 : 4));
        Meta::Location loc;
        if (version == 1 || version == 2) loc.construction = int(r.read(2) & 15);
        r.skip(2);  // data reference index
        loc.base = r.read(base_size);
        const auto extents = r.read(2);
        for (std::uint64_t x = 0; x < extents && r.ok(); ++x) {
            r.skip(static_cast<std::size_t>(index_size));
            const auto offset = r.read(offset_size);
            loc.extents.push_back({offset, r.read(length_size)});
        }
        meta.locations[id] = std::move(loc);
    }
}

// The property boxes ('ipco') and the ones each item has ('ipma'), from
// 'iprp'.
void read_item_properties(const Box& iprp, Parse& parse, Meta& meta) {
    const std::vector<Box> parts = boxes_in(iprp.body, parse);
    if (const Box* ipco = find(parts, fourcc("ipco"))) meta.ipco = boxes_in(ipco->body, parse);
    for (const Box& ipma : parts) {
        if (ipma.type != fourcc("ipma")) continue;
        Reader r(ipma.body, parse);
        const auto version = r.read(1);
        r.skip(2);
        const bool wide_index = (r.read(1) & 1) != 0;
        // An entry count larger than the box holds ends at the box's end,
        // as libheif reads it.
        const auto count = r.read(4);
        for (std::uint64_t i = 0; i < count && r.ok() && r.left() > 0; ++i) {
            const auto id = static_cast<std::uint32_t>(r.read(version < 1 ? 2 : 4));
            const auto n = r.read(1);
            for (std::uint64_t a = 0; a < n && r.ok(); ++a) {
                const auto v = r.read(wide_index ? 2 : 1);
                meta.properties[id].push_back(
                    static_cast<std::uint32_t>(v & (wide_index ? 0x7FFF : 0x7F)));
            }
        }
    }
}

// The items that the file's top-level 'meta' box describes; a file without
// one fails the parse.
Meta read_meta(Bytes file, Parse& parse) {
    Meta meta;
    // A file cut short after its 'meta' box still says what its items are.
    Parse top_level;
    const std::vector<Box> top = boxes_in(file, top_level);
    const Box* meta_box = find(top, fourcc("meta"));
    if (!meta_box) return parse.fail(std::move(meta));
    Reader mr(meta_box->body, parse);
    mr.skip(4);  // version, flags
    const std::vector<Box> children = boxes_in(mr.take(mr.left()), parse);

    if (const Box* iinf = find(children, fourcc("iinf"))) read_item_info(*iinf, parse, meta);
    if (const Box* iref = find(children, fourcc("iref"))) read_item_references(*iref, parse, meta);
    if (const Box* iloc = find(children, fourcc("iloc"))) read_item_locations(*iloc, parse, meta);
    if (const Box* idat = find(children, fourcc("idat"))) meta.idat = idat->body;
    if (const Box* iprp = find(children, fourcc("iprp"))) read_item_properties(*iprp, parse, meta);
    return meta;
}

// An item's bytes, its extents one after the other, as libheif hands them to
// a decoder.
std::vector<std::uint8_t> item_data(const Meta& meta, Bytes file, std::uint32_t id, Parse& parse) {
    std::vector<std::uint8_t> out;
    const auto it = meta.locations.find(id);
    if (it == meta.locations.end() || it->second.extents.empty()) return parse.fail(out);
    const Meta::Location& loc = it->second;
    const Bytes source = loc.construction == 0 ? file : loc.construction == 1 ? meta.idat : Bytes{};
    for (const Meta::Extent& extent : loc.extents) {
        const std::uint64_t start = loc.base + extent.offset;
        if (start < loc.base || start > source.size() || extent.length > source.size() - start ||
            extent.length == 0)
            return parse.fail(std::vector<std::uint8_t>{});
        const Bytes part = source.subspan(static_cast<std::size_t>(start),
                                          static_cast<std::size_t>(extent.length));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Exp-Golomb and plain bits of an RBSP (emulation prevention bytes removed).
class BitReader {
public:
    BitReader(std::vector<std::uint8_t> bytes, Parse& parse)
        : bytes_(std::move(bytes)), parse_(parse) {}
    std::uint32_t bits(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= bytes_.size() * 8) return parse_.fail(std::uint32_t{0});
            v = (v << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
            ++pos_;
        }
        return v;
    }
    std::uint32_t ue() {
        int zeros = 0;
        while (bits(1) == 0)
            if (++zeros > 31 || parse_.failed) return parse_.fail(std::uint32_t{0});
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
    }
    void skip(int n) {
        for (int i = 0; i < n; ++i) bits(1);
    }

private:
    std::vector<std::uint8_t> bytes_;
    Parse& parse_;
    std::size_t pos_ = 0;
};

Size sps_size(Bytes nal, Parse& parse) {
    std::vector<std::uint8_t> rbsp;
    int zeros = 0;
    for (std::size_t i = 2; i < nal.size(); ++i) {  // after the two-byte NAL header
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    BitReader b(std::move(rbsp), parse);
    b.skip(4);  // video parameter set id
    const int sub_layers = static_cast<int>(b.bits(3));
    b.skip(1);
    b.skip(96);  // general profile, tier and level
    std::vector<bool> profile(static_cast<std::size_t>(sub_layers)),
        level(static_cast<std::size_t>(sub_layers));
    for (int i = 0; i < sub_layers; ++i) {
        profile[static_cast<std::size_t>(i)] = b.bits(1) != 0;
        level[static_cast<std::size_t>(i)] = b.bits(1) != 0;
    }
    if (sub_layers > 0) b.skip(2 * (8 - sub_layers));
    for (int i = 0; i < sub_layers; ++i) {
        if (profile[static_cast<std::size_t>(i)]) b.skip(88);
        if (level[static_cast<std::size_t>(i)]) b.skip(8);
    }
    b.ue();  // sequence parameter set id
    const std::uint32_t chroma = b.ue();
    bool separate_planes = false;
    if (chroma == 3) separate_planes = b.bits(1) != 0;
    const std::int64_t width = b.ue();
    const std::int64_t height = b.ue();
    std::int64_t crop_w = 0, crop_h = 0;
    if (b.bits(1) != 0) {
        const bool mono = chroma == 0 || separate_planes;
        const int sub_w = !mono && (chroma == 1 || chroma == 2) ? 2 : 1;
        const int sub_h = !mono && chroma == 1 ? 2 : 1;
        const std::int64_t left = b.ue(), right = b.ue(), top = b.ue(), bottom = b.ue();
        crop_w = sub_w * (left + right);
        crop_h = sub_h * (top + bottom);
    }
    const std::int64_t w = width - crop_w, h = height - crop_h;
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return Size{0, 0};
    return Size{static_cast<int>(w), static_cast<int>(h)};
}

// An item's first property of a type, as libheif takes it; none if it has
// none.
const Box* property(const Meta& meta, std::uint32_t id, std::uint32_t type) {
    const auto props = meta.properties.find(id);
    if (props == meta.properties.end()) return nullptr;
    for (const std::uint32_t index : props->second)
        if (index != 0 && index <= meta.ipco.size() && meta.ipco[index - 1].type == type)
            return &meta.ipco[index - 1];
    return nullptr;
}

[[noreturn]] void throw_damaged() { throw DecodeError(std::string("damaged HEIF boxes")); }

// The picture sizes in the sequence parameter sets that a decoder is given
// for an HEVC item: those of its configuration (hvcC), and any that its data
// carry. libheif hands the decoder the configuration's sets and then the
// data, as NAL units of four-byte lengths.
std::vector<Size> sps_sizes(const Meta& meta, Bytes file, std::uint32_t id, Parse& parse) {
    std::vector<Size> sizes;
    if (const Box* hvcc = property(meta, id, fourcc("hvcC"))) {
        Reader r(hvcc->body, parse);
        r.skip(22);
        const auto arrays = r.read(1);
        for (std::uint64_t a = 0; a < arrays && r.ok(); ++a) {
            const auto nal_type = r.read(1) & 0x3F;
            const auto count = r.read(2);
            for (std::uint64_t n = 0; n < count && r.ok(); ++n) {
                const Bytes nal = r.take(static_cast<std::size_t>(r.read(2)));
                if (nal_type == 33) sizes.push_back(sps_size(nal, parse));
            }
        }
    }
    const std::vector<std::uint8_t> data = item_data(meta, file, id, parse);
    Reader r(Bytes(data), parse);
    while (r.left() > 0 && r.ok()) {
        const Bytes nal = r.take(static_cast<std::size_t>(r.read(4)));
        if (!nal.empty() && ((nal[0] >> 1) & 0x3F) == 33) sizes.push_back(sps_size(nal, parse));
    }
    return sizes;
}

// The size an HEVC item decodes to: every parameter set must give the same,
// since the decoder may use any of them.
Size hevc_size(const Meta& meta, Bytes file, std::uint32_t id, Parse& parse) {
    const std::vector<Size> sizes = sps_sizes(meta, file, id, parse);
    if (parse.failed || sizes.empty()) throw_damaged();
    for (const Size& size : sizes)
        if (size != sizes.front())
            throw DecodeError(QStringLiteral("the parameter sets give the sizes %1x%2 and %3x%4")
                                  .arg(sizes.front().width)
                                  .arg(sizes.front().height)
                                  .arg(size.width)
                                  .arg(size.height));
    return sizes.front();
}

// libheif composes an overlay on a canvas that its record sizes, and an
// identity image from whatever it names, in 32-bit colour; a grid may have
// grids for tiles. No size read here bounds the memory those take, and
// cameras write none of them: they are refused, as a picture or as a tile.
void refuse_derived(std::uint32_t type) {
    if (type != fourcc("iovl") && type != fourcc("iden") && type != fourcc("grid")) return;
    const char name[] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    throw DecodeError(
        QStringLiteral("HEIF images derived as '%1' are not read").arg(QLatin1String(name)));
}

// libheif places a grid's tiles by the size that each states (its 'ispe',
// less a crop, turned by a rotation), and pastes what each decodes to there:
// a tile stated at another size than it is coded, or at none, would be
// pasted over another and leave part of the grid as memory that nothing
// wrote.
void check_tile_placement(const Meta& meta, std::uint32_t tile, Size coded, Parse& parse) {
    if (property(meta, tile, fourcc("clap")) || property(meta, tile, fourcc("irot")))
        throw DecodeError(std::string("a grid tile is cropped or turned"));
    const auto props = meta.properties.find(tile);
    bool stated = false;
    if (props != meta.properties.end())
        for (const std::uint32_t index : props->second) {
            if (index == 0 || index > meta.ipco.size() ||
                meta.ipco[index - 1].type != fourcc("ispe"))
                continue;
            Reader r(meta.ipco[index - 1].body, parse);
            r.skip(4);  // version and flags
            const auto width = r.read(4), height = r.read(4);
            if (parse.failed) throw_damaged();
            if (width != std::uint64_t(coded.width) || height != std::uint64_t(coded.height))
                throw DecodeError(QStringLiteral("a grid tile states %1x%2 pixels, it has %3x%4")
                                      .arg(width)
                                      .arg(height)
                                      .arg(coded.width)
                                      .arg(coded.height));
            stated = true;
        }
    if (!stated) throw DecodeError(std::string("a grid tile states no size"));
}

// The size a grid of HEVC tiles decodes to: the size it states, once its
// tiles cover it (the last row and column may overhang). Tiles of another
// kind leave the size to their decoder.
std::optional<Size> grid_size(const Meta& meta, Bytes file, std::uint32_t id, Parse& parse) {
    const std::vector<std::uint8_t> data = item_data(meta, file, id, parse);
    Reader r(Bytes(data), parse);
    r.skip(1);  // version
    const bool wide = (r.read(1) & 1) != 0;
    const int rows = static_cast<int>(r.read(1)) + 1;
    const int columns = static_cast<int>(r.read(1)) + 1;
    const auto out_w = static_cast<std::int64_t>(r.read(wide ? 4 : 2));
    const auto out_h = static_cast<std::int64_t>(r.read(wide ? 4 : 2));
    if (parse.failed) throw_damaged();
    const auto tiles = meta.tiles.find(id);
    if (tiles == meta.tiles.end() ||
        tiles->second.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns))
        return Size{0, 0};
    std::optional<Size> tile;
    for (const std::uint32_t t : tiles->second) {
        const auto type = meta.item_type.find(t);
        if (type == meta.item_type.end()) throw_damaged();
        refuse_derived(type->second);
        if (type->second != fourcc("hvc1")) return std::nullopt;
        const Size size = hevc_size(meta, file, t, parse);
        if (tile && *tile != size) return Size{0, 0};
        check_tile_placement(meta, t, size, parse);
        tile = size;
    }
    const std::int64_t covered_w = std::int64_t{columns} * tile->width;
    const std::int64_t covered_h = std::int64_t{rows} * tile->height;
    // Every tile must add to the picture, and the picture must be all tiles:
    // a part that no tile covers would be memory that no decoder wrote.
    const bool covers = covered_w >= out_w && covered_w - tile->width < out_w &&
                        covered_h >= out_h && covered_h - tile->height < out_h;
    if (!covers)
        throw DecodeError(QStringLiteral("header claims %1x%2 pixels, the tiles cover %3x%4")
                              .arg(out_w)
                              .arg(out_h)
                              .arg(covered_w)
                              .arg(covered_h));
    // A stated size past what an int holds is clamped: no picture is that large.
    return Size{static_cast<int>(std::min<std::int64_t>(out_w, INT32_MAX)),
                static_cast<int>(std::min<std::int64_t>(out_h, INT32_MAX))};
}

std::optional<Size> coded_size(const Meta& meta, Bytes file, std::uint32_t id, Parse& parse) {
    const auto type = meta.item_type.find(id);
    if (type == meta.item_type.end()) throw_damaged();
    if (type->second == fourcc("hvc1")) return hevc_size(meta, file, id, parse);
    if (type->second == fourcc("grid")) return grid_size(meta, file, id, parse);
    refuse_derived(type->second);
    return std::nullopt;
}

// Whether item `id` is an alpha image, as libheif tells one: an auxiliary
// image whose type (auxC) names alpha.
bool is_alpha(const Meta& meta, std::uint32_t id, Parse& parse) {
    const Box* auxc = property(meta, id, fourcc("auxC"));
    if (!auxc) return false;
    Reader r(auxc->body, parse);
    r.skip(4);  // version, flags
    const Bytes rest = r.take(r.left());
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    const std::string_view name = text.substr(0, text.find('\0'));
    return name == "urn:mpeg:avc:2015:auxid:1" || name == "urn:mpeg:hevc:2015:auxid:1" ||
           name == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
}

}  // namespace

std::optional<Size> heif_coded_size(const QByteArray& file, std::uint32_t item_id) {
    const Bytes bytes(reinterpret_cast<const std::uint8_t*>(file.constData()),
                      static_cast<std::size_t>(file.size()));
    Parse parse;
    const Meta meta = read_meta(bytes, parse);
    if (parse.failed) throw_damaged();
    const std::optional<Size> size = coded_size(meta, bytes, item_id, parse);
    // libheif decodes an alpha image with the picture and takes its plane as
    // it is: it must be of the picture's size.
    for (const auto& [aux, of] : meta.auxiliary_of) {
        if (of != item_id || !is_alpha(meta, aux, parse)) continue;
        const std::optional<Size> alpha = coded_size(meta, bytes, aux, parse);
        if (alpha && size && *alpha != *size)
            throw DecodeError(QStringLiteral("the alpha image has %1x%2 pixels, the picture %3x%4")
                                  .arg(alpha->width)
                                  .arg(alpha->height)
                                  .arg(size->width)
                                  .arg(size->height));
    }
    if (parse.failed) throw_damaged();
    return size;
}

}  // namespace sorvane::imaging::detail
