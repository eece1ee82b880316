#include "shell/shell.h"

#include "core/json.h"
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "dealforms/dealforms.h"
#include "shell/crashlog.h"
#include "shell/prefs.h"
#include "themes/themes.h"
#include "widgets/messages.h"
#include "widgets/widgets.h"

#ifdef TOLVANE_HAVE_STALLBOOK
#include "stallbook/stallbook.h"
#endif
#ifdef TOLVANE_HAVE_SPAWNSTRIP
#include "spawnstrip/manager.h"
#endif

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace shell {
namespace {

const QString ALL = u"ALL"_s;

// Depth of forms and requests in progress, so the sync poll never re-renders under an open form.
class BusyGuard {
public:
    explicit BusyGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~BusyGuard() { --m_depth; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    int& m_depth;
};

// A form's result as the request body: the same JSON the HTTP front would read, so the in-process
// service sees plain maps and lists (never an OrderedMap inside a QVariant).
QVariantMap to_body(const core::OrderedMap& payload) {
    return core::parse_json(core::write_json(QVariant::fromValue(payload))).toMap();
}

// Message boxes guess the text format; a record name with markup would turn the whole text into
// rich text. Such a text is escaped and shown as rich text, so it reads as typed.
QString box_text(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), u"<br>"_s);
    return u"<p>"_s + html + u"</p>"_s;
}

QString item_label(const QVariantMap& rec) {
    const QString name = core::text(rec, u"item_name"_s).trimmed();
    const QString level = core::text(rec, u"upgrade_level"_s).trimmed();
    return level.isEmpty() ? name : name + QLatin1Char(' ') + level;
}

QString id_path(const QString& prefix, qint64 id) { return prefix + QString::number(id); }

} // namespace

MerchantWindow::MerchantWindow(datadesk::Datadesk* api_client, const WindowOptions& options, QWidget* parent)
    : QMainWindow(parent), m_options(options) {
    api = api_client;
    setWindowTitle(u"Tolvane – Tüccar Masası"_s);
    resize(1480, 860);
    setMinimumSize(980, 600);

    auto* central = new QWidget(this);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(8, 8, 8, 4);
    root->setSpacing(8);
    build_top_bar();
    root->addWidget(top_bar);
    tabs = new QTabWidget(central);
    tabs->setDocumentMode(false);
    root->addWidget(tabs, 1);
    setCentralWidget(central);
    statusBar()->setSizeGripEnabled(true);

    sync_timer = new QTimer(this);
    sync_timer->setInterval(options.poll_interval_ms > 0 ? options.poll_interval_ms : 3000);
    connect(sync_timer, &QTimer::timeout, this, [this] { poll_state_version(); });

    // The theme shows from the first paint, before the state is loaded.
    set_theme(load_ui_prefs(options.data_dir).theme, false);
}

MerchantWindow::~MerchantWindow() {
    prepare_shutdown();
    m_strips.reset();
    // The tabs hold this window as their app: they go while its state and client still exist.
    m_tabs.clear();
    delete takeCentralWidget();
    tabs = nullptr;
}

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
    cmb_server_filter->setMinimumWidth(150);
    cmb_server_filter->setToolTip(u"Sekmelerde gösterilen sunucu"_s);
    row->addWidget(cmb_server_filter);

    row->addStretch(1);

    widgets::BtnOpts strip_opts;
    strip_opts.size = u"sm"_s;
    strip_opts.tooltip = u"Spawn zamanlayıcı şeritlerini göster / gizle"_s;
    btn_strips = widgets::styled_btn(u"⏱️ Zamanlayıcıları Aç"_s, strip_opts, top_bar);
#ifdef TOLVANE_HAVE_SPAWNSTRIP
    connect(btn_strips, &QPushButton::clicked, this, [this] { toggle_strips(); });
#else
    btn_strips->hide();
#endif
    row->addWidget(btn_strips);

    auto* lbl_theme = new QLabel(u"🎨 Tema:"_s, top_bar);
    lbl_theme->setProperty("role", u"muted"_s);
    row->addWidget(lbl_theme);
    cmb_theme = new QComboBox(top_bar);
    for (const themes::Theme& t : themes::THEMES()) cmb_theme->addItem(t.palette.label, t.key);
    row->addWidget(cmb_theme);

    connect(cmb_work_server, &QComboBox::currentIndexChanged, this, [this](int) { on_work_server_picked(); });
    connect(cmb_server_filter, &QComboBox::currentIndexChanged, this, [this](int) { on_server_filter_picked(); });
    connect(cmb_theme, &QComboBox::currentIndexChanged, this, [this](int) { on_theme_picked(); });
}

bool MerchantWindow::start(QString* error) {
    if (m_started) return true;
    if (!api) {
        if (error) *error = u"Veri istemcisi yok."_s;
        return false;
    }
    try {
        state = api->get(u"/api/state"_s);
    } catch (const datadesk::ApiError& e) {
        if (error) *error = u"Veriler yüklenemedi: "_s + e.message();
        return false;
    }
    try {
        const QVariantMap answer = api->get(u"/api/local/config"_s);
        local_info = answer.contains(u"local"_s) ? core::map(answer, u"local"_s) : answer;
    } catch (const datadesk::ApiError&) {
        local_info.clear(); // a single PC without the LAN part: no bound character
    }
    last_synced_version = core::integer(state, u"state_version"_s);
    m_started = true;
    sync_top_bar();

#ifdef TOLVANE_HAVE_SPAWNSTRIP
    if (m_options.with_strips && !m_options.data_dir.isEmpty()) {
        QPointer<MerchantWindow> self(this);
        m_strips = std::make_unique<spawnstrip::SpawnstripManager>(m_options.data_dir, [self](bool shown) {
            if (self) self->on_strips_visibility(shown);
        });
    }
#endif
    if (m_options.with_module_tabs) build_module_tabs();
    if (tabs->count() > 0) tabs->setCurrentIndex(0);
    if (m_options.poll_interval_ms > 0) sync_timer->start();
    statusBar()->showMessage(u"✅ Veriler yüklendi"_s, 5000);
    return true;
}

void MerchantWindow::add_tab(QWidget* page, const QString& title, std::function<void()> refresh) {
    if (!page) return;
    tabs->addTab(page, title);
    m_tabs.append(TabEntry{QPointer<QWidget>(page), std::move(refresh)});
    // A tab is refreshed right after it is built; before start() there is no state to show.
    if (m_started && m_tabs.last().refresh) {
        try {
            m_tabs.last().refresh();
        } catch (const std::exception& e) {
            report_uncaught(u"sekme yenileme"_s, QString::fromUtf8(e.what()));
        }
    }
}

void MerchantWindow::build_module_tabs() {
#ifdef TOLVANE_HAVE_STALLBOOK
    // Page 0 is the stock tab.
    auto* stock = new stallbook::StockTab(this);
    add_tab(stock, u"📦 Stok && Tezgah"_s, [stock] { stock->refresh(); });
    auto* chars = new stallbook::MerchantCharsTab(this);
    add_tab(chars, u"🧙 Pazar Karakterleri"_s, [chars] { chars->refresh(); });
    auto* sales = new stallbook::SalesTab(this);
    add_tab(sales, u"💰 Satışlar"_s, [sales] { sales->refresh(); });
#endif
}

void MerchantWindow::refresh_all_tabs() {
    // A copy: a refresh may lead to a tab being added or removed.
    const QList<TabEntry> entries = m_tabs;
    for (const TabEntry& entry : entries) {
        if (!entry.page || !entry.refresh) continue;
        try {
            entry.refresh();
        } catch (const std::exception& e) {
            // One broken tab must not keep the others on the old state.
            report_uncaught(u"sekme yenileme"_s, QString::fromUtf8(e.what()));
        }
    }
}

void MerchantWindow::apply_new_state(const QVariantMap& new_state, const QString& message) {
    state = new_state;
    if (new_state.contains(u"state_version"_s)) last_synced_version = core::integer(new_state, u"state_version"_s);
    sync_top_bar();
    refresh_all_tabs();
    if (!message.isEmpty()) statusBar()->showMessage(message, 6000);
}

// ---------------------------------------------------------------- top bar

void MerchantWindow::sync_top_bar() {
    const QVariantMap settings = core::map(state, u"settings"_s);
    dealforms::_fill_servers(cmb_work_server, settings, core::text(settings, u"default_server"_s));

    const QString filter = core::text(settings, u"active_server_filter"_s, ALL);
    const QSignalBlocker block(cmb_server_filter);
    cmb_server_filter->clear();
    cmb_server_filter->addItem(u"🌐 Tüm Sunucular"_s, ALL);
    for (const QString& name : datadesk::get_all_server_names(settings)) cmb_server_filter->addItem(name, name);
    const int at = cmb_server_filter->findData(filter);
    cmb_server_filter->setCurrentIndex(at >= 0 ? at : 0);
}

void MerchantWindow::report_error(const QString& where, const QString& message) {
    report_uncaught(where, message);
}

QString MerchantWindow::get_work_server() {
    const QString shown = cmb_work_server->currentText();
    if (!shown.isEmpty()) return shown;
    const QVariantMap settings = core::map(state, u"settings"_s);
    const QString stored = core::text(settings, u"default_server"_s);
    if (!stored.isEmpty()) return stored;
    const QStringList names = datadesk::get_all_server_names(settings);
    return names.isEmpty() ? u"Atlas"_s : names.first();
}

QString MerchantWindow::get_server_filter() {
    const QString value = cmb_server_filter->currentData().toString();
    return value.isEmpty() ? ALL : value;
}

bool MerchantWindow::save_setting(const QString& key, const QString& value, const QString& message) {
    const bool ok = send_and_apply(u"Ayar Kaydetme Hatası"_s, u"POST"_s, u"/api/settings"_s, QVariantMap{{key, value}},
                                   message);
    if (!ok) sync_top_bar(); // the choice shows what is stored
    return ok;
}

void MerchantWindow::on_work_server_picked() {
    const QString name = cmb_work_server->currentText();
    if (name.isEmpty()) return;
    save_setting(u"default_server"_s, name, u"🖥️ Çalışma sunucusu: "_s + name);
}

void MerchantWindow::on_server_filter_picked() {
    const QString value = get_server_filter();
    save_setting(u"active_server_filter"_s, value,
                 value == ALL ? u"🔎 Tüm sunucular gösteriliyor"_s : u"🔎 Yalnız "_s + value + u" gösteriliyor"_s);
}

void MerchantWindow::on_theme_picked() {
    const QString key = cmb_theme->currentData().toString();
    if (!key.isEmpty() && key != current_theme) set_theme(key, true);
}

void MerchantWindow::set_theme(const QString& key, bool store) {
    bool known = false;
    for (const themes::Theme& t : themes::THEMES()) known = known || t.key == key;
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
#ifdef TOLVANE_HAVE_SPAWNSTRIP
    if (m_strips) m_strips->toggle();
#endif
}

void MerchantWindow::on_strips_visibility(bool shown) {
    btn_strips->setText(shown ? u"⏱️ Zamanlayıcıları Gizle"_s : u"⏱️ Zamanlayıcıları Aç"_s);
}

// ---------------------------------------------------------------- sync

void MerchantWindow::poll_state_version() {
    if (!m_started || m_shut_down || m_busy > 0 || QApplication::activeModalWidget()) return;
    if (has_unsaved_inplace_edits && has_unsaved_inplace_edits()) return;
    BusyGuard busy(m_busy);
    try {
        const QVariantMap answer = api->get(u"/api/state/version"_s);
        bool ok = false;
        const qint64 version = core::to_int(answer.value(u"state_version"_s), 0, &ok);
        if (m_offline_noted) {
            m_offline_noted = false;
            statusBar()->showMessage(u"✅ Veri servisine yeniden bağlanıldı"_s, 5000);
        }
        // Any difference counts: a host that started anew may count from a lower number.
        if (!ok || version == last_synced_version) return;
        const QVariantMap fresh = api->get(u"/api/state"_s);
        apply_new_state(fresh, u"🔄 Veriler güncellendi (başka bir PC'de değişiklik)"_s);
    } catch (const datadesk::ApiError& e) {
        // Every few seconds: the status bar, never a box.
        m_offline_noted = true;
        statusBar()->showMessage(u"⚠️ Veri servisine ulaşılamıyor: "_s + e.message());
    } catch (const std::exception& e) {
        report_uncaught(u"eşitleme"_s, QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------- requests

bool MerchantWindow::send_and_apply(const QString& fail_title, const QString& method, const QString& path,
                                    const QVariantMap& body, const QString& message) {
    BusyGuard busy(m_busy);
    QString failure;
    try {
        QVariantMap answer;
        if (method == u"POST"_s)
            answer = api->post(path, body);
        else if (method == u"PUT"_s)
            answer = api->put(path, body);
        else
            answer = api->del(path);
        apply_new_state(answer, message);
        return true;
    } catch (const datadesk::ApiError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    widgets::warning(this, fail_title, box_text(failure));
    return false;
}

bool MerchantWindow::has_id(const QVariantMap& record, const QString& fail_title, qint64* id) {
    *id = core::integer(record, u"id"_s, 0);
    if (*id > 0) return true;
    widgets::warning(this, fail_title, u"Bu kaydın numarası yok; kaydedilemez. Listeyi yenileyip tekrar deneyin."_s);
    return false;
}

QVariantMap MerchantWindow::find_record(const QString& list_key, qint64 id) const {
    const QVariantList list = core::list(state, list_key);
    for (const QVariant& v : list) {
        const QVariantMap rec = v.toMap();
        if (core::integer(rec, u"id"_s, -1) == id) return rec;
    }
    return {};
}

// ---------------------------------------------------------------- openers

namespace {
// Runs a form through the dialog seam; the accepted result as a request body, or nothing.
template <typename Dialog> std::optional<QVariantMap> run_form(Dialog& dialog) {
    const int code = widgets::exec_dialog(&dialog);
    if (code != QDialog::Accepted || !dialog.result_payload) return std::nullopt;
    return to_body(*dialog.result_payload);
}
} // namespace

void MerchantWindow::save_edit(const QVariantMap& record, const QString& path_prefix, const QString& done_message,
                               const std::function<std::optional<QVariantMap>(const QVariantMap&)>& form) {
    BusyGuard busy(m_busy);
    const QVariantMap rec = record; // the state may be replaced while the form is open
    qint64 id = 0;
    if (!has_id(rec, u"Güncelleme Hatası"_s, &id)) return;
    const std::optional<QVariantMap> body = form(rec);
    if (!body) return;
    send_and_apply(u"Güncelleme Hatası"_s, u"PUT"_s, id_path(path_prefix, id), *body, done_message);
}

void MerchantWindow::open_add_inventory(const QVariantMap& prefill) {
    BusyGuard busy(m_busy);
    dealforms::AddEditInventoryDialog dialog(this, state, get_work_server(), QVariantMap(), prefill);
    const std::optional<QVariantMap> body = run_form(dialog);
    if (!body) return;
    if (dialog.result_mode == u"quick_flip"_s)
        send_and_apply(u"Hızlı Al-Sat Hatası"_s, u"POST"_s, u"/api/inventory/quick-flip"_s, *body,
                       u"⚡ Hızlı al-sat kaydedildi"_s);
    else
        send_and_apply(u"Stok Ekleme Hatası"_s, u"POST"_s, u"/api/inventory"_s, *body, u"✅ Stok eklendi"_s);
}

void MerchantWindow::open_edit_inventory(const QVariantMap& inventory_entry) {
    save_edit(inventory_entry, u"/api/inventory/"_s, u"✅ Stok güncellendi"_s, [this](const QVariantMap& rec) {
        dealforms::AddEditInventoryDialog dialog(this, state, get_work_server(), rec);
        return run_form(dialog);
    });
}

void MerchantWindow::open_sell_inventory(const QVariantMap& inventory_entry) {
    BusyGuard busy(m_busy);
    const QVariantMap entry = inventory_entry;
    qint64 id = 0;
    if (!has_id(entry, u"Satış Hatası"_s, &id)) return;
    dealforms::SellItemDialog dialog(this, state, entry);
    const std::optional<QVariantMap> body = run_form(dialog);
    if (!body) return;
    send_and_apply(u"Satış Hatası"_s, u"POST"_s, id_path(u"/api/inventory/"_s, id) + u"/sell"_s, *body,
                   u"💰 Satış kaydedildi"_s);
}

void MerchantWindow::open_add_merchant_char() {
    BusyGuard busy(m_busy);
    dealforms::MerchantCharDialog dialog(this, state, get_work_server());
    const std::optional<QVariantMap> body = run_form(dialog);
    if (!body) return;
    send_and_apply(u"Karakter Ekleme Hatası"_s, u"POST"_s, u"/api/merchant-chars"_s, *body,
                   u"✅ Karakter eklendi"_s);
}

void MerchantWindow::open_edit_merchant_char(const QVariantMap& merchant_char) {
    save_edit(merchant_char, u"/api/merchant-chars/"_s, u"✅ Karakter güncellendi"_s, [this](const QVariantMap& rec) {
        dealforms::MerchantCharDialog dialog(this, state, get_work_server(), rec);
        return run_form(dialog);
    });
}

void MerchantWindow::open_edit_sale(const QVariantMap& sale) {
    save_edit(sale, u"/api/sales/"_s, u"✅ Satış güncellendi"_s, [this](const QVariantMap& rec) {
        dealforms::EditSaleDialog dialog(this, state, rec);
        return run_form(dialog);
    });
}

void MerchantWindow::open_edit_upgrade(const QVariantMap& upgrade) {
    save_edit(upgrade, u"/api/upgrades/"_s, u"✅ Upgrade kaydı güncellendi"_s, [this](const QVariantMap& rec) {
        dealforms::EditUpgradeDialog dialog(this, state, rec);
        return run_form(dialog);
    });
}

void MerchantWindow::open_edit_loss(const QVariantMap& loss) {
    save_edit(loss, u"/api/losses/"_s, u"✅ Zarar kaydı güncellendi"_s, [this](const QVariantMap& rec) {
        dealforms::EditLossDialog dialog(this, state, rec);
        return run_form(dialog);
    });
}

void MerchantWindow::open_edit_bulk_session(const QVariantMap& session) {
    save_edit(session, u"/api/upgrade-sessions/"_s, u"✅ Seans güncellendi"_s, [this](const QVariantMap& rec) {
        dealforms::EditBulkSessionDialog dialog(this, state, rec);
        return run_form(dialog);
    });
}

void MerchantWindow::open_edit_bulk_item(const QVariantMap& session, const QVariantMap& item) {
    BusyGuard busy(m_busy);
    const QVariantMap sess = session;
    const QVariantMap bag_item = item;
    qint64 sid = 0;
    qint64 iid = 0;
    if (!has_id(sess, u"Güncelleme Hatası"_s, &sid) || !has_id(bag_item, u"Güncelleme Hatası"_s, &iid)) return;
    dealforms::EditBulkItemDialog dialog(this, state, sess, bag_item);
    const std::optional<QVariantMap> body = run_form(dialog);
    if (!body) return;
    send_and_apply(u"Güncelleme Hatası"_s, u"PUT"_s,
                   id_path(u"/api/upgrade-sessions/"_s, sid) + id_path(u"/items/"_s, iid), *body,
                   u"✅ Çanta itemi güncellendi"_s);
}

// ---------------------------------------------------------------- other operations of the tabs

void MerchantWindow::assign_inventory_char(qint64 inv_id, const QVariantMap& char_assign_payload) {
    const QString target = core::text(char_assign_payload, u"merchant_char"_s);
    const bool ok = send_and_apply(u"Aktarma Hatası"_s, u"POST"_s, id_path(u"/api/inventory/"_s, inv_id) + u"/assign"_s,
                                   char_assign_payload,
                                   target.isEmpty() ? u"📦 Genel stoğa alındı"_s : u"👤 "_s + target + u" çarına aktarıldı"_s);
    // The row's selector already shows the new name; after a refusal it must show the stored one.
    if (!ok) refresh_all_tabs();
}

void MerchantWindow::update_merchant_char(qint64 char_id, const QVariantMap& changes) {
    const bool ok = send_and_apply(u"Güncelleme Hatası"_s, u"PUT"_s, id_path(u"/api/merchant-chars/"_s, char_id),
                                   changes, u"💰 Karakter kasası güncellendi"_s);
    if (!ok) refresh_all_tabs(); // the cash field shows the stored amount again
}

void MerchantWindow::send_stock_to_upgrade(const QVariantMap& inventory_entry) {
    if (upgrade_from_stock) {
        upgrade_from_stock(QVariantMap(inventory_entry));
        return;
    }
    widgets::information(this, u"Upgrade"_s,
                         u"ℹ️ Upgrade sayfası bu sürümde bulunmuyor; stok kaydı upgrade'e gönderilemedi."_s);
}

void MerchantWindow::jump_to_price_history(const QString& item_name, const QString& upgrade_level) {
    if (show_price_history) {
        show_price_history(item_name, upgrade_level);
        return;
    }
    widgets::information(this, u"Fiyat Arşivi"_s, u"ℹ️ Fiyat arşivi sayfası bu sürümde bulunmuyor."_s);
}

// The entry forms of the price archive, the reference price book and the custom items are not
// part of this build; their openers say so rather than doing nothing.
namespace {
void form_missing(QWidget* parent, const QString& title) {
    widgets::information(parent, title, u"ℹ️ Bu kayıt formu bu sürümde bulunmuyor."_s);
}
} // namespace

void MerchantWindow::open_add_price_history() { form_missing(this, u"Fiyat Arşivi"_s); }
void MerchantWindow::open_edit_price_history(const QVariantMap&) { form_missing(this, u"Fiyat Arşivi"_s); }
void MerchantWindow::open_add_watchlist(const QVariantMap&) { form_missing(this, u"Referans Fiyat"_s); }
void MerchantWindow::open_edit_watchlist(const QVariantMap&) { form_missing(this, u"Referans Fiyat"_s); }
void MerchantWindow::open_add_custom_item() { form_missing(this, u"Özel Item"_s); }

// ---------------------------------------------------------------- deleters

void MerchantWindow::confirm_and_delete(const QString& path_prefix, qint64 id,
                                        const QString& noun, const QString& label, const QString& done_message) {
    BusyGuard busy(m_busy);
    const QString named = label.trimmed().isEmpty() ? u"#"_s + QString::number(id) : label.trimmed();
    const QString question = u"'"_s + named + u"' "_s + noun + u" silinsin mi?\n\nBu işlem geri alınamaz."_s;
    if (!widgets::question(this, u"Silme Onayı"_s, box_text(question))) return;
    send_and_apply(u"Silme Hatası"_s, u"DELETE"_s, id_path(path_prefix, id), QVariantMap(), done_message);
}

void MerchantWindow::delete_inventory(qint64 id) {
    confirm_and_delete(u"/api/inventory/"_s, id, u"stok kaydı"_s,
                       item_label(find_record(u"inventory"_s, id)), u"🗑️ Stok kaydı silindi"_s);
}

void MerchantWindow::delete_merchant_char(qint64 id, const QString& name) {
    const QString label = name.isEmpty() ? core::text(find_record(u"merchant_chars"_s, id), u"name"_s) : name;
    confirm_and_delete(u"/api/merchant-chars/"_s, id, u"karakteri"_s, label,
                       u"🗑️ Karakter silindi"_s);
}

void MerchantWindow::delete_sale(qint64 id) {
    confirm_and_delete(u"/api/sales/"_s, id, u"satış kaydı"_s, item_label(find_record(u"sales"_s, id)),
                       u"🗑️ Satış kaydı silindi"_s);
}

void MerchantWindow::delete_upgrade(qint64 id) {
    const QVariantMap rec = find_record(u"upgrades"_s, id);
    QString label = core::text(rec, u"item_name"_s).trimmed();
    const QString from = core::text(rec, u"from_level"_s);
    const QString to = core::text(rec, u"to_level"_s);
    if (!label.isEmpty() && !from.isEmpty() && !to.isEmpty()) label += QLatin1Char(' ') + from + u" → "_s + to;
    confirm_and_delete(u"/api/upgrades/"_s, id, u"upgrade kaydı"_s, label,
                       u"🗑️ Upgrade kaydı silindi"_s);
}

void MerchantWindow::delete_loss(qint64 id) {
    confirm_and_delete(u"/api/losses/"_s, id, u"zarar kaydı"_s, item_label(find_record(u"losses"_s, id)),
                       u"🗑️ Zarar kaydı silindi"_s);
}

void MerchantWindow::delete_price_history(qint64 id) {
    confirm_and_delete(u"/api/price-history/"_s, id, u"fiyat arşivi kaydı"_s,
                       item_label(find_record(u"price_history"_s, id)), u"🗑️ Fiyat kaydı silindi"_s);
}

void MerchantWindow::delete_watchlist(qint64 id) {
    confirm_and_delete(u"/api/watchlist/"_s, id, u"referans fiyat kaydı"_s,
                       item_label(find_record(u"watchlist"_s, id)), u"🗑️ Referans fiyat silindi"_s);
}

void MerchantWindow::delete_custom_item(qint64 id) {
    confirm_and_delete(u"/api/custom-items/"_s, id, u"özel itemi"_s,
                       core::text(find_record(u"custom_items"_s, id), u"name"_s), u"🗑️ Özel item silindi"_s);
}

void MerchantWindow::delete_capital_log(qint64 id) {
    const QVariantMap rec = find_record(u"capital_logs"_s, id);
    QString label;
    if (!rec.isEmpty()) {
        const QString unit = core::text_or(core::map(state, u"settings"_s), u"display_unit"_s, u"M"_s);
        const QString kind = core::text(rec, u"log_type"_s) == u"cikis"_s ? u"Çıkış"_s : u"Giriş"_s;
        label = kind + QLatin1Char(' ') + datadesk::format_money(core::integer(rec, u"amount_coins"_s), unit);
        const QString desc = core::text(rec, u"description"_s).trimmed();
        if (!desc.isEmpty()) label += u" – "_s + desc;
    }
    confirm_and_delete(u"/api/capital-logs/"_s, id, u"sermaye hareketi"_s, label,
                       u"🗑️ Sermaye hareketi silindi"_s);
}

// ---------------------------------------------------------------- shut-down

void MerchantWindow::prepare_shutdown() {
    if (m_shut_down) return;
    m_shut_down = true;
    if (sync_timer) sync_timer->stop();
    if (flush_pending_edits) {
        try {
            flush_pending_edits();
        } catch (const std::exception& e) {
            report_uncaught(u"bekleyen düzenlemeleri kaydetme"_s, QString::fromUtf8(e.what()));
        }
    }
#ifdef TOLVANE_HAVE_SPAWNSTRIP
    if (m_strips) m_strips->shutdown();
#endif
}

void MerchantWindow::closeEvent(QCloseEvent* event) {
    prepare_shutdown();
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) Q_EMIT closing();
}

} // namespace shell
