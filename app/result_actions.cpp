// The four result actions: Move Duplicates, Move Review, Move All, Secure Delete.
//
// Every handler asks first, then runs the engine's result action on
// `scan_result` (which it never changes) and shows the texts it returns. All
// work runs here, on the interface thread, after the user has confirmed.
#include "gui_test_v5.h"
#include "style_sheets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace sorvane {
namespace {

constexpr int CONFIRM_MIN_WIDTH = 320;

// Asks `question` in the confirmation box; true only when Yes was clicked.
// Escape and the box's close button answer No; Return answers Yes. Only the
// moves ask here: a move is undone by moving the files back, and its log says
// from where.
bool confirm(QWidget* parent, const QString& question) {
    QMessageBox confirm_msg(parent);
    confirm_msg.setWindowTitle(QStringLiteral("Confirm"));
    confirm_msg.setMinimumWidth(CONFIRM_MIN_WIDTH);
    confirm_msg.setIcon(QMessageBox::NoIcon);

    auto* custom_label = new QLabel(question, &confirm_msg);
    custom_label->setAlignment(Qt::AlignCenter);
    custom_label->setStyleSheet(CONFIRM_LABEL_STYLE);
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
    confirm_msg.setDefaultButton(yes_btn);
    confirm_msg.setEscapeButton(no_btn);

    confirm_msg.exec();
    return confirm_msg.clickedButton() == yes_btn;
}

// The engine's status line, with the reason the first refused file gave
// added after the count of files that could not be sent: "...; 2 could not be
// sent (this drive has no recycle bin)." A status that gives a reason there
// already is shown as it stands.
QString status_with_reason(const SecureDeleteOutcome& outcome) {
    if (outcome.failures.empty()) return outcome.status;
    const QString count = QStringLiteral("; %1 could not be sent")
                              .arg(static_cast<qsizetype>(outcome.failures.size()));
    const qsizetype at = outcome.status.indexOf(count);
    if (at < 0) return outcome.status;
    const qsizetype end = at + count.size();
    if (QStringView(outcome.status).sliced(end).startsWith(u" (")) return outcome.status;
    QString status = outcome.status;
    status.insert(end, QStringLiteral(" (%1)").arg(outcome.failures.front().reason));
    return status;
}

// Shows what a move action did: the status line and the result text when the
// engine gave new ones, then a box for a failed move or an unwritten log.
void show_move_outcome(FrontEnd& fe, const MoveActionOutcome& outcome) {
    if (!outcome.status.isEmpty()) fe.status_label->setText(outcome.status);
    if (!outcome.result_text.isEmpty()) fe.action_result_label->setText(outcome.result_text);
    if (!outcome.critical_text.isEmpty())
        QMessageBox::critical(fe.window.get(), QStringLiteral("Error"), outcome.critical_text);
    else if (!outcome.warning_text.isEmpty())
        QMessageBox::warning(fe.window.get(), QStringLiteral("Warning"), outcome.warning_text);
}

}  // namespace

void FrontEnd::move_duplicates() {
    // The buttons are enabled only after a completed scan.
    if (!scan_result || !confirm(window.get(), QStringLiteral("Move duplicate files?"))) return;
    show_move_outcome(*this,
                      run_move_action(MoveAction::Duplicates, *scan_result, folder_input->text()));
}

void FrontEnd::move_review() {
    if (!scan_result || !confirm(window.get(), QStringLiteral("Move review files?"))) return;
    show_move_outcome(*this,
                      run_move_action(MoveAction::Review, *scan_result, folder_input->text()));
}

void FrontEnd::move_all() {
    if (!scan_result || !confirm(window.get(), QStringLiteral("Move all files?"))) return;
    show_move_outcome(*this, run_move_action(MoveAction::All, *scan_result, folder_input->text()));
}

void FrontEnd::secure_delete_logic() {
    if (!scan_result) return;
    const auto answer = QMessageBox::question(
        window.get(), QStringLiteral("Secure Delete"),
        QStringLiteral("This Secure Delete action will send all detected duplicate and review "
                       "files to the Recycle Bin.\n\nYou can restore them if needed.\n\n"
                       "Continue?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);  // Return must not send
    if (answer != QMessageBox::Yes) return;

    const SecureDeleteOutcome outcome =
        run_secure_delete(*scan_result, folder_input->text(), *diagnostics);
    if (!outcome.error_text.isEmpty()) {
        // No recycle bin: nothing was touched, so the status line and the
        // result stay, and the files can still be moved instead.
        QMessageBox::critical(window.get(), QStringLiteral("Error"), outcome.error_text);
        return;
    }
    status_label->setText(status_with_reason(outcome));
    // The result text changes only to say why files were left in place.
    if (!outcome.result_text.isEmpty()) action_result_label->setText(outcome.result_text);
    // A result of which no file reached the bin (every one refused or left in
    // place) can still be acted on: moving the files is then the way out.
    apply_state(outcome.sent_count > 0 ? WindowState::Recycled : WindowState::Completed);
}

}  // namespace sorvane
