#pragma once
// The bulk page's form that opens a new bulk upgrade session.
#include <QGroupBox>
#include <QString>
#include <QVariantMap>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace widgets {
class CountBox;
}

namespace forgeboard {

class TabContext;

class NewSessionForm : public QGroupBox {
    Q_OBJECT
public:
    explicit NewSessionForm(TabContext& ctx, QWidget* parent = nullptr);
    ~NewSessionForm() override;

    // The user has shown or hidden the form by hand: refreshes leave it as it is.
    bool _new_form_user_toggled() const { return m_user_toggled; }

    // The choices from the shell's state (see refill_char_choice and fill_server_choice).
    void refill_chars(const QString& bound);
    void fill_servers(const QVariantMap& settings, const QString& srv, bool force);

    void _toggle_new_session_panel();
    void _open_new_session_panel();
    void _hide_new_session_panel();
    // After a session was opened: the form hides, and refreshes decide again whether it shows.
    void reset_new_form();
    // A refresh's rule while the user has not toggled the form: shown exactly when the server
    // filter has no session (`none`).
    void follow_sessions(bool none);
    void _create_bulk_session();

Q_SIGNALS:
    // A session was opened: the bag entry takes the focus.
    void created();
    // The form was shown or hidden.
    void shown_changed(bool shown);

private:
    void set_shown(bool shown);

    TabContext& m_ctx;
    bool m_user_toggled = false;
    QLineEdit* edt_bs_title = nullptr;
    QComboBox* cmb_bs_srv = nullptr;
    QComboBox* cmb_bs_char = nullptr;
    QComboBox* cmb_bs_scroll = nullptr;
    widgets::CountBox* spn_bs_qty = nullptr;
    QLineEdit* edt_bs_unit_m = nullptr;
    QComboBox* cmb_bs_alloc = nullptr;
    QLineEdit* edt_bs_extra_nm = nullptr;
    widgets::CountBox* spn_bs_extra_qty = nullptr;
    QLineEdit* edt_bs_extra_m = nullptr;
    QPushButton* btn_create = nullptr;
    QPushButton* btn_cancel_new = nullptr;
};

} // namespace forgeboard
