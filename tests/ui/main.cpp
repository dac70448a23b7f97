#include <gtest/gtest.h>

#include <QApplication>

// Widgets need one QApplication for the whole test program. Without a platform named in
// QT_QPA_PLATFORM the tests run offscreen, so listing and running them needs no display.
int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
