#pragma once

#include <QDialog>
#include <optional>
#include <vector>

#include "ui/Announcements.h"

class QCheckBox;
class QLabel;
class QSpinBox;

namespace orvane::ui {

// Which of the session's moments are told, one column per way of telling: a box for the whole
// way and one per event the way offers, and the sounds' volume when sounds are a column. The
// switches change only on OK.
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
    QSpinBox* volume_;
    QLabel* volumeLabel_;
    std::optional<std::size_t> soundColumn_;  // the column whose volume the box sets
};

// A way of telling as a column's title says it.
const char* OutputTitle(TEventOutput output);

}  // namespace orvane::ui
