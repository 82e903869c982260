// The four result actions: Move Duplicates, Move Review, Move All, Secure Delete.
//
// Every handler works on `scan_result`, which keeps the paths where the scan
// found the files; it never changes it. All work runs here, on the interface
// thread, after the user has confirmed.
#include "gui_test_v5.h"
#include "size_text.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <charconv>
#include <exception>
#include <functional>
#include <optional>

namespace sorvane {
namespace {

const QString ARROW = QStringLiteral("\u2192");

constexpr int CONFIRM_MIN_WIDTH = 320;

const char* const CONFIRM_BUTTON_STYLE =
    "QPushButton { background-color: #21262D; border: 1px solid #30363D; border-radius: 4px; "
    "color: #C9D1D9; font-size: 10px; font-weight: bold; padding: 0px; }"
    "QPushButton:hover { background-color: #30363D; }";

// `value` with exactly one decimal, an exact half rounded to the even digit.
// std::to_chars rounds the exact binary value correctly, so sizes that are
// halves in binary (1.25 KiB) round to even and nothing else is misread.
QString one_decimal(double value) {
    char buffer[400];
    const auto res =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer, static_cast<int>(res.ptr - buffer));
}

}  // namespace

QString move_all_size_text(std::int64_t size_bytes) {
    if (size_bytes == 0) return QStringLiteral("0 B");
    static const char* const UNITS[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(size_bytes);
    for (const char* unit : UNITS) {
        if (value < 1024) return one_decimal(value) + ' ' + QLatin1String(unit);
        value /= 1024.0;
    }
    return one_decimal(value) + QStringLiteral(" PB");
}

namespace {

// Asks `question` in the confirmation box; true only when Yes was clicked.
// Escape and the box's close button answer No.
bool confirm(QWidget* parent, const QString& question) {
    QMessageBox confirm_msg(parent);
    confirm_msg.setWindowTitle(QStringLiteral("Confirm"));
    confirm_msg.setMinimumWidth(CONFIRM_MIN_WIDTH);
    confirm_msg.setIcon(QMessageBox::NoIcon);

    auto* custom_label = new QLabel(question, &confirm_msg);
    custom_label->setAlignment(Qt::AlignCenter);
    custom_label->setStyleSheet(
        "color: #C9D1D9; font-size: 13px; border: none; background: transparent; padding: 10px;");
    if (auto* grid = qobject_cast<QGridLayout*>(confirm_msg.layout())) {
        grid->addWidget(custom_label, 0, 0, 1, grid->columnCount());
        // A message box fixes its size to its layout when shown, which undoes
        // the box's own minimum width; a label as wide keeps the box at it.
        const QMargins margins = grid->contentsMargins();
        custom_label->setMinimumWidth(CONFIRM_MIN_WIDTH - margins.left() - margins.right());
    }

    QPushButton* yes_btn = confirm_msg.addButton(QStringLiteral("Yes"), QMessageBox::YesRole);
    QPushButton* no_btn = confirm_msg.addButton(QStringLiteral("No"), QMessageBox::NoRole);
    for (QPushButton* button : {yes_btn, no_btn}) {
        button->setFixedSize(60, 24);
        button->setStyleSheet(CONFIRM_BUTTON_STYLE);
    }
    confirm_msg.setEscapeButton(no_btn);

    confirm_msg.exec();
    return confirm_msg.clickedButton() == yes_btn;
}

// What a move action did: the files its calls moved (also those of a call
// that failed part-way) and, when one failed, why.
struct MoveOutcome {
    int moved_count = 0;
    std::int64_t recovered_bytes = 0;
    QStringList dup_moved;     // actual_moved_files of the duplicates move
    QStringList review_moved;  // actual_moved_files of the review move
    std::optional<MoveError> failure;
};

// Runs one move call and adds what it moved to `outcome`, into `moved_files`.
// Returns false when the call failed; what it moved before is counted all the
// same, since those files have left their places.
bool run_move(const std::function<MoveResult()>& call, MoveOutcome& outcome,
              QStringList& moved_files) {
    auto take = [&](const MoveResult& result) {
        outcome.moved_count += result.moved_count;
        outcome.recovered_bytes += result.recovered_bytes;
        moved_files += result.actual_moved_files;
    };
    try {
        take(call());
        return true;
    } catch (const MoveError& e) {
        take(e.moved_before);
        outcome.failure = e;
    } catch (const std::exception& e) {
        // Not a failure the mover describes; nothing is known to have moved.
        const QString reason = QString::fromUtf8(e.what());
        outcome.failure = MoveError(QString(), reason, MoveResult{});
    }
    return false;
}

// The box text for a move call that failed: why, on which file, and how many
// files the action had moved before it.
QString move_failure_text(const MoveError& e, int moved_before) {
    QString text = QStringLiteral("Move failed: %1").arg(e.reason);
    if (!e.file.isEmpty()) text += QStringLiteral("\n\nFile: %1").arg(e.file);
    text += moved_before == 0
                ? QStringLiteral("\n\nNo files were moved.")
                : QStringLiteral("\n\n%1 files were moved before it.").arg(moved_before);
    return text;
}

QString log_failure_text(const QString& log_path, const QString& why) {
    QString text = QStringLiteral("The action log could not be written.\n\n%1").arg(why);
    if (!why.contains(log_path)) text += QStringLiteral("\n\nLog: %1").arg(log_path);
    return text;
}

// Shows what a move action did: the status line, the action log, the result
// text, and a box for a failed move or for a log that could not be written.
// The result text is `size_text` followed by `body`, then the log lines
// (`log_intro` and the path) when the log was written.
void report_move(FrontEnd& fe, const MoveOutcome& outcome, const QString& size_text,
                 const QString& body, const QString& log_intro) {
    const ScanResult& scan = *fe.scan_result;
    if (outcome.moved_count == 0) {
        if (outcome.failure) {
            // Nothing left its place: the texts of the last action stay.
            QMessageBox::critical(fe.window.get(), QStringLiteral("Error"),
                                  move_failure_text(*outcome.failure, 0));
        } else {
            fe.status_label->setText(QStringLiteral("No files were moved."));
        }
        return;
    }

    // The log is the only record of where a moved file came from, so it is
    // written for every action that moved something, also one that failed.
    const QString log_path = action_log_path(fe.folder_input->text(), QDateTime::currentDateTime());
    std::optional<QString> log_error;
    try {
        write_logs(moved_duplicate_groups(scan.dup_groups, outcome.dup_moved),
                   moved_review_groups(scan.review_groups, outcome.review_moved), scan.errors,
                   log_path);
    } catch (const std::exception& e) {
        log_error = QString::fromUtf8(e.what());
    }

    const int n = outcome.moved_count;
    fe.status_label->setText(outcome.failure
                                 ? QStringLiteral("%1 files moved before the move failed.").arg(n)
                                 : QStringLiteral("%1 files moved successfully").arg(n));
    QString text = size_text + body;
    if (!log_error) text += QStringLiteral("\n\n") + log_intro + '\n' + log_path;
    fe.action_result_label->setText(text);

    if (outcome.failure) {
        QString box = move_failure_text(*outcome.failure, n);
        box += log_error ? QStringLiteral("\n\n") + log_failure_text(log_path, *log_error)
                         : QStringLiteral("\nThey are listed in the log:\n%1").arg(log_path);
        QMessageBox::critical(fe.window.get(), QStringLiteral("Error"), box);
    } else if (log_error) {
        QMessageBox::warning(fe.window.get(), QStringLiteral("Warning"),
                             QStringLiteral("%1 files were moved.\n\n").arg(n) +
                                 log_failure_text(log_path, *log_error));
    }
}

}  // namespace

void FrontEnd::move_duplicates() {
    // The buttons are enabled only after a completed scan.
    if (!scan_result || !confirm(window.get(), QStringLiteral("Move duplicate files?"))) return;
    const ScanResult& scan = *scan_result;

    MoveOutcome outcome;
    run_move([&] { return move_files(scan.duplicates, scan.dup_folder); }, outcome,
             outcome.dup_moved);
    report_move(*this, outcome, format_size(outcome.recovered_bytes),
                QStringLiteral(" of files are ready for review and deletion in the below path.\n\n"
                               "Duplicates %1 %2")
                    .arg(ARROW, scan.dup_folder),
                QStringLiteral("To verify or compare files, view the log here:"));
}

void FrontEnd::move_review() {
    // The buttons are enabled only after a completed scan.
    if (!scan_result || !confirm(window.get(), QStringLiteral("Move review files?"))) return;
    const ScanResult& scan = *scan_result;

    MoveOutcome outcome;
    run_move([&] { return move_review_files(scan.review, scan.review_folder); }, outcome,
             outcome.review_moved);
    report_move(*this, outcome, format_size(outcome.recovered_bytes),
                QStringLiteral(" of files are ready for review and deletion in the below path.\n\n"
                               "Review %1 %2")
                    .arg(ARROW, scan.review_folder),
                QStringLiteral("To verify or compare files, view the log here:"));
}

void FrontEnd::move_all() {
    // The buttons are enabled only after a completed scan.
    if (!scan_result || !confirm(window.get(), QStringLiteral("Move all files?"))) return;
    const ScanResult& scan = *scan_result;

    // The review move starts only after the duplicates move has moved every file.
    MoveOutcome outcome;
    if (run_move([&] { return move_files(scan.duplicates, scan.dup_folder); }, outcome,
                 outcome.dup_moved)) {
        run_move([&] { return move_review_files(scan.review, scan.review_folder); }, outcome,
                 outcome.review_moved);
    }
    report_move(*this, outcome, move_all_size_text(outcome.recovered_bytes),
                QStringLiteral(" of files are ready for review and deletion in the below paths.\n\n"
                               "Duplicates %1 %2\nReview %1 %3")
                    .arg(ARROW, scan.dup_folder, scan.review_folder),
                QStringLiteral("To compare or verify files, view the log at:"));
}

void FrontEnd::secure_delete_logic() {
    if (!scan_result) return;
    const auto answer = QMessageBox::question(
        window.get(), QStringLiteral("Secure Delete"),
        QStringLiteral("This Secure Delete action will send all detected duplicate and review "
                       "files to the Recycle Bin.\n\nYou can restore them if needed.\n\n"
                       "Continue?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    const ScanResult& scan = *scan_result;

    try {
        QStringList all_files = scan.duplicates;
        for (const ReviewPair& pair : scan.review) all_files.append(pair.file_to_move);

        const std::vector<DeletionFailure> failures =
            stage_for_deletion(all_files, folder_input->text());

        if (failures.empty()) {
            status_label->setText(QStringLiteral("Files sent to Recycle Bin."));
        } else {
            const auto failed = static_cast<qsizetype>(failures.size());
            status_label->setText(
                QStringLiteral("%1 files sent to Recycle Bin; %2 could not be sent.")
                    .arg(all_files.size() - failed)
                    .arg(failed));
        }
        for (QPushButton* button : {secure_delete_btn, move_dup_btn, move_review_btn, move_all_btn})
            button->setEnabled(false);
    } catch (const std::exception& e) {
        QMessageBox::critical(
            window.get(), QStringLiteral("Error"),
            QStringLiteral("Secure Delete failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

}  // namespace sorvane
