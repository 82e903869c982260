#include "options.h"

#include "platform/options_platform.h"
#include "report.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringDecoder>

#include <array>

namespace sorvane::cli {

namespace {

// The forms of the command line that take an option: a scan of FOLDER, a
// restore of LOG, both, or neither (--help and --version stand alone). An
// option only a restore takes is what makes the command line one, so the
// restore's usage shows it first and without brackets.
enum class Form { Scan, Restore, Both, Alone };

struct OptionRow {
    QStringList names;
    QString value_name;  // empty for a switch
    QString description;
    Form form;
    QString usage_value = {};  // the value as the usage line shows it, when not value_name
    bool or_previous = false;  // shown in the usage line as an alternative to the row before
};

// Every option, in the order the help text lists them.
const std::array<OptionRow, 9>& option_rows() {
    static const std::array<OptionRow, 9> rows = {{
        {{QStringLiteral("level")},
         QStringLiteral("LEVEL"),
         QStringLiteral("cleaning level: strict (0), balanced (2, the default), similar (5) or "
                        "broad (10)"),
         Form::Scan},
        {{QStringLiteral("json")},
         {},
         QStringLiteral("print the result as one JSON object"),
         Form::Both},
        {{QStringLiteral("move")},
         QStringLiteral("WHAT"),
         QStringLiteral("after a completed scan, move duplicates, review or all found files "
                        "into the review folders and write the action log"),
         Form::Scan,
         QStringLiteral("duplicates|review|all")},
        {{QStringLiteral("recycle")},
         {},
         QStringLiteral("after a completed scan, send every file found to the recycle bin"),
         Form::Scan,
         {},
         true},
        {{QStringLiteral("log-dir")},
         QStringLiteral("DIR"),
         QStringLiteral("folder of the action log (default: FOLDER)"),
         Form::Scan},
        {{QStringLiteral("fingerprints")},
         {},
         QStringLiteral("only fingerprint FOLDER's media files: one JSON line per file"),
         Form::Scan},
        {{QStringLiteral("restore")},
         QStringLiteral("LOG"),
         QStringLiteral("instead of a scan, put back the files that the move logged in LOG "
                        "moved"),
         Form::Restore},
        {{QStringLiteral("h"), QStringLiteral("help")},
         {},
         QStringLiteral("show this help"),
         Form::Alone},
        {{QStringLiteral("version")}, {}, QStringLiteral("show the version number"), Form::Alone},
    }};
    return rows;
}

// A name given as bytes that are not valid UTF-8, as a message shows it: each
// bad byte as escaped_name() writes it, then whatever visible() escapes.
QString shown_name(const QByteArray& bytes) { return visible(escaped_name(bytes)); }

// Why the folder, the log folder or the LOG of --restore that `options`
// names cannot be used as `raw_arguments` gave it: its bytes are not valid
// UTF-8. Empty when they are.
QString name_bytes_problem(const Options& options, const QByteArrayList& raw_arguments) {
    for (qsizetype i = 1; i < raw_arguments.size(); ++i) {
        const QByteArray& raw = raw_arguments[i];
        // Stateless: a name that ends in the middle of a character is an
        // error too, not a start to be continued.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(raw);
        if (!decoder.hasError()) continue;
        if (text == options.folder)
            return QStringLiteral("The folder name is not valid UTF-8: %1").arg(shown_name(raw));
        if (options.log_dir &&
            (text == *options.log_dir || text == QStringLiteral("--log-dir=") + *options.log_dir))
            return QStringLiteral("The log folder name is not valid UTF-8: %1")
                .arg(shown_name(raw));
        if (options.restore &&
            (text == *options.restore || text == QStringLiteral("--restore=") + *options.restore))
            return QStringLiteral("The log name is not valid UTF-8: %1").arg(shown_name(raw));
    }
    return {};
}

// Why the LOG of --restore cannot be restored from; empty when it can. The
// record of moves beside a log is what the restore reads: it may be there
// when the log itself could not be written, or be named itself. A file that
// is neither is the restore's to refuse (it finds no record beside it).
QString restore_log_problem(const QString& log) {
    if (QFileInfo(move_record_path(log)).isFile()) return {};
    const QFileInfo file(log);
    if (file.isFile()) return {};
    if (file.exists()) return QStringLiteral("Not a log file: %1").arg(visible(log));
    return QStringLiteral("Log not found: %1").arg(visible(log));
}

// Reads the command line of a restore, which takes only --json besides LOG:
// it scans no folder, and the files go back where the record of moves says.
void read_restore(const QCommandLineParser& parser, ParsedOptions& parsed) {
    for (const OptionRow& row : option_rows()) {
        if (row.form == Form::Scan && parser.isSet(row.names.back())) {
            parsed.error =
                QStringLiteral("--restore cannot be used with --%1.").arg(row.names.back());
            return;
        }
    }
    if (!parser.positionalArguments().isEmpty()) {
        parsed.error =
            QStringLiteral("--restore takes no FOLDER: the files go back where the log says.");
        return;
    }
    const QString log = parser.value(QStringLiteral("restore"));
    if (log.isEmpty()) {
        parsed.error = QStringLiteral("No log given: the log text is empty.");
        return;
    }
    parsed.options.restore = log;
}

// An option as the usage line shows it: its long name and its value.
QString usage_of(const OptionRow& row) {
    QString text = QStringLiteral("--") + row.names.back();
    const QString& value = row.usage_value.isEmpty() ? row.value_name : row.usage_value;
    if (!value.isEmpty()) text += QLatin1Char(' ') + value;
    return text;
}

// One form of the command line in the usage line: the program, then each
// word of it; an option that the form may take is one word in brackets,
// which its alternatives share.
class UsageForm {
public:
    explicit UsageForm(const char* lead) : words_{QLatin1String(lead)} {}
    void add(const QString& word) { words_.append(word); }
    void add_optional(const OptionRow& row) {
        if (row.or_previous && words_.last().endsWith(QLatin1Char(']'))) {
            words_.last().insert(words_.last().size() - 1, QStringLiteral(" | ") + usage_of(row));
        } else {
            words_.append(QLatin1Char('[') + usage_of(row) + QLatin1Char(']'));
        }
    }
    QString text() const { return words_.join(QLatin1Char(' ')); }

private:
    QStringList words_;
};

// The names h and help give "-h, --help"; level with its value name gives "--level LEVEL".
QString synopsis_of(const OptionRow& row) {
    QStringList forms;
    for (const QString& name : row.names)
        forms.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    QString text = forms.join(QStringLiteral(", "));
    if (!row.value_name.isEmpty()) text += QLatin1Char(' ') + row.value_name;
    return text;
}

}  // namespace

// Numbers are compared as text, not converted: "Similar" and "5" both give 5, but "05" and "3"
// give nothing.
std::optional<int> parse_level(const QString& text) {
    struct Level {
        const char* name;
        const char* number;
        int value;
    };
    static constexpr std::array<Level, 4> levels = {{
        {"strict", "0", 0},
        {"balanced", "2", 2},
        {"similar", "5", 5},
        {"broad", "10", 10},
    }};
    for (const Level& level : levels) {
        if (text.compare(QLatin1String(level.name), Qt::CaseInsensitive) == 0 ||
            text == QLatin1String(level.number))
            return level.value;
    }
    return std::nullopt;
}

ParsedOptions parse_options(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    for (const OptionRow& row : option_rows())
        parser.addOption(QCommandLineOption(row.names, row.description, row.value_name));

    ParsedOptions parsed;
    if (!parser.parse(arguments)) {
        parsed.error = parser.errorText();
        return parsed;
    }
    Options& options = parsed.options;
    options.help = parser.isSet(QStringLiteral("help"));
    options.version = parser.isSet(QStringLiteral("version"));
    if (options.help || options.version) return parsed;

    options.json = parser.isSet(QStringLiteral("json"));
    if (parser.isSet(QStringLiteral("restore"))) {
        read_restore(parser, parsed);
        return parsed;
    }
    options.fingerprints = parser.isSet(QStringLiteral("fingerprints"));
    if (parser.isSet(QStringLiteral("move"))) {
        const QString text = parser.value(QStringLiteral("move"));
        options.action = move_action_named(text);
        if (!options.action) {
            parsed.error =
                QStringLiteral("Unknown move '%1': use duplicates, review or all.").arg(text);
            return parsed;
        }
    }
    if (parser.isSet(QStringLiteral("recycle"))) {
        if (options.action) {
            parsed.error = QStringLiteral("--move and --recycle cannot be used together.");
            return parsed;
        }
        options.action = ScanAction::Recycle;
    }
    if (parser.isSet(QStringLiteral("log-dir")))
        options.log_dir = parser.value(QStringLiteral("log-dir"));
    if (options.fingerprints && options.action) {
        parsed.error = QStringLiteral("--fingerprints cannot be used with --move or --recycle.");
        return parsed;
    }
    if (parser.isSet(QStringLiteral("level"))) {
        const QString text = parser.value(QStringLiteral("level"));
        const std::optional<int> level = parse_level(text);
        if (!level) {
            parsed.error = QStringLiteral(
                               "Unknown level '%1': use strict, balanced, similar, broad, "
                               "0, 2, 5 or 10.")
                               .arg(text);
            return parsed;
        }
        options.level = *level;
    }

    const QStringList folders = parser.positionalArguments();
    if (folders.isEmpty()) {
        parsed.error = QStringLiteral("No folder given.");
    } else if (folders.size() > 1) {
        parsed.error =
            QStringLiteral("Only one folder can be scanned at a time; got %1.").arg(folders.size());
    } else if (folders.front().isEmpty()) {
        parsed.error = QStringLiteral("No folder given: the folder text is empty.");
    } else {
        options.folder = folders.front();
    }
    return parsed;
}

QString folder_problem(const Options& options, const QByteArrayList& raw_arguments) {
    // A command line of text has no bytes that could fail to be UTF-8.
    if (platform::command_line_is_bytes()) {
        const QString problem = name_bytes_problem(options, raw_arguments);
        if (!problem.isEmpty()) return problem;
    }
    if (options.restore) return restore_log_problem(*options.restore);
    const QFileInfo folder(options.folder);
    if (!folder.exists())
        return QStringLiteral("Folder not found: %1").arg(visible(options.folder));
    if (!folder.isDir()) return QStringLiteral("Not a folder: %1").arg(visible(options.folder));
    // An empty log folder is the current folder, as in the window.
    if (options.log_dir && !options.log_dir->isEmpty()) {
        const QFileInfo log_dir(*options.log_dir);
        if (!log_dir.exists())
            return QStringLiteral("Log folder not found: %1").arg(visible(*options.log_dir));
        if (!log_dir.isDir())
            return QStringLiteral("Log folder is not a folder: %1").arg(visible(*options.log_dir));
    }
    return {};
}

ParsedOptions read_command_line(const QStringList& arguments, const QByteArrayList& raw_arguments) {
    ParsedOptions parsed = parse_options(arguments);
    // With --help or --version no folder has been read, so the disk check would wrongly report the
    // empty name as not found.
    if (parsed.ok() && !parsed.options.help && !parsed.options.version)
        parsed.error = folder_problem(parsed.options, raw_arguments);
    // A reason may quote an argument as it was given: it reaches the terminal
    // escaped, like every other text from outside.
    parsed.error = visible(parsed.error);
    return parsed;
}

QString usage_line() {
    UsageForm scan("usage: sorvane-scan");
    UsageForm restore("   or: sorvane-scan");
    for (const OptionRow& row : option_rows())
        if (row.form == Form::Restore) restore.add(usage_of(row));
    for (const OptionRow& row : option_rows()) {
        if (row.form == Form::Scan || row.form == Form::Both) scan.add_optional(row);
        if (row.form == Form::Both) restore.add_optional(row);
    }
    scan.add(QStringLiteral("FOLDER"));
    return scan.text() + QLatin1Char('\n') + restore.text();
}

// SORVANE_PROJECT_VERSION must be a plain string literal, since it is joined to its neighbours at
// compile time.
QString version_text() { return QStringLiteral("sorvane-scan " SORVANE_PROJECT_VERSION "\n"); }

QString help_text() {
    QString text =
        usage_line() +
        QStringLiteral(
            "\n\n"
            "Scans FOLDER for duplicate and near-duplicate photos, videos and audio files\n"
            "and reports what it found. Without --move or --recycle it moves nothing. ") +
        QLatin1String(platform::stop_help_text()) +
        QStringLiteral(
            "\n"
            "With --restore it scans nothing: it puts back the files that the move whose\n"
            "action log is LOG moved, from the record of moves beside that log (LOG may\n"
            "name the record itself), each only while it is still as the move left it,\n"
            "and writes a log of the restore beside the record. A request to stop lets\n"
            "a restore finish first, then gives the exit status of a stop.\n"
            "\nOptions:\n");
    qsizetype width = 0;
    for (const OptionRow& row : option_rows()) width = std::max(width, synopsis_of(row).size());
    for (const OptionRow& row : option_rows())
        text += QStringLiteral("  %1  %2\n")
                    .arg(synopsis_of(row).leftJustified(width), row.description);
    return text;
}

}  // namespace sorvane::cli
