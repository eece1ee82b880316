/*
 * Builds one of two views when the dialog is constructed, a backup view for a standalone PC or a
 * LAN panel, and runs their actions against the service. The widgets start from the local summary
 * in m_local_info. A successful save or mode change puts the summary from the answer in its place
 * and sets m_changed_state. In the LAN panel a scan fills the list of hosts, and choosing one
 * copies its URL into the host field and applies the mode. The close buttons and reject() ask the
 * shared unsaved-changes guard first.
 */
#include "setupforms/network_dialog.h"

#include "core/records.h"
#include "core/text.h"
#include "datadesk/datadesk.h"
#include "dealforms/helpers.h"
#include "dealforms/unsaved.h"
#include "setupforms/dialog_util.h"
#include "setupforms/logic.h"
#include "wire/paths.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace setupforms {
namespace paths = wire::paths;
using detail::button;

namespace {
// Callers state the format, so plain text is not taken for markup. A caller that asks for rich
// text must escape the values it inserts. The label is made without a parent; the layout it is
// added to hands it to the dialog.
QLabel* note(const QString& text, const QString& role, Qt::TextFormat format) {
    auto* l = new QLabel(text);
    l->setTextFormat(format);
    l->setWordWrap(true);
    l->setProperty("role", role);
    return l;
}

// The summary of an answer, or nothing when it has none.
QVariantMap local_of(const QVariantMap& answer) {
    // Callers take an empty map as a sign to keep the summary they already hold.
    return core::map(answer, u"local"_s);
}
} // namespace

NetworkSystemDialog::NetworkSystemDialog(QWidget* parent, datadesk::Datadesk* api_, const QVariantMap& state_,
                                         const QVariantMap& local_info_, const QVariantList& peers_,
                                         std::function<void()> on_open_reset_cb_)
    : QDialog(parent), m_api(api_), m_state(state_), m_local_info(local_info_), m_peers(peers_),
      m_on_open_reset_cb(std::move(on_open_reset_cb_)) {
    // The close buttons and reject() use the guard without a null check, so it has to exist before
    // any of them can run.
    m_unsaved = new dealforms::UnsavedGuard(this);
    // The view is chosen once. A summary that arrives later through an action replaces
    // m_local_info but does not rebuild the widgets.
    if (!core::is_false(m_local_info.value(u"standalone_mode"_s)))
        build_backup_view();
    else
        build_lan_panel();
}

void NetworkSystemDialog::build_backup_view() {
    setWindowTitle(u"💾 Yerel Veritabanı & Yedekleme"_s);
    setMinimumSize(480, 210);
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(10);
    // The database file as the service names it, and the backups the service really makes.
    const QString db_file = QFileInfo(core::text(m_state, u"db_path"_s)).fileName();
    // The label is rich text, so the file name is escaped before it is inserted. With an empty
    // database path the whole parenthesis is left out.
    lay->addWidget(note(
        u"🏠 <b>Yerel Tek Bilgisayar Modu:</b> Tüm stok, satış, upgrade, çar ve ayar kayıtların yalnızca "
        u"bu bilgisayardaki yerel SQLite veritabanında"_s +
            (db_file.isEmpty() ? QString() : u" (<code>"_s + core::html_escape(db_file) + u"</code>)"_s) +
            u" saklanır.<br>Verileri sıfırlamadan ve üzerine yazan JSON yüklemesinden hemen önce "
            u"<code>yedekler/</code> klasörüne otomatik yedek alınır; istediğin an aşağıdaki düğmeyle de "
            u"yedek alabilirsin."_s,
        u"profit"_s, Qt::RichText));
    const QString data_dir = core::text(m_local_info, u"data_dir"_s);
    if (!data_dir.isEmpty())
        lay->addWidget(note(u"📂 Veri Klasörü: <code>"_s + core::html_escape(data_dir) + u"</code>"_s,
                            u"small"_s, Qt::RichText));
    lay->addStretch(1);

    auto* row = new QHBoxLayout();
    QPushButton* backup = button(u"💾 Şimdi Yedek Al (.DB)"_s, u"gold"_s, u"sm"_s);
    QPushButton* folder = button(u"📂 Klasörü Aç"_s, QString(), u"sm"_s);
    QPushButton* reset = button(u"🧹 Verileri Sıfırla..."_s, u"danger"_s, u"sm"_s);
    QPushButton* close = button(u"Kapat"_s, QString(), u"sm"_s);
    // The default button answers Enter, so that role goes to closing and not to the backup or the
    // reset.
    close->setDefault(true);
    connect(backup, &QPushButton::clicked, this, &NetworkSystemDialog::_backup_now);
    connect(folder, &QPushButton::clicked, this, &NetworkSystemDialog::_open_folder);
    connect(reset, &QPushButton::clicked, this, &NetworkSystemDialog::_open_reset);
    // accept() does not pass through reject(), so this path has to ask the guard itself.
    connect(close, &QPushButton::clicked, this, [this] {
        if (m_unsaved->may_close()) accept();
    });
    row->addWidget(backup);
    row->addWidget(folder);
    row->addWidget(reset);
    row->addStretch(1);
    row->addWidget(close);
    lay->addLayout(row);
}

// The name of this PC and the character bound to it, saved by the group's own button.
QGroupBox* NetworkSystemDialog::build_identity_group() {
    auto* grp_id = detail::group(u"🖥️ Bu Bilgisayarın Kimliği & Aktif Pazar Çarı"_s);
    auto* gid = new QGridLayout(grp_id);
    // The fallback name is the one local_config_payload sends for a blank field, so an absent name
    // and an emptied field end up the same.
    edt_pc = new QLineEdit(core::text(m_local_info, u"pc_name"_s, u"Pazar-PC"_s));
    Q_SET_OBJECT_NAME(edt_pc);
    edt_pc->setMaxLength(64); // the host takes names this long
    cmb_bound_char = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_bound_char);
    dealforms::_fill_chars(cmb_bound_char, m_state, core::text(m_local_info, u"bound_char"_s), true);
    chk_auto_char = new QCheckBox(u"Program açılınca doğrudan bağlı çarın sekmesini aç"_s);
    Q_SET_OBJECT_NAME(chk_auto_char);
    // A summary without these keys starts with the automatic opening ticked and, below, the tray
    // option not ticked.
    chk_auto_char->setChecked(core::boolean(m_local_info, u"auto_open_bound_char"_s, true));
    chk_tray = new QCheckBox(u"Pencere kapansa da LAN sunucusunu arka planda (sistem tepsisinde) açık tut"_s);
    Q_SET_OBJECT_NAME(chk_tray);
    chk_tray->setChecked(core::boolean(m_local_info, u"keep_running_in_tray"_s, false));
    QPushButton* save_pc = button(u"💾 Bu PC Ayarlarını Kaydet"_s, u"gold"_s, u"sm"_s);
    connect(save_pc, &QPushButton::clicked, this, &NetworkSystemDialog::_save_local_pc);
    gid->addWidget(new QLabel(u"Bilgisayar Adı:"_s), 0, 0);
    // The grid was constructed on the group, so adding the widgets makes them its children.
    // _save_local_pc relies on this: it takes the parent of edt_pc as the group to mark as saved.
    gid->addWidget(edt_pc, 0, 1);
    gid->addWidget(new QLabel(u"Bu PC'deki Pazar Çarı:"_s), 0, 2);
    gid->addWidget(cmb_bound_char, 0, 3);
    gid->addWidget(chk_auto_char, 1, 0, 1, 4);
    gid->addWidget(chk_tray, 2, 0, 1, 3);
    gid->addWidget(save_pc, 2, 3, Qt::AlignRight);
    return grp_id;
}

// Backup, folder, reset and close.
QHBoxLayout* NetworkSystemDialog::build_bottom_row() {
    // The row is built without a parent; build_lan_panel adds it to the dialog's layout, which
    // then owns it.
    auto* bottom = new QHBoxLayout();
    QPushButton* backup = button(u"💾 Yedek Al (.DB)"_s, QString(), u"sm"_s);
    QPushButton* folder = button(u"📂 Veritabanı Klasörünü Aç"_s, QString(), u"sm"_s);
    QPushButton* reset = button(u"🧹 Verileri Sıfırla..."_s, u"danger"_s, u"sm"_s);
    QPushButton* close = button(u"Kapat"_s, u"gold"_s);
    connect(backup, &QPushButton::clicked, this, &NetworkSystemDialog::_backup_now);
    connect(folder, &QPushButton::clicked, this, &NetworkSystemDialog::_open_folder);
    connect(reset, &QPushButton::clicked, this, &NetworkSystemDialog::_open_reset);
    // As in the backup view, accept() would otherwise close the window past the guard.
    connect(close, &QPushButton::clicked, this, [this] {
        if (m_unsaved->may_close()) accept();
    });
    close->setDefault(true);
    bottom->addWidget(backup);
    bottom->addWidget(folder);
    bottom->addWidget(reset);
    bottom->addStretch(1);
    bottom->addWidget(close);
    return bottom;
}

void NetworkSystemDialog::build_lan_panel() {
    setWindowTitle(u"🌐 Çoklu PC Ağı (LAN) & Sistem Kontrol Paneli"_s);
    setMinimumSize(680, 580);
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(9);

    QGroupBox* grp_id = build_identity_group();

    // Sharing over the local network.
    auto* grp_lan = detail::group(u"📡 Çoklu PC LAN Paylaşımı & Otomatik Ağ Keşfi"_s);
    auto* vlan = new QVBoxLayout(grp_lan);
    const QStringList urls = address_urls(m_local_info);
    // value(0) gives an empty string for an empty list, where indexing would be out of range. With
    // several addresses the label shows them all, but the button copies the first.
    m_copy_url = urls.value(0);
    lbl_lan_url = new QLabel();
    Q_SET_OBJECT_NAME(lbl_lan_url);
    lbl_lan_url->setTextFormat(Qt::RichText);
    // The ports this service really uses, and whether other PCs can reach it at all.
    const QString port = core::text(m_local_info, u"http_port"_s, u"8765"_s);
    const QString udp = core::text(m_local_info, u"udp_port"_s, u"18765"_s);
    // An absent key counts as reachable, the same reading as in address_urls. The two must agree:
    // when the key is false the address list is empty, so the label shows a dash followed by the
    // reason set below.
    const bool reachable =
        !m_local_info.contains(u"lan_reachable"_s) || !core::is_false(m_local_info.value(u"lan_reachable"_s));
    QString where = u" (TCP "_s + core::html_escape(port) + u" / UDP "_s + core::html_escape(udp) + u')';
    if (!reachable)
        where = u" (veri servisi yalnızca bu bilgisayarda dinliyor: "_s +
                core::html_escape(core::text(m_local_info, u"listen_address"_s, u"127.0.0.1"_s)) + u':' +
                core::html_escape(port) + u"; diğer PC'ler bağlanamaz)"_s;
    // Ports and addresses come from the summary and go into rich text, so each is escaped on its
    // way in.
    lbl_lan_url->setText(u"Bu PC Ağ Adresi: <b>"_s +
                         core::html_escape(urls.isEmpty() ? u"—"_s : urls.join(u" • "_s)) + u"</b>"_s +
                         where);
    QPushButton* copy = button(u"📋 Adresi Kopyala"_s, QString(), u"sm"_s);
    QPushButton* scan = button(u"🔍 Ağı Tara"_s, QString(), u"sm"_s);
    // The lambda keeps its own copy, so the button copies the first of the addresses the label
    // shows, even after a save has replaced m_local_info.
    const QString first_url = m_copy_url;
    connect(copy, &QPushButton::clicked, this, [this, first_url] { _copy_text(first_url); });
    connect(scan, &QPushButton::clicked, this, &NetworkSystemDialog::_scan_lan);
    auto* url_row = new QHBoxLayout();
    url_row->addWidget(lbl_lan_url, 1);
    url_row->addWidget(copy);
    url_row->addWidget(scan);
    vlan->addLayout(url_row);

    cmb_mode = new QComboBox();
    Q_SET_OBJECT_NAME(cmb_mode);
    // The second argument is the mode's code. It is what _apply_mode sends and what findData looks
    // for, so the label can be reworded freely but the code cannot.
    cmb_mode->addItem(u"✨ Otomatik Keşif (Ana Sunucu varsa bağlan, yoksa Sunucu ol)"_s, u"auto"_s);
    cmb_mode->addItem(u"🏠 Bu Bilgisayar Ana Sunucu (Master Host) Olsun"_s, u"host"_s);
    cmb_mode->addItem(u"🔗 Ağdaki Ana Sunucuya Bağlan (İstemci PC)"_s, u"client"_s);
    const int mode_at = cmb_mode->findData(core::text(m_local_info, u"network_mode"_s, u"host"_s));
    // findData gives -1 for a mode not in the list. The box then stays on its first entry, the
    // automatic one, which Qt selected when it was added.
    if (mode_at >= 0) cmb_mode->setCurrentIndex(mode_at);

    // Whether a PIN is set decides three things below: the placeholder, whether the removal box is
    // shown, and whether the note about the missing PIN appears. The PIN itself is not put in the
    // field, and a field left empty keeps the stored one.
    const bool pin_set = core::boolean(m_local_info, u"lan_pin_set"_s, false);
    edt_pin = new QLineEdit();
    Q_SET_OBJECT_NAME(edt_pin);
    edt_pin->setEchoMode(QLineEdit::Password);
    edt_pin->setMaxLength(256);
    edt_pin->setPlaceholderText(pin_set ? u"🔐 PIN ayarlı (değiştirmek için yeni PIN yaz)"_s
                                        : u"Ağ PIN (paylaşım için gerekli)"_s);
    // This box gets the dialog as its parent at once, because without a stored PIN it joins no
    // layout that would adopt it. It has to exist in both cases, since _apply_mode reads it each
    // time.
    chk_clear_pin = new QCheckBox(u"🔓 Mevcut PIN'i kaldır (diğer PC'lere veri sunulmaz)"_s, this);
    Q_SET_OBJECT_NAME(chk_clear_pin);

    QString host = core::text(m_local_info, u"master_url"_s);
    // The master URL comes first; the configured host address fills the field when that is empty.
    if (host.isEmpty()) host = core::text(m_local_info, u"host_address"_s);
    edt_host = new QLineEdit(host);
    Q_SET_OBJECT_NAME(edt_host);
    edt_host->setPlaceholderText(u"İstemci için Ana Sunucu IP (örn: 192.168.1.42:8765)"_s);
    QPushButton* apply = button(u"🔗 Uygula / Bağlan"_s, u"gold"_s, u"sm"_s);
    connect(apply, &QPushButton::clicked, this, &NetworkSystemDialog::_apply_mode);

    auto* gmode = new QGridLayout();
    gmode->addWidget(new QLabel(u"Ağ Modu:"_s), 0, 0);
    gmode->addWidget(cmb_mode, 0, 1);
    gmode->addWidget(new QLabel(u"Ağ PIN:"_s), 0, 2);
    gmode->addWidget(edt_pin, 0, 3);
    gmode->addWidget(new QLabel(u"Ana Sunucu IP:"_s), 1, 0);
    gmode->addWidget(edt_host, 1, 1, 1, 2);
    gmode->addWidget(apply, 1, 3);
    if (pin_set)
        gmode->addWidget(chk_clear_pin, 2, 2, 1, 2);
    else
        chk_clear_pin->hide();
    vlan->addLayout(gmode);
    // Without a PIN the host serves no other PC; the user is told so here, not by a refusal later.
    if (!pin_set) {
        lbl_pin_note =
            note(u"🔒 Ağ PIN'i ayarlı değil: PIN belirlenene kadar bu bilgisayar diğer PC'lere veri sunmaz. "
                 u"Paylaşmak için buraya bir PIN yazıp “🔗 Uygula / Bağlan”a basın; diğer PC'lere de aynı "
                 u"PIN'i girin."_s,
                 u"small"_s, Qt::PlainText);
        Q_SET_OBJECT_NAME(lbl_pin_note);
        vlan->addWidget(lbl_pin_note);
    }

    lst_discovered = new QListWidget();
    Q_SET_OBJECT_NAME(lst_discovered);
    lst_discovered->setMaximumHeight(95);
    connect(lst_discovered, &QListWidget::itemDoubleClicked, this, &NetworkSystemDialog::_connect_discovered);
    vlan->addWidget(lst_discovered);

    // The PCs online now, as the shell passed them.
    auto* grp_online = detail::group(u"👥 Çevrimiçi Bilgisayarlar ("_s +
                                     QString::number(std::max<qsizetype>(1, m_peers.size())) + u" PC)"_s);
    auto* vonline = new QVBoxLayout(grp_online);
    // The title above counts at least one PC, so with no peers passed it says 1 while this list
    // stays empty.
    lst_peers = new QListWidget();
    Q_SET_OBJECT_NAME(lst_peers);
    lst_peers->setMaximumHeight(90);
    for (const QVariant& p : m_peers)
        lst_peers->addItem(peer_line(p.toMap()));
    vonline->addWidget(lst_peers);

    QHBoxLayout* bottom = build_bottom_row();
    // Enter in a field runs the action of its own group: saving this PC, or applying the mode.
    for (QWidget* w : {static_cast<QWidget*>(edt_pc), static_cast<QWidget*>(cmb_bound_char),
                       static_cast<QWidget*>(chk_auto_char), static_cast<QWidget*>(chk_tray)})
        detail::enter_runs(w, [this] { _save_local_pc(); });
    // The casts give the braced list a single element type; with mixed pointer types the loop
    // would not compile.
    for (QWidget* w : {static_cast<QWidget*>(cmb_mode), static_cast<QWidget*>(edt_pin),
                       static_cast<QWidget*>(chk_clear_pin), static_cast<QWidget*>(edt_host)})
        detail::enter_runs(w, [this] { _apply_mode(); });
    // The current row is looked up when Enter is pressed, not now. It may be null, which
    // _connect_discovered accepts.
    detail::enter_runs(lst_discovered, [this] { _connect_discovered(lst_discovered->currentItem()); });

    // Adding the groups and the button row to the layout built on the dialog places them under it.
    // This order is the one seen from top to bottom.
    lay->addWidget(grp_id);
    lay->addWidget(grp_lan);
    lay->addWidget(grp_online);
    lay->addLayout(bottom);
}

// ---------------------------------------------------------------- actions

void NetworkSystemDialog::_copy_text(const QString& txt) {
    // The text is empty when address_urls found no address for other PCs, for instance when the
    // service listens on this PC only. The clipboard then keeps its content.
    if (txt.isEmpty()) return;
    if (QClipboard* clip = QGuiApplication::clipboard()) clip->setText(txt);
    detail::inform(this, u"Kopyalandı"_s, u"Adres panoya kopyalandı:\n"_s + txt);
}

// Posts the four values of the identity group. When the post throws, the method returns before
// anything is changed, so the old summary stays and the group is not marked as saved.
void NetworkSystemDialog::_save_local_pc() {
    if (!m_api || !edt_pc) return;
    // The bound character is read from the entry's data, not from its visible label.
    const core::OrderedMap body =
        local_config_payload(edt_pc->text(), cmb_bound_char->currentData().toString(),
                             chk_auto_char->isChecked(), chk_tray->isChecked());
    QVariantMap answer;
    try {
        answer = m_api->post(paths::local_config(), body.to_map());
    } catch (const std::exception& e) {
        detail::warn(this, u"Hata"_s, detail::error_text(e));
        return;
    }
    const QVariantMap local = local_of(answer);
    // An answer without a summary still counts as a save: the old summary stays, and the steps
    // below run all the same.
    if (!local.isEmpty()) m_local_info = local;
    m_changed_state = true;
    m_unsaved->mark_saved(edt_pc->parentWidget()); // this PC's group; the mode's fields wait for theirs
    detail::inform(this, u"Kaydedildi"_s, u"Bu bilgisayarın ağ ve çar ayarları kaydedildi."_s);
}

// Leaves either one row for each host, a single row saying that none was found, or a single error
// row. Host rows carry their URL as user data and message rows carry none, which is how
// _connect_discovered tells them apart.
void NetworkSystemDialog::_scan_lan() {
    if (!lst_discovered) return;
    lst_discovered->clear();
    lst_discovered->addItem(u"🔍 Yerel ağ taranıyor..."_s);
    try {
        // The call is inside the try because an exception must not leave a Qt slot; a failure
        // becomes a row in the list.
        const QVariantMap answer = detail::service(m_api).get(paths::local_discover());
        const QVariant hosts_value = answer.value(u"hosts"_s);
        QVariantList hosts;
        // An absent or null list means that no host was found, while a value of another type is an
        // error. Without the type check, toList() could turn such a value into an empty list and
        // hide it.
        if (hosts_value.isValid() && !hosts_value.isNull()) {
            if (hosts_value.typeId() != QMetaType::QVariantList)
                throw datadesk::ApiError(u"Servisin sunucu listesi okunamadı."_s);
            hosts = hosts_value.toList();
        }
        // Every entry is read before the list changes, so a bad one leaves only the error row.
        QList<QPair<QString, QString>> rows;
        for (const QVariant& h : hosts) {
            // toMap() on something that is not a map gives an empty one, which would show up as a
            // host row without a name or URL.
            if (h.typeId() != QMetaType::QVariantMap)
                throw datadesk::ApiError(u"Servisten okunamayan bir sunucu kaydı geldi."_s);
            const QVariantMap host = h.toMap();
            rows.append({host_row_text(host), core::text(host, u"url"_s)});
        }
        lst_discovered->clear();
        if (rows.isEmpty()) {
            lst_discovered->addItem(
                u"Ağda başka aktif Ana Sunucu bulunamadı (diğer PC'lerde programı açıp tekrar tara)."_s);
            return;
        }
        for (const auto& [text, url] : rows) {
            auto* item = new QListWidgetItem(text);
            item->setData(Qt::UserRole, url);
            // The list takes ownership of the item, and clear() deletes it, so a pointer to a row
            // must not be kept across a scan.
            lst_discovered->addItem(item);
        }
    } catch (const std::exception& e) {
        lst_discovered->clear();
        lst_discovered->addItem(u"Tarama hatası: "_s + detail::error_text(e));
    }
}

void NetworkSystemDialog::_connect_discovered(QListWidgetItem* item) {
    // The item is null when Enter is pressed in a list without a current row.
    if (!item || !edt_host) return;
    const QString url = item->data(Qt::UserRole).toString();
    // Rows that hold only a message, such as the scan notice or an error, have no URL and do
    // nothing.
    if (url.isEmpty()) return;
    // _apply_mode takes its input from the widgets, so the address and the client mode must be set
    // before it is called. A PIN typed in the field goes along with them.
    edt_host->setText(url);
    const int at = cmb_mode->findData(u"client"_s);
    if (at >= 0) cmb_mode->setCurrentIndex(at);
    _apply_mode();
}

// Failure comes in two forms, an exception from the post or an answer whose `ok` is false. Both
// show a warning and leave the dialog open with its fields as they were, ready for another try.
void NetworkSystemDialog::_apply_mode() {
    if (!m_api || !cmb_mode) return;
    const core::OrderedMap body = lan_connect_payload(cmb_mode->currentData().toString(), edt_host->text(),
                                                      edt_pin->text(), chk_clear_pin->isChecked());
    QVariantMap answer;
    try {
        answer = m_api->post(paths::local_connect(), body.to_map());
    } catch (const std::exception& e) {
        detail::warn(this, u"Bağlantı Hatası"_s, detail::error_text(e));
        return;
    }
    // An answer without `ok` counts as a failure here, whereas _open_folder lets it pass as a
    // success.
    if (!core::is_false(answer.value(u"ok"_s))) {
        const QVariantMap local = local_of(answer);
        if (!local.isEmpty()) m_local_info = local;
        m_changed_state = true;
        detail::inform(this, u"Ağ Güncellendi"_s,
                       answer.contains(u"message"_s) ? core::text(answer, u"message"_s)
                                                     : u"Ağ modu güncellendi."_s);
        // The labels and fields still show the old summary and nothing here refills them, so the
        // dialog closes after a change of mode.
        accept();
        return;
    }
    // The reason is taken from `message`, then from `error`, then from a fixed word, so the
    // warning has a text in every case.
    QString why = core::text(answer, u"message"_s);
    if (why.isEmpty()) why = core::text(answer, u"error"_s);
    if (why.isEmpty()) why = u"Hata"_s;
    detail::warn(this, u"Bağlantı Kurulamadı"_s, why);
}

// Escape and the window's close button both arrive here through QDialog, so one check covers them.
// When the guard says no, the base method is not called and the window stays open.
void NetworkSystemDialog::reject() {
    if (m_unsaved->may_close()) QDialog::reject();
}

void NetworkSystemDialog::_backup_now() {
    detail::backup_now(this, m_api, u"Hata"_s, u"Yedek kaydedildi:\n"_s);
}

// Success is silent, since the opened folder is its own sign. An answer without `ok` passes as
// success; an `ok` that is present and false is reported.
void NetworkSystemDialog::_open_folder() {
    QVariantMap answer;
    try {
        answer = detail::service(m_api).post(paths::open_folder(), QVariantMap());
    } catch (const std::exception& e) {
        detail::warn(this, u"Hata"_s, detail::error_text(e));
        return;
    }
    // The service says when it could not open the folder; that is no success to keep quiet about.
    if (answer.contains(u"ok"_s) && core::is_false(answer.value(u"ok"_s))) {
        QString why = core::text(answer, u"message"_s);
        if (why.isEmpty()) why = core::text(answer, u"error"_s);
        if (why.isEmpty()) why = u"Klasör açılamadı."_s;
        detail::warn(this, u"Hata"_s, why);
    }
}

void NetworkSystemDialog::_open_reset() {
    // This dialog does not build the reset window itself; it passes the constructor's callback to
    // the shared helper.
    detail::hand_over_to_reset(this, m_on_open_reset_cb);
}

} // namespace setupforms
