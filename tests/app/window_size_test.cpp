// The window's first size on screens of every size and scale factor: it
// fits the screen's available area, shrinks to its least size, and every
// part of it can be reached. The offscreen platform takes its screen from a
// file; each screen runs in a process of its own.
#include "gui_test_v5.h"
#include "qt_printers.h"
#include "scan_harness.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

const QSize DESIGNED(850, 600);

TEST(FirstWindowSize, IsTheDesignedSizeWhereItFitsAndTheScreensRoomWhereNot) {
    const QSize least(731, 477);
    struct Row {
        const char* name;
        QSize available;
        QSize room;
        QSize first;
    };
    // The room is 8/9 of the available area, less a pixel, each way.
    const Row rows[] = {
        {"a large screen", {1920, 1040}, {1705, 923}, DESIGNED},
        {"1280x1024", {1280, 1024}, {1136, 909}, DESIGNED},
        {"just too narrow", {956, 800}, {848, 710}, {848, 600}},
        {"narrower than the contents", {800, 800}, {710, 710}, {710, 600}},
        {"1280x1024 at scale 2", {640, 512}, {567, 454}, {567, 454}},
        {"1280x1024 at scale 3", {427, 341}, {378, 302}, {378, 302}},
        {"no area at all", {0, 0}, {1, 1}, {1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(window_room(row.available), row.room);
        EXPECT_EQ(first_window_size(DESIGNED, least, row.available), row.first);
    }
    // Contents that need more than the designed size keep their least size.
    EXPECT_EQ(first_window_size(DESIGNED, {900, 650}, {1920, 1040}), QSize(900, 650));
}

// The scroll area that holds the window's contents.
QScrollArea* window_area(const FrontEnd& fe) {
    return qobject_cast<QScrollArea*>(fe.contents->parentWidget()->parentWidget());
}

// Whether all of `widget` shows inside the window once the window's area has
// scrolled to it.
bool reachable(const FrontEnd& fe, QWidget* widget) {
    window_area(fe)->ensureWidgetVisible(widget, 0, 0);
    const QRect in_window(widget->mapTo(fe.window.get(), QPoint(0, 0)), widget->size());
    return fe.window->rect().contains(in_window);
}

// Run on whatever screen this process has (another test below runs it on
// several): the window opens inside the screen's available area, at the
// size SORVANE_TEST_FIRST_SIZE ("WxH") says when it is set; it can be made
// as small as its least size, which also fits; and every part of it can be
// reached at both sizes, with no scroll bar where the screen has room for
// the whole window.
TEST(WindowOnItsScreen, FitsAndShrinksToItsLeastSize) {
    FrontEnd fe;
    fe.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fe.window.get()));
    const QRect available = fe.window->screen()->availableGeometry();
    SCOPED_TRACE(testing::Message()
                 << "available " << available.width() << "x" << available.height() << ", window "
                 << fe.window->width() << "x" << fe.window->height());
    EXPECT_TRUE(available.contains(fe.window->frameGeometry()));
    const QString first = qEnvironmentVariable("SORVANE_TEST_FIRST_SIZE");
    if (!first.isEmpty()) {
        EXPECT_EQ(QStringLiteral("%1x%2").arg(fe.window->width()).arg(fe.window->height()), first);
    }
    const bool room_for_all = fe.window->minimumSize() == fe.contents->minimumSizeHint();

    QWidget* const corners[] = {fe.title, fe.support_btn, fe.move_dup_btn, fe.exit_btn};
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (QWidget* part : corners)
            EXPECT_TRUE(reachable(fe, part)) << part->metaObject()->className();
    };
    check("first size");
    if (fe.window->size() == DESIGNED) {
        EXPECT_FALSE(window_area(fe)->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(window_area(fe)->verticalScrollBar()->isVisible());
    }

    fe.window->resize(1, 1);  // as far down as the window goes
    ASSERT_TRUE(wait_until([&] { return fe.window->size() == fe.window->minimumSize(); }));
    EXPECT_LE(fe.window->width(), available.width());
    EXPECT_LE(fe.window->height(), available.height());
    check("least size");
    if (room_for_all) {
        EXPECT_FALSE(window_area(fe)->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(window_area(fe)->verticalScrollBar()->isVisible());
    }
}

// The test above, in a process of its own on each screen: the offscreen
// platform's screen of the given size, at the given scale factor.
TEST(WindowOnScreens, OpensToFitEachScreenAtEachScale) {
    struct Row {
        const char* name;
        int width, height;
        const char* scale;
        const char* first_size;  // empty: not fixed here (a scale that rounds the screen)
    };
    const Row rows[] = {
        {"1280x1024", 1280, 1024, "1", "850x600"},
        {"1280x1024 at scale 2", 1280, 1024, "2", "567x454"},
        {"1280x1024 at scale 3", 1280, 1024, "3", "378x302"},
        {"800x600", 800, 600, "1", "710x532"},
        {"1920x1080 at scale 1.5", 1920, 1080, "1.5", "850x600"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        {
            QFile config(dir.filePath(QStringLiteral("screen.json")));
            ASSERT_TRUE(config.open(QIODevice::WriteOnly));
            config.write(QStringLiteral(R"({"screens": [{"name": "test", "x": 0, "y": 0, )"
                                        R"("width": %1, "height": %2, "logicalDpi": 96, )"
                                        R"("logicalBaseDpi": 96, "dpr": 1}]})")
                             .arg(row.width)
                             .arg(row.height)
                             .toUtf8());
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A name, not a path: the platform's options are separated by ':'.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           QStringLiteral("offscreen:configfile=screen.json"));
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(row.scale));
        environment.insert(QStringLiteral("SORVANE_TEST_FIRST_SIZE"),
                           QString::fromLatin1(row.first_size));
        child.setProcessEnvironment(environment);
        child.setWorkingDirectory(dir.path());
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=WindowOnItsScreen.*")});
        ASSERT_TRUE(child.waitForFinished(WAIT_MS * 4));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test.")))
            << output.toStdString();
    }
}

}  // namespace
}  // namespace sorvane::test
