#pragma once

#include <QDialog>
#include <QLabel>
#include <QUrl>

namespace orvane::ui {

// A label that opens its address with the desktop's default handler on a double click.
class TLinkLabel : public QLabel {
    Q_OBJECT

  public:
    TLinkLabel(const QString& text, const QUrl& url, QWidget* parent = nullptr);
    const QUrl& Url() const { return url_; }

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    QUrl url_;
};

// The about box: program name, version, the libraries the program is built on, the home page.
class TfrmAbout : public QDialog {
    Q_OBJECT

  public:
    static const char* const HomePage;

    explicit TfrmAbout(QWidget* parent = nullptr);
};

}  // namespace orvane::ui
