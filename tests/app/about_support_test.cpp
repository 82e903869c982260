// The About and Support boxes, opened from the real header buttons.
#include "gui_test_v5.h"
#include "modal_box_answerer.h"
#include "qt_printers.h"

#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace sorvane {
namespace {

using test::ModalBoxAnswerer;
using test::Reply;

// What one header button's box must show. The button is a pointer to member because the cases are
// built before any FrontEnd exists; the test applies it to its own window.
struct InfoBoxCase {
    const char* name;
    QPushButton* FrontEnd::*button;
    QString title;
    QString style_sheet;
    QMargins margins;
    QString text;
};

// GoogleTest builds a new fixture for each case, so About and Support each start from a fresh
// window.
class InfoBoxTest : public ::testing::TestWithParam<InfoBoxCase> {
protected:
    void SetUp() override { fe.window->show(); }
    FrontEnd fe;
};

TEST_P(InfoBoxTest, ShowsItsTextAndSettings) {
    const InfoBoxCase& c = GetParam();
    const QString status_before = fe.status_label->text();
    // Pressed twice: each press builds the same box afresh and leaves none behind.
    for (int press = 0; press < 2; ++press) {
        // The checks sit in a callback, so without this flag a box that never opened would skip
        // them unnoticed.
        bool inspected = false;
        // The callback runs from the answerer's timer while the click below is still waiting in
        // the modal box. A failed ASSERT in it leaves only the callback, so the box is still
        // answered and the test goes on.
        ModalBoxAnswerer answerer({Reply::Ok}, [&](QMessageBox* box) {
            inspected = true;
            EXPECT_EQ(box->parentWidget(), fe.window.get());
            EXPECT_EQ(box->windowTitle(), c.title);
            EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box->styleSheet(), c.style_sheet);
            EXPECT_EQ(box->layout()->spacing(), 0);
            EXPECT_EQ(box->layout()->contentsMargins(), c.margins);
            EXPECT_EQ(box->textFormat(), Qt::RichText);
            EXPECT_EQ(box->text(), c.text);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
            ASSERT_EQ(box->buttons().size(), 1);
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            ASSERT_NE(ok, nullptr);
            // Fixed at 60 by 24; the main sheet's message-box rule (min-width
            // 70px) then widens it, as it does every button of a box.
            EXPECT_EQ(ok->maximumSize(), QSize(60, 24));
            EXPECT_EQ(ok->minimumHeight(), 24);
            EXPECT_EQ(ok->styleSheet(), "font-size: 10px; font-weight: bold; padding: 0px;");

            // The style sheet's interaction flags reach the text: selectable,
            // links clickable, both with the mouse.
            QLabel* text_label = nullptr;
            // The label is found by its text, as a message box can hold other labels too.
            for (QLabel* l : box->findChildren<QLabel*>()) {
                if (l->text() == c.text) text_label = l;
            }
            ASSERT_NE(text_label, nullptr);
            // The 5 in the style sheet is the sum of these flags: 1 for selecting by mouse and 4
            // for links by mouse.
            EXPECT_EQ(text_label->textInteractionFlags(),
                      Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
        });
        // Returns only once the box has been answered, so the results can be checked right after
        // it.
        QTest::mouseClick(fe.*c.button, Qt::LeftButton);
        EXPECT_TRUE(inspected);
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.unused_replies(), 0u);
        // The box is a child of the window, so one that was closed but not deleted would still be
        // found here.
        EXPECT_TRUE(fe.window->findChildren<QMessageBox*>().isEmpty());
    }
    EXPECT_EQ(fe.status_label->text(), status_before);
}

// The last argument names the tests after the case, as in
// HeaderButtons/InfoBoxTest.ShowsItsTextAndSettings/About, so names must be unique and hold only
// letters, digits and underscores. Margins run left, top, right, bottom: the two boxes differ only
// at the bottom, 25 against 10.
INSTANTIATE_TEST_SUITE_P(
    HeaderButtons, InfoBoxTest,
    ::testing::Values(
        InfoBoxCase{"About", &FrontEnd::about_btn, "About QLX",
                    "QMessageBox { messagebox-text-interaction-flags: 5; min-width: 300px; }",
                    QMargins(15, 15, 15, 25),
                    "<b style=\"font-size: 13px;\">Sorvane v" SORVANE_VERSION
                    "</b><br>Professional File Management Utility.<br><br>"
                    "This software is built with the Qt toolkit, which is published under "
                    "LGPLv3.<br><br>&copy; 2026 QLX. All rights reserved."},
        InfoBoxCase{"Support", &FrontEnd::support_btn, "Contact Support",
                    "QMessageBox { messagebox-text-interaction-flags: 5; min-width: 280px; }",
                    QMargins(15, 15, 15, 10),
                    "<b style=\"font-size: 13px;\">QLX Support</b><br>Need help or have a "
                    "feature request?<br><span style=\"color: #58A6FF;\">" SORVANE_SUPPORT_EMAIL
                    "</span><br><br>We reply within 48 hours."}),
    [](const ::testing::TestParamInfo<InfoBoxCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace sorvane
