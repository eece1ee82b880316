#pragma once
// The farm tab: the drops list with its member filter, trash switch and search, and the two
// views of the party's share (a summary row per member, or a column of items per member).
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace uikit {
class CellsModel;
}

namespace harvestdesk {

class FarmSession;

class FarmTab : public QWidget {
    Q_OBJECT
public:
    // Shows the drops and the party of `session`'s session.
    explicit FarmTab(FarmSession& session, QWidget* parent = nullptr);

    // The filters; each asks for the page to be drawn again.
    void set_member_filter(const QString& mode);
    void switch_party_view(int idx);
    void on_party_member_clicked(int row, int col);
    void on_show_trash_toggled(bool checked);
    void filter_drops_display();
    // The tables from the store; a store failure is printed, the old rows stay.
    void refresh();
    // Empty tables, no search, no member badge and the filter on everybody: what a new session shows.
    void clear();

    // "ALL", "ME", "PARTY" or a member's name.
    const QString& active_member_filter() const { return m_active_member_filter; }
    bool show_trash_drops() const { return m_show_trash_drops; }

Q_SIGNALS:
    // A filter changed: the page (and the cards, which count trash when it is shown) are drawn again.
    void refresh_wanted();

private:
    void build_drops_card(QWidget* card);
    void build_party_card(QWidget* card);
    void refresh_drops(bool with_trash);
    void refresh_party(bool with_trash);

    FarmSession& m_session;
    QString m_active_member_filter = QStringLiteral("ALL");
    bool m_show_trash_drops = false;
    QPushButton* m_f_all = nullptr;
    QPushButton* m_f_me = nullptr;
    QPushButton* m_f_party = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_filter_badge = nullptr;
    QTableView* m_party_columns = nullptr;
    QPushButton* m_view_summary = nullptr;
    QPushButton* m_view_columns = nullptr;
    QStackedWidget* m_party_views = nullptr;
    uikit::CellsModel* m_drops = nullptr;
    uikit::CellsModel* m_party_summary = nullptr;
    uikit::CellsModel* m_party_columns_model = nullptr;
};

} // namespace harvestdesk
