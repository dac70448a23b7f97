/*
 * Runs the connect dialog: two editable history boxes for player name and server, plus a password
 * field. The constructor reads both histories from the settings file; Execute prefills the fields
 * and runs the dialog modally; Button1Click checks the entries, showing an error box and focusing
 * the faulty field, and accepts only when all pass, keeping the parsed address. Remember puts a
 * name and server into the boxes, which hold the histories until the destructor writes both back
 * to the settings file. The password is never stored and is cleared at each Execute.
 */
#include "ui/ConnectToServer.h"

#include <pwd.h>
#include <unistd.h>

#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "net/Credentials.h"
#include "ui/Application.h"
#include "ui/DialogUtil.h"
#include "ui/Settings.h"
#include "util/IniFile.h"

namespace orvane::ui {
namespace {

QComboBox* HistoryBox(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    // The history changes only on "Connect", never by pressing Enter in the box.
    box->setInsertPolicy(QComboBox::NoInsert);
    // Completion keeps the letter case the user types: a new spelling replaces the old entry.
    box->completer()->setCaseSensitivity(Qt::CaseSensitive);
    // Expanding lets the box fill the grid's stretched second column.
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Long history entries scroll inside the box instead of widening the dialog.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(4);
    return box;
}

// Replaces every item with the list's entries in order, each converted from file text.
void Fill(QComboBox* box, const std::vector<std::string>& list) {
    box->clear();
    for (const auto& entry : list) box->addItem(FromFileText(entry));
}

// The reverse of Fill: the items from top to bottom as file text, ready for SaveHistory or the
// shared AddHistory.
std::vector<std::string> Items(const QComboBox* box) {
    std::vector<std::string> list;
    for (int i = 0; i < box->count(); ++i) list.push_back(ToFileText(box->itemText(i)));
    return list;
}

}  // namespace

TfrmConnectToServer::TfrmConnectToServer(QWidget* parent, std::string settingsPath)
    : QDialog(parent), settingsPath_(std::move(settingsPath)) {
    setObjectName("frmConnectToServer");
    setWindowTitle("Connect To Server");

    cbName_ = HistoryBox(this, "cbName");
    // The limit counts characters; NameProblem still checks the name when Connect is pressed.
    cbName_->lineEdit()->setMaxLength(NameMaxLength);
    cbServer_ = HistoryBox(this, "cbServer");
    // The form of the address, shown while the box is empty.
    cbServer_->lineEdit()->setPlaceholderText("host[:port]");
    cbServer_->setToolTip(
        "The server's host name or address, optionally with its port: host[:port] (default "
        "port 8765)");
    edPassword_ = new QLineEdit(this);
    edPassword_->setObjectName("edPassword");
    edPassword_->setEchoMode(QLineEdit::Password);
    edPassword_->setMaxLength(PasswordMaxLength);

    button1_ = new QPushButton("Connect", this);
    button1_->setObjectName("Button1");
    button1_->setDefault(true);
    button2_ = new QPushButton("Cancel", this);
    button2_->setObjectName("Button2");

    auto* fields = new QGridLayout;
    const auto label = [&](const char* text, QWidget* buddy, int row) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        fields->addWidget(l, row, 0);
        fields->addWidget(buddy, row, 1);
    };
    label("Player Name", cbName_, 0);
    label("Server", cbServer_, 1);
    label("Password", edPassword_, 2);
    fields->setColumnStretch(1, 1);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(button1_);
    buttons->addWidget(button2_);
    buttons->addStretch();

    auto* top = new QHBoxLayout(this);
    top->addLayout(fields, 1);
    top->addLayout(buttons);

    setTabOrder(cbName_, cbServer_);
    setTabOrder(cbServer_, edPassword_);
    setTabOrder(edPassword_, button1_);
    setTabOrder(button1_, button2_);

    connect(button1_, &QPushButton::clicked, this, &TfrmConnectToServer::Button1Click);
    connect(button2_, &QPushButton::clicked, this, &QDialog::reject);

    // The histories are read only here; from then on the boxes hold them until SaveHistories
    // writes them back.
    const TIniFile ini = TIniFile::Load(settingsPath_);
    Fill(cbName_, LoadHistory(ini, NameHistorySection));
    Fill(cbServer_, LoadHistory(ini, ServerHistorySection));

    // The client area is 297 x 132 where the desktop's font lets every text fit.
    setFixedSize(QSize(297, 132).expandedTo(minimumSizeHint()));
}

TfrmConnectToServer::~TfrmConnectToServer() {
    // The histories are saved when the dialog is destroyed, not after each connect; only a failed
    // write is caught and reported.
    try {
        SaveHistories();
    } catch (const EIniWrite& e) {
        // The program is ending: a box would hold the end off with nobody there to close it.
        ReportOnStandardError(QString::fromStdString(e.what()));
    }
}

void TfrmConnectToServer::SaveHistories() const {
    // With no path the histories last only as long as this dialog.
    if (settingsPath_.empty()) return;
    // The file is loaded afresh so the sections this dialog does not write stay as they now are in
    // the file.
    TIniFile ini = TIniFile::Load(settingsPath_);
    SaveHistory(ini, NameHistorySection, Items(cbName_));
    SaveHistory(ini, ServerHistorySection, Items(cbServer_));
    ini.Save(settingsPath_);
}

bool TfrmConnectToServer::Execute(QString& name, QString& server, QString& password) {
    // No password carries over from an earlier run of the dialog.
    password.clear();
    edPassword_->clear();
    // A first start offers the system user's name.
    if (!name.isEmpty())
        cbName_->setEditText(name);
    else
        cbName_->setEditText(cbName_->count() > 0 ? cbName_->itemText(0) : SystemUserName());
    // A link's server, or the one typed before a failed connect.
    if (!server.isEmpty())
        cbServer_->setEditText(server);
    else if (cbServer_->count() > 0)
        cbServer_->setEditText(cbServer_->itemText(0));
    cbName_->setFocus();
    cbName_->lineEdit()->selectAll();
    // The fields are read back even after Cancel, so the caller keeps what was typed for the next
    // Execute.
    const bool ok = exec() == QDialog::Accepted;
    name = cbName_->currentText();
    server = cbServer_->currentText();
    password = edPassword_->text();
    return ok;
}

void TfrmConnectToServer::Remember(const QString& name, const QString& server) {
    AddHistory(cbName_, name);
    AddHistory(cbServer_, server);
}

// Goes through the string list so the same history rule as in the settings file applies; the given
// text is then put back into the edit after Fill.
void TfrmConnectToServer::AddHistory(QComboBox* box, const QString& text) {
    std::vector<std::string> list = Items(box);
    orvane::ui::AddHistory(list, ToFileText(text));
    Fill(box, list);
    box->setEditText(text);
}

QString TfrmConnectToServer::MissingEntry(const QString& name, const QString& server) {
    // Only the trimmed text has to be non-empty; the untrimmed text is what is checked and used
    // afterwards.
    if (name.trimmed().isEmpty())
        return "Please enter a player name: the name the others in the rooms will see.";
    if (server.trimmed().isEmpty())
        return "Please enter the server to connect to: its host name or address, optionally "
               "with a port (host[:port]).";
    return {};
}

QString TfrmConnectToServer::SystemUserName() {
    QString name;
    // The password database is asked first; USER is used when it has no entry or name for this
    // user id.
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_name)
        name = QString::fromLocal8Bit(user->pw_name);
    else
        name = qEnvironmentVariable("USER");
    // A system name that is too long or refused by NameProblem gives an empty string, so the field
    // starts blank instead of holding a name Connect would refuse.
    if (name.size() > NameMaxLength || !NameProblem(ToFileText(name)).empty()) return {};
    return name;
}

// Checks run in order: missing entries, the server address, the name, then the password; each
// failure leaves the dialog open with the faulty field focused.
void TfrmConnectToServer::Button1Click() {
    if (const QString missing = MissingEntry(cbName_->currentText(), cbServer_->currentText());
        !missing.isEmpty()) {
        ShowErrorBox(this, missing);
        (cbName_->currentText().trimmed().isEmpty() ? cbName_ : cbServer_)->setFocus();
        return;
    }
    // A port that cannot be used is refused here, before it reaches the history.
    const TServerAddressResult parsed = ParseServerAddress(ToFileText(cbServer_->currentText()));
    if (!parsed.Ok) {
        ShowErrorBox(this, QString::fromStdString(parsed.Error));
        cbServer_->setFocus();
        return;
    }
    if (const std::string problem = NameProblem(ToFileText(cbName_->currentText()));
        !problem.empty()) {
        ShowErrorBox(this, QString::fromStdString(problem));
        cbName_->setFocus();
        return;
    }
    // The field counts characters, the protocol bytes.
    if (const std::string problem = PasswordProblem(ToFileText(edPassword_->text()));
        !problem.empty()) {
        ShowErrorBox(this, QString::fromStdString(problem));
        edPassword_->setFocus();
        return;
    }
    // address_ changes only once every check has passed, just before the dialog is accepted.
    address_ = parsed.Address;
    accept();
}

}  // namespace orvane::ui
