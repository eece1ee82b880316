#pragma once
// The upgrade tab of the merchant shell: bulk upgrade sessions (sidebar, bag, closing panel and
// finalisation) on page 0, single upgrade attempts and manual losses on page 1. The tab frames
// the two pages and drives them from the shell; each page is made of parts that own their
// widgets and their slots (bulk_page.h, single_page.h). Tests and tools reach a widget by its
// object name and a part by its kind.
#include "appapi/app.h"
#include "forgeboard/tab_context.h"

#include <QString>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace widgets {
class LazyRefresh;
}

namespace forgeboard {

class BulkPage;
class SinglePage;

class UpgradeTab : public QWidget {
    Q_OBJECT
public:
    explicit UpgradeTab(app::App* app, QWidget* parent = nullptr);
    ~UpgradeTab() override;

    // ---- driven by the shell
    // Rebuilds the tab from the shell's state. While the tab sits hidden in the shell (another
    // tab is shown) the rebuild waits until it is shown again.
    void refresh();
    void sync_work_server(const QString& srv, bool force = true);
    void prefill_from_stock(const QVariantMap& inv);
    void set_submode(const QString& mode);
    // True while the closing panel or a bag row of the open session holds an edit not yet saved.
    bool has_unsaved_inplace_edits() const;
    // Saves the closing panel and every changed row of the active session. False when something
    // could not be saved: the edits stay pending and the caller must not go on as if stored.
    bool _flush_all_pending_edits();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void build_frame();

    // Declared first: the pages are made from it.
    TabContext m_ctx;
    BulkPage* const m_bulk;
    SinglePage* const m_single;
    QPushButton* btn_mode_bulk = nullptr;
    QPushButton* btn_mode_single = nullptr;
    QLabel* lbl_mode_meta = nullptr;
    QStackedWidget* stack = nullptr;
    bool _servers_initialized = false;
    widgets::LazyRefresh* m_lazy = nullptr; // hidden behind another tab, the rebuild waits for the show
};

} // namespace forgeboard
