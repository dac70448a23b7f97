/*
 * Builds the player statistics dialog from three group boxes of caption and value rows and fills
 * them from a stats reply through SetStats. A long name is cut short by an eliding label. Each row
 * registers its value label in spoken_ together with a spoken caption, and SetStats rebuilds every
 * accessible name after the texts change. The constructor sizes the window once using the widest
 * possible values, then blanks them, so later stats never resize it.
 */
#include "ui/PlayerStats.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "session/StatsText.h"
#include "ui/DialogUtil.h"

namespace orvane::ui {
namespace {

// A label that cuts a text too long for it short with "...", and shows it whole as its tool tip.
class TElidedLabel : public QLabel {
  public:
    // An Ignored horizontal policy lets the layout give the label less width than its text needs,
    // which leaves the elision in paintEvent something to cut.
    explicit TElidedLabel(QWidget* parent) : QLabel(parent) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

  protected:
    // Replaces QLabel's own painting: the text is drawn with the label's alignment, elided to the
    // width of the contents rectangle.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect r = contentsRect();
        p.drawText(r, static_cast<int>(alignment()),
                   fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

// A group box of bold captions, each with its value label to the right.
class TStatsGroup {
  public:
    // The box is parented to the given widget, so it outlives this helper, which only builds the
    // rows during construction.
    TStatsGroup(QWidget* parent, const char* title) : box_(new QGroupBox(title, parent)) {
        grid_ = new QGridLayout(box_);
        grid_->setVerticalSpacing(1);
        grid_->setContentsMargins(8, 4, 8, 4);
        // Column 1 takes any spare width, so the values stretch while the captions keep their
        // size.
        grid_->setColumnStretch(1, 1);
    }
    // spoken: the caption as a screen reader says it before the value.
    QLabel* Row(const char* caption, const char* name, const QString& spoken,
                std::vector<std::pair<QLabel*, QString>>& spokenRows, QLabel* value = nullptr) {
        auto* c = new QLabel(caption, box_);
        QFont f = c->font();
        f.setBold(true);
        c->setFont(f);
        // A label passed in, such as the eliding name label, is used as is; otherwise a plain
        // label is made inside the box.
        QLabel* v = value ? value : new QLabel(box_);
        v->setObjectName(name);
        // Values come from the server: never rich text.
        v->setTextFormat(Qt::PlainText);
        // Reachable with Tab, so the values can be read without a mouse; the caption names it.
        v->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        v->setFocusPolicy(Qt::StrongFocus);
        c->setBuddy(v);
        spokenRows.emplace_back(v, spoken);
        // Each row goes below the earlier ones, so rows appear in the order Row is called.
        const int row = grid_->rowCount();
        grid_->addWidget(c, row, 0);
        grid_->addWidget(v, row, 1);
        return v;
    }
    QGroupBox* Box() const { return box_; }

  private:
    QGroupBox* box_;
    QGridLayout* grid_;
};

QString Text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TfrmPlayerStats::TfrmPlayerStats(QWidget* parent) : QDialog(parent) {
    setObjectName("frmPlayerStats");
    setWindowTitle("Player Statistics");

    TStatsGroup global(this, "Global");
    // The name row gets the eliding label, so a long player name cannot widen the fixed-size
    // dialog.
    lbName_ = global.Row("Name:", "lbName", "Name", spoken_, new TElidedLabel(global.Box()));
    lbConTime_ = global.Row("Connected time:", "lbConTime", "Connected time", spoken_);
    lbPacketLoss_ = global.Row("Packet loss:", "lbPacketLoss", "Packet loss", spoken_);
    lbIdleTime_ = global.Row("Idle time:", "lbIdleTime", "Idle time", spoken_);
    lbPing_ = global.Row("Ping:", "lbPing", "Ping", spoken_);
    lbIpAdress_ = global.Row("IP adress:", "lbIpAdress", "IP address", spoken_);
    lbIpPort_ = global.Row("IP port:", "lbIpPort", "IP port", spoken_);
    TStatsGroup udp(this, "UDP");
    // The UDP and TCP captions are the same, so the spoken caption adds the protocol, which a
    // screen reader could not get from the caption alone.
    lbUDPpacketsSend_ = udp.Row("Packets Send:", "lbUDPpacketsSend", "UDP packets sent", spoken_);
    lbUDPBytesSend_ = udp.Row("Bytes Send:", "lbUDPBytesSend", "UDP bytes sent", spoken_);
    lbUDPPacketsRecv_ =
        udp.Row("Packets Recv:", "lbUDPPacketsRecv", "UDP packets received", spoken_);
    lbUDPbytesRecv_ = udp.Row("Bytes Recv:", "lbUDPbytesRecv", "UDP bytes received", spoken_);
    TStatsGroup tcp(this, "TCP");
    lbTCPPacketsSend_ = tcp.Row("Packets Send:", "lbTCPPacketsSend", "TCP packets sent", spoken_);
    lbTCPBytesSend_ = tcp.Row("Bytes Send:", "lbTCPBytesSend", "TCP bytes sent", spoken_);
    lbTCPPacketsRecv_ =
        tcp.Row("Packets Recv:", "lbTCPPacketsRecv", "TCP packets received", spoken_);
    lbTCPBytesRecv_ = tcp.Row("Bytes Recv:", "lbTCPBytesRecv", "TCP bytes received", spoken_);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("btnOK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // The UDP and TCP boxes sit side by side below the global box, with the OK button centred by
    // stretches on both sides.
    auto* counters = new QHBoxLayout;
    counters->addWidget(udp.Box());
    counters->addWidget(tcp.Box());
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addStretch();
    auto* top = new QVBoxLayout(this);
    top->setSpacing(4);
    top->addWidget(global.Box());
    top->addLayout(counters);
    top->addLayout(buttons);

    // Room for the longest value of every counter; a long name is cut short instead.
    TPlayerStatsReply widest;
    widest.ConnectedMs = widest.IdleMs = 0xFFFFFFFF;
    widest.PacketLoss = 100;
    widest.PingMs = widest.UdpPort = 65535;
    widest.Address = "255.255.255.255";
    widest.UdpPacketsSent = widest.UdpPacketsReceived = 0x80000000;
    widest.TcpPacketsSent = widest.TcpPacketsReceived = 0x80000000;
    widest.UdpBytesSent = widest.UdpBytesReceived = 1073741823;
    widest.TcpBytesSent = widest.TcpBytesReceived = 1073741823;
    // showAddress is true here so the address and port rows take their full text rather than "N/A"
    // while the window is measured.
    SetStats({}, widest, true);
    // The fixed size is at least 298 by 270, grown to the minimum size hint measured with the
    // widest values in place.
    setFixedSize(QSize(298, 270).expandedTo(minimumSizeHint()));
    // Blanks every row with an empty name and a default reply until the first ShowStats.
    SetStats({}, TPlayerStatsReply{}, false);
}

void TfrmPlayerStats::SetStats(const QString& name, const TPlayerStatsReply& stats,
                               bool showAddress) {
    // StatsTexts receives the name through ToFileText, while the name label shows the name
    // unchanged.
    const TStatsTexts t = StatsTexts(stats, ToFileText(name), showAddress);
    lbName_->setText(name);
    lbName_->setToolTip(PlainToolTip(name));
    lbConTime_->setText(Text(t.ConnectedTime));
    lbPacketLoss_->setText(Text(t.PacketLoss));
    lbIdleTime_->setText(Text(t.IdleTime));
    lbPing_->setText(Text(t.Ping));
    lbIpAdress_->setText(Text(t.Address));
    lbIpPort_->setText(Text(t.Port));
    lbUDPpacketsSend_->setText(Text(t.UdpPacketsSent));
    lbUDPBytesSend_->setText(Text(t.UdpBytesSent));
    lbUDPPacketsRecv_->setText(Text(t.UdpPacketsReceived));
    lbUDPbytesRecv_->setText(Text(t.UdpBytesReceived));
    lbTCPPacketsSend_->setText(Text(t.TcpPacketsSent));
    lbTCPBytesSend_->setText(Text(t.TcpBytesSent));
    lbTCPPacketsRecv_->setText(Text(t.TcpPacketsReceived));
    lbTCPBytesRecv_->setText(Text(t.TcpBytesReceived));
    // Each value is read with its caption, as "Ping: 12 ms".
    for (const auto& [label, caption] : spoken_)
        label->setAccessibleName(caption + ": " + label->text());
}

void TfrmPlayerStats::ShowStats(const QString& name, const TPlayerStatsReply& stats,
                                bool showAddress) {
    SetStats(name, stats, showAddress);
    // The visibility check keeps an open window from being opened again; it only takes the new
    // values.
    if (!isVisible()) open();
}

}  // namespace orvane::ui
