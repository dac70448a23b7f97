#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <cmath>

#include "ui/LevelMeter.h"

namespace orvane {
namespace {

QImage Render(TLevelMeter& m) {
    m.resize(202, 8);
    QImage img(m.size(), QImage::Format_RGB32);
    m.render(&img);
    return img;
}

// Threshold for activation slider position p on 16-bit voice.
int Threshold(int p) { return static_cast<int>(std::nearbyint(25205.0 * p * p / 400)); }

TEST(LevelMeterWidget, BarLengthColourAndThresholdMark) {
    TLevelMeter m;
    // Level halfway along (slider position 10), threshold at 15: grey up to x ~ 101.
    m.setLevel(Threshold(10), Threshold(15));
    QImage img = Render(m);
    EXPECT_EQ(img.pixelColor(50, 4), TLevelMeter::quietColor());
    EXPECT_EQ(img.pixelColor(99, 4), TLevelMeter::quietColor());
    EXPECT_NE(img.pixelColor(110, 4), TLevelMeter::quietColor());
    // The mark sits at three quarters, under the slider's position 15.
    const QColor mark = m.palette().color(QPalette::Text);
    EXPECT_EQ(img.pixelColor(151, 1), mark);
    EXPECT_FALSE(m.sending());

    // Above the threshold: green.
    m.setLevel(Threshold(18), Threshold(15));
    img = Render(m);
    EXPECT_EQ(img.pixelColor(50, 4), TLevelMeter::sendingColor());
    EXPECT_EQ(img.pixelColor(170, 4), TLevelMeter::sendingColor());
    EXPECT_TRUE(m.sending());

    // Muted: the level still shows, but nothing would be sent.
    m.setMuted(true);
    img = Render(m);
    EXPECT_EQ(img.pixelColor(50, 4), TLevelMeter::quietColor());
    m.setMuted(false);

    // Push-to-talk: no mark; green only while the key sends.
    m.setThresholdShown(false);
    img = Render(m);
    EXPECT_NE(img.pixelColor(151, 1), mark);
    EXPECT_EQ(img.pixelColor(50, 4), TLevelMeter::quietColor());
    m.setKeySending(true);
    img = Render(m);
    EXPECT_EQ(img.pixelColor(50, 4), TLevelMeter::sendingColor());

    m.clear();
    EXPECT_EQ(m.reading().Position, 0.0);
    img = Render(m);
    EXPECT_NE(img.pixelColor(50, 4), TLevelMeter::sendingColor());
    EXPECT_NE(img.pixelColor(50, 4), TLevelMeter::quietColor());
}

// Under a dark palette (whose Mid is as dark as its Base) the frame and the mark still stand
// out, the mark also where it crosses the bar.
TEST(LevelMeterWidget, FrameAndMarkStayVisibleOnADarkPalette) {
    TLevelMeter m;
    QPalette dark = m.palette();
    dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Mid, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    m.setPalette(dark);
    m.setLevel(Threshold(18), Threshold(15));  // the bar runs past the mark
    const QImage img = Render(m);
    const auto contrast = [](QColor a, QColor b) {
        return std::abs(a.lightness() - b.lightness());
    };
    EXPECT_GT(contrast(img.pixelColor(50, 0), dark.color(QPalette::Base)), 60) << "the frame";
    EXPECT_EQ(img.pixelColor(151, 4), dark.color(QPalette::Text)) << "the mark over the bar";
    EXPECT_EQ(img.pixelColor(150, 4), dark.color(QPalette::Base)) << "edged";
    EXPECT_EQ(img.pixelColor(152, 4), dark.color(QPalette::Base)) << "edged";
    EXPECT_EQ(img.pixelColor(140, 4), TLevelMeter::sendingColor());
}

}  // namespace
}  // namespace orvane
