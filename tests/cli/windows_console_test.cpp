// sorvane-scan's text in a Windows console: the console shows UTF-16 text,
// whatever its code page, so every script arrives whole.
#include "console.h"
#include "test_support.h"

#include <QString>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <qt_windows.h>
#endif

#include <cstdio>
#include <string>

namespace sorvane::cli {
namespace {

#ifdef Q_OS_WIN

TEST(WindowsConsole, TextInAnyScriptIsShownWhole) {
    // A console of the test's own, fresh: its first row shows what is written.
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    const HANDLE handle =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode) && test::running_under_wine()) {
        CloseHandle(handle);
        FreeConsole();
        GTEST_SKIP() << "Wine's console here, without a display, is no console to its calls";
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY);
    std::FILE* console = _fdopen(fd, "w");
    ASSERT_NE(console, nullptr);

    const QString text = QString::fromUtf8("Фото 写真 Ελλάδα café \xE2\x86\x92 100%");
    write_text(console, text.toUtf8());
    std::fflush(console);

    std::wstring shown(static_cast<std::size_t>(text.size()), L' ');
    DWORD read = 0;
    EXPECT_TRUE(ReadConsoleOutputCharacterW(handle, shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, 0}, &read));
    std::fclose(console);
    FreeConsole();
    EXPECT_EQ(QString::fromStdWString(shown).toStdString(), text.toStdString());
}

#endif  // Q_OS_WIN

}  // namespace
}  // namespace sorvane::cli
