#include <gtest/gtest.h>

#include "ui/Application.h"

// Widgets need one QApplication for the whole test program: the program's own, so its
// exception handler is under test too. Without a platform named in QT_QPA_PLATFORM the tests
// run offscreen, so listing and running them needs no display.
int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    orvane::ui::TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
