#include "shell/shell.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "dealforms/helpers.h"
#include "forgeboard/upgrade_tab.h"
#include "harvestdesk/opener.h"
#include "merchant/servers.h"
#include "pricelens/pricelens.h"
#include "setupforms/setupforms.h"
#include "shell/crashlog.h"
#include "shell/prefs.h"
#include "shell/screen_fit.h"
#include "spawnstrip/manager.h"
#include "stallbook/stallbook.h"
#include "themes/themes.h"
#include "uikit/messages.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkProxy>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace shell {
namespace keys = core::keys;
namespace paths = wire::paths;

namespace {

const QString ALL = u"ALL"_s;
constexpr int HOST_KNOCK_MS = 2500; // how long a knock at the host's port may wait

} // namespace

MerchantWindow::MerchantWindow(datadesk::Datadesk* api_client, const WindowOptions& options, QWidget* parent)
    : QMainWindow(parent), m_options(options) {
    api = api_client;
    // Qt adds the application's name after a title that does not end with it.
    setWindowTitle(u"Tüccar Masası — Tolvane"_s);
    fit_to_screen(screen());

    auto* central = new QWidget(this);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(8, 8, 8, 4);
    root->setSpacing(8);
    build_top_bar();
    root->addWidget(top_bar);

    lan_banner = new QFrame(central);
    lan_banner->setObjectName(u"LanBanner"_s);
    auto* banner_row = new QHBoxLayout(lan_banner);
    banner_row->setContentsMargins(12, 6, 12, 6);
    lbl_lan_banner = new QLabel(lan_banner);
    lbl_lan_banner->setObjectName(u"lbl_lan_banner"_s);
    lbl_lan_banner->setTextFormat(Qt::PlainText); // carries addresses and texts of other PCs
    lbl_lan_banner->setWordWrap(true);
    banner_row->addWidget(lbl_lan_banner, 1);
    lan_banner->hide();
    root->addWidget(lan_banner);

    tabs = new QTabWidget(central);
    tabs->setDocumentMode(false);
    root->addWidget(tabs, 1);
    setCentralWidget(central);
    statusBar()->setSizeGripEnabled(true);

    sync_timer = new QTimer(this);
    sync_timer->setObjectName(u"sync_timer"_s);
    sync_timer->setInterval(options.poll_interval_ms > 0 ? options.poll_interval_ms : 3000);
    connect(sync_timer, &QTimer::timeout, this, [this] { poll_state_version(); });

    // The theme shows from the first paint, before the state is loaded.
    set_theme(load_ui_prefs(options.data_dir).theme, false);

    // The trading tabs stand in the first paint, empty; the timer strips, the other tabs and
    // every tab's lists come once the window has painted itself and the state is there.
    if (m_options.with_module_tabs) build_first_tabs();
    m_later_tabs_pending = m_options.with_module_tabs;
    if (tabs->count() > 0) tabs->setCurrentIndex(0);
    fill_after_first_paint();
    update_ready_look();
    statusBar()->showMessage(u"⏳ Veriler yükleniyor…"_s);
}

void MerchantWindow::fit_to_screen(const QScreen* on) {
    if (!on) return;
    const QSize least(980, 600);
    setMinimumSize(least);
    setGeometry(fit_window(QSize(1480, 860), least, on->availableGeometry()));
}

MerchantWindow::~MerchantWindow() {
    prepare_shutdown();
    if (api && m_started) api->set_state_holder(nullptr);
    delete m_farm.data();
    m_strips.reset();
    // The tabs hold this window as their app: they go while its state and client still exist.
    m_tabs.clear();
    delete takeCentralWidget();
    tabs = nullptr;
}

namespace {
// Keeps the top bar within its width, so that the brand is never cut: while the bar is too narrow
// the captions, then the buttons, then the brand show a short form (the emoji), their full text
// in the tooltip. The decision comes from text measures, so applying it does not change it.
class TopBarFit : public QObject {
public:
    struct Entry {
        Entry(QWidget* w, QString short_form) : widget(w), compact(std::move(short_form)) {}
        QWidget* widget;
        QString compact; // empty: the text up to its first space
        QString full{};
        QString tooltip{};
        bool shown_compact = false;
    };
    TopBarFit(QWidget* bar, QList<Entry> entries) : QObject(bar), m_bar(bar), m_entries(std::move(entries)) {
        for (Entry& p : m_entries) {
            p.full = text_of(p.widget);
            p.tooltip = p.widget->toolTip();
        }
        bar->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_bar && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
                                 event->type() == QEvent::Show))
            fit();
        return false;
    }

private:
    static QString text_of(QWidget* w) {
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
        return QString();
    }
    static void set_text(QWidget* w, const QString& text) {
        if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(text);
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(text);
    }
    static QString short_of(const Entry& p) {
        if (!p.compact.isEmpty()) return p.compact;
        const qsizetype space = p.full.indexOf(u' ');
        return space > 0 ? p.full.left(space) : p.full;
    }
    static int saving(const Entry& p) {
        const QFontMetrics fm = p.widget->fontMetrics();
        return qMax(0, fm.horizontalAdvance(p.full) - fm.horizontalAdvance(short_of(p)));
    }

    void fit() {
        QLayout* layout = m_bar->layout();
        if (!layout || !m_bar->isVisible()) return; // a bar not laid out yet has no width to go by
        // A text set from outside (a button that names its next action) is the new full text.
        for (Entry& p : m_entries) {
            const QString now = text_of(p.widget);
            if (now != (p.shown_compact ? short_of(p) : p.full)) {
                p.full = now;
                p.shown_compact = false;
            }
        }
        int need = layout->minimumSize().width();
        for (const Entry& p : std::as_const(m_entries))
            if (p.shown_compact) need += saving(p);
        const int room = m_bar->width();
        for (Entry& p : m_entries) {
            const bool compact = need > room && p.widget->isVisibleTo(m_bar);
            if (compact) need -= saving(p);
            if (compact == p.shown_compact) continue;
            p.shown_compact = compact;
            set_text(p.widget, compact ? short_of(p) : p.full);
            p.widget->setToolTip(compact ? (p.tooltip.isEmpty() ? p.full : p.full + u"\n"_s + p.tooltip)
                                         : p.tooltip);
        }
    }

    QWidget* m_bar;
    QList<Entry> m_entries;
};
} // namespace

void MerchantWindow::build_top_bar() {
    top_bar = new QFrame(this);
    top_bar->setObjectName(u"TopBar"_s);
    auto* row = new QHBoxLayout(top_bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);

    lbl_brand = new QLabel(u"⚔️ Tolvane Tüccar Masası"_s, top_bar);
    lbl_brand->setObjectName(u"BrandTitle"_s);
    row->addWidget(lbl_brand);
    row->addSpacing(14);

    auto* lbl_work = new QLabel(u"🖥️ Çalışma Sunucusu:"_s, top_bar);
    lbl_work->setProperty("role", u"muted"_s);
    row->addWidget(lbl_work);
    cmb_work_server = new QComboBox(top_bar);
    cmb_work_server->setObjectName(u"ServerCombo"_s);
    cmb_work_server->setMinimumWidth(130);
    cmb_work_server->setToolTip(u"Yeni kayıtların ve TL değerlerinin sunucusu"_s);
    row->addWidget(cmb_work_server);

    auto* lbl_filter = new QLabel(u"🔎 Görünüm:"_s, top_bar);
    lbl_filter->setProperty("role", u"muted"_s);
    row->addWidget(lbl_filter);
    cmb_server_filter = new QComboBox(top_bar);
    cmb_server_filter->setObjectName(u"cmb_server_filter"_s);
    cmb_server_filter->setMinimumWidth(150);
    cmb_server_filter->setToolTip(u"Sekmelerde gösterilen sunucu"_s);
    row->addWidget(cmb_server_filter);

    row->addStretch(1);

    widgets::BtnOpts settings_opts;
    settings_opts.size = u"sm"_s;
    settings_opts.tooltip = u"Sunucu kurları, vergi, sermaye, yedekleme ve JSON yedekleri"_s;
    btn_settings = widgets::styled_btn(u"⚙️ Ayarlar"_s, settings_opts, top_bar);
    btn_settings->setObjectName(u"btn_settings"_s);
    connect(btn_settings, &QPushButton::clicked, this, [this] { open_settings_dialog(); });
    row->addWidget(btn_settings);
    widgets::BtnOpts network_opts;
    network_opts.size = u"sm"_s;
    network_opts.tooltip = u"Bu bilgisayarın ağ (LAN) ayarları, veritabanı yedeği ve veri sıfırlama"_s;
    btn_network = widgets::styled_btn(u"🌐 Ağ / LAN"_s, network_opts, top_bar);
    btn_network->setObjectName(u"btn_network"_s);
    connect(btn_network, &QPushButton::clicked, this, [this] { open_network_dialog(); });
    row->addWidget(btn_network);

    widgets::BtnOpts strip_opts;
    strip_opts.size = u"sm"_s;
    strip_opts.tooltip = u"Spawn zamanlayıcı şeritlerini göster / gizle"_s;
    btn_strips = widgets::styled_btn(u"⏱️ Zamanlayıcıları Aç"_s, strip_opts, top_bar);
    btn_strips->setObjectName(u"btn_strips"_s);
    connect(btn_strips, &QPushButton::clicked, this, [this] { toggle_strips(); });
    row->addWidget(btn_strips);

    widgets::BtnOpts farm_opts;
    farm_opts.size = u"sm"_s;
    farm_opts.tooltip = u"Farm penceresini aç: chat okuma, droplar, parti payı ve canlı yayın"_s;
    btn_farm = widgets::styled_btn(u"🌾 Farm"_s, farm_opts, top_bar);
    btn_farm->setObjectName(u"btn_farm"_s);
    connect(btn_farm, &QPushButton::clicked, this, [this] { open_farm_window(); });
    row->addWidget(btn_farm);

    auto* lbl_theme = new QLabel(u"🎨 Tema:"_s, top_bar);
    lbl_theme->setProperty("role", u"muted"_s);
    row->addWidget(lbl_theme);
    cmb_theme = new QComboBox(top_bar);
    cmb_theme->setObjectName(u"cmb_theme"_s);
    for (const themes::Theme& t : themes::THEMES())
        cmb_theme->addItem(t.palette.label, t.key);
    row->addWidget(cmb_theme);

    new TopBarFit(top_bar, {{lbl_theme, {}},
                            {lbl_filter, {}},
                            {lbl_work, {}},
                            {btn_strips, {}},
                            {btn_network, {}},
                            {btn_settings, {}},
                            {btn_farm, {}},
                            {lbl_brand, u"⚔️ Tolvane"_s}});

    connect(cmb_work_server, &QComboBox::currentIndexChanged, this, [this](int) { on_work_server_picked(); });
    connect(cmb_server_filter, &QComboBox::currentIndexChanged, this,
            [this](int) { on_server_filter_picked(); });
    connect(cmb_theme, &QComboBox::currentIndexChanged, this, [this](int) { on_theme_picked(); });
}

bool MerchantWindow::start(QString* error) {
    if (m_started) return true;
    if (m_shut_down) {
        if (error) *error = u"Pencere kapatıldı."_s;
        return false;
    }
    if (!api) {
        if (error) *error = u"Veri istemcisi yok."_s;
        return false;
    }
    QVariantMap loaded;
    QString load_error;
    bool ok = false;
    // The client keeps the window's own state: each answer then changes it in place.
    api->set_state_holder(&state);
    try {
        loaded = api->get(paths::state());
        ok = true;
    } catch (const datadesk::ApiError& e) {
        load_error = e.message();
    }
    refresh_local_info();
    if (!ok) {
        // A client PC without its host: the window opens so that the user can reach the network
        // dialog, and the poll picks up the host's state once it answers.
        if (core::text(local_info, u"active_role"_s) != u"client"_s) {
            if (error) *error = u"Veriler yüklenemedi: "_s + load_error;
            return false;
        }
        m_started = true;
        show_host_notice(load_error);
        update_ready_look();
        build_later_tabs_when_ready();
        if (m_options.poll_interval_ms > 0) sync_timer->start();
        return true;
    }
    state = loaded;
    m_have_state = true;
    last_synced_version = core::integer(state, keys::state_version);
    sync_top_bar();
    m_started = true;
    m_fill_pending = true;
    update_ready_look();
    fill_when_ready();
    build_later_tabs_when_ready();
    if (m_options.poll_interval_ms > 0) sync_timer->start();
    statusBar()->showMessage(u"✅ Veriler yüklendi"_s, 5000);
    return true;
}

void MerchantWindow::refresh_local_info() {
    if (!api) return;
    try {
        const QVariantMap answer = api->get(paths::local_config());
        local_info = answer.contains(u"local"_s) ? core::map(answer, u"local"_s) : answer;
    } catch (const datadesk::ApiError&) {
        local_info.clear(); // a single PC without the LAN part: no bound character
    }
}

void MerchantWindow::update_ready_look() {
    for (const TabEntry& entry : std::as_const(m_tabs))
        if (entry.page) entry.page->setEnabled(m_have_state);
    cmb_work_server->setEnabled(m_have_state);
    cmb_server_filter->setEnabled(m_have_state);
    btn_settings->setEnabled(m_have_state);
    btn_network->setEnabled(api != nullptr);
    if (m_have_state) lan_banner->hide();
}

void MerchantWindow::show_host_notice(const QString& why) {
    // The host answers and refuses this PC's PIN: only a new PIN helps, not waiting.
    const bool pin_refused = why.startsWith(u"Ağ PIN şifresi hatalı!"_s) ||
                             why.startsWith(u"Çok fazla hatalı PIN denemesi"_s) ||
                             why.startsWith(u"Ana Sunucuda ağ PIN'i ayarlanmamış"_s);
    const QString note = m_lan_note.trimmed();
    QStringList lines;
    lines << u"⚠️ "_s + (why.isEmpty() ? u"Ana Sunucuya ulaşılamıyor."_s : why);
    if (pin_refused) {
        // A start-up note that says "connected" would contradict the refusal; one about the PIN stays.
        const bool note_on_pin = note.contains(u"PIN"_s) && !why.contains(note);
        if (note_on_pin) lines << note;
        if (!note_on_pin || !note.contains(u"🌐 Ağ / LAN"_s))
            lines << u"Ana Sunucu bu bilgisayarın ağ PIN'ini kabul etmiyor. 🌐 Ağ / LAN düğmesinden Ana "
                     u"Sunucudaki "
                     u"PIN'i girip “🔗 Uygula / Bağlan” ile yeniden bağlanın."_s;
    } else {
        if (!note.isEmpty() && !why.contains(note)) lines << note;
        lines << u"Ana Sunucu açıldığında veriler kendiliğinden yüklenecek. Başka bir Ana Sunucu seçmek ya "
                 u"da bu "
                 u"bilgisayarı Ana Sunucu yapmak için 🌐 Ağ / LAN düğmesini kullanın."_s;
    }
    lbl_lan_banner->setText(lines.join(u'\n'));
    lan_banner->show();
    statusBar()->showMessage(pin_refused ? u"🔐 Ağ PIN'i hatalı"_s : u"⏳ Ana Sunucu bekleniyor…"_s);
}

void MerchantWindow::retry_host() {
    if (m_host_knock || m_have_state || m_shut_down) return;
    refresh_local_info(); // the network dialog may have pointed this PC elsewhere
    const QUrl url(core::text(local_info, u"master_url"_s));
    if (core::text(local_info, u"active_role"_s) != u"client"_s || url.host().isEmpty()) {
        try_load_state(); // answered at once, without the network
        return;
    }
    // A forwarded request waits for the host's answer on the GUI thread; knock first, so that
    // a host that is down never freezes the window.
    auto* knock = new QTcpSocket(this);
    knock->setProxy(QNetworkProxy::NoProxy);
    m_host_knock = knock;
    auto done = [this, knock](bool answered) {
        if (m_host_knock != knock) return;
        m_host_knock = nullptr;
        knock->abort();
        knock->deleteLater();
        if (answered) try_load_state();
    };
    connect(knock, &QTcpSocket::connected, this, [done] { done(true); });
    connect(knock, &QTcpSocket::errorOccurred, this, [done] { done(false); });
    QTimer::singleShot(HOST_KNOCK_MS, knock, [done] { done(false); });
    knock->connectToHost(url.host(), quint16(url.port(8765)));
}

bool MerchantWindow::try_load_state() {
    if (m_have_state || m_shut_down || !api || m_busy > 0 || QApplication::activeModalWidget()) return false;
    BusyGuard busy(m_busy);
    try {
        const QVariantMap fresh = api->get(paths::state());
        apply_new_state(fresh, u"✅ Ana Sunucuya bağlanıldı, veriler yüklendi"_s);
        return true;
    } catch (const datadesk::ApiError& e) {
        show_host_notice(e.message());
    } catch (const std::exception& e) {
        report_error(u"verileri yükleme"_s, QString::fromUtf8(e.what()));
    }
    return false;
}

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

void MerchantWindow::apply_new_state(const QVariantMap& new_state, const QString& message) {
    state = new_state;
    const bool first_state = !m_have_state;
    if (first_state) {
        m_have_state = true; // the first state, from the host that answered at last
        update_ready_look();
    }
    if (new_state.contains(keys::state_version))
        last_synced_version = core::integer(new_state, keys::state_version);
    // The top bar shows the settings only.
    const std::optional<datadesk::StateChange> since_bar =
        first_state || !m_top_bar_stamp ? std::nullopt : changes_since(m_top_bar_stamp);
    if (!since_bar || since_bar->settings) sync_top_bar();
    m_top_bar_stamp = state_stamp();
    refresh_all_tabs(!first_state);
    if (first_state) build_later_tabs_when_ready();
    if (!message.isEmpty()) statusBar()->showMessage(message, 6000);
    // A state replaced whole (an import, a reload) frees the old one's records: once the caller
    // has let go of its copies too, malloc gives the pages back instead of keeping them.
    const std::optional<datadesk::StateChange> change = api ? api->last_change() : std::nullopt;
    if (!first_state && (!change || !change->whole.isEmpty()) && !m_trim_queued) {
        m_trim_queued = true;
        QTimer::singleShot(0, this, [this] {
            m_trim_queued = false;
            malloc_trim(0);
        });
    }
}

quint64 MerchantWindow::state_stamp() const {
    return api ? api->state_stamp() : 0;
}

std::optional<datadesk::StateChange> MerchantWindow::changes_since(quint64 stamp) const {
    return api ? api->changes_since(stamp) : std::nullopt;
}

// ---------------------------------------------------------------- top bar

void MerchantWindow::sync_top_bar() {
    const QVariantMap settings = core::map(state, keys::settings);
    dealforms::_fill_servers(cmb_work_server, settings, core::text(settings, keys::default_server));

    const QString filter = core::text(settings, keys::active_server_filter, ALL);
    const QSignalBlocker block(cmb_server_filter);
    cmb_server_filter->clear();
    cmb_server_filter->addItem(u"🌐 Tüm Sunucular"_s, ALL);
    for (const QString& name : merchant::get_all_server_names(settings))
        cmb_server_filter->addItem(name, name);
    const int at = cmb_server_filter->findData(filter);
    cmb_server_filter->setCurrentIndex(at >= 0 ? at : 0);
}

void MerchantWindow::report_error(const QString& where, const QString& message) {
    report_failure(where, message, this, m_options.data_dir);
}

QString MerchantWindow::get_work_server() {
    const QString shown = cmb_work_server->currentText();
    if (!shown.isEmpty()) return shown;
    const QVariantMap settings = core::map(state, keys::settings);
    const QString stored = core::text(settings, keys::default_server);
    if (!stored.isEmpty()) return stored;
    const QStringList names = merchant::get_all_server_names(settings);
    return names.isEmpty() ? u"Atlas"_s : names.first();
}

QString MerchantWindow::get_server_filter() {
    const QString value = cmb_server_filter->currentData().toString();
    return value.isEmpty() ? ALL : value;
}

bool MerchantWindow::save_setting(const QString& key, const QString& value, const QString& message) {
    const bool ok = send_and_apply(u"Ayar Kaydetme Hatası"_s, u"POST"_s, paths::settings(),
                                   QVariantMap{{key, value}}, message);
    if (!ok) sync_top_bar(); // the choice shows what is stored
    return ok;
}

void MerchantWindow::on_work_server_picked() {
    const QString name = cmb_work_server->currentText();
    if (name.isEmpty()) return;
    save_setting(keys::default_server, name, u"🖥️ Çalışma sunucusu: "_s + name);
}

void MerchantWindow::on_server_filter_picked() {
    const QString value = get_server_filter();
    save_setting(keys::active_server_filter, value,
                 value == ALL ? u"🔎 Tüm sunucular gösteriliyor"_s
                              : u"🔎 Yalnız "_s + value + u" gösteriliyor"_s);
}

void MerchantWindow::on_theme_picked() {
    const QString key = cmb_theme->currentData().toString();
    if (!key.isEmpty() && key != current_theme) set_theme(key, true);
}

void MerchantWindow::set_theme(const QString& key, bool store) {
    bool known = false;
    for (const themes::Theme& t : themes::THEMES())
        known = known || t.key == key;
    current_theme = known ? key : QString::fromLatin1(DEFAULT_THEME);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        // The platform rules go after the sheet: they only style parts the sheet leaves native.
        app->setStyleSheet(themes::build_qss(current_theme) + themes::build_platform_qss(current_theme));
    {
        const QSignalBlocker block(cmb_theme);
        const int at = cmb_theme->findData(current_theme);
        if (at >= 0) cmb_theme->setCurrentIndex(at);
    }
    if (!store) return;
    refresh_all_tabs(); // cell colours come from the theme
    QString why;
    if (!save_ui_prefs(m_options.data_dir, UiPrefs{current_theme}, &why))
        statusBar()->showMessage(u"⚠️ "_s + why, 8000);
    else
        statusBar()->showMessage(u"🎨 Tema: "_s + themes::get_theme(current_theme).label, 4000);
}

void MerchantWindow::toggle_strips() {
    build_strips(); // asked for before the window's first paint made them
    if (m_strips) m_strips->toggle();
}

QMainWindow* MerchantWindow::farm_window() const {
    return m_farm.data();
}

void MerchantWindow::open_farm_window() {
    if (!m_farm) {
        QPointer<MerchantWindow> self(this);
        try {
            m_farm = harvestdesk::make_farm_window(m_options.data_dir, [self] {
                // Called from the farm window's close: it goes once its close has returned.
                if (self && self->m_farm) self->m_farm.data()->deleteLater();
                if (self) self->m_farm = nullptr;
            });
        } catch (const std::exception& e) {
            uikit::warning(this, u"Farm Penceresi Açılamadı"_s, app::box_text(QString::fromUtf8(e.what())));
            return;
        }
    }
    m_farm->show();
    m_farm->raise();
    m_farm->activateWindow();
}

void MerchantWindow::on_strips_visibility(bool shown) {
    btn_strips->setText(shown ? u"⏱️ Zamanlayıcıları Gizle"_s : u"⏱️ Zamanlayıcıları Aç"_s);
}

// ---------------------------------------------------------------- sync

void MerchantWindow::poll_state_version() {
    if (!m_started || m_shut_down || m_busy > 0 || QApplication::activeModalWidget()) return;
    if (!m_have_state) {
        retry_host();
        return;
    }
    if (m_links.has_unsaved_inplace_edits && m_links.has_unsaved_inplace_edits()) return;
    BusyGuard busy(m_busy);
    try {
        const QVariantMap answer = api->get(paths::state_version());
        bool ok = false;
        const qint64 version = core::to_int(answer.value(keys::state_version), 0, &ok);
        if (m_offline_noted) {
            m_offline_noted = false;
            statusBar()->showMessage(u"✅ Veri servisine yeniden bağlanıldı"_s, 5000);
        }
        // Any difference counts: a host that started anew may count from a lower number.
        if (!ok || version == last_synced_version) return;
        const QVariantMap fresh = api->get(paths::state());
        apply_new_state(fresh, u"🔄 Veriler güncellendi (başka bir PC'de değişiklik)"_s);
    } catch (const datadesk::ApiError& e) {
        // Every few seconds: the status bar, never a box.
        m_offline_noted = true;
        statusBar()->showMessage(u"⚠️ Veri servisine ulaşılamıyor: "_s + e.message());
    } catch (const std::exception& e) {
        report_error(u"eşitleme"_s, QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------- requests

bool MerchantWindow::send_and_apply(const QString& fail_title, const QString& method, const QString& path,
                                    const QVariantMap& body, const QString& message) {
    BusyGuard busy(m_busy);
    return app::send(*this, fail_title, method, path, body, message).has_value();
}

// ---------------------------------------------------------------- other operations of the tabs

void MerchantWindow::assign_inventory_char(qint64 inv_id, const QVariantMap& char_assign_payload) {
    const QString target = core::text(char_assign_payload, keys::merchant_char);
    const bool ok = send_and_apply(
        u"Aktarma Hatası"_s, u"POST"_s, paths::inventory_assign(inv_id), char_assign_payload,
        target.isEmpty() ? u"📦 Genel stoğa alındı"_s : u"👤 "_s + target + u" çarına aktarıldı"_s);
    // The row's selector already shows the new name; after a refusal it must show the stored one.
    if (!ok) refresh_all_tabs();
}

void MerchantWindow::update_merchant_char(qint64 char_id, const QVariantMap& changes) {
    const bool ok = send_and_apply(u"Güncelleme Hatası"_s, u"PUT"_s, paths::merchant_char(char_id), changes,
                                   u"💰 Karakter kasası güncellendi"_s);
    if (!ok) refresh_all_tabs(); // the cash field shows the stored amount again
}

void MerchantWindow::send_stock_to_upgrade(const QVariantMap& inventory_entry) {
    ensure_later_tabs(); // asked for before they were built
    if (m_links.upgrade_from_stock) {
        m_links.upgrade_from_stock(QVariantMap(inventory_entry));
        return;
    }
    uikit::information(
        this, u"Upgrade"_s,
        u"ℹ️ Upgrade sayfası bu sürümde bulunmuyor; stok kaydı upgrade'e gönderilemedi."_s);
}

void MerchantWindow::jump_to_price_history(const QString& item_name, const QString& upgrade_level) {
    ensure_later_tabs();
    if (m_links.show_price_history) {
        m_links.show_price_history(item_name, upgrade_level);
        return;
    }
    uikit::information(this, u"Fiyat Arşivi"_s, u"ℹ️ Fiyat arşivi sayfası bu sürümde bulunmuyor."_s);
}

// ---------------------------------------------------------------- system dialogs

void MerchantWindow::open_settings_dialog() {
    BusyGuard busy(m_busy);
    // The reset opens once this dialog is done and its answer applied, on the state as it then is.
    bool reset_wanted = false;
    setupforms::SettingsDialog dialog(this, api, state, [&reset_wanted] { reset_wanted = true; });
    uikit::exec_dialog(&dialog);
    if (dialog.updated_state())
        apply_new_state(*dialog.updated_state(),
                        !dialog.imported_replacing() ? u"⚙️ Ayarlar güncellendi"_s
                        : *dialog.imported_replacing()
                            ? u"📥 JSON yedeği yüklendi: veriler yedekteki verilerle değiştirildi"_s
                            : u"📥 JSON yedeği yüklendi ve mevcut verilerle birleştirildi"_s);
    if (reset_wanted) open_reset_dialog();
}

void MerchantWindow::open_network_dialog() {
    BusyGuard busy(m_busy);
    // The summary and the online PCs as the service sees them now; without an answer the dialog
    // opens on what the window holds, and its own requests report the failure.
    QVariantList peers;
    if (api) {
        try {
            const QVariantMap answer = api->get(paths::local_config());
            if (answer.contains(u"local"_s)) local_info = core::map(answer, u"local"_s);
            peers = core::list(answer, u"peers"_s);
        } catch (const datadesk::ApiError&) {
        }
    }
    bool reset_wanted = false;
    setupforms::NetworkSystemDialog dialog(this, api, state, local_info, peers,
                                           [&reset_wanted] { reset_wanted = true; });
    uikit::exec_dialog(&dialog);
    local_info = dialog.local_info();
    // Another role may mean another host's data.
    if (dialog.changed_state() && m_have_state)
        app::send(*this, u"Veri Yükleme Hatası"_s, u"GET"_s, paths::state(), QVariantMap(),
                  u"🌐 Ağ ayarları güncellendi"_s);
    else if (dialog.changed_state() && m_started)
        QTimer::singleShot(0, this,
                           [this] { try_load_state(); }); // still without a state: the banner says why
    if (reset_wanted) open_reset_dialog();
}

void MerchantWindow::open_reset_dialog() {
    BusyGuard busy(m_busy);
    setupforms::ResetDataDialog dialog(this, api, state);
    uikit::exec_dialog(&dialog);
    if (!dialog.updated_state()) return;
    // The character bound to this PC is gone with the characters.
    if (dialog.reset_chars()) local_info.insert(u"bound_char"_s, QString());
    apply_new_state(*dialog.updated_state(), u"🧹 Seçili veriler sıfırlandı"_s);
    QString text = u"Seçili veriler sıfırlandı."_s;
    if (dialog.reset_settings()) text += u"\nSunucu kurları ve ayarlar varsayılana döndü."_s;
    if (dialog.reset_chars()) text += u"\nPazar çarları silindi."_s;
    // A backup is claimed only where the service named it.
    if (!dialog.backup_path().isEmpty())
        text += u"\n\nSıfırlamadan önce alınan yedek:\n"_s + dialog.backup_path();
    else
        text += u"\n\n⚠️ Veri servisi bir yedek dosyası bildirmedi."_s;
    uikit::information(this, u"Sıfırlama Tamamlandı"_s, app::box_text(text));
}

// ---------------------------------------------------------------- shut-down

void MerchantWindow::prepare_shutdown() {
    if (m_shut_down) return;
    m_shut_down = true;
    if (sync_timer) sync_timer->stop();
    if (m_host_knock) m_host_knock->deleteLater();
    m_host_knock = nullptr;
    if (m_links.flush_pending_edits) {
        try {
            m_links.flush_pending_edits();
        } catch (const std::exception& e) {
            report_error(u"bekleyen düzenlemeleri kaydetme"_s, QString::fromUtf8(e.what()));
        }
    }
    if (m_farm) m_farm->close(); // stops a running farm session and its live share
    if (m_strips) m_strips->shutdown();
}

void MerchantWindow::closeEvent(QCloseEvent* event) {
    prepare_shutdown();
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) Q_EMIT closing();
}

} // namespace shell
