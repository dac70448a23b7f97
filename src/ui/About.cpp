/*
 * Builds the about dialog, stacked top to bottom: a bold name line, the version text, a framed
 * panel with one link label per Credits entry, the home-page link, a sockets line with its manual
 * link, and an OK button. TLinkLabel is a plain QLabel made to look like a link (coloured,
 * underlined, pointing cursor, the address as tooltip); it keeps its QUrl and hands it to the
 * desktop's default handler on a double click. Every widget is parented to the dialog or its
 * panel, so they go when the dialog is deleted.
 */
#include "ui/About.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Version.h"
#include "ui/VersionInfo.h"

namespace orvane::ui {
namespace {

struct TCredit {
    const char* Text;
    const char* Url;
};

constexpr TCredit Credits[] = {
    {"Qt 6 (user interface)", "https://www.qt.io/"},
    {"Speex (speech codec)", "https://www.speex.org/"},
    {"PortAudio (sound devices)", "https://www.portaudio.com/"},
    {"zlib (checksums)", "https://zlib.net/"},
    {"JSON for Modern C++", "https://github.com/nlohmann/json"},
    {"X.Org XInput2 (push-to-talk)", "https://www.x.org/"},
};

// pointSize() is -1 for a font sized in pixels, so the delta is applied only to a point-sized
// font; a pixel-sized one is only made bold. Returns the label so it can wrap its own
// construction.
QLabel* Bold(QLabel* label, int pointSizeDelta = 0) {
    QFont f = label->font();
    f.setBold(true);
    if (pointSizeDelta != 0 && f.pointSize() > 0) f.setPointSize(f.pointSize() + pointSizeDelta);
    label->setFont(f);
    return label;
}

}  // namespace

const char* const TfrmAbout::HomePage = ORVANE_HOMEPAGE_URL;

TLinkLabel::TLinkLabel(const QString& text, const QUrl& url, QWidget* parent)
    : QLabel(text, parent), url_(url) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 238));
    setPalette(p);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setToolTip(url.toString() + "\n(double-click to open)");
}

// Only a double click opens the address; a single click does nothing, and the event itself is not
// used.
void TLinkLabel::mouseDoubleClickEvent(QMouseEvent*) { QDesktopServices::openUrl(url_); }

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAbout");
    setWindowTitle("About Chorvanta");
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    auto* name = Bold(new QLabel("Orvane, the Chorvanta voice chat client", this), 1);
    name->setObjectName("lbName");
    auto* lbversion = Bold(new QLabel(QString::fromStdString(VersionInfo().VersionText()), this));
    lbversion->setObjectName("lbversion");

    auto* panel = new QFrame(this);
    panel->setObjectName("pnlCredits");
    panel->setFrameShape(QFrame::StyledPanel);
    auto* credits = new QVBoxLayout(panel);
    credits->setSpacing(2);
    credits->addWidget(new QLabel("Built with:", panel));
    for (const auto& c : Credits) {
        auto* link = new TLinkLabel(c.Text, QUrl(c.Url), panel);
        link->setObjectName("lnkCredit");
        credits->addWidget(link);
    }

    auto* homePage = new TLinkLabel("Chorvanta home page", QUrl(HomePage), this);
    homePage->setObjectName("lbHomePage");
    auto* socketLine = new QLabel("Networking: POSIX sockets", this);
    auto* socketLink = new TLinkLabel(
        "socket(7) manual", QUrl("https://man7.org/linux/man-pages/man7/socket.7.html"), this);
    socketLink->setObjectName("lbSocketLink");

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("btnOK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* sockets = new QHBoxLayout;
    sockets->addWidget(socketLine);
    sockets->addWidget(socketLink);
    sockets->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addStretch();

    auto* top = new QVBoxLayout(this);
    top->addWidget(name);
    top->addWidget(lbversion);
    top->addWidget(panel);
    top->addWidget(homePage);
    top->addLayout(sockets);
    top->addLayout(buttons);

    // Runs after the layouts are in place, since minimumSizeHint depends on them; expandedTo keeps
    // the larger of each dimension, so a hint of 280x340 gives a fixed 300x340.
    setFixedSize(QSize(300, 300).expandedTo(minimumSizeHint()));
}

}  // namespace orvane::ui
