// The merchant desk's main window: its start, the state it applies, the sync poll, the requests
// of the tabs and the system dialogs. The top bar is in top_bar.cpp, the tabs in tabs.cpp.
#include "shell/shell.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "datadesk/datadesk.h"
#include "harvestdesk/opener.h"
#include "setupforms/setupforms.h"
#include "shell/crashlog.h"
#include "shell/prefs.h"
#include "shell/screen_fit.h"
#include "spawnstrip/manager.h"
#include "uikit/messages.h"
#include "wire/paths.h"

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
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) { on_tab_shown(index); });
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
    // The client may outlive the window: its copy of the state goes with the window's.
    if (api && m_started) api->forget_state();
    delete m_farm.data();
    m_strips.reset();
    // The tabs hold this window as their app: they go while its state and client still exist.
    m_tabs.clear();
    delete takeCentralWidget();
    tabs = nullptr;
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
    // has let go of its copies too, malloc gives the pages back instead of keeping them. A tab
    // out of sight lets go of its old rows when it is next shown: the pages go back then.
    const std::optional<datadesk::StateChange> change = api ? api->last_change() : std::nullopt;
    if (!first_state && (!change || !change->whole.isEmpty())) {
        queue_trim();
        m_trim_when_shown.clear();
        for (const TabEntry& entry : std::as_const(m_tabs))
            if (entry.page && !entry.page->isVisible()) m_trim_when_shown.append(entry.page);
    }
}

void MerchantWindow::queue_trim() {
    if (m_trim_queued) return;
    m_trim_queued = true;
    QTimer::singleShot(0, this, [this] {
        m_trim_queued = false;
        malloc_trim(0);
    });
}

void MerchantWindow::on_tab_shown(int index) {
    QWidget* page = tabs ? tabs->widget(index) : nullptr;
    if (page && m_trim_when_shown.removeAll(page) > 0) queue_trim();
}

quint64 MerchantWindow::state_stamp() const {
    return api ? api->state_stamp(state) : 0;
}

std::optional<datadesk::StateChange> MerchantWindow::changes_since(quint64 stamp) const {
    // Only while the window shows the state the client answered last.
    return api && state_stamp() ? api->changes_since(stamp) : std::nullopt;
}

void MerchantWindow::report_error(const QString& where, const QString& message) {
    report_failure(where, message, this, m_options.data_dir);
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