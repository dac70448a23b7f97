#include <gtest/gtest.h>

#include <QCoreApplication>

// The portal client runs on Qt's event loop: one application object for the whole program.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
