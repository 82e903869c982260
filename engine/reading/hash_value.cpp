/*
 * Packs a 16-byte digest into two 64-bit words, prints either kind of hash as hex, and measures
 * how far two 64-bit hashes are apart by counting differing bits.
 */
#include "common.h"

#include <QByteArray>

#include <bit>

namespace sorvane {

HashValue HashValue::digest(const QByteArray& raw16) {
    HashValue h;
    h.kind = Kind::Digest;
    // Big-endian, so that to_hex prints the bytes in their order: byte 0 takes the top 8 bits of
    // hi, byte 8 those of lo.
    for (int i = 0; i < 16 && i < raw16.size(); ++i) {
        const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(raw16[i]));
        if (i < 8)
            h.hi |= byte << (8 * (7 - i));
        else
            h.lo |= byte << (8 * (15 - i));
    }
    return h;
}

QString HashValue::to_hex() const {
    const QString high = QStringLiteral("%1").arg(hi, 16, 16, QLatin1Char('0'));
    if (kind == Kind::Image) return high;
    return high + QStringLiteral("%1").arg(lo, 16, 16, QLatin1Char('0'));
}

std::size_t qHash(const HashValue& h, std::size_t seed) noexcept {
    return ::qHashMulti(seed, static_cast<int>(h.kind), h.hi, h.lo);
}

int hash_distance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }

}  // namespace sorvane
