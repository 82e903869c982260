// The About and Support boxes: plain information boxes with one OK button,
// built afresh on every press. Being children of `window`, they take the
// message-box rules of the main style sheet.
#include "gui_test_v5.h"

#include <QAbstractButton>
#include <QLayout>
#include <QMessageBox>

namespace sorvane {
namespace {

const char* const OK_BUTTON_STYLE = "font-size: 10px; font-weight: bold; padding: 0px;";

// The settings both boxes share after their title, icon and own style sheet:
// a tight layout with the given margins, the rich text, and a small OK button.
void finish_info_box(QMessageBox& box, const QMargins& margins, const QString& rich_text) {
    box.layout()->setSpacing(0);
    box.layout()->setContentsMargins(margins);
    box.setText(rich_text);
    box.setTextFormat(Qt::RichText);
    box.setStandardButtons(QMessageBox::Ok);
    QAbstractButton* ok_btn = box.button(QMessageBox::Ok);
    ok_btn->setFixedSize(60, 24);
    ok_btn->setStyleSheet(OK_BUTTON_STYLE);
}

}  // namespace

void FrontEnd::show_about() {
    QMessageBox box(window.get());
    box.setWindowTitle(QStringLiteral("About QLX"));
    box.setStyleSheet(
        QStringLiteral("QMessageBox { messagebox-text-interaction-flags: 5; min-width: 300px; }"));
    finish_info_box(box, QMargins(15, 15, 15, 25),
                    QStringLiteral("<b style=\"font-size: 13px;\">Sorvane v" SORVANE_VERSION
                                   "</b><br>Professional File Management Utility.<br><br>"
                                   "This software is built with the Qt toolkit, which is "
                                   "published under LGPLv3.<br><br>"
                                   "&copy; 2026 QLX. All rights reserved."));
    box.exec();
}

void FrontEnd::show_support() {
    QMessageBox box(window.get());
    box.setWindowTitle(QStringLiteral("Contact Support"));
    box.setIcon(QMessageBox::NoIcon);
    box.setStyleSheet(
        QStringLiteral("QMessageBox { messagebox-text-interaction-flags: 5; min-width: 280px; }"));
    const QString email = QStringLiteral(SORVANE_SUPPORT_EMAIL).toHtmlEscaped();
    finish_info_box(box, QMargins(15, 15, 15, 10),
                    QStringLiteral("<b style=\"font-size: 13px;\">QLX Support</b><br>"
                                   "Need help or have a feature request?<br>"
                                   "<span style=\"color: #58A6FF;\">%1</span><br><br>"
                                   "We reply within 48 hours.")
                        .arg(email));
    box.exec();
}

}  // namespace sorvane
