#pragma once
// What the bulk page shows while no session is chosen: how a session goes, and the buttons that
// open the new-session form or show every session.
#include <QFrame>

class QLabel;
class QPushButton;

namespace forgeboard {

class TabContext;

class EmptyState : public QFrame {
    Q_OBJECT
public:
    explicit EmptyState(QWidget* parent = nullptr);

    // The title for the sessions on the server filter: none yet, or none under the status filter
    // (then "show all" is offered).
    void show_for(const TabContext& ctx);

Q_SIGNALS:
    void new_wanted();
    void show_all_wanted();

private:
    QLabel* lbl_empty_title = nullptr;
    QLabel* lbl_empty_desc = nullptr;
    QPushButton* btn_empty_new = nullptr;
    QPushButton* btn_empty_show_all = nullptr;
};

} // namespace forgeboard
