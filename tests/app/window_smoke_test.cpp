/*
 * Checks that a default-constructed FrontEnd has its window once construction ends.
 */
#include "gui_test_v5.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace sorvane {
namespace {

TEST(FrontEndSmoke, BuildsAWindow) {
    FrontEnd front_end;
    ASSERT_NE(front_end.window, nullptr);
}

}  // namespace
}  // namespace sorvane
