#pragma once
// The bulk page's session sidebar: the new-session button, the status filter pills, the list of
// the sessions on the server filter and the hint under it.
#include <QFrame>
#include <QModelIndex>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace forgeboard {

class SessionListModel;
class TabContext;

class SessionSidebar : public QFrame {
    Q_OBJECT
public:
    explicit SessionSidebar(TabContext& ctx, QWidget* parent = nullptr);
    ~SessionSidebar() override;

    void _set_session_filter(const QString& mode);
    void _rebuild_session_sidebar();
    void _on_session_list_changed(const QModelIndex& current, const QModelIndex& previous);
    // The new-session button as the form is: shown or hidden.
    void show_form_shown(bool shown);

Q_SIGNALS:
    // Another session became the current one (or the filter changed): the session view follows.
    void session_chosen();
    // The tab's meta line: the count of active and completed sessions.
    void meta_changed(const QString& text);
    // The new-session button was pressed: the form shows or hides.
    void new_form_toggled();

private:
    void restyle_filter_pills();
    // The filter pills' counts grow with the year: the sidebar widens so that they show whole.
    void fit_sidebar();
    // The card of a session (and its combo entry) drawn again from the stored session, after an
    // answer that is kept without rebuilding the sidebar.
    void update_session_card(qint64 sid);

    TabContext& m_ctx;
    QPushButton* btn_toggle_new = nullptr;
    QPushButton* btn_flt_all = nullptr;
    QPushButton* btn_flt_active = nullptr;
    QPushButton* btn_flt_completed = nullptr;
    QTableView* lst_sessions = nullptr;
    SessionListModel* session_model = nullptr;
    QLabel* lbl_sidebar_hint = nullptr;
    QComboBox* cmb_sessions = nullptr; // hidden; kept in step with the list
};

} // namespace forgeboard
