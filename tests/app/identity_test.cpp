// The program's identity on the desktop, as its start gives it: read back
// from the system after register_application_identity().
#include "gui_test_v5.h"
#include "test_support.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <qt_windows.h>
// After windows.h, whose types it needs.
#include <shobjidl.h>
#endif

namespace sorvane {
namespace {

TEST(ApplicationIdentity, IsTheOneTheLauncherAndTaskbarKnow) {
    register_application_identity();
#ifdef Q_OS_WIN
    PWSTR id = nullptr;
    const HRESULT read = GetCurrentProcessExplicitAppUserModelID(&id);
    if (read == E_NOTIMPL && test::running_under_wine())
        GTEST_SKIP() << "Wine's shell does not implement GetCurrentProcessExplicitAppUserModelID";
    ASSERT_EQ(read, S_OK);
    const QString read_back = QString::fromWCharArray(id);
    CoTaskMemFree(id);
    EXPECT_EQ(read_back.toStdString(), "qlx.tessaly.sorvane.v3");
#else
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "qlx.tessaly.sorvane.v3");
#endif
}

}  // namespace
}  // namespace sorvane
