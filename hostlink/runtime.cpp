// NetworkRuntime: the PC's LAN settings, their file and the state's accessors. The roles and the
// discovery responder are in runtime_roles.cpp, the summary and the forwarding of a client's
// requests to its host in runtime_forward.cpp.
#include "hostlink/hostlink.h"
#include "hostlink/runtime_shared.h"

#include "core/files.h"
#include "core/records.h"
#include "core/text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QUtf8StringView>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace hostlink {

using detail::cfg_text;
using detail::identity_headers;

namespace {

const core::JsonStyle FILE_STYLE{2, QStringLiteral(","), QStringLiteral(": "), false};
const core::JsonStyle LINE_STYLE{-1, QStringLiteral(", "), QStringLiteral(": "), false};
const core::JsonStyle LINE_ASCII_STYLE{-1, QStringLiteral(", "), QStringLiteral(": "), true};

const QStringList KNOWN_KEYS{
    u"pc_id"_s,        u"pc_name"_s,      u"bound_char"_s, u"auto_open_bound_char"_s,
    u"network_mode"_s, u"host_address"_s, u"lan_pin"_s,    u"keep_running_in_tray"_s};
// The keys update_config() accepts. pc_id is absent, so an update that names it is ignored and
// this PC keeps the id that _reply_for() compares to recognise its own searches.
const QStringList EDITABLE_KEYS{
    u"pc_name"_s,      u"bound_char"_s, u"auto_open_bound_char"_s, u"network_mode"_s,
    u"host_address"_s, u"lan_pin"_s,    u"keep_running_in_tray"_s};

// The keys of a JSON object's top level in the order of the text; the text has been parsed already.
QStringList top_level_keys(const QByteArray& text) {
    // The parser hands back a QVariantMap, which sorts its keys, so the order the user sees in the
    // file has to be read from the text itself. For {"b": 1, "a": {"c": 2}} the result is b, a;
    // the nested c is passed over.
    QStringList keys;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skip_ws = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
    };
    auto skip_string = [&] { // at the opening quote; ends after the closing one
        ++i;
        // A backslash takes the next byte with it, so an escaped quote does not end the string.
        // The index may run past the end on a cut text; the later checks against n catch that.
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
        // Commas and closing brackets inside a nested value belong to that value; only at depth 0
        // do they end the member. In {"a": [1, 2], "b": 3} the comma after 1 is seen at depth 1
        // and skipped.
        int depth = 0;
        for (; i < n; ++i) {
            const char c = text[i];
            if (c == '"') {
                skip_string();
                // skip_string() already stands after the closing quote, and the loop's own step
                // would jump over the character there, which may be the comma that ends this
                // member.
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

// Gives text settings one form whatever type the caller sent: null becomes an empty string, true
// becomes "true", and a list or object becomes JSON on a single line.
QString value_as_text(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return {};
    if (v.typeId() == QMetaType::QString) return v.toString();
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? u"true"_s : u"false"_s;
    // core::text() formats a member of a map, so the bare number is put into a map with one key to
    // go through the same number formatting as cfg_text().
    if (core::is_number(v)) return core::text(QVariantMap{{u"v"_s, v}}, u"v"_s);
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QVariantMap ||
        v.metaType() == QMetaType::fromType<core::OrderedMap>())
        return QString::fromUtf8(core::write_json(v, LINE_STYLE));
    return v.toString();
}

} // namespace

namespace detail {

QString cfg_text(const core::OrderedMap& cfg, const QString& key) {
    // A missing key and a stored null both give an empty string here, before core::text() is
    // asked, so callers can test a setting with isEmpty() alone.
    const QVariant v = cfg.value(key);
    if (!v.isValid() || v.isNull()) return {};
    return core::text(cfg.to_map(), key);
}

QByteArray header_safe(const QString& text) {
    // Dropping control bytes removes CR and LF, so a value cannot end its header line and begin
    // another: "a\r\nb" becomes "ab". The cast to uchar matters where char is signed, since UTF-8
    // bytes above 0x7f would otherwise be negative and be dropped too.
    QByteArray out;
    for (char c : text.toUtf8())
        if (uchar(c) >= 0x20 && c != 0x7f) out += c;
    return out;
}

QByteArray json_line(const core::OrderedMap& m, bool ascii) {
    return core::write_json(QVariant::fromValue(m), ascii ? LINE_ASCII_STYLE : LINE_STYLE);
}

HeaderList identity_headers(const core::OrderedMap& cfg) {
    // The names are cut before they are percent-encoded; cutting afterwards could split an escape
    // such as %C3 in the middle. The config is read without a lock here, so the caller passes a
    // copy or holds _lock.
    return {{QByteArrayLiteral("X-Tolvane-PC-ID"), header_safe(cfg_text(cfg, u"pc_id"_s).left(MAX_PC_ID))},
            {QByteArrayLiteral("X-Tolvane-PC"),
             percent_encode(cut_text(cfg_text(cfg, u"pc_name"_s), MAX_PC_NAME))},
            {QByteArrayLiteral("X-Tolvane-Char"),
             percent_encode(cut_text(cfg_text(cfg, u"bound_char"_s), MAX_CHAR_NAME))}};
}

} // namespace detail

QByteArray ProxyAnswer::header(const QByteArray& name) const {
    // Header names are compared without regard to case and the first match wins. A missing header
    // and one with an empty value look the same to the caller.
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

// ---------------------------------------------------------------- construction and settings

NetworkRuntime::NetworkRuntime(const QString& data_dir_, bool standalone_mode_) {
    // Nobody else sees the runtime before the constructor returns; the lock is taken for the
    // members that expect it.
    std::lock_guard<std::mutex> lk(_lock);
    // The folder, the mode and the path are set before the load, because _load_config_unlocked()
    // reads the last two. m_last_change_by in turn needs the loaded pc_name.
    m_data_dir = data_dir_;
    m_standalone = standalone_mode_;
    m_config_path = QDir(m_data_dir).filePath(QString::fromLatin1(SETTINGS_FILE_NAME));
    m_config = _load_config_unlocked();
    m_last_change_by = core::OrderedMap{
        {u"pc_name"_s, m_config.value(u"pc_name"_s)}, {u"action"_s, u"Başlangıç"_s}, {u"at"_s, QString()}};
    // A placeholder until start_udp_beacon() brings the real callback, so this PC reports no data
    // before then.
    _has_data_fn = [] { return false; };
    // The buffer must be sized first: fillRange() writes four 32-bit values, 4 x 4 = 16 bytes,
    // straight into it.
    m_pin_salt.resize(16);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(m_pin_salt.data()), 4);
    _load_guard_unlocked();
}

QByteArray NetworkRuntime::_pin_digest(const QString& pin) const {
    // The PIN is trimmed before hashing, so " 1234 " and "1234" give the same digest. The salt is
    // random for each runtime, so digests can be compared only within one runtime and mean nothing
    // once stored elsewhere.
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(m_pin_salt);
    h.addData(core::strip(pin).toUtf8());
    return h.result();
}

ProbeResult NetworkRuntime::_probe(const QString& url, const QString& pin, double timeout) {
    // The identity is copied under the lock and the lock released before the network call, which
    // may last the whole timeout. The caller must not hold _lock, as a std::mutex cannot be taken
    // twice by one thread.
    HeaderList identity;
    {
        std::lock_guard<std::mutex> lk(_lock);
        identity = identity_headers(m_config);
    }
    return probe_remote_host(url, pin, timeout, identity);
}

NetworkRuntime::~NetworkRuntime() {
    // The responder thread works on this object's members and has to end first; destroying a
    // std::thread that is still joinable would also terminate the program.
    stop_udp_beacon();
}

QString NetworkRuntime::_host_name_or_default() const {
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? u"Pazar-PC"_s : name;
}

core::OrderedMap NetworkRuntime::_default_config() const {
    // Standalone mode gets fixed values. Otherwise each call draws a new random pc_id, the first
    // 12 of a UUID's 32 hex digits, which stays the same between starts only because the settings
    // file stores it.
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
    // Cleared first, so that a problem with the previous folder's file does not stay when
    // set_data_dir() loads another one.
    m_pin_problem.clear();
    m_unreadable_pin = QVariant();
    if (!cfg->contains(u"lan_pin"_s)) return;
    const QVariant v = cfg->value(u"lan_pin"_s);
    if (v.typeId() == QMetaType::QString) return; // a PIN in the clear is taken as it is
    // The form _save_config_unlocked() writes: {"protected": "..."}. Anything that is neither this
    // nor a string, a number for example, falls to the last line and counts as no PIN.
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
    // Starts from the defaults and lays the file's values over them, so a key missing from the
    // file keeps its default. A file that cannot be read or is not a UTF-8 JSON object leaves the
    // defaults in force and is not overwritten here. Standalone mode neither reads nor writes it.
    core::OrderedMap cfg = _default_config();
    m_pin_problem.clear();
    m_unreadable_pin = QVariant();
    if (m_standalone) return cfg;
    const QFileInfo fi(m_config_path);
    if (!fi.isFile()) {
        // Written at once so that the pc_id just drawn is found again at the next start.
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
    // Keys this program does not know are merged as well and written back by later saves, so they
    // survive.
    QStringList order = top_level_keys(bytes);
    order.removeDuplicates();
    for (const QString& key : order)
        if (file.contains(key)) merged.insert(key, file.value(key));
    for (auto it = file.cbegin(); it != file.cend(); ++it) // keys the scan missed, should there be any
        if (!merged.contains(it.key())) merged.insert(it.key(), it.value());
    // Has to come before the return: in the file the PIN is an object, while the rest of the class
    // expects m_config to hold it as plain text.
    _apply_loaded_pin_unlocked(&merged);
    // A PIN found in the clear (written by hand, or by an older version) does not stay so on disk.
    if (file.value(u"lan_pin"_s).typeId() == QMetaType::QString && !cfg_text(merged, u"lan_pin"_s).isEmpty())
        _save_config_unlocked(merged);
    return merged;
}

bool NetworkRuntime::_save_config_unlocked(const core::OrderedMap& cfg) {
    // Memory holds the PIN in the clear and the file holds it protected, so a separate map is
    // built for writing. The caller holds _lock. On failure the reason is left in
    // m_last_save_error and cfg is unchanged.
    core::OrderedMap out;
    for (const QString& key : cfg.keys()) {
        if (key != u"lan_pin"_s) {
            out.insert(key, cfg.value(key));
            continue;
        }
        const QString pin = cfg_text(cfg, key);
        if (pin.isEmpty()) {
            // An empty PIN in memory can mean that the stored one could not be decrypted. That one
            // is written back as it was, so renaming the PC, say, does not erase it.
            out.insert(key, m_unreadable_pin.isValid() ? m_unreadable_pin : QVariant(QString()));
            continue;
        }
        const ProtectedPin kept = protect_pin(pin);
        // Without protection nothing is written at all; the file on disk keeps its earlier
        // content, and the PIN does not reach it in the clear.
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
    // The path must be set before this. The role and the master address are not decided anew; that
    // takes switch_role() or auto_configure_on_startup().
    m_config = _load_config_unlocked();
    _load_guard_unlocked();
}

void NetworkRuntime::enable_standalone_mode() {
    std::lock_guard<std::mutex> lk(_lock);
    // Set before _default_config(), which reads it to choose the fixed "local" identity. No save
    // follows, so the settings file stays as it is.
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
        // These two are stored as real booleans; the other settings are stored as trimmed text. A
        // changed network_mode is only recorded here, and the active role does not move with it.
        if (key == u"auto_open_bound_char"_s || key == u"keep_running_in_tray"_s) {
            m_config.insert(key, !core::is_false(it.value()));
            continue;
        }
        m_config.insert(key, core::strip(value_as_text(it.value())));
        if (key == u"lan_pin"_s) {
            // Any value sent for the PIN, even an empty one, replaces a stored PIN that could not
            // be decrypted; otherwise the save below would write the old one back.
            m_unreadable_pin = QVariant();
            m_pin_problem.clear();
        }
    }
    // Checked after the loop, when the name has been trimmed, so a name of blanks is judged as the
    // empty string it became.
    if (core::is_false(m_config.value(u"pc_name"_s))) m_config.insert(u"pc_name"_s, _host_name_or_default());
    // A failed save does not undo the change in memory; the caller learns of it from
    // last_save_error().
    if (!m_standalone) _save_config_unlocked(m_config);
    _refresh_self_peer_unlocked();
    return m_config;
}

core::OrderedMap NetworkRuntime::get_config() const {
    std::lock_guard<std::mutex> lk(_lock);
    // The copy includes the PIN in the clear. For display, get_local_network_summary() offers only
    // whether one is set.
    return m_config;
}

QString NetworkRuntime::pin_problem() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_pin_problem;
}

QString NetworkRuntime::last_save_error() const {
    std::lock_guard<std::mutex> lk(_lock);
    // Speaks of the latest save alone: a successful one empties it.
    return m_last_save_error;
}

QString NetworkRuntime::data_dir() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_data_dir;
}

bool NetworkRuntime::standalone_mode() const {
    // The flag is atomic, so it is read without _lock, also by code that already holds the lock.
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
    // Handed out as a value, so the caller can walk through it after the lock is released.
    return m_peers;
}

} // namespace hostlink
