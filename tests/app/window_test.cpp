// The main window as built: names, texts, initial states, the level mapping,
// the folder chooser and Exit.
#include "modal_box_answerer.h"
#include "picture_support.h"
#include "scan_harness.h"
#include "stages.h"
#include "test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace sorvane::test {
namespace {

using WindowTest = FrontEndTest;

// Nothing has been clicked or typed yet, so the values below are the start-up state. Later tests
// compare controls() with the same AFTER_START_UP to show that an action changed nothing.
TEST_F(WindowTest, OpensWithItsTextsNamesAndInitialState) {
    EXPECT_EQ(fe.window->windowTitle(), "Sorvane");
    // Its size on each screen: window_size_test.cpp.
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

    // An empty object_name is compared too: it says that the widget has no object name. The text
    // is compared where the widget is a label or a button; for the separator it serves as the
    // trace alone.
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
        // The direct parent must be the contents widget, not the window. The ancestor check that
        // follows then shows that the contents really sit inside this window.
        EXPECT_EQ(row.widget->parentWidget(), fe.contents);
        EXPECT_TRUE(fe.window->isAncestorOf(row.widget));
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
    EXPECT_GE(fe.scanning_label->width(), 180);
    EXPECT_EQ(fe.start_btn->height(), 42);
    EXPECT_EQ(fe.about_btn->height(), 26);
}

TEST_F(WindowTest, TheIconIsEmbeddedAndReadable) {
    const QString path = resource_path(QStringLiteral("QLX-Icon-v3.ico"));
    // That the file exists does not show that Qt can decode it; a QIcon made from an unreadable
    // file gives a null pixmap, which the two checks at the end catch.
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
    // The group's ids run 0 to 3 in button order, while the levels are spaced unevenly: id 2
    // (Similar) gives level 5 and id 3 (Broad) gives level 10. An id passed on as the level would
    // fail from Balanced onwards.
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
    // Broad was the last radio clicked in the loop, so unchecking it leaves none checked. This
    // works because the group has just been made non-exclusive; an exclusive group keeps its
    // checked button checked.
    fe.broad_radio->setChecked(false);
    EXPECT_EQ(fe.button_group->checkedId(), -1);
    // With no button checked the id is -1, and the level falls back to 2, the same as Balanced.
    EXPECT_EQ(fe.get_selected_level(), 2);
}

TEST_F(WindowTest, EnterInTheFolderFieldStartsNothing) {
    fe.folder_input->setText(box.root());  // a folder Start Scan would scan
    QTest::keyClick(fe.folder_input, Qt::Key_Return);
    // Qt reports the main Return key and the keypad's Enter as different keys, so both are sent.
    QTest::keyClick(fe.folder_input, Qt::Key_Enter);
    // Anything the keys had queued runs here; without this a scan about to start would go
    // unnoticed by the checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(fe.worker, nullptr);
    EXPECT_EQ(controls(fe), AFTER_START_UP);
}

// Presses Browse and lets `answer` deal with the folder chooser once it is up.
void browse(FrontEnd& fe, const std::function<void(QFileDialog*)>& answer) {
    // The click on Browse does not return until the chooser has closed, so the answer has to come
    // from inside the chooser's own event loop. A repeating timer does that: it ticks there until
    // it finds the dialog.
    QTimer poll;
    bool answered = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // While no file dialog is up the cast gives null and the next tick tries again. The flag
        // is set before `answer` runs, so later ticks, even ones during the answer, leave the
        // dialog alone.
        if (!dialog || answered) return;
        answered = true;
        EXPECT_EQ(dialog->windowTitle(), "Select Folder");
        EXPECT_EQ(dialog->parentWidget(), fe.window.get());
        answer(dialog);
    });
    poll.start(10);
    // Backstop: close any chooser still open so the test cannot hang.
    QTimer::singleShot(WAIT_MS, [] {
        // Captures nothing, because this single shot is not cancelled when browse() returns and
        // may outlive its locals.
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    click(fe.browse_btn);
    // Fails if Browse opened no chooser, or if what it opened was not a QFileDialog and the
    // backstop had to close it.
    EXPECT_TRUE(answered);
}

TEST_F(WindowTest, CancelledChooserLeavesTheField) {
    // Both an empty and a filled field are tried: a cancelled chooser yields no folder, and that
    // empty answer must not overwrite what was typed.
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
        // No entry inside the directory is selected, so accepting the dialog chooses the directory
        // itself.
        d->setDirectory(dir.path());
        static_cast<QDialog*>(d)->accept();  // QFileDialog's own accept, public
    });
    // In the system's own spelling ('\\' on Windows).
    EXPECT_EQ(fe.folder_input->text(), QDir::toNativeSeparators(dir.path()));
}

TEST_F(WindowTest, ExitClosesTheWindow) {
    click(fe.exit_btn);
    EXPECT_FALSE(fe.window->isVisible());
}

// The average grey level of a picture.
double mean_lightness(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    // The result lies between 0 (black) and 255 (white): one black and one white pixel give (0 +
    // 255) / 2 = 127.5. The picture must have at least one pixel, or this divides zero by zero.
    return sum / (image.width() * image.height());
}

TEST_F(WindowTest, EveryButtonLooksDimmedWhenDisabled) {
    QPushButton* const buttons[] = {fe.about_btn,         fe.support_btn,     fe.browse_btn,
                                    fe.start_btn,         fe.stop_btn,        fe.clear_btn,
                                    fe.move_dup_btn,      fe.move_review_btn, fe.move_all_btn,
                                    fe.secure_delete_btn, fe.exit_btn};
    for (QPushButton* button : buttons) {
        SCOPED_TRACE(button->text().toStdString());
        // Several of the buttons start out disabled, so the state is kept and put back after the
        // two pictures are taken.
        const bool was_enabled = button->isEnabled();
        button->setEnabled(true);
        // grab() renders the widget at once in its current state, without waiting for a paint
        // event from the window system.
        const QImage enabled = button->grab().toImage();
        button->setEnabled(false);
        const QImage disabled = button->grab().toImage();
        button->setEnabled(was_enabled);
        EXPECT_NE(enabled, disabled);
        EXPECT_LT(mean_lightness(disabled), mean_lightness(enabled));
    }
}

TEST_F(WindowTest, CountsShowWholeUpToSevenDigitTotals) {
    QLabel* label = fe.scanning_label;
    // Taken before the scan starts, so it is the width that the start-up text was given.
    const int width = label->width();
    auto check = [&] {
        // A new text merely posts a request for a new layout. It is delivered here so that the
        // geometry below belongs to the new text and not to the one before.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()),
                  label->contentsRect().width());
        // The row does not shift as the numbers grow.
        EXPECT_EQ(label->width(), width);
        // right() is the last column inside the label, so neighbours that touch still pass: at x
        // 10 and width 180 it is 189, and the next label may start at 190.
        EXPECT_LT(label->geometry().right(), fe.duplicates_label->x());
        EXPECT_LT(fe.duplicates_label->geometry().right(), fe.review_label->x());
    };
    start();
    // The longest text comes first and the shortest last, so the width has to hold when the
    // numbers shrink as well as when they grow.
    for (const ProgressEvent& event :
         {ProgressEvent{9999999, 9999999, -1, -1}, ProgressEvent{8888888, 9999999, 0, 0},
          ProgressEvent{10001, 10001, 0, 0}}) {
        send({event});
        check();
    }
    finish(completed_result(10001));
    EXPECT_EQ(label->text(), "Analyzed Files: 10001/10001");
    check();
}

// WCAG contrast ratio of two colours.
double contrast(QColor a, QColor b) {
    // The channels are turned from sRGB values into linear light before they are weighted, with
    // the straight segment for the darkest values. A channel of 0.5 becomes about 0.214, not 0.5.
    auto luminance = [](QColor c) {
        auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. The ratio
    // runs from 1 for equal colours to 1.05 / 0.05 = 21 for black and white.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour of most pixels of `image` between columns `from` and `to`.
QColor commonest_colour(const QImage& image, int from, int to) {
    // Counts the pixels of each exact colour. The background covers more pixels of one colour than
    // the text does, so the largest count gives the ground behind the text. `to` is exclusive, and
    // the range must hold at least one pixel: with an empty map there is no largest element to
    // read.
    std::map<QRgb, int> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = from; x < to; ++x) ++seen[image.pixel(x, y)];
    return QColor(std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) {
                      return a.second < b.second;
                  })->first);
}

// The highest contrast of a pixel between columns `from` and `to` with `ground`.
double text_contrast(const QImage& image, int from, int to, QColor ground) {
    // Starts at 1, the lowest ratio there is, which is also the result for an empty range. The
    // highest value is taken because the smoothed edges of letters blend into the ground; the
    // pixels in the middle of a stroke show the text's real colour.
    double best = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = from; x < to; ++x) best = std::max(best, contrast(image.pixel(x, y), ground));
    return best;
}

TEST_F(WindowTest, ThePercentageIsReadableOnTheChunkAndOnTheGroove) {
    start();
    struct Row {
        int percent;
        bool text_on_chunk, text_on_groove;
    };
    // The text sits at the left end of the bar.
    const Row rows[] = {{0, false, true}, {1, true, true}, {50, true, false}, {100, true, false}};
    // The flags also keep empty ranges away from commonest_colour(): at 0 percent there is no
    // chunk, and at 100 percent no groove.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.percent);
        send({{row.percent, 100, -1, -1}});
        ASSERT_EQ(fe.progress_bar->text(), QStringLiteral("%1%").arg(row.percent));
        const QImage bar = fe.progress_bar->grab().toImage();
        // Worked out from the picture's own width, which is in device pixels, so it holds at other
        // scale factors too. The division rounds down: at 1 percent a bar 350 pixels wide gives 3
        // columns of chunk, and one narrower than 100 would give none.
        const int chunk_end = bar.width() * row.percent / 100;
        if (row.text_on_chunk) {
            const QColor chunk = commonest_colour(bar, 0, chunk_end);
            // 4.5 is the least contrast that WCAG level AA asks of text of normal size.
            EXPECT_GE(text_contrast(bar, 0, chunk_end, chunk), 4.5) << chunk.name().toStdString();
        }
        if (row.text_on_groove) {
            const QColor groove = commonest_colour(bar, chunk_end, bar.width());
            EXPECT_GE(text_contrast(bar, chunk_end, bar.width(), groove), 4.5)
                << groove.name().toStdString();
        }
    }
    // Ends the scan that start() began, so that it is not still running when the fixture is torn
    // down.
    fake.finish(empty_result());
    wait_outcome();
}

TEST(MessageLabel, WrapsWithinItsWidthAndCopiesTheTextAsSet) {
    // Neither this name nor the two strings below contain a space or a separator, so they can wrap
    // only where the label adds a break.
    const QString long_name(200, u'x');
    QString marks;
    for (int i = 0; i < 80; ++i) marks += QStringLiteral("e\u0301");
    QString family;
    // One family is three emoji of two UTF-16 units each and two joiners, 8 units in all, so the
    // string has 160. A break placed by counting units could split a surrogate pair or part a
    // joiner from its emoji.
    for (int i = 0; i < 20; ++i)
        family += QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString deep = QStringLiteral("/home/ana/OneDrive - Contoso Ltd/Pictures/") +
                         QStringLiteral("Holidays 2019/").repeated(12) + QStringLiteral("IMG.jpg");
    struct Row {
        const char* name;
        QString text;
    };
    // In the Windows row the prepends run one after the other: first ':' goes in front, then 'C'
    // in front of that, which gives "C:\home\ana\...".
    const Row rows[] = {
        {"a deep path", deep},
        {"a Windows path", QString(deep).replace(u'/', u'\\').prepend(u':').prepend(u'C')},
        {"a name without separators", QStringLiteral("/data/") + long_name + QStringLiteral("/a")},
        {"combining marks", QStringLiteral("/x/") + marks},
        {"joined emoji", QStringLiteral("/x/") + family},
        {"a zero-width space of its own", QStringLiteral("/a\u200B/b/c\u200Bd")},
        {"markup", QStringLiteral("<b>Found</b>: 2 Images\n\nSkipped Files Log at: /a/b")},
        {"empty", QString()},
    };
    constexpr int WIDTH = 300;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MessageLabel label;
        label.setFixedWidth(WIDTH);
        label.setText(row.text);
        EXPECT_EQ(label.text(), row.text);
        // The cast reaches QLabel::text(), the text on screen with the label's zero-width spaces
        // in it, whereas label.text() above must give the message as it was set.
        const QString shown = static_cast<const QLabel&>(label).text();
        const QRect wrapped =
            QFontMetrics(label.font())
                .boundingRect(QRect(0, 0, WIDTH, 1 << 20), Qt::TextWordWrap, shown);
        // Word wrap does not split a word without a break, so a stretch with too few breaks would
        // make the rectangle wider than WIDTH. The height of 1 << 20 leaves room for as many lines
        // as the text needs.
        EXPECT_LE(wrapped.width(), WIDTH);
        // No break inside a character.
        for (qsizetype i = shown.indexOf(u'\u200B'); i >= 0; i = shown.indexOf(u'\u200B', i + 1)) {
            if (i + 1 < shown.size()) {
                // A zero-width space allows a line to end there, so the unit after it must be able
                // to start a line. A low surrogate, a combining mark or a joiner belongs to what
                // stands before it. The spaces that are the text's own are visited too and are
                // followed by ordinary characters.
                EXPECT_FALSE(shown.at(i + 1).isLowSurrogate() || shown.at(i + 1).isMark() ||
                             shown.at(i + 1) == u'\u200D');
            }
        }

        // The selection counts positions in the shown text, added breaks included. What comes back
        // must lack those breaks yet keep a zero-width space that the message itself contained.
        label.setSelection(0, static_cast<int>(shown.size()));
        EXPECT_EQ(label.selected_text(), row.text);
        // Without this, a key press that copied nothing could pass on text left over from before.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), row.text);

        label.clear();
        // The message as set and the text on screen are read separately, and clear() must empty
        // both.
        EXPECT_EQ(label.text(), "");
        EXPECT_EQ(static_cast<const QLabel&>(label).text(), "");
    }
}

// The breaks are for the eye: a screen reader, through the accessibility
// interface, gets each message as it was set.
TEST(MessageLabel, ScreenReadersGetTheTextAsSet) {
    const QString deep = QStringLiteral("/home/ana/Pictures/") +
                         QStringLiteral("Holidays 2019/").repeated(6) + QStringLiteral("IMG.jpg");
    const QString rows[] = {
        QStringLiteral("Duplicates \u2192 /home/ana/Photos/Trip/Duplicates"),
        deep,
        QStringLiteral("C:\\Users\\ana\\Photos\\Trip\\Duplicates"),
        QStringLiteral("/data/") + QString(100, u'x') + QStringLiteral("/a.jpg"),
        QStringLiteral("/a\u200B/b"),  // a zero-width space of the text's own stays
        QStringLiteral("Scan Completed"),
        QString(),
    };
    FrontEnd fe;
    fe.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fe.window.get()));
    for (MessageLabel* label : {fe.status_label, fe.action_result_label}) {
        for (const QString& text : rows) {
            SCOPED_TRACE(text.toStdString());
            label->setText(text);
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
            ASSERT_NE(iface, nullptr);
            EXPECT_EQ(iface->text(QAccessible::Name), text);
            // An accessibility interface need not offer text access, so this is checked where it
            // exists. There the character count has to fit the message as set, not the longer
            // shown text.
            if (QAccessibleTextInterface* text_iface = iface->textInterface()) {
                EXPECT_EQ(text_iface->text(0, text_iface->characterCount()), text);
            }
        }
    }
}

// A folder path of exactly `length` characters under the sandbox, in the
// shape of a synchronised picture library.
QString long_folder(const Sandbox& box, int length) {
    QString path = box.root() + QStringLiteral("/OneDrive - Contoso Ltd/Pictures/Family Archive");
    const QString level = QStringLiteral("/Holidays 2019 - Lake Garda, Sirmione and Verona");
    while (path.size() + level.size() + 10 < length) path += level;
    // The loop stops with room for this separator and a last name. With a root of 40 characters
    // and a length of 250, the path starts at 87, grows by 48 to 135, 183 and 231, and gets '/'
    // and 18 times 'p'. A root too long for `length` gives a longer path, which the caller's size
    // check catches.
    path += u'/';
    path += QString(length - path.size(), u'p');
    return path;
}

TEST(WindowOnALongPath, KeepsItsSizeAfterAScanAMoveAndClearResults) {
    Sandbox box;
    const QString folder = long_folder(box, 250);
    ASSERT_EQ(folder.size(), 250);
    ASSERT_TRUE(QDir().mkpath(folder));
    // Both files hold the same picture, so the scan finds one duplicate: one copy is moved and the
    // other stays, hence the count of 1 further down.
    const QImage photo = photo_like_picture(640, 480, 4);
    ASSERT_TRUE(save_picture(photo, folder + QStringLiteral("/beach.png"), "png"));
    ASSERT_TRUE(save_picture(photo, folder + QStringLiteral("/beach copy.png"), "png"));
    // Opening for writing creates the file, empty, and the temporary QFile closes it at the end of
    // the statement. It puts something that is not a picture in the folder.
    ASSERT_TRUE(QFile(folder + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly));

    FrontEnd fe;  // the real engine
    fe.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fe.window.get()));
    // The sizes to compare with are taken once the window is on screen and before any long path
    // has reached its labels.
    const QSize size = fe.window->size();
    const QSize minimum = fe.window->minimumSize();
    const int minimum_hint = fe.window->minimumSizeHint().width();
    // The contents' own least width too: on a screen too small for them the
    // window's is the screen's room, whatever the contents need.
    const int contents_minimum = fe.contents->minimumSizeHint().width();
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        // Between the steps just the widths are compared, since a message wrapped over several
        // lines may need more height. The whole size is compared at the end, after the results are
        // cleared.
        EXPECT_EQ(fe.window->width(), size.width());
        EXPECT_EQ(fe.window->minimumSize().width(), minimum.width());
        EXPECT_EQ(fe.window->minimumSizeHint().width(), minimum_hint);
        EXPECT_EQ(fe.contents->minimumSizeHint().width(), contents_minimum);
        for (MessageLabel* label : {fe.status_label, fe.action_result_label}) {
            // Maps the label's right edge to window coordinates: a label could keep to its own
            // width and still stick out of the window.
            EXPECT_LE(label->mapTo(fe.window.get(), QPoint(label->width(), 0)).x(),
                      fe.window->width());
            // The whole text has its height: none of it is cut off.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            const QString shown = static_cast<const QLabel*>(label)->text();
            EXPECT_LE(
                QFontMetrics(label->font())
                    .boundingRect(QRect(0, 0, label->width(), 1 << 20), Qt::TextWordWrap, shown)
                    .width(),
                label->width());
        }
    };

    fe.folder_input->setText(folder);
    click(fe.start_btn);
    ASSERT_TRUE(wait_until([&] { return fe.scan_result.has_value() && !fe.scan_in_progress; }));
    ASSERT_EQ(fe.status_label->text(), "Scan Completed");
    // text() gives the message without the added breaks, so the long path is found in one piece.
    EXPECT_TRUE(fe.action_result_label->text().contains(folder));
    check("completed");

    // Has to exist before the click, which does not return until the question it raises is
    // answered. That no reply is left over afterwards shows that the question was really asked.
    const ModalBoxAnswerer answerer({Reply::Yes});
    click(fe.move_all_btn);
    EXPECT_EQ(answerer.unused_replies(), 0u);
    ASSERT_EQ(fe.status_label->text(), "1 files moved successfully");
    EXPECT_TRUE(
        fe.action_result_label->text().contains(join_path(folder, QStringLiteral("Duplicates"))));
    check("moved");

    click(fe.clear_btn);
    check("cleared");
    EXPECT_EQ(fe.window->size(), size);
}

}  // namespace
}  // namespace sorvane::test
