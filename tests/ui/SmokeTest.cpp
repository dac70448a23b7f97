/*
 * Checks that a plain widget shows and reports itself visible offscreen.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

TEST(UiSmoke, WidgetsRunOffscreen) {
    QWidget w;
    w.resize(100, 50);
    w.show();
    EXPECT_TRUE(w.isVisible());
}
