// Paths, names and sizes as the engine writes them.
#include "common.h"

#include <QDir>
#include <QUtf8StringView>

namespace sorvane {

QString join_path(const QString& folder, const QString& name) {
    const QChar sep = QDir::separator();
    if (folder.isEmpty() || folder.endsWith(sep) || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + sep + name;
}

QString escaped_name(const QByteArray& raw) {
    QString out;
    qsizetype i = 0;
    while (i < raw.size()) {
        // The shortest valid piece from here is one whole character.
        qsizetype length = 0;
        for (qsizetype k = 1; k <= 4 && i + k <= raw.size() && length == 0; ++k)
            if (QUtf8StringView(raw.constData() + i, k).isValidUtf8()) length = k;
        if (length > 0) {
            out += QString::fromUtf8(raw.constData() + i, length);
            i += length;
        } else {
            out += escaped_byte(static_cast<unsigned char>(raw[i]));
            ++i;
        }
    }
    return out;
}

QString escaped_byte(unsigned char byte) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    const char text[] = {'\\', 'x', DIGITS[byte >> 4], DIGITS[byte & 0xf]};
    return QString::fromLatin1(text, sizeof text);
}

QString format_size(std::int64_t size_bytes) {
    struct Unit {
        std::int64_t bytes;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{1073741824, " GB"}, {1048576, " MB"}, {1024, " KB"}};
    for (const Unit& unit : kUnits) {
        if (size_bytes < unit.bytes) continue;
        // size_bytes / unit in tenths, rounded to nearest with halves to even,
        // in whole numbers so that no binary fraction can tip a half.
        const std::int64_t whole = size_bytes / unit.bytes;
        const std::int64_t rest = size_bytes % unit.bytes;  // below 2^30: rest * 10 fits
        std::int64_t tenths = whole * 10 + rest * 10 / unit.bytes;
        const std::int64_t left = rest * 10 % unit.bytes;  // what the tenths leave over
        if (2 * left > unit.bytes || (2 * left == unit.bytes && tenths % 2 != 0)) ++tenths;
        return QStringLiteral("%1.%2%3")
            .arg(tenths / 10)
            .arg(tenths % 10)
            .arg(QLatin1String(unit.name));
    }
    return QString::number(size_bytes) + QStringLiteral(" Bytes");
}

}  // namespace sorvane
