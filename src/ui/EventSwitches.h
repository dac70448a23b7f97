#pragma once

#include <QDialog>
#include <vector>

#include "ui/Announcements.h"

class QCheckBox;

namespace orvane::ui {

// Which of the session's moments are told, one column per way of telling (desktop
// notifications now; sounds join as another column): a box for the whole way and one per
// event the way offers. The switches change only on OK.
class TfrmEventSwitches : public QDialog {
    Q_OBJECT

  public:
    explicit TfrmEventSwitches(QWidget* parent = nullptr);

    // Shows the columns' switches and runs the dialog; after OK they hold what the boxes say
    // and true is returned, after Cancel they are as they were.
    bool Execute(const std::vector<TAnnouncements*>& columns);

  private:
    struct TBox {
        QCheckBox* Box;
        std::size_t Column;
        std::optional<TAnnounceEvent> Event;  // none: the whole way
    };
    void Build(const std::vector<TAnnouncements*>& columns);

    std::vector<TBox> boxes_;
};

// A way of telling as a column's title says it.
const char* OutputTitle(TEventOutput output);

}  // namespace orvane::ui
