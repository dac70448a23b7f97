// The device lists of the Settings tab show what the sound system calls its devices.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHelpEvent>
#include <QStatusBar>

#include "ui/DeviceBox.h"
#include "ui/Fakes.h"
#include "ui/MainWindow.h"

namespace orvane::ui {
namespace {

// A device describes itself (a USB device sends its own name): the box shows the description
// as a player's name is shown, and opens the device by its name as it stands.
TEST(DeviceBox, DescriptionsCannotReorderTheTextOrBreakTheLine) {
    struct TCase {
        const char* Description;
        const char* Shown;
    } cases[] = {
        {"Built-in Audio Analog Stereo", nullptr},
        {"rtl\u202Eexe.live", "rtl[U+202E]exe.live"},
        {"Mic\u2028Speaker: HDMI\u2029", "Mic[U+2028]Speaker: HDMI[U+2029]"},
        {"\u2067USB\u2069 \u200FHeadset\u200E", "[U+2067]USB[U+2069] [U+200F]Headset[U+200E]"},
        // Right-to-left and other letters are text.
        {"\u05DE\u05D9\u05E7\u05E8\u05D5\u05E4\u05D5\u05DF USB", nullptr},
        {"Mikrofon f\u00FCr B\u00FCro", nullptr},
    };
    TDeviceBox box("Microphone device");
    for (const TCase& c : cases)
        box.addItem(QString::fromUtf8(c.Description), QString::fromUtf8(c.Description));
    ASSERT_EQ(box.count(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < box.count(); ++i) {
        const TCase& c = cases[i];
        EXPECT_EQ(box.itemText(i), QString::fromUtf8(c.Shown ? c.Shown : c.Description));
        EXPECT_EQ(box.itemData(i).toString(), QString::fromUtf8(c.Description)) << "the device";
    }

    // What is shown and what the tooltip says; an item's text set later is shown so too.
    box.setCurrentIndex(1);
    EXPECT_EQ(box.currentText(), "rtl[U+202E]exe.live");
    QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), QPoint(5, 5));
    QCoreApplication::sendEvent(&box, &tip);
    EXPECT_EQ(box.toolTip(), "Microphone device: rtl[U+202E]exe.live");
    box.setItemText(0, QString::fromUtf8("gone\u202E (not present)"));
    EXPECT_EQ(box.itemText(0), "gone[U+202E] (not present)");
}

// The note that a device went away names it as the sound system does.
TEST(DeviceBox, TheNoteOfALostDeviceShowsItsNameAsPlainText) {
    test::TFakeDevices devices;
    test::TFakePrompts prompts;
    TfrmMain window(devices, prompts);
    window.Controller().Route().OnDeviceFallback(
        "Speaker \"rtl\u202Eexe.live\" is gone: using the default device");
    EXPECT_EQ(window.statusBar()->currentMessage(),
              "Speaker \"rtl[U+202E]exe.live\" is gone: using the default device");
}

}  // namespace
}  // namespace orvane::ui
