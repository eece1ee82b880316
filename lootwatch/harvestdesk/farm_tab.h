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

class MainWindow;

class FarmTab : public QWidget {
    Q_OBJECT
public:
    // Reads the session, the names and the filters of `window`; writes its filters.
    explicit FarmTab(MainWindow& window, QWidget* parent = nullptr);

    void set_member_filter(const QString& mode);
    void switch_party_view(int idx);
    void on_party_member_clicked(int row, int col);
    void on_show_trash_toggled(bool checked);
    void filter_drops_display();
    // The cards and the tables from the store; a store failure is printed, the old rows stay.
    void refresh();
    // Empty tables, no search and no member badge: what a new session shows.
    void clear();

    QPushButton* btn_f_all = nullptr;
    QPushButton* btn_f_me = nullptr;
    QPushButton* btn_f_party = nullptr;
    QCheckBox* chk_show_trash = nullptr;
    QLineEdit* txt_search_drops = nullptr;
    QLabel* badge_active_filter = nullptr;
    QTableView* table_drops = nullptr;
    QPushButton* btn_view_summary = nullptr;
    QPushButton* btn_view_columns = nullptr;
    QStackedWidget* stack_party_views = nullptr;
    QTableView* table_party_summary = nullptr;
    QTableView* table_party_columns = nullptr;
    uikit::CellsModel* drops_model = nullptr;
    uikit::CellsModel* party_summary_model = nullptr;
    uikit::CellsModel* party_columns_model = nullptr;

private:
    void build_drops_card(QWidget* card);
    void build_party_card(QWidget* card);
    void refresh_drops(bool with_trash);
    void refresh_party(bool with_trash);

    MainWindow& m_w;
};

} // namespace harvestdesk
