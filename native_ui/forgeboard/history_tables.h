#pragma once
// The single page's two history tables: the upgrade attempts and the losses on the server filter,
// each row with its edit and delete buttons.
#include <QString>
#include <QWidget>

class QTableView;

namespace uikit {
class CellsModel;
}

namespace forgeboard {

class TabContext;

class HistoryTables : public QWidget {
    Q_OBJECT
public:
    explicit HistoryTables(TabContext& ctx, QWidget* parent = nullptr);
    ~HistoryTables() override;

    void _render_single_tables(const QString& theme_key, const QString& u, const QString& srv_f);

private:
    void on_history_action(uikit::CellsModel* model, int row, const QString& key);

    TabContext& m_ctx;
    QTableView* tbl_upgrades = nullptr;
    QTableView* tbl_losses = nullptr;
    uikit::CellsModel* upgrades_model = nullptr;
    uikit::CellsModel* losses_model = nullptr;
};

} // namespace forgeboard
