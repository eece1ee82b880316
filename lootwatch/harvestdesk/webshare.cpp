// The live web broadcast of the farm window: the live server, the public tunnel and their dialog.
#include "harvestdesk/webshare.h"

#include "config/config.h"
#include "farcast/farcast.h"
#include "harvestdesk/mainwindow.h"
#include "harvestdesk/ui_util.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace harvestdesk {

namespace {

// Runs one live broadcast from a dialog: the window's local server comes first, then, unless
// local-only mode is ticked, a Cloudflare tunnel to its port. The tunnel's link, error and status
// texts come in on other threads, cross to the GUI thread as signals of the bridge and end in
// on_url_ready, on_error or on_status_update, which set the widgets. A generation number, kept
// once for the GUI thread and once as a shared atomic, ties each report to the start it belongs
// to. The running broadcast is held by the main window, so a newly opened dialog first takes over
// the state it finds there.
class CloudflareTunnel final : public TunnelControl {
public:
    // The settings are fetched here, at construction, and not in start(): a tunnel object keeps
    // the settings it was made with.
    CloudflareTunnel(int port, const QString& token)
        : m_manager(port, token, QString(), farm_tunnel_settings()) {}
    void start(TextCallback on_url_ready, TextCallback on_error, TextCallback on_status) override {
        m_manager.start(std::move(on_url_ready), std::move(on_error), std::move(on_status));
    }
    void stop() override { m_manager.stop(); }
    QString tunnel_url() const override { return m_manager.tunnel_url(); }

private:
    farcast::CloudflareTunnelManager m_manager;
};

// Set on the dialog, so it reaches all its child widgets. Frames get the card look by their object
// name, "card", not by a class of their own.
const QString kDialogSheet =
    u"QDialog { background-color: #0f172a; color: #f8fafc; font-family: 'Segoe UI', sans-serif; }"
    u"QFrame#card { background-color: #1e293b; border: 1px solid #334155; border-radius: 10px; }"
    u"QCheckBox { color: #cbd5e1; font-size: 12px; font-weight: 500; spacing: 8px; background: transparent; }"
    u"QCheckBox::indicator { width: 16px; height: 16px; border-radius: 4px; border: 1.5px solid #64748b; "
    u"background-color: #090d16; }"
    u"QCheckBox::indicator:hover { border-color: #38bdf8; }"
    u"QCheckBox::indicator:checked { background-color: #0ea5e9; border-color: #38bdf8; }"
    u"QLineEdit { background-color: #090d16; border: 1px solid #38bdf8; border-radius: 8px; padding: 8px "
    u"12px; "
    u"color: #38bdf8; font-weight: bold; font-size: 12.5px; font-family: 'Consolas', monospace; }"
    u"QPushButton { background-color: #334155; border: 1px solid #475569; border-radius: 6px; padding: 8px "
    u"16px; "
    u"color: #ffffff; font-weight: bold; font-size: 12.5px; }"
    u"QPushButton:hover { background-color: #475569; }"
    u"QPushButton:disabled { background-color: #1e293b; color: #64748b; border-color: #334155; }"_s;

// A button's own sheet wins over the dialog's even where the dialog's rule is more specific. The
// disabled colours are therefore repeated here; without them a disabled start button would keep
// its blue gradient.
const QString kStartStyle =
    u"QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0284c7, stop:1 #0ea5e9); "
    u"color: #ffffff; font-weight: bold; font-size: 14px; padding: 10px 16px; border-radius: 8px; "
    u"border: 1px solid #38bdf8; }"
    u"QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0369a1, stop:1 "
    u"#0284c7); }"
    u"QPushButton:disabled { background: #1e293b; color: #64748b; border-color: #334155; }"_s;

// Has no disabled rule: on_url_ready enables the button before it applies this look.
const QString kStopStyle =
    u"QPushButton { background-color: #ef4444; color: #ffffff; font-weight: bold; "
    u"font-size: 14px; padding: 10px 16px; border-radius: 8px; border: 1px solid #f87171; }"
    u"QPushButton:hover { background-color: #dc2626; }"_s;

// The status line has one look per state. The colour does not follow the text by itself, so a new
// state has to set both the text and one of these styles.
const QString kClosed = u"color: #94a3b8; font-weight: bold; font-size: 13px; background: transparent;"_s;
const QString kSetup = u"color: #fbbf24; font-weight: bold; font-size: 13px; background: transparent;"_s;
const QString kProgress = u"color: #fbbf24; font-weight: bold; font-size: 12.5px; background: transparent;"_s;
const QString kLive = u"color: #10b981; font-weight: bold; font-size: 13px; background: transparent;"_s;
const QString kError = u"color: #ef4444; font-weight: bold; font-size: 12.5px; background: transparent;"_s;

const QString kStartText = u"▶️ Cloudflare Canlı Web Yayınını Başlat"_s;
const QString kNoPort = u"Yerel Port: —"_s;

} // namespace

farcast::TunnelSettings farm_tunnel_settings() {
    return farcast::load_tunnel_settings(farcast::tunnel_settings_path(config::DATA_DIR()));
}

std::unique_ptr<TunnelControl> make_cloudflare_tunnel(int port, const QString& access_token) {
    return std::make_unique<CloudflareTunnel>(port, access_token);
}

// Strict parsing rejects malformed text that the tolerant mode would repair. The host test turns
// away plain words and links such as mailto, which have no host; an ftp link with a host passes it
// and fails on the scheme.
bool is_browser_link(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s;
}

// ---- the dialog

WebShareDialog::WebShareDialog(MainWindow* main_win, QWidget* parent)
    : QDialog(parent ? parent : main_win), m_main_win(main_win),
      m_bridge(std::make_unique<TunnelSignalBridge>()) {
    setObjectName(u"web_share_dialog"_s);
    // These first connections carry no generation and serve until the first start_broadcast, which
    // replaces them with checked ones.
    connect(m_bridge.get(), &TunnelSignalBridge::url_ready, this,
            [this](const QString& url) { on_url_ready(url); });
    connect(m_bridge.get(), &TunnelSignalBridge::error_occurred, this,
            [this](const QString& text) { on_error(text); });
    connect(m_bridge.get(), &TunnelSignalBridge::status_changed, this,
            [this](const QString& text) { on_status_update(text); });
    setWindowTitle(u"🌐 Cloudflare Canlı Web Yayını (Kendi PC'nizden)"_s);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setMinimumWidth(640);
    // The widgets must exist before the state is taken over, since _sync_existing_state writes to
    // them. Sizing comes last because the height depends on the texts set by then.
    init_ui();
    _sync_existing_state();
    adjustSize();
    fit_to_contents();
}

void WebShareDialog::fit_to_contents() {
    // Wrapped texts grow with what they say: the dialog is never shorter than its contents at its
    // width, so the link card's parts never lie on one another.
    if (!layout()) return;
    // A layout without height-for-width items answers -1, which the test below skips. Example: at
    // width 640 with 520 needed, a dialog 480 high grows to 520, while one 600 high stays and only
    // its minimum changes. The dialog is never shrunk here.
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > 0) {
        setMinimumHeight(needed);
        if (height() < needed) resize(width(), needed);
    }
}

WebShareDialog::~WebShareDialog() = default;

// Called once, from the constructor. Widgets and inner layouts are created without a parent;
// adding them to the layouts hands them to the dialog, which deletes them with itself.
void WebShareDialog::init_ui() {
    setStyleSheet(kDialogSheet);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(14);

    auto* head_l = new QHBoxLayout();
    head_l->setSpacing(12);
    QLabel* icon_lbl = plain_label(u"🌐"_s);
    icon_lbl->setStyleSheet(u"font-size: 28px; background: transparent;"_s);
    head_l->addWidget(icon_lbl);
    auto* head_text = new QVBoxLayout();
    head_text->setSpacing(3);
    QLabel* lbl_title = plain_label(u"Cloudflare Canlı Farm Yayını (Kendi Bilgisayarınızdan)"_s);
    lbl_title->setStyleSheet(
        u"font-size: 15.5px; font-weight: bold; color: #f8fafc; background: transparent;"_s);
    head_text->addWidget(lbl_title);
    QLabel* lbl_sub = plain_label(
        u"Düşen tüm itemler anlık olarak web sayfasında listelenir • Geliştirici sunucusu kullanılmaz"_s);
    lbl_sub->setStyleSheet(u"font-size: 11.5px; color: #94a3b8; background: transparent;"_s);
    head_text->addWidget(lbl_sub);
    head_l->addLayout(head_text, 1);
    layout->addLayout(head_l);

    auto* card_status = new QFrame();
    card_status->setObjectName(u"card"_s);
    auto* stat_l = new QHBoxLayout(card_status);
    stat_l->setContentsMargins(14, 12, 14, 12);
    stat_l->setSpacing(10);
    m_status = plain_label(u"⚪ Yayın Durumu: Kapalı"_s);
    m_status->setObjectName(u"lbl_status"_s);
    m_status->setStyleSheet(kClosed);
    // Error and progress texts can be long. Wrapping makes the needed height depend on the width,
    // which is why the methods that show them call fit_to_contents afterwards.
    m_status->setWordWrap(true);
    stat_l->addWidget(m_status, 1);
    m_port = plain_label(kNoPort);
    m_port->setObjectName(u"lbl_port"_s);
    m_port->setStyleSheet(
        u"color: #94a3b8; font-size: 11.5px; font-family: 'Consolas', monospace; background: transparent;"_s);
    stat_l->addWidget(m_port);
    layout->addWidget(card_status);

    auto* card_link = new QFrame();
    card_link->setObjectName(u"card"_s);
    auto* link_l = new QVBoxLayout(card_link);
    link_l->setContentsMargins(16, 14, 16, 14);
    link_l->setSpacing(10);
    QLabel* lbl_link_title =
        plain_label(u"🔗 Cloudflare Canlı Yayın Linki (Parti Arkadaşlarınızla Paylaşın):"_s);
    lbl_link_title->setStyleSheet(
        u"font-size: 12.5px; font-weight: bold; color: #38bdf8; background: transparent;"_s);
    link_l->addWidget(lbl_link_title);
    m_url = new QLineEdit();
    m_url->setObjectName(u"txt_url"_s);
    // Read-only but still selectable. copy_url and open_in_browser read the link back from this
    // field, so it has to hold exactly what on_url_ready put there.
    m_url->setReadOnly(true);
    m_url->setMinimumHeight(40);
    m_url->setPlaceholderText(
        u"Başlat'a bastığınızda https://...trycloudflare.com/?k=... linki burada oluşur"_s);
    link_l->addWidget(m_url);
    auto* btn_row = new QHBoxLayout();
    btn_row->setSpacing(10);
    m_copy = new QPushButton(u"📋 Linki Kopyala"_s);
    m_copy->setObjectName(u"btn_copy"_s);
    m_copy->setMinimumHeight(38);
    // Copy and open stay disabled until on_url_ready has filled the field.
    m_copy->setEnabled(false);
    connect(m_copy, &QPushButton::clicked, this, [this] { copy_url(); });
    btn_row->addWidget(m_copy);
    m_open = new QPushButton(u"🌐 Tarayıcıda Aç"_s);
    m_open->setObjectName(u"btn_open"_s);
    m_open->setMinimumHeight(38);
    m_open->setEnabled(false);
    connect(m_open, &QPushButton::clicked, this, [this] { open_in_browser(); });
    btn_row->addWidget(m_open);
    link_l->addLayout(btn_row);
    layout->addWidget(card_link);

    // Read once per start, after the local server is up. It is locked while a broadcast runs,
    // because a change would have no effect until the next start.
    m_local_only =
        new QCheckBox(u"🔒 Sadece yerel OBS / kendi PC modu (Cloudflare tüneli açma — yalnızca 127.0.0.1)"_s);
    m_local_only->setObjectName(u"chk_local_only"_s);
    layout->addWidget(m_local_only);

    m_toggle = new QPushButton(kStartText);
    m_toggle->setObjectName(u"btn_toggle"_s);
    m_toggle->setMinimumHeight(46);
    _apply_start_btn_style();
    connect(m_toggle, &QPushButton::clicked, this, [this] { toggle_broadcast(); });
    layout->addWidget(m_toggle);

    m_local_fallback = new QPushButton(u"🏠 Tünelsiz Devam Et: Yerel Sayfayı Aç (127.0.0.1)"_s);
    m_local_fallback->setObjectName(u"btn_local_fallback"_s);
    m_local_fallback->setMinimumHeight(38);
    m_local_fallback->setToolTip(
        u"Yayın yalnızca bu PC'de açılır (tarayıcı veya OBS); parti arkadaşları bu linke ulaşamaz."_s);
    // Only show_failed makes this button visible, and only after a tunnel failure. While hidden it
    // takes no room in the layout.
    m_local_fallback->hide();
    connect(m_local_fallback, &QPushButton::clicked, this, [this] { start_local_instead(); });
    layout->addWidget(m_local_fallback);

    auto* info_lbl = new QLabel(
        u"☁️ <b>Kullanıcı Bağımsız Cloudflare Yayını:</b> Tünel doğrudan sizin PC'nizden "
        u"açılır; "
        u"geliştirici "
        u"bilgisayarı veya hesabı kullanılmaz.<br>🔑 <b>128-Bit Oturum Anahtarı (?k=...):</b> Her yayında "
        u"rastgele "
        u"gizli kod üretilir; linke sahip olmayan hiç kimse erişemez (403).<br>🔒 <b>Salt-Okunur "
        u"(Read-Only):</b> "
        u"Sadece düşen itemler ve parti dağılımı canlı izlenir. Yayını durdurunca link anında kapanır."_s);
    // The text holds bold and line break tags, so the format is set outright instead of being left
    // to detection.
    info_lbl->setTextFormat(Qt::RichText);
    info_lbl->setWordWrap(true);
    info_lbl->setStyleSheet(
        u"font-size: 11.5px; color: #94a3b8; line-height: 1.5; padding: 2px 4px; background: transparent;"_s);
    layout->addWidget(info_lbl);
}

void WebShareDialog::_apply_start_btn_style() {
    m_toggle->setStyleSheet(kStartStyle);
}

void WebShareDialog::_apply_stop_btn_style() {
    m_toggle->setStyleSheet(kStopStyle);
}

// Handles a dialog opened while a broadcast is already running. A tunnel with a link is shown as
// the public broadcast; no tunnel at all means local-only mode, so the server's own address is
// shown.
void WebShareDialog::_sync_existing_state() {
    if (!m_main_win->is_web_broadcasting() || !m_main_win->farcast()) return;
    m_port->setText(u"Yerel Port: 127.0.0.1:"_s + QString::number(m_main_win->farcast()->port()));
    m_local_only->setEnabled(false);
    if (m_main_win->tunnel_manager() && !m_main_win->tunnel_manager()->tunnel_url().isEmpty())
        on_url_ready(m_main_win->tunnel_manager()->tunnel_url(), false);
    else if (!m_main_win->tunnel_manager())
        on_url_ready(m_main_win->farcast()->get_local_url(), true);
}

// Decides by the window's state, not by the button's text, so a broadcast begun before this dialog
// was opened can be stopped here too.
void WebShareDialog::toggle_broadcast() {
    if (!m_main_win->is_web_broadcasting())
        start_broadcast();
    else
        stop_broadcast();
}

void WebShareDialog::start_local_instead() {
    if (m_main_win->is_web_broadcasting()) return;
    // The tick stays set afterwards, so later starts are local as well until the user clears it.
    m_local_only->setChecked(true);
    start_broadcast();
}

void WebShareDialog::start_broadcast() {
    m_local_fallback->hide();
    m_local_only->setEnabled(false);
    // Blocks a second start while this one is under way. on_url_ready and show_failed, the two
    // ways a start ends, enable the button again.
    m_toggle->setEnabled(false);
    m_toggle->setText(u"⏳ Cloudflare Tüneli Başlatılıyor..."_s);

    // A report that a stopped or replaced tunnel queued before it ended belongs to no broadcast.
    const quint64 generation = ++m_generation;
    m_current->store(generation);
    // Removes the handlers of the constructor or of the previous start. Otherwise they would pile
    // up, and the unchecked first set would let old reports through.
    m_bridge->disconnect(this);
    connect(m_bridge.get(), &TunnelSignalBridge::url_ready, this, [this, generation](const QString& url) {
        // Second check, made on delivery: the number may have moved on while the signal waited in
        // the GUI thread's queue.
        if (generation == m_generation) on_url_ready(url);
    });
    connect(m_bridge.get(), &TunnelSignalBridge::error_occurred, this,
            [this, generation](const QString& text) {
                if (generation == m_generation) on_error(text);
            });
    connect(m_bridge.get(), &TunnelSignalBridge::status_changed, this,
            [this, generation](const QString& text) {
                if (generation == m_generation) on_status_update(text);
            });

    MainWindow::FarcastStart started;
    try {
        // The server has to run first, since the tunnel needs its port and access token. A failure
        // here leaves no tunnel to offer a way around, so show_failed is called without the
        // fallback button.
        started = m_main_win->start_farcast();
    } catch (const farcast::Error& e) {
        show_failed(e.message());
        return;
    } catch (const std::exception& e) {
        show_failed(QString::fromUtf8(e.what()));
        return;
    }
    m_port->setText(u"Yerel Port: 127.0.0.1:"_s + QString::number(started.port));
    // Local-only mode ends here: the link is known at once and no tunnel is made.
    if (m_local_only->isChecked()) {
        on_url_ready(started.local_url, true);
        return;
    }
    m_status->setText(u"🟡 Kendi bilgisayarınızdan Cloudflare HTTPS tüneli kuruluyor..."_s);
    m_status->setStyleSheet(kSetup);

    TunnelSignalBridge* carrier = m_bridge.get();
    // The callbacks run on the tunnel's threads, so they capture this shared atomic by value and
    // do not read m_generation, a plain number that belongs to the GUI thread.
    const std::shared_ptr<std::atomic<quint64>> current = m_current;
    try {
        m_main_win->start_cloudflare_tunnel(
            started.port, started.access_token,
            [carrier, current, generation](const QString& url) {
                // First check, made before the signal is sent. The emitting thread is not the
                // dialog's, so Qt queues the call to the GUI thread.
                if (current->load() == generation) Q_EMIT carrier->url_ready(url);
            },
            [carrier, current, generation](const QString& text) {
                if (current->load() == generation) Q_EMIT carrier->error_occurred(text);
            },
            [carrier, current, generation](const QString& text) {
                if (current->load() == generation) Q_EMIT carrier->status_changed(text);
            });
    } catch (const farcast::Error& e) {
        // The server is already running at this point; on_error stops it through show_failed and
        // offers the local page.
        on_error(u"Tünel başlatılamadı: "_s + e.message());
    } catch (const std::exception& e) {
        on_error(u"Tünel başlatılamadı: "_s + QString::fromUtf8(e.what()));
    }
}

// Common end of a failed start or tunnel: stops what was started and makes the dialog ready for
// another try.
void WebShareDialog::show_failed(const QString& text, bool tunnel_failed) {
    try {
        // An exception from stopping is swallowed so that the widgets below are still reset;
        // otherwise the toggle button could stay disabled.
        m_main_win->stop_farcast();
    } catch (...) {
    }
    m_local_only->setEnabled(true);
    m_status->setText(u"❌ Hata: "_s + text);
    m_status->setStyleSheet(kError);
    m_port->setText(kNoPort);
    m_toggle->setEnabled(true);
    m_toggle->setText(u"▶️ Tekrar Dene"_s);
    _apply_start_btn_style();
    // The page itself works without the tunnel: offer it on this PC.
    m_local_fallback->setVisible(tunnel_failed);
    fit_to_contents();
}

void WebShareDialog::stop_broadcast() {
    // Raised before stopping, so that reports sent while the tunnel is ending are already out of
    // date.
    m_current->store(++m_generation);
    m_local_fallback->hide();
    try {
        m_main_win->stop_farcast();
    } catch (...) {
    }
    m_local_only->setEnabled(true);
    m_status->setText(u"⚪ Yayın Durumu: Kapalı"_s);
    m_status->setStyleSheet(kClosed);
    m_port->setText(kNoPort);
    m_url->clear();
    m_copy->setEnabled(false);
    m_open->setEnabled(false);
    m_toggle->setText(kStartText);
    _apply_start_btn_style();
    m_toggle->setEnabled(true);
}

void WebShareDialog::on_status_update(const QString& msg) {
    // A progress text that arrives when nothing is being broadcast must not overwrite the closed
    // or error state.
    if (!m_main_win->is_web_broadcasting()) return;
    m_status->setText(msg);
    m_status->setStyleSheet(kProgress);
    fit_to_contents();
}

// Reached directly in local-only mode and from _sync_existing_state, and through the bridge for a
// tunnel. The signal carries only the link, so the flag keeps its default and the link counts as
// public.
void WebShareDialog::on_url_ready(const QString& url, bool is_local_only) {
    m_status->setText(is_local_only ? u"🟢 YEREL YAYIN AKTİF (Sadece Kendi PC / OBS)"_s
                                    : u"🟢 CLOUDFLARE CANLI WEB YAYINI AKTİF (Kendi PC'nizden)"_s);
    m_status->setStyleSheet(kLive);
    m_url->setText(url);
    m_copy->setEnabled(true);
    m_open->setEnabled(true);
    m_toggle->setEnabled(true);
    m_toggle->setText(u"⏹️ Canlı Yayını Durdur"_s);
    _apply_stop_btn_style();
    fit_to_contents();
}

void WebShareDialog::on_error(const QString& err_msg) {
    // Makes the failed tunnel's number out of date first, so a later report from it cannot replace
    // the error shown.
    m_current->store(++m_generation);
    show_failed(err_msg, true);
}

void WebShareDialog::copy_url() {
    const QString text = m_url->text().trimmed();
    if (text.isEmpty()) return;
    QApplication::clipboard()->setText(text);
    m_copy->setText(u"✅ Link Kopyalandı!"_s);
    QPointer<QPushButton> button(m_copy);
    // With the dialog as context the timer does not fire once the dialog is gone; the guarded
    // pointer covers the button itself.
    QTimer::singleShot(2000, this, [button] {
        if (button) button->setText(u"📋 Linki Kopyala"_s);
    });
}

void WebShareDialog::open_in_browser() {
    const QString text = m_url->text().trimmed();
    // The field's text is checked again before it leaves the program; anything other than an http
    // or https link is ignored silently.
    if (text.isEmpty() || !is_browser_link(text)) return;
    const QUrl url(text);
    m_main_win->open_link(url);
}

} // namespace harvestdesk
