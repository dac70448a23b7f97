/*
 * Tests TfrmPlayerVolume's modal execute. Each slider move is previewed through volumeChanged. OK
 * returns the new percent. Cancel returns -1 and emits the starting volume once more, so the
 * preview is undone.
 */
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <vector>

#include "ui/PlayerVolumeDialog.h"

namespace orvane {
namespace {

// Runs `step` once the dialog's event loop is up.
void Then(TfrmPlayerVolume& d, std::function<void()> step) {
    // A zero-delay timer fires once the modal loop is processing events. The visibility check
    // skips the step if the dialog is not showing.
    QTimer::singleShot(0, &d, [&d, step] {
        if (d.isVisible()) step();
    });
}

TEST(PlayerVolumeDialog, SliderPreviewsAndOkKeepsTheNewVolume) {
    TfrmPlayerVolume d;
    std::vector<int> heard;
    QObject::connect(&d, &TfrmPlayerVolume::volumeChanged, [&](int p) { heard.push_back(p); });
    Then(d, [&] {
        auto* slider = d.findChild<QSlider*>();
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->value(), 150);
        EXPECT_EQ(slider->maximum(), 200);
        EXPECT_EQ(slider->minimum(), 0);
        // End moves the slider to the maximum of 200, and PageDown then takes it to 190. Both
        // moves are heard as previews.
        QTest::keyClick(slider, Qt::Key_End);
        QTest::keyClick(slider, Qt::Key_PageDown);
        d.accept();
    });
    EXPECT_EQ(d.execute("Ann", 150), 190);
    EXPECT_EQ(heard, (std::vector<int>{200, 190}));
}

TEST(PlayerVolumeDialog, CancelPutsTheOldVolumeBack) {
    TfrmPlayerVolume d;
    std::vector<int> heard;
    QObject::connect(&d, &TfrmPlayerVolume::volumeChanged, [&](int p) { heard.push_back(p); });
    Then(d, [&] {
        d.setPercent(20);
        d.reject();
    });
    // Cancel returns -1 and emits the old 80, which undoes the preview of 20.
    EXPECT_EQ(d.execute("Ann", 80), -1);
    EXPECT_EQ(heard, (std::vector<int>{20, 80}));

    // Out-of-range input is clipped; the 100% button resets.
    heard.clear();
    Then(d, [&] {
        EXPECT_EQ(d.percent(), 200);
        for (auto* b : d.findChildren<QPushButton*>())
            if (b->text() == "100%") b->click();
        d.accept();
    });
    // The 900 passed in is clipped to 200, the slider maximum. The 100% button then sets 100, the
    // only value heard.
    EXPECT_EQ(d.execute("Bob", 900), 100);
    EXPECT_EQ(heard, (std::vector<int>{100}));
}

}  // namespace
}  // namespace orvane
