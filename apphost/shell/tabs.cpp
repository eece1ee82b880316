// The window's tabs: built in pieces after the first paint, and refreshed after each change of
// the state they show.
#include "shell/shell.h"

#include "core/keys.h"
#include "forgeboard/upgrade_tab.h"
#include "pricelens/pricelens.h"
#include "spawnstrip/manager.h"
#include "stallbook/stallbook.h"
#include "uikit/messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTabWidget>
#include <QTimer>

#include <exception>

using namespace Qt::StringLiterals;

namespace shell {
namespace keys = core::keys;

void MerchantWindow::add_tab(QWidget* page, const QString& title, std::function<void()> refresh,
                             QStringList shows) {
    if (!page) return;
    tabs->addTab(page, title);
    page->setEnabled(m_have_state);
    m_tabs.append(TabEntry{QPointer<QWidget>(page), std::move(refresh), std::move(shows), 0});
    if (m_have_state) m_tabs.last().stamp = state_stamp();
    // A tab is refreshed right after it is built; without a state there is nothing to show.
    if (m_have_state && m_tabs.last().refresh) {
        try {
            m_tabs.last().refresh();
        } catch (const std::exception& e) {
            report_error(u"sekme yenileme"_s, QString::fromUtf8(e.what()));
        }
    }
}

void MerchantWindow::build_first_tabs() {
    // Page 0 is the stock tab.
    auto* stock = new stallbook::StockTab(this);
    add_tab(stock, u"📦 Stok && Tezgah"_s, [stock] { stock->refresh(); },
            {keys::inventory, keys::merchant_chars});
    auto* chars = new stallbook::MerchantCharsTab(this);
    add_tab(chars, u"🧙 Pazar Karakterleri"_s, [chars] { chars->refresh(); },
            {keys::merchant_chars, keys::inventory});
    auto* sales = new stallbook::SalesTab(this);
    add_tab(sales, u"💰 Satışlar"_s, [sales] { sales->refresh(); }, {keys::sales});
}

void MerchantWindow::build_upgrade_tab() {
    auto* upgrade = new forgeboard::UpgradeTab(this);
    add_tab(upgrade, u"🔥 Anvil Upgrade"_s, [upgrade] { upgrade->refresh(); },
            {keys::upgrade_sessions, keys::upgrades, keys::losses, keys::inventory, keys::merchant_chars,
             keys::custom_items});
    const QPointer<forgeboard::UpgradeTab> up(upgrade);
    m_links.has_unsaved_inplace_edits = [up] { return up && up->has_unsaved_inplace_edits(); };
    m_links.flush_pending_edits = [this, up] {
        if (up && !up->_flush_all_pending_edits())
            uikit::warning(this, u"Kaydedilmemiş Düzenlemeler"_s,
                           u"Upgrade sekmesindeki bazı düzenlemeler kaydedilemedi."_s);
    };
    m_links.upgrade_from_stock = [this, up](const QVariantMap& inv) {
        if (!up) return;
        tabs->setCurrentWidget(up);
        up->prefill_from_stock(inv);
    };
}

void MerchantWindow::build_analytics_tabs() {
    auto* prices = new pricelens::PriceHistoryTab(this);
    add_tab(prices, u"🕒 Fiyat Geçmişi"_s, [prices] { prices->refresh(); }, {keys::price_history});
    auto* reports = new pricelens::ReportsTab(this);
    add_tab(reports, u"📊 Raporlar"_s, [reports] { reports->refresh(); }, {keys::sales, keys::losses});
    auto* catalog = new pricelens::CatalogTab(this);
    add_tab(catalog, u"📚 Katalog"_s, [catalog] { catalog->refresh(); }, {keys::custom_items});
    auto* calculators = new pricelens::CalculatorTab(this);
    add_tab(calculators, u"🧮 Hesaplayıcılar"_s, [calculators] { calculators->refresh(); },
            {keys::custom_items});
    auto* watchlist = new pricelens::WatchlistTab(this);
    add_tab(watchlist, u"📓 Fiyat Defteri && Kasa"_s, [watchlist] { watchlist->refresh(); },
            {keys::watchlist, keys::capital_logs});
    // The sales row's "🕒": that item's group, shown on its page.
    QPointer<pricelens::PriceHistoryTab> price_page(prices);
    m_links.show_price_history = [this, price_page](const QString& item_name, const QString& upgrade_level) {
        if (!price_page) return;
        price_page->select_item_key(item_name, upgrade_level);
        tabs->setCurrentWidget(price_page);
    };
}

namespace {
// Calls `fn` once, when control is back in the event loop after the window's next paint, or
// after `fallback_ms` without one (a window that is covered or minimised may not paint).
class AfterPaint : public QObject {
public:
    AfterPaint(QWidget* window, std::function<void()> fn, int fallback_ms = -1)
        : QObject(window), m_fn(std::move(fn)) {
        window->installEventFilter(this);
        if (fallback_ms >= 0) QTimer::singleShot(fallback_ms, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) fire();
        return false;
    }

private:
    void fire() {
        if (!m_fn) return;
        QMetaObject::invokeMethod(
            this,
            [this, fn = std::move(m_fn)] {
                deleteLater();
                fn();
            },
            Qt::QueuedConnection);
        m_fn = nullptr;
    }

    std::function<void()> m_fn;
};
} // namespace

void MerchantWindow::build_strips() {
    if (m_strips || m_shut_down || !m_options.with_strips || m_options.data_dir.isEmpty()) return;
    QPointer<MerchantWindow> self(this);
    m_strips = std::make_unique<spawnstrip::SpawnstripManager>(
        m_options.data_dir,
        [self](bool shown) {
            if (self) self->on_strips_visibility(shown);
        },
        [self] {
            // Their first places keep clear of the top bar, where the desk is shown.
            if (!self || !self->top_bar || !self->isVisible()) return QRect();
            return QRect(self->top_bar->mapToGlobal(QPoint(0, 0)), self->top_bar->size());
        });
}

namespace {
// Runs `fn` once from the event loop, after the events already posted at low priority, the
// paints asked for among them: work queued so lets what is due on screen go first.
void post_after_due_paints(QObject* context, std::function<void()> fn) {
    class Call : public QEvent {
    public:
        explicit Call(std::function<void()> f) : QEvent(kind()), fn(std::move(f)) {}
        static Type kind() {
            static const auto type = static_cast<Type>(QEvent::registerEventType());
            return type;
        }
        std::function<void()> fn;
    };
    class Runner : public QObject {
    public:
        using QObject::QObject;
        bool event(QEvent* e) override {
            if (e->type() != Call::kind()) return QObject::event(e);
            const std::function<void()> fn = std::move(static_cast<Call*>(e)->fn);
            deleteLater();
            fn();
            return true;
        }
    };
    QCoreApplication::postEvent(new Runner(context), new Call(std::move(fn)), Qt::LowEventPriority);
}
} // namespace

void MerchantWindow::fill_after_first_paint() {
    QPointer<MerchantWindow> self(this);
    new AfterPaint(this, [self] {
        if (self) self->on_first_paint();
    });
    // A window that is not shown when the event loop runs has no first paint to wait for.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible()) on_first_paint();
    });
}

void MerchantWindow::on_first_paint() {
    if (m_painted) return;
    m_painted = true;
    fill_when_ready();
    // The strips once the filled tabs are on screen.
    QPointer<MerchantWindow> self(this);
    post_after_due_paints(this, [self] {
        if (self) self->build_strips();
    });
    build_later_tabs_when_ready();
}

void MerchantWindow::fill_when_ready() {
    if (m_painted && m_have_state && m_fill_pending) refresh_all_tabs();
}

void MerchantWindow::build_later_tabs_when_ready() {
    if (!m_later_tabs_pending || m_later_tabs_queued || !m_painted || !(m_have_state || waiting_for_host()))
        return;
    m_later_tabs_queued = true;
    queue_later_tab_step();
}

void MerchantWindow::queue_later_tab_step() {
    QPointer<MerchantWindow> self(this);
    post_after_due_paints(this, [self] {
        if (self) self->build_later_tab_step();
    });
}

void MerchantWindow::build_later_tab_step() {
    if (!m_later_tabs_pending || m_shut_down) return;
    if (m_fill_unpainted && isVisible()) {
        // The filled tabs go on screen first: a piece takes a while to build.
        QPointer<MerchantWindow> self(this);
        new AfterPaint(
            this,
            [self] {
                if (!self) return;
                self->m_fill_unpainted = false;
                self->build_later_tab_step();
            },
            250);
        return;
    }
    build_later_piece();
    // Each piece in a pass of its own: a click, a key or a poll's answer between them is served.
    if (m_later_tabs_pending) queue_later_tab_step();
}

void MerchantWindow::build_later_piece() {
    if (m_later_built == 0)
        build_upgrade_tab();
    else
        build_analytics_tabs();
    ++m_later_built;
    m_later_tabs_pending = m_later_built < 2;
}

void MerchantWindow::ensure_later_tabs() {
    while (m_later_tabs_pending && !m_shut_down)
        build_later_piece();
}

namespace {
// Whether `change` touches a list of `shows` (an empty `shows` shows everything).
bool touches(const datadesk::StateChange& change, const QStringList& shows) {
    if (shows.isEmpty() || change.settings) return true;
    for (const QString& key : shows)
        if (change.ids.contains(key) || change.whole.contains(key)) return true;
    return false;
}
} // namespace

void MerchantWindow::refresh_all_tabs(bool changed_only) {
    if (!m_have_state) return;
    m_fill_pending = false;
    if (!m_filled) {
        m_filled = true;
        m_fill_unpainted = isVisible();
        if (m_fill_unpainted) {
            QPointer<MerchantWindow> self(this);
            new AfterPaint(this, [self] {
                if (self) self->m_fill_unpainted = false;
            });
        }
    }
    const quint64 now = state_stamp();
    // A copy: a refresh may lead to a tab being added or removed.
    const QList<TabEntry> entries = m_tabs;
    for (const TabEntry& entry : entries) {
        if (!entry.page || !entry.refresh) continue;
        const bool skip = changed_only && entry.stamp && now && [&] {
            const std::optional<datadesk::StateChange> change = changes_since(entry.stamp);
            return change && !touches(*change, entry.shows);
        }();
        quint64 shown = now;
        if (!skip) {
            try {
                entry.refresh();
            } catch (const std::exception& e) {
                // One broken tab must not keep the others on the old state; it tries again next time.
                shown = 0;
                report_error(u"sekme yenileme"_s, QString::fromUtf8(e.what()));
            }
        }
        for (TabEntry& kept : m_tabs)
            if (kept.page == entry.page) kept.stamp = shown;
    }
}

} // namespace shell
