#pragma once
// The share tab: the session's main drops with their prices, each member's trash money and ground
// coins, the equal split and the transfers that settle it, and the copyable report. The amounts
// typed here are the session's (the live page splits with them); what the tab was shown and the
// amounts it refused are its own.
#include "harvestdesk/farm_session.h"
#include "harvestdesk/share.h"

#include <QMap>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QSpinBox;
class QTableView;
class QVBoxLayout;

namespace uikit {
class CellsModel;
}

namespace harvestdesk {

// A share-tab amount that was refused: shown as typed until it is typed again or filled.
struct RefusedAmount {
    QString text;   // as typed
    QString reason; // "okunamadı", "negatif olamaz", ...
};

class ShareTab : public QWidget {
    Q_OBJECT
public:
    explicit ShareTab(FarmSession& session, QWidget* parent = nullptr);

    // Reads the store's rows of the session again and splits.
    void refresh();
    // Splits what was read last with the amounts typed, and shows it.
    void recalculate_share_pool();
    void on_share_item_price_changed(int row, int column);
    void on_share_trash_cell_changed(int row, int column);
    void fill_market_prices_for_share();
    void fill_npc_trash_for_share();
    void copy_share_report_to_clipboard();
    QString share_report() const;
    // Forgets what the tab was given and shown: the session's typed amounts, refusals and the
    // store's rows.
    void clear_share_state();
    // Empty tables and pools, one person: what a new session shows.
    void clear();
    // The player's row goes on under a new name, with what was refused in it.
    void rename_member(const QString& old_name, const QString& new_name);
    // The head count after the party changed: the people listed and the player, within the box's range.
    void follow_party(qsizetype members);
    // What the two cards of the split say.
    QString total_pool_text() const;
    QString per_person_text() const;

private:
    void build_cards(QVBoxLayout* layout);
    void build_inputs(QVBoxLayout* layout);
    void build_settlement(QVBoxLayout* layout);
    bool take_share_amount(uikit::CellsModel* model, int row, int column, const QString& name,
                           ShareField field, QMap<QString, RefusedAmount>& refused, qint64 shown);
    // The rows of the two input tables and the settlement of `plan`.
    void show_inputs(const ShareInputs& in);
    void show_settlement(const SharePlan& plan);

    FarmSession& m_session;
    QLabel* m_total_pool = nullptr;
    QSpinBox* m_members = nullptr;
    QLabel* m_per_person = nullptr;
    uikit::CellsModel* m_items = nullptr;
    uikit::CellsModel* m_trash = nullptr;
    uikit::CellsModel* m_settlement = nullptr;
    // The store's rows of the last refresh, the inputs shown, refused typed amounts.
    QVariantList m_share_items_rows;
    QVariantList m_share_member_rows;
    QVariantMap m_share_member_coins;
    ShareInputs m_share_shown;
    QMap<QString, RefusedAmount> m_refused_prices;
    QMap<QString, RefusedAmount> m_refused_trash;
    QMap<QString, RefusedAmount> m_refused_ground;
};

} // namespace harvestdesk
