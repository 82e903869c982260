#include "cli_checks.h"

#include "options.h"
#include "report.h"

#include <QByteArrayList>
#include <QString>
#include <QStringList>

namespace sorvane::fuzz {

namespace {

// Characters that must never reach a terminal as they are: they move the
// cursor, change colours or the direction in which the rest of a line is
// shown, or break it.
bool is_raw_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
           c == 0x2029;
}

// The first raw control character of `text`, as "U+XXXX at N", or empty.
std::string first_raw_control(const QString& text, bool line_breaks_allowed) {
    const QList<uint> points = text.toUcs4();
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (c == '\n' && line_breaks_allowed) continue;
        if (is_raw_control(c))
            return QStringLiteral("U+%1 at %2")
                .arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'))
                .arg(i)
                .toStdString();
    }
    return {};
}

}  // namespace

std::string check_command_line(const QByteArray& bytes) {
    QByteArrayList raw{QByteArrayLiteral("sorvane-scan")};
    if (!bytes.isEmpty()) raw += bytes.split('\0');
    // What QCoreApplication::arguments() makes of argv on this system.
    QStringList arguments;
    for (const QByteArray& argument : raw) arguments << QString::fromLocal8Bit(argument);

    const cli::ParsedOptions first = cli::read_command_line(arguments, raw);
    const cli::ParsedOptions second = cli::read_command_line(arguments, raw);
    if (first.error != second.error || !(first.options == second.options))
        return "two reads of one command line differ";
    if (!first.ok()) {
        if (first.error.contains(QLatin1Char('\n'))) return "the reason is more than one line";
        const std::string control = first_raw_control(first.error, false);
        if (!control.empty()) return "the reason shows a raw control character: " + control;
        return {};
    }
    const cli::Options& o = first.options;
    if (o.help || o.version) return {};
    if (o.restore) {
        if (o.restore->isEmpty() || !o.folder.isEmpty() || o.action || o.fingerprints || o.log_dir)
            return "a restore was accepted with a scan's folder or options";
        return {};
    }
    if (o.folder.isEmpty()) return "a command line without a folder was accepted";
    if (o.level != 0 && o.level != 2 && o.level != 5 && o.level != 10)
        return "an unknown level was accepted: " + std::to_string(o.level);
    return {};
}

std::string check_visible(const QByteArray& bytes) {
    const QString texts[] = {
        QString::fromUtf8(bytes),
        QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2),
    };
    for (const QString& text : texts) {
        for (const bool keep : {false, true}) {
            const std::string control = first_raw_control(cli::visible(text, keep), keep);
            if (!control.empty())
                return std::string("visible() let through ") + control +
                       (keep ? " (line breaks kept)" : "");
        }
        // A text that quotes a path of its own: the first line, or all of it.
        const QString path = text.section(QLatin1Char('\n'), 0, 0);
        const std::string control = first_raw_control(cli::visible_text(text, {path}), true);
        if (!control.empty()) return "visible_text() let through " + control;
    }
    return {};
}

}  // namespace sorvane::fuzz
