// NetworkRuntime: the PC's LAN settings, peers, PIN check, change counter, roles, the discovery
// responder, the summary and the forwarding of a client's requests to its host.
#include "hostlink/hostlink.h"

#include "core/clock.h"
#include "core/files.h"
#include "core/gzip.h"
#include "core/http_client.h"
#include "core/records.h"
#include "core/text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QUtf8StringView>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace hostlink {

namespace {

const core::JsonStyle FILE_STYLE{2, QStringLiteral(","), QStringLiteral(": "), false};
const core::JsonStyle LINE_STYLE{-1, QStringLiteral(", "), QStringLiteral(": "), false};
const core::JsonStyle LINE_ASCII_STYLE{-1, QStringLiteral(", "), QStringLiteral(": "), true};

constexpr qsizetype GZIP_BODY_FROM = 64 * 1024; // forwarded bodies from this size travel in gzip

const QStringList KNOWN_KEYS{
    u"pc_id"_s,        u"pc_name"_s,      u"bound_char"_s, u"auto_open_bound_char"_s,
    u"network_mode"_s, u"host_address"_s, u"lan_pin"_s,    u"keep_running_in_tray"_s};
const QStringList EDITABLE_KEYS{
    u"pc_name"_s,      u"bound_char"_s, u"auto_open_bound_char"_s, u"network_mode"_s,
    u"host_address"_s, u"lan_pin"_s,    u"keep_running_in_tray"_s};

QString cfg_text(const core::OrderedMap& cfg, const QString& key) {
    const QVariant v = cfg.value(key);
    if (!v.isValid() || v.isNull()) return {};
    return core::text(cfg.to_map(), key);
}

// The keys of a JSON object's top level in the order of the text; the text has been parsed already.
QStringList top_level_keys(const QByteArray& text) {
    QStringList keys;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skip_ws = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
    };
    auto skip_string = [&] { // at the opening quote; ends after the closing one
        ++i;
        while (i < n && text[i] != '"')
            i += text[i] == '\\' ? 2 : 1;
        ++i;
    };
    skip_ws();
    if (i >= n || text[i] != '{') return keys;
    ++i;
    for (;;) {
        skip_ws();
        if (i >= n || text[i] != '"') break;
        const qsizetype from = i;
        skip_string();
        const QVariant key = core::parse_json('[' + text.mid(from, i - from) + ']');
        keys.append(key.toList().value(0).toString());
        skip_ws();
        ++i; // ':'
        int depth = 0;
        for (; i < n; ++i) {
            const char c = text[i];
            if (c == '"') {
                skip_string();
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        if (i >= n || text[i] != ',') break;
        ++i;
    }
    return keys;
}

QString value_as_text(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return {};
    if (v.typeId() == QMetaType::QString) return v.toString();
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? u"true"_s : u"false"_s;
    if (core::is_number(v)) return core::text(QVariantMap{{u"v"_s, v}}, u"v"_s);
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QVariantMap ||
        v.metaType() == QMetaType::fromType<core::OrderedMap>())
        return QString::fromUtf8(core::write_json(v, LINE_STYLE));
    return v.toString();
}

QByteArray header_safe(const QString& text) {
    QByteArray out;
    for (char c : text.toUtf8())
        if (uchar(c) >= 0x20 && c != 0x7f) out += c;
    return out;
}

QByteArray json_line(const core::OrderedMap& m, bool ascii = false) {
    return core::write_json(QVariant::fromValue(m), ascii ? LINE_ASCII_STYLE : LINE_STYLE);
}

ProxyAnswer made_up(int status, const core::OrderedMap& body, bool ascii = false) {
    ProxyAnswer a;
    a.status = status;
    a.headers.append(
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")});
    a.body = json_line(body, ascii);
    return a;
}

bool path_ok(const QString& path) {
    if (!path.startsWith(u'/') || path.startsWith(u"//"_s)) return false;
    for (QChar c : path)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c.unicode() > 0x7e) return false;
    return true;
}

} // namespace

QByteArray ProxyAnswer::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

// ---------------------------------------------------------------- construction and settings

NetworkRuntime::NetworkRuntime(const QString& data_dir_, bool standalone_mode_) {
    // Nobody else sees the runtime before the constructor returns; the lock is taken for the
    // members that expect it.
    std::lock_guard<std::mutex> lk(_lock);
    m_data_dir = data_dir_;
    m_standalone = standalone_mode_;
    m_config_path = QDir(m_data_dir).filePath(QString::fromLatin1(SETTINGS_FILE_NAME));
    m_config = _load_config_unlocked();
    m_last_change_by = core::OrderedMap{
        {u"pc_name"_s, m_config.value(u"pc_name"_s)}, {u"action"_s, u"Başlangıç"_s}, {u"at"_s, QString()}};
    _has_data_fn = [] { return false; };
    m_pin_salt.resize(16);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(m_pin_salt.data()), 4);
    _load_guard_unlocked();
}

QByteArray NetworkRuntime::_pin_digest(const QString& pin) const {
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(m_pin_salt);
    h.addData(core::strip(pin).toUtf8());
    return h.result();
}

namespace {
// This PC's names as a host takes them (longer ones are cut, so a hand-edited settings file
// cannot make every request refused).
HeaderList identity_headers(const core::OrderedMap& cfg) {
    return {{QByteArrayLiteral("X-Tolvane-PC-ID"), header_safe(cfg_text(cfg, u"pc_id"_s).left(MAX_PC_ID))},
            {QByteArrayLiteral("X-Tolvane-PC"),
             percent_encode(cut_text(cfg_text(cfg, u"pc_name"_s), MAX_PC_NAME))},
            {QByteArrayLiteral("X-Tolvane-Char"),
             percent_encode(cut_text(cfg_text(cfg, u"bound_char"_s), MAX_CHAR_NAME))}};
}
} // namespace

ProbeResult NetworkRuntime::_probe(const QString& url, const QString& pin, double timeout) {
    HeaderList identity;
    {
        std::lock_guard<std::mutex> lk(_lock);
        identity = identity_headers(m_config);
    }
    return probe_remote_host(url, pin, timeout, identity);
}

NetworkRuntime::~NetworkRuntime() {
    stop_udp_beacon();
}

QString NetworkRuntime::_host_name_or_default() const {
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? u"Pazar-PC"_s : name;
}

core::OrderedMap NetworkRuntime::_default_config() const {
    const bool local = m_standalone.load();
    core::OrderedMap cfg;
    cfg.insert(u"pc_id"_s,
               local ? u"local"_s : QUuid::createUuid().toString(QUuid::Id128).left(12).toLower());
    cfg.insert(u"pc_name"_s, local ? u"Yerel"_s : _host_name_or_default());
    cfg.insert(u"bound_char"_s, QString());
    cfg.insert(u"auto_open_bound_char"_s, !local);
    cfg.insert(u"network_mode"_s, u"host"_s);
    cfg.insert(u"host_address"_s, QString());
    cfg.insert(u"lan_pin"_s, QString());
    cfg.insert(u"keep_running_in_tray"_s, false);
    return cfg;
}

void NetworkRuntime::_apply_loaded_pin_unlocked(core::OrderedMap* cfg) {
    m_pin_problem.clear();
    m_unreadable_pin = QVariant();
    if (!cfg->contains(u"lan_pin"_s)) return;
    const QVariant v = cfg->value(u"lan_pin"_s);
    if (v.typeId() == QMetaType::QString) return; // a PIN in the clear is taken as it is
    if (v.typeId() == QMetaType::QVariantMap &&
        v.toMap().value(u"protected"_s).typeId() == QMetaType::QString) {
        if (const auto pin = unprotect_pin(v.toMap().value(u"protected"_s).toString())) {
            cfg->insert(u"lan_pin"_s, *pin);
            return;
        }
        // Kept as it is stored, so that no save drops it, and counted as set: no peer passes it.
        m_unreadable_pin = v;
        m_pin_problem = u"Kayıtlı ağ PIN'i bu kullanıcı hesabında çözülemedi (ayar dosyası başka bir "
                        u"bilgisayardan veya kullanıcıdan gelmiş ya da anahtar dosyası kaybolmuş olabilir). "
                        u"Diğer PC'ler bağlanamaz; ağ ayarlarından PIN'i yeniden girin veya kaldırın."_s;
    }
    cfg->insert(u"lan_pin"_s, QString());
}

core::OrderedMap NetworkRuntime::_load_config_unlocked() {
    core::OrderedMap cfg = _default_config();
    m_pin_problem.clear();
    m_unreadable_pin = QVariant();
    if (m_standalone) return cfg;
    const QFileInfo fi(m_config_path);
    if (!fi.isFile()) {
        _save_config_unlocked(cfg);
        return cfg;
    }
    QByteArray bytes;
    if (!core::read_file(m_config_path, &bytes, 4 * 1024 * 1024)) return cfg;
    if (bytes.startsWith("\xEF\xBB\xBF") || !QUtf8StringView(bytes).isValidUtf8()) return cfg;
    const QVariant parsed = core::parse_json(bytes);
    if (parsed.typeId() != QMetaType::QVariantMap) return cfg;
    const QVariantMap file = parsed.toMap();
    core::OrderedMap merged = cfg;
    QStringList order = top_level_keys(bytes);
    order.removeDuplicates();
    for (const QString& key : order)
        if (file.contains(key)) merged.insert(key, file.value(key));
    for (auto it = file.cbegin(); it != file.cend(); ++it) // keys the scan missed, should there be any
        if (!merged.contains(it.key())) merged.insert(it.key(), it.value());
    _apply_loaded_pin_unlocked(&merged);
    return merged;
}

bool NetworkRuntime::_save_config_unlocked(const core::OrderedMap& cfg) {
    core::OrderedMap out;
    for (const QString& key : cfg.keys()) {
        if (key != u"lan_pin"_s) {
            out.insert(key, cfg.value(key));
            continue;
        }
        const QString pin = cfg_text(cfg, key);
        if (pin.isEmpty()) {
            out.insert(key, m_unreadable_pin.isValid() ? m_unreadable_pin : QVariant(QString()));
            continue;
        }
        const ProtectedPin kept = protect_pin(pin);
        if (kept.stored.isEmpty()) {
            m_last_save_error = u"PIN korunamadı: "_s + kept.error;
            return false;
        }
        out.insert(key, QVariant::fromValue(core::OrderedMap{{u"protected"_s, kept.stored}}));
    }
    QString err;
    if (!core::write_file_atomic(m_config_path, core::write_json(QVariant::fromValue(out), FILE_STYLE),
                                 &err)) {
        m_last_save_error = QDir::toNativeSeparators(m_config_path) + u": "_s + err;
        return false;
    }
    m_last_save_error.clear();
    return true;
}

void NetworkRuntime::set_data_dir(const QString& new_data_dir) {
    std::lock_guard<std::mutex> lk(_lock);
    m_data_dir = new_data_dir;
    m_config_path = QDir(m_data_dir).filePath(QString::fromLatin1(SETTINGS_FILE_NAME));
    m_config = _load_config_unlocked();
    _load_guard_unlocked();
}

void NetworkRuntime::enable_standalone_mode() {
    std::lock_guard<std::mutex> lk(_lock);
    m_standalone = true;
    m_active_role = u"host"_s;
    m_master_url.clear();
    m_master_info.clear();
    m_discovered_other_host.reset();
    m_peers.clear();
    m_peer_order.clear();
    m_pin_problem.clear();
    m_unreadable_pin = QVariant();
    m_config = _default_config();
    _load_guard_unlocked();
}

core::OrderedMap NetworkRuntime::update_config(const QVariantMap& updates) {
    std::lock_guard<std::mutex> lk(_lock);
    for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
        const QString& key = it.key();
        if (!EDITABLE_KEYS.contains(key)) continue;
        if (key == u"auto_open_bound_char"_s || key == u"keep_running_in_tray"_s) {
            m_config.insert(key, !core::is_false(it.value()));
            continue;
        }
        m_config.insert(key, core::strip(value_as_text(it.value())));
        if (key == u"lan_pin"_s) {
            m_unreadable_pin = QVariant();
            m_pin_problem.clear();
        }
    }
    if (core::is_false(m_config.value(u"pc_name"_s))) m_config.insert(u"pc_name"_s, _host_name_or_default());
    if (!m_standalone) _save_config_unlocked(m_config);
    _refresh_self_peer_unlocked();
    return m_config;
}

core::OrderedMap NetworkRuntime::get_config() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_config;
}

QString NetworkRuntime::pin_problem() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_pin_problem;
}

QString NetworkRuntime::last_save_error() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_last_save_error;
}

QString NetworkRuntime::data_dir() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_data_dir;
}

bool NetworkRuntime::standalone_mode() const {
    return m_standalone.load();
}

core::OrderedMap NetworkRuntime::config() const {
    return get_config();
}

int NetworkRuntime::http_port() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_http_port;
}

void NetworkRuntime::set_http_port(int port) {
    std::lock_guard<std::mutex> lk(_lock);
    m_http_port = port;
}

QString NetworkRuntime::active_role() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_active_role;
}

QString NetworkRuntime::master_url() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_master_url;
}

QVariantMap NetworkRuntime::master_info() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_master_info;
}

std::optional<core::OrderedMap> NetworkRuntime::discovered_other_host() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_discovered_other_host;
}

qint64 NetworkRuntime::state_version() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_state_version;
}

core::OrderedMap NetworkRuntime::last_change_by() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_last_change_by;
}

QHash<QString, core::OrderedMap> NetworkRuntime::peers() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_peers;
}

// ---------------------------------------------------------------- roles

QPair<bool, QString> NetworkRuntime::switch_role(const QString& mode_in, const QString& host_address,
                                                 const std::optional<QString>& lan_pin) {
    // The responder follows the role this switch leaves, after every lock below is released.
    struct BeaconSync {
        NetworkRuntime* rt;
        ~BeaconSync() { rt->_sync_beacon(); }
    } beacon_sync{this};
    const QString mode =
        mode_in == u"host"_s || mode_in == u"client"_s || mode_in == u"auto"_s ? mode_in : u"auto"_s;
    const std::optional<QString> new_pin =
        lan_pin ? std::optional<QString>(core::strip(*lan_pin)) : std::nullopt;
    auto apply_pin_and_mode = [&] {
        if (new_pin) {
            m_config.insert(u"lan_pin"_s, *new_pin);
            m_unreadable_pin = QVariant();
            m_pin_problem.clear();
        }
        m_config.insert(u"network_mode"_s, mode);
    };
    auto save_note = [this](const QString& message) {
        if (!m_standalone && !_save_config_unlocked(m_config))
            return message + u" (Uyarı: ağ ayarları dosyaya kaydedilemedi: "_s + m_last_save_error + u")"_s;
        return message;
    };

    if (mode == u"host"_s) {
        std::lock_guard<std::mutex> lk(_lock);
        apply_pin_and_mode();
        m_active_role = u"host"_s;
        m_master_url.clear();
        m_master_info.clear();
        m_discovered_other_host.reset();
        const QString msg = save_note(u"Bu bilgisayar Ana Sunucu (Master) olarak çalışıyor."_s);
        _refresh_self_peer_unlocked();
        return {true, msg};
    }

    if (mode == u"client"_s) {
        // The probe runs without the lock; nothing changes until it has succeeded.
        QString target;
        QString probe_pin;
        {
            std::lock_guard<std::mutex> lk(_lock);
            target = normalize_host_url(!host_address.isEmpty() ? host_address
                                                                : cfg_text(m_config, u"host_address"_s));
            probe_pin = new_pin ? *new_pin : cfg_text(m_config, u"lan_pin"_s);
        }
        if (target.isEmpty())
            return {false, u"Lütfen bağlanılacak Ana Sunucu IP adresini girin (Örn: 192.168.1.42:8765)."_s};
        const ProbeResult probe = _probe(target, probe_pin, 2.0);
        if (!probe.ok) return {false, probe.message};
        std::lock_guard<std::mutex> lk(_lock);
        apply_pin_and_mode();
        m_refusal.reset();
        m_config.insert(u"host_address"_s, target);
        m_active_role = u"client"_s;
        m_master_url = target;
        m_master_info = probe.health;
        m_discovered_other_host.reset();
        return {true, save_note(u"Ana Sunucuya bağlandı ("_s + target + u")."_s)};
    }

    // "auto": the new mode and PIN are saved first, then the start-up decision runs with joining forced.
    core::OrderedMap before;
    QVariant before_unreadable;
    QString before_problem;
    std::function<bool()> has_data;
    {
        std::lock_guard<std::mutex> lk(_lock);
        before = m_config;
        before_unreadable = m_unreadable_pin;
        before_problem = m_pin_problem;
        apply_pin_and_mode();
        if (!m_standalone) _save_config_unlocked(m_config);
        has_data = _has_data_fn;
    }
    bool has = false;
    try {
        has = has_data && has_data();
    } catch (...) {
        has = false;
    }
    try {
        return auto_configure_on_startup(has, true);
    } catch (const DiscoveryError& e) {
        std::lock_guard<std::mutex> lk(_lock);
        m_config.insert(u"lan_pin"_s, before.value(u"lan_pin"_s));
        m_config.insert(u"network_mode"_s, before.value(u"network_mode"_s));
        m_unreadable_pin = before_unreadable;
        m_pin_problem = before_problem;
        if (!m_standalone) _save_config_unlocked(m_config);
        return {false, u"Ağ keşfi yapılamadı: "_s + e.message()};
    }
}

void NetworkRuntime::set_discovery_targets(const QStringList& targets, int udp_port) {
    std::lock_guard<std::mutex> lk(_lock);
    m_discovery_targets = targets;
    m_discovery_port = udp_port;
}

QList<core::OrderedMap> NetworkRuntime::discover(double timeout) {
    QStringList targets;
    int port = DISCOVERY_UDP_PORT;
    QString own;
    {
        std::lock_guard<std::mutex> lk(_lock);
        targets = m_discovery_targets;
        port = m_discovery_port;
        own = cfg_text(m_config, u"pc_id"_s);
    }
    return discover_lan_hosts(timeout, own, port, targets);
}

QPair<bool, QString> NetworkRuntime::auto_configure_on_startup(bool has_local_data,
                                                               bool force_join_if_found) {
    struct BeaconSync {
        NetworkRuntime* rt;
        ~BeaconSync() { rt->_sync_beacon(); }
    } beacon_sync{this};
    const core::OrderedMap cfg = get_config();
    const QString mode = cfg.contains(u"network_mode"_s) ? cfg_text(cfg, u"network_mode"_s) : u"auto"_s;
    const QString pin = cfg_text(cfg, u"lan_pin"_s);
    auto save = [this] {
        if (!m_standalone) _save_config_unlocked(m_config);
    };

    if (mode == u"host"_s) {
        std::lock_guard<std::mutex> lk(_lock);
        m_active_role = u"host"_s;
        m_master_url.clear();
        _refresh_self_peer_unlocked();
        return {true, u"Ana Sunucu (Master) modunda başlatıldı."_s};
    }

    if (mode == u"client"_s) {
        const QString saved = normalize_host_url(cfg_text(cfg, u"host_address"_s));
        ProbeResult probe;
        if (!saved.isEmpty()) {
            probe = _probe(saved, pin, 1.2);
            if (probe.ok) {
                std::lock_guard<std::mutex> lk(_lock);
                m_active_role = u"client"_s;
                m_master_url = saved;
                m_master_info = probe.health;
                return {true, u"Kayıtlı Ana Sunucuya bağlandı ("_s + saved + u")."_s};
            }
            // The host is up and refuses the PIN: waiting for it helps nothing, a new PIN does.
            if (probe.pin_refused) {
                std::lock_guard<std::mutex> lk(_lock);
                m_active_role = u"client"_s;
                m_master_url = saved;
                return {false, u"Kayıtlı Ana Sunucu ("_s + saved +
                                   u") bu bilgisayarın PIN'ini kabul etmedi: "_s + probe.message +
                                   u" Doğru PIN'i 🌐 Ağ / LAN düğmesinden girin."_s};
            }
        }
        const QList<core::OrderedMap> hosts = discover(0.65);
        std::lock_guard<std::mutex> lk(_lock);
        if (!hosts.isEmpty()) {
            const core::OrderedMap& h = hosts.first();
            const QString url = h.value(u"url"_s).toString();
            m_active_role = u"client"_s;
            m_master_url = url;
            m_config.insert(u"host_address"_s, url);
            m_master_info = h.to_map();
            save();
            return {true, u"Ağdaki Ana Sunucu bulundu ve bağlandı ("_s + h.value(u"pc_name"_s).toString() +
                              u")."_s};
        }
        m_active_role = u"client"_s;
        m_master_url = saved;
        if (probe.status != 0)
            return {false, u"Kayıtlı Ana Sunucu ("_s + saved + u") isteği reddetti: "_s + probe.message};
        return {false, u"Kayıtlı Ana Sunucuya şu an ulaşılamıyor."_s};
    }

    const QList<core::OrderedMap> hosts = discover(0.65);
    if (!hosts.isEmpty()) {
        const core::OrderedMap& h = hosts.first();
        const QString name = h.value(u"pc_name"_s).toString();
        if (has_local_data && !force_join_if_found) {
            std::lock_guard<std::mutex> lk(_lock);
            m_active_role = u"host"_s;
            m_master_url.clear();
            m_discovered_other_host = h;
            _refresh_self_peer_unlocked();
            return {true, u"Yerel veri korundu; ağda ayrıca "_s + name + u" bulundu."_s};
        }
        const QString url = h.value(u"url"_s).toString();
        const ProbeResult probe = _probe(url, pin, 1.2);
        if (!probe.ok && probe.status != 0) { // it answered, and refused: told in its own words
            std::lock_guard<std::mutex> lk(_lock);
            m_active_role = u"host"_s;
            m_master_url.clear();
            m_discovered_other_host = h;
            _refresh_self_peer_unlocked();
            if (probe.pin_refused)
                return {true,
                        u"Ağda "_s + name + u" bulundu, ancak PIN'i kabul etmedi: "_s + probe.message +
                            u" Bu bilgisayar Ana Sunucu (Master) oldu; bağlanmak için doğru PIN'i 🌐 Ağ / "
                            u"LAN düğmesinden girin."_s};
            return {true, u"Ağda "_s + name + u" bulundu, ancak isteği reddetti: "_s + probe.message +
                              u" Bu bilgisayar Ana Sunucu (Master) oldu."_s};
        }
        if (probe.ok) {
            std::lock_guard<std::mutex> lk(_lock);
            m_active_role = u"client"_s;
            m_master_url = url;
            m_config.insert(u"host_address"_s, url);
            m_master_info = probe.health;
            m_discovered_other_host.reset();
            save();
            return {true, u"Ağdaki Ana Sunucuya otomatik bağlandı ("_s + name + u")."_s};
        }
    }
    std::lock_guard<std::mutex> lk(_lock);
    m_active_role = u"host"_s;
    m_master_url.clear();
    m_discovered_other_host.reset();
    _refresh_self_peer_unlocked();
    return {true, u"Ağda başka sunucu yok — Bu bilgisayar Ana Sunucu (Master) oldu."_s};
}

// ---------------------------------------------------------------- discovery responder

void NetworkRuntime::start_udp_beacon(int http_port_, std::function<bool()> has_data_fn, int udp_port) {
    {
        std::lock_guard<std::mutex> lk(_lock);
        m_http_port = http_port_;
        _has_data_fn = has_data_fn ? std::move(has_data_fn) : std::function<bool()>([] { return false; });
        if (m_standalone) return;
        m_beacon_wanted = true;
        m_beacon_udp_port = udp_port;
    }
    _sync_beacon();
}

void NetworkRuntime::_sync_beacon() {
    try {
        std::lock_guard<std::mutex> sw(m_beacon_switch);
        bool run = false;
        int udp_port = DISCOVERY_UDP_PORT;
        {
            std::lock_guard<std::mutex> lk(_lock);
            // Only the host answers: a client that kept the port bound would take the requests
            // meant for a host on the same computer.
            run = m_beacon_wanted && !m_standalone && m_active_role == u"host"_s;
            udp_port = m_beacon_udp_port;
        }
        const bool self = _beacon_thread.joinable() && _beacon_thread.get_id() == std::this_thread::get_id();
        if (!run) {
            _beacon_stop = true;
            if (_beacon_thread.joinable() && !self) _beacon_thread.join();
            return;
        }
        if (m_beacon_alive && !_beacon_stop.load()) return;
        // A stopped responder that is still ending is waited for, so that exactly one runs afterwards.
        if (_beacon_thread.joinable() && !self) _beacon_thread.join();
        // Bound here, so that the port answers as soon as this returns and a taken port is known.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(quint16(udp_port));
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            if (fd >= 0) ::close(fd);
            std::lock_guard<std::mutex> lk(_lock);
            m_beacon_error =
                u"Ağ keşfi yanıtlayıcısı UDP "_s + QString::number(udp_port) + u" portunu açamadı: "_s + why;
            return;
        }
        {
            std::lock_guard<std::mutex> lk(_lock);
            m_beacon_error.clear();
        }
        _beacon_stop = false;
        m_beacon_alive = true;
        try {
            _beacon_thread = std::thread([this, fd] {
                pthread_setname_np(pthread_self(), "TolvaneLANBeaco"); // the system keeps 15 characters
                _loop(fd);
                m_beacon_alive = false;
            });
        } catch (...) {
            m_beacon_alive = false;
            ::close(fd);
            throw;
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lk(_lock);
        m_beacon_error = u"Ağ keşfi yanıtlayıcısı başlatılamadı: "_s + QString::fromLocal8Bit(e.what());
    }
}

void NetworkRuntime::stop_udp_beacon() {
    {
        std::lock_guard<std::mutex> lk(_lock);
        m_beacon_wanted = false;
    }
    _sync_beacon();
}

bool NetworkRuntime::beacon_running() const {
    return m_beacon_alive.load();
}

QString NetworkRuntime::beacon_error() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_beacon_error;
}

QByteArray NetworkRuntime::_reply_for(const QByteArray& datagram, const QString& source_ip) {
    if (!is_lan_source_address(source_ip)) return {};
    if (!QUtf8StringView(datagram).isValidUtf8()) return {};
    const QVariant v = core::parse_json(datagram);
    if (v.typeId() != QMetaType::QVariantMap) return {};
    const QVariantMap req = v.toMap();
    const QVariant cmd = req.value(u"cmd"_s);
    if (cmd.typeId() != QMetaType::QString || cmd.toString() != QLatin1String(DISCOVER_MAGIC)) return {};
    core::OrderedMap cfg;
    qsizetype count = 0;
    int port = 0;
    bool pin_required = false;
    std::function<bool()> has_data;
    {
        std::lock_guard<std::mutex> lk(_lock);
        if (m_active_role != u"host"_s) return {};
        // Every host asks for a PIN: one without a PIN serves nobody until the user sets one.
        pin_required = true;
        cfg = m_config;
        count = std::max<qsizetype>(1, m_peers.size());
        port = m_http_port;
        has_data = _has_data_fn;
    }
    if (req.contains(u"from_pc_id"_s) && req.value(u"from_pc_id"_s).toString() == cfg_text(cfg, u"pc_id"_s) &&
        req.value(u"from_pc_id"_s).typeId() == QMetaType::QString)
        return {};
    const QString ip = get_primary_lan_ip();
    const bool data = has_data && has_data();
    core::OrderedMap reply;
    reply.insert(u"cmd"_s, QString::fromLatin1(REPLY_MAGIC));
    reply.insert(u"pc_id"_s, cfg.value(u"pc_id"_s));
    reply.insert(u"pc_name"_s, cfg.value(u"pc_name"_s));
    reply.insert(u"bound_char"_s, cfg.value(u"bound_char"_s));
    reply.insert(u"ip"_s, ip);
    reply.insert(u"port"_s, port);
    reply.insert(u"has_data"_s, data);
    reply.insert(u"requires_pin"_s, pin_required);
    reply.insert(u"peers_count"_s, qint64(count));
    // Nothing of the data (not even its change counter) goes to whoever asks without a PIN.
    return json_line(reply);
}

void NetworkRuntime::_loop(int fd) {
    while (!_beacon_stop.load()) {
        pollfd p{fd, POLLIN, 0};
        // Short waits, so that a stop is seen within a tenth of a second.
        const int n = ::poll(&p, 1, 100);
        if (n == 0) continue;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p.revents & (POLLERR | POLLNVAL)) break;
        char buf[4096];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t got =
            ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            break;
        }
        try {
            char ipbuf[INET_ADDRSTRLEN] = {0};
            ::inet_ntop(AF_INET, &from.sin_addr, ipbuf, sizeof ipbuf);
            const QByteArray reply = _reply_for(QByteArray(buf, qsizetype(got)), QString::fromLatin1(ipbuf));
            if (!reply.isEmpty())
                ::sendto(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&from), len);
        } catch (...) {
            // a bad datagram costs only its answer
        }
    }
    ::close(fd);
}

// ---------------------------------------------------------------- summary and forwarding

core::OrderedMap NetworkRuntime::get_local_network_summary(bool force_refresh_ip) {
    core::OrderedMap s;
    if (m_standalone) {
        std::lock_guard<std::mutex> lk(_lock);
        s.insert(u"standalone_mode"_s, true);
        s.insert(u"pc_id"_s, u"local"_s);
        s.insert(u"pc_name"_s, u"Yerel"_s);
        s.insert(u"bound_char"_s, QString());
        s.insert(u"auto_open_bound_char"_s, false);
        s.insert(u"network_mode"_s, u"host"_s);
        s.insert(u"active_role"_s, u"host"_s);
        s.insert(u"master_url"_s, QString());
        s.insert(u"host_address"_s, QString());
        s.insert(u"lan_pin_set"_s, false);
        s.insert(u"keep_running_in_tray"_s, false);
        s.insert(u"http_port"_s, m_http_port);
        s.insert(u"lan_ips"_s, QVariantList());
        s.insert(u"lan_url"_s, QString());
        s.insert(u"discovered_other_host"_s, QVariant::fromValue(nullptr));
        s.insert(u"data_dir"_s, m_data_dir);
        return s;
    }
    const QStringList ips = get_local_ipv4_addresses(force_refresh_ip);
    std::lock_guard<std::mutex> lk(_lock);
    s.insert(u"standalone_mode"_s, false);
    s.insert(u"pc_id"_s, m_config.value(u"pc_id"_s));
    s.insert(u"pc_name"_s, m_config.value(u"pc_name"_s));
    s.insert(u"bound_char"_s, m_config.value(u"bound_char"_s));
    s.insert(u"auto_open_bound_char"_s, m_config.value(u"auto_open_bound_char"_s));
    s.insert(u"network_mode"_s, m_config.value(u"network_mode"_s));
    s.insert(u"active_role"_s, m_active_role);
    s.insert(u"master_url"_s, m_master_url);
    s.insert(u"host_address"_s, m_config.value(u"host_address"_s));
    s.insert(u"lan_pin_set"_s, !cfg_text(m_config, u"lan_pin"_s).isEmpty() || m_unreadable_pin.isValid());
    s.insert(u"keep_running_in_tray"_s, m_config.value(u"keep_running_in_tray"_s));
    s.insert(u"http_port"_s, m_http_port);
    s.insert(u"lan_ips"_s, QVariant(ips));
    s.insert(u"lan_url"_s, u"http://"_s + ips.value(0, u"127.0.0.1"_s) + u':' + QString::number(m_http_port));
    s.insert(u"discovered_other_host"_s, m_discovered_other_host
                                             ? QVariant::fromValue(*m_discovered_other_host)
                                             : QVariant::fromValue(nullptr));
    s.insert(u"data_dir"_s, m_data_dir);
    return s;
}

ProxyAnswer NetworkRuntime::proxy_to_master(const QString& method, const QString& path_with_query,
                                            const std::optional<QByteArray>& body,
                                            const QString& content_type, const QByteArray& accept_encoding,
                                            const QByteArray& request_id, const QByteArray& state_since) {
    QString base;
    core::OrderedMap cfg;
    std::optional<PinRefusal> held;
    {
        std::lock_guard<std::mutex> lk(_lock);
        base = m_master_url;
        cfg = m_config;
        held = m_refusal;
    }
    if (base.isEmpty())
        return made_up(503, {{u"error"_s, u"Ana Sunucu adresi ayarlanmamış."_s}, {u"host_offline"_s, true}});
    if (!path_ok(path_with_query)) return made_up(400, {{u"error"_s, u"Geçersiz istek yolu."_s}});
    // A PIN this host has refused is not sent again, so a polling client cannot lock itself out;
    // one request per window still goes through, in case the host's PIN has changed to it.
    const QByteArray pin_digest = _pin_digest(cfg_text(cfg, u"lan_pin"_s));
    if (held && held->url == base && held->pin_digest == pin_digest &&
        monotonic_now() - held->at < PIN_WINDOW) {
        ProxyAnswer a;
        a.status = held->status;
        a.headers.append(
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")});
        a.body = held->body;
        return a;
    }

    HeaderList headers = identity_headers(cfg);
    headers.append({QByteArrayLiteral("X-Tolvane-Pin"), percent_encode(cfg_text(cfg, u"lan_pin"_s))});
    if (!request_id.isEmpty())
        headers.append(
            {QByteArrayLiteral("X-Tolvane-Request-ID"), header_safe(QString::fromLatin1(request_id))});
    if (!state_since.isEmpty())
        headers.append(
            {QByteArrayLiteral("X-Tolvane-State-Since"), header_safe(QString::fromLatin1(state_since))});
    std::optional<QByteArray> wire_body = body;
    if (body) {
        headers.append({QByteArrayLiteral("Content-Type"), content_type.isEmpty()
                                                               ? QByteArrayLiteral("application/json")
                                                               : header_safe(content_type)});
        // A large body (an import) travels compressed: a heavy export is a fraction of itself in gzip.
        if (body->size() >= GZIP_BODY_FROM) {
            QByteArray gz = core::gzip_compress(*body);
            if (!gz.isEmpty()) {
                wire_body = std::move(gz);
                headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")});
            }
        }
    }
    const bool pass_encoded = !accept_encoding.isEmpty();
    if (pass_encoded)
        headers.append(
            {QByteArrayLiteral("Accept-Encoding"), header_safe(QString::fromLatin1(accept_encoding))});

    const double wait = body && body->size() > 8 * 1024 * 1024 ? 120.0 : 10.0;
    core::http::Request req;
    req.base_url = base;
    req.method = header_safe(method);
    req.target = path_with_query.toLatin1();
    req.headers = headers;
    req.body = wire_body;
    req.connect_timeout_ms = req.read_timeout_ms = int(wait * 1000);
    req.decompress = !pass_encoded;
    const core::http::Response ex = core::http::send(req);
    // A write that reached the host and lost its answer may have been stored: that is told as such,
    // and a retry with the same request id is answered from the host's memory of it.
    if (ex.status == 0 && ex.maybe_delivered && method.toUpper() != u"GET"_s)
        return made_up(503, {{u"error"_s, u"Ana Sunucu ("_s + base +
                                              u") isteği aldı, ancak yanıt gelmeden bağlantı koptu; "
                                              u"işlemin kaydedilip kaydedilmediği bilinmiyor."_s},
                             {u"detail"_s, ex.failure_text},
                             {u"host_offline"_s, true},
                             {u"outcome_unknown"_s, true}});
    if (ex.status == 0)
        return made_up(503, {{u"error"_s,
                              u"Ana Sunucuya ("_s + base + u") ulaşılamıyor. Ana PC açık ve aynı ağda mı?"_s},
                             {u"detail"_s, ex.failure_text},
                             {u"host_offline"_s, true}});
    ProxyAnswer a;
    a.status = ex.status;
    const QByteArray encoding = pass_encoded ? ex.header("Content-Encoding") : QByteArray();
    {
        std::lock_guard<std::mutex> lk(_lock);
        if (encoding.isEmpty() && is_pin_refusal(ex.status, ex.body))
            m_refusal = PinRefusal{base, pin_digest, monotonic_now(), ex.status, ex.body};
        else if (ex.status >= 200 && ex.status < 300 && m_refusal && m_refusal->url == base)
            m_refusal.reset();
    }
    if (ex.status >= 200 && ex.status < 300) {
        const QByteArray type = ex.header("Content-Type");
        a.headers.append({QByteArrayLiteral("Content-Type"),
                          type.isEmpty() ? QByteArrayLiteral("application/json; charset=utf-8") : type});
        const QByteArray disposition = ex.header("Content-Disposition");
        if (!disposition.isEmpty()) a.headers.append({QByteArrayLiteral("Content-Disposition"), disposition});
        const QByteArray state = ex.header("X-Tolvane-State");
        if (!state.isEmpty())
            a.headers.append({QByteArrayLiteral("X-Tolvane-State"), header_safe(QString::fromLatin1(state))});
        if (!encoding.isEmpty()) a.headers.append({QByteArrayLiteral("Content-Encoding"), encoding});
        a.body = ex.body;
        return a;
    }
    if (ex.body.isEmpty())
        return made_up(ex.status, {{u"error"_s, u"Sunucu hatası ("_s + QString::number(ex.status) + u')'}},
                       true);
    a.headers.append(
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")});
    if (!encoding.isEmpty()) a.headers.append({QByteArrayLiteral("Content-Encoding"), encoding});
    a.body = ex.body;
    return a;
}

} // namespace hostlink
