// The main window as built: names, texts, initial states, the level mapping,
// the folder chooser and Exit.
#include "scan_harness.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using WindowTest = FrontEndTest;

TEST_F(WindowTest, OpensWithItsTextsNamesAndInitialState) {
    EXPECT_EQ(fe.window->windowTitle(), "Sorvane");
    EXPECT_EQ(fe.window->size(), QSize(850, 600));
    EXPECT_FALSE(fe.window->windowIcon().isNull());
    EXPECT_EQ(controls(fe), AFTER_START_UP);
    EXPECT_EQ(counts(fe), INITIAL_COUNTS);
    EXPECT_EQ(fe.action_result_label->text(), "");
    EXPECT_EQ(fe.folder_input->text(), "");
    EXPECT_EQ(fe.folder_input->placeholderText(), "Select folder to clean...");
    EXPECT_EQ(fe.progress_bar->minimum(), 0);
    EXPECT_EQ(fe.progress_bar->maximum(), 0);  // busy indicator
    EXPECT_FALSE(fe.scan_in_progress);
    EXPECT_EQ(fe.worker, nullptr);
    EXPECT_FALSE(fe.scan_result.has_value());

    struct Row {
        QWidget* widget;
        QString text;
        QString object_name;
        bool enabled;
    };
    const Row rows[] = {
        {fe.title, "Sorvane", "TitleLabel", true},
        {fe.about_btn, "ABOUT", "", true},
        {fe.support_btn, "SUPPORT", "", true},
        {fe.select_folder_label, "Select Folder", "", true},
        {fe.browse_btn, "Browse", "", true},
        {fe.line, "", "Separator", true},
        {fe.cleaning_label, "Cleaning Level", "", true},
        {fe.strict_radio, "Strict", "", true},
        {fe.balanced_radio, "Balanced", "", true},
        {fe.similar_radio, "Similar", "", true},
        {fe.broad_radio, "Broad", "", true},
        {fe.start_btn, "Start Scan", "primary", true},
        {fe.stop_btn, "Stop Scan", "secondary", false},
        {fe.clear_btn, "Clear Results", "actionBtn", false},
        {fe.move_dup_btn, "Move Duplicates", "actionBtn", false},
        {fe.move_review_btn, "Move Review", "actionBtn", false},
        {fe.move_all_btn, "Move All", "actionBtn", false},
        {fe.secure_delete_btn, "Secure Delete", "", false},
        {fe.exit_btn, "Exit", "actionBtn", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        ASSERT_NE(row.widget, nullptr);
        EXPECT_EQ(row.widget->parentWidget(), fe.window.get());
        EXPECT_EQ(row.widget->objectName(), row.object_name);
        EXPECT_EQ(row.widget->isEnabled(), row.enabled);
        if (auto* label = qobject_cast<QLabel*>(row.widget)) {
            EXPECT_EQ(label->text(), row.text);
        }
        if (auto* button = qobject_cast<QAbstractButton*>(row.widget)) {
            EXPECT_EQ(button->text(), row.text);
        }
    }
    EXPECT_EQ(fe.line->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(fe.line->height(), 2);
    EXPECT_EQ(fe.scanning_label->width(), 180);
    EXPECT_EQ(fe.start_btn->height(), 42);
    EXPECT_EQ(fe.about_btn->height(), 26);
}

TEST_F(WindowTest, TheIconIsEmbeddedAndReadable) {
    const QString path = resource_path(QStringLiteral("QLX-Icon-v3.ico"));
    EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    const QIcon icon(path);
    EXPECT_FALSE(icon.pixmap(32, 32).isNull());
    EXPECT_FALSE(icon.pixmap(256, 256).isNull());
}

TEST_F(WindowTest, CheckedRadioGivesTheCleaningLevel) {
    EXPECT_EQ(fe.get_selected_level(), 2);  // Balanced at start-up
    struct Row {
        QRadioButton* radio;
        int id;
        int level;
    };
    const Row rows[] = {{fe.strict_radio, 0, 0},
                        {fe.balanced_radio, 1, 2},
                        {fe.similar_radio, 2, 5},
                        {fe.broad_radio, 3, 10}};
    for (const Row& row : rows) {
        click(row.radio);
        EXPECT_TRUE(row.radio->isChecked());
        EXPECT_EQ(fe.button_group->checkedId(), row.id);
        EXPECT_EQ(fe.get_selected_level(), row.level);
        EXPECT_EQ(fe.worker, nullptr);  // changing the level starts nothing
    }
    // None checked.
    fe.button_group->setExclusive(false);
    fe.broad_radio->setChecked(false);
    EXPECT_EQ(fe.button_group->checkedId(), -1);
    EXPECT_EQ(fe.get_selected_level(), 2);
}

TEST_F(WindowTest, EnterInTheFolderFieldStartsNothing) {
    fe.folder_input->setText(QStringLiteral("/f"));
    QTest::keyClick(fe.folder_input, Qt::Key_Return);
    QTest::keyClick(fe.folder_input, Qt::Key_Enter);
    QCoreApplication::processEvents();
    EXPECT_EQ(fe.worker, nullptr);
    EXPECT_EQ(controls(fe), AFTER_START_UP);
}

// Presses Browse and lets `answer` deal with the folder chooser once it is up.
void browse(FrontEnd& fe, const std::function<void(QFileDialog*)>& answer) {
    QTimer poll;
    bool answered = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || answered) return;
        answered = true;
        EXPECT_EQ(dialog->windowTitle(), "Select Folder");
        EXPECT_EQ(dialog->parentWidget(), fe.window.get());
        answer(dialog);
    });
    poll.start(10);
    // Backstop: close any chooser still open so the test cannot hang.
    QTimer::singleShot(WAIT_MS, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    click(fe.browse_btn);
    EXPECT_TRUE(answered);
}

TEST_F(WindowTest, CancelledChooserLeavesTheField) {
    for (const QString& typed : {QString(), QStringLiteral("typed text")}) {
        fe.folder_input->setText(typed);
        browse(fe, [](QFileDialog* d) { d->reject(); });
        EXPECT_EQ(fe.folder_input->text(), typed);
    }
    EXPECT_EQ(controls(fe), AFTER_START_UP);
}

TEST_F(WindowTest, ChosenFolderReplacesTheField) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    fe.folder_input->setText(QStringLiteral("typed text"));
    browse(fe, [&](QFileDialog* d) {
        d->setDirectory(dir.path());
        static_cast<QDialog*>(d)->accept();  // QFileDialog's own accept, public
    });
    EXPECT_EQ(fe.folder_input->text(), dir.path());
}

TEST_F(WindowTest, ExitClosesTheWindow) {
    click(fe.exit_btn);
    EXPECT_FALSE(fe.window->isVisible());
}

}  // namespace
}  // namespace sorvane::test
