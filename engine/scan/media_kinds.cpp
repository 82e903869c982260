// The kinds of file: the extension tables, and a file's kind by its name.
#include "scan/scan.h"

#include <QSet>

namespace sorvane {

const std::array<const char*, 9> IMAGE_FORMATS = {"png",  "jpg",  "jpeg", "bmp", "heic",
                                                  "heif", "webp", "tiff", "raw"};
const std::array<const char*, 8> VIDEO_FORMATS = {"mp4", "mov", "mkv",  "avi",
                                                  "wmv", "flv", "mpeg", "m4v"};
const std::array<const char*, 7> AUDIO_FORMATS = {"mp3", "wav", "m4a", "flac", "aac", "ogg", "wma"};
const std::array<const char*, 3> EXCLUDED_FOLDERS = {"Duplicates", "For Review", "Deleted Files"};

QString extension_of(const QString& file_name) {
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : file_name.mid(dot + 1).toLower();
}

namespace {
template <std::size_t N>
bool in_table(const std::array<const char*, N>& table, const QString& ext) {
    for (const char* entry : table)
        if (ext == QLatin1String(entry)) return true;
    return false;
}
}  // namespace

QStringList media_to_read(const Inventory& inventory) {
    QStringList media = inventory.images + inventory.videos + inventory.audio;
    if (inventory.online_only.isEmpty()) return media;
    const QSet<QString> online(inventory.online_only.cbegin(), inventory.online_only.cend());
    media.removeIf([&online](const QString& path) { return online.contains(path); });
    return media;
}

MediaKind kind_of(const QString& file_name) {
    const QString ext = extension_of(file_name);
    if (in_table(IMAGE_FORMATS, ext)) return MediaKind::Image;
    if (in_table(VIDEO_FORMATS, ext)) return MediaKind::Video;
    if (in_table(AUDIO_FORMATS, ext)) return MediaKind::Audio;
    return MediaKind::Other;
}

}  // namespace sorvane
