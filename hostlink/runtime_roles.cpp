// NetworkRuntime's roles (host or client, chosen by the user or at start-up) and the discovery
// responder that answers other PCs' searches while this PC is the host.
#include "hostlink/hostlink.h"
#include "hostlink/runtime_shared.h"

#include "core/records.h"
#include "core/text.h"

#include <QUtf8StringView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace hostlink {

using detail::cfg_text;
using detail::json_line;

// ---------------------------------------------------------------- roles

QPair<bool, QString> NetworkRuntime::switch_role(const QString& mode_in, const QString& host_address,
                                                 const std::optional<QString>& lan_pin) {
    // The responder follows the role this switch leaves, after every lock below is released.
    struct BeaconSync {
        NetworkRuntime* rt;
        // As a destructor it runs on every way out, early returns and exceptions included. An
        // exception leaving a destructor would end the program, so it relies on _sync_beacon()
        // catching the standard ones itself.
        ~BeaconSync() { rt->_sync_beacon(); }
    } beacon_sync{this};
    // An unknown mode is treated as "auto", so only these three values can reach the settings from
    // here.
    const QString mode =
        mode_in == u"host"_s || mode_in == u"client"_s || mode_in == u"auto"_s ? mode_in : u"auto"_s;
    // Three cases: no value leaves the stored PIN alone, an empty one removes it, and any other
    // replaces it.
    const std::optional<QString> new_pin =
        lan_pin ? std::optional<QString>(core::strip(*lan_pin)) : std::nullopt;
    // Needs _lock held. A new PIN also drops the one that could not be decrypted; otherwise the
    // next save could write that one back.
    auto apply_pin_and_mode = [&] {
        if (new_pin) {
            m_config.insert(u"lan_pin"_s, *new_pin);
            m_unreadable_pin = QVariant();
            m_pin_problem.clear();
        }
        m_config.insert(u"network_mode"_s, mode);
    };
    // Needs _lock held. The switch stands even when the file cannot be written, and the user is
    // told so in the same message. Standalone mode saves nothing.
    auto save_note = [this](const QString& message) {
        if (!m_standalone && !_save_config_unlocked(m_config))
            return message + u" (Uyarı: ağ ayarları dosyaya kaydedilemedi: "_s + m_last_save_error + u")"_s;
        return message;
    };

    // Becoming the host needs nobody else, so this branch has no probe and cannot be refused.
    if (mode == u"host"_s) {
        std::lock_guard<std::mutex> lk(_lock);
        apply_pin_and_mode();
        m_active_role = u"host"_s;
        m_master_url.clear();
        m_master_info.clear();
        m_discovered_other_host.reset();
        // Comes after apply_pin_and_mode(), because it writes m_config as it is at that moment.
        const QString msg = save_note(u"Bu bilgisayar Ana Sunucu (Master) olarak çalışıyor."_s);
        _refresh_self_peer_unlocked();
        return {true, msg};
    }

    if (mode == u"client"_s) {
        // The probe runs without the lock; nothing changes until it has succeeded.
        QString target;
        QString probe_pin;
        {
            // An address or PIN passed by the caller wins over the saved one. They are only read
            // here, so a failed probe leaves the earlier role and settings as they were.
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
        // The host has just accepted this PIN. A refusal held from before would make
        // proxy_to_master() go on answering from memory.
        m_refusal.reset();
        // The address is stored in its normalized form, the same text as m_master_url.
        m_config.insert(u"host_address"_s, target);
        m_active_role = u"client"_s;
        m_master_url = target;
        m_master_info = probe.health;
        m_discovered_other_host.reset();
        return {true, save_note(u"Ana Sunucuya bağlandı ("_s + target + u")."_s)};
    }

    // "auto": the new mode and PIN are saved first, then the start-up decision runs with joining forced.
    core::OrderedMap before;
    // Kept for the way back: if the search throws, the PIN and mode are restored from these
    // copies.
    QVariant before_unreadable;
    QString before_problem;
    std::function<bool()> has_data;
    {
        std::lock_guard<std::mutex> lk(_lock);
        before = m_config;
        before_unreadable = m_unreadable_pin;
        before_problem = m_pin_problem;
        // Set before the search, because auto_configure_on_startup() reads the mode and PIN from
        // m_config rather than as arguments.
        apply_pin_and_mode();
        if (!m_standalone) _save_config_unlocked(m_config);
        // The callback is copied so that it can be called after the lock is released; it may take
        // its time or call back into the runtime.
        has_data = _has_data_fn;
    }
    bool has = false;
    try {
        // The first test guards against an empty std::function, which would throw when called. A
        // callback that fails counts as "no data".
        has = has_data && has_data();
    } catch (...) {
        has = false;
    }
    try {
        // With joining forced, a host that is found is tried even if this PC has data of its own.
        return auto_configure_on_startup(has, true);
    } catch (const DiscoveryError& e) {
        std::lock_guard<std::mutex> lk(_lock);
        // Only the PIN and mode go back, not the whole config, so other settings changed while the
        // search ran are kept. The undecryptable PIN must return too, or the save below would
        // erase it from the file.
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
    // Takes effect with the next discover(), which copies both values when it begins.
    m_discovery_targets = targets;
    m_discovery_port = udp_port;
}

QList<core::OrderedMap> NetworkRuntime::discover(double timeout) {
    QStringList targets;
    int port = DISCOVERY_UDP_PORT;
    QString own;
    {
        // The settings are copied and the lock released, since the search occupies the caller for
        // about the given timeout.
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
    // Decisions are made on this copy, and the lock is taken again only to store a result, so no
    // probe or search runs under it. A DiscoveryError from the search is not handled here;
    // switch_role() catches it to undo its changes.
    const core::OrderedMap cfg = get_config();
    // Settings without a mode count as "auto", although _default_config() writes "host".
    const QString mode = cfg.contains(u"network_mode"_s) ? cfg_text(cfg, u"network_mode"_s) : u"auto"_s;
    const QString pin = cfg_text(cfg, u"lan_pin"_s);
    auto save = [this] {
        if (!m_standalone) _save_config_unlocked(m_config);
    };

    // An explicit host starts at once, without searching the network.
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
        // Order of attempts for a client: the saved host first, then a search, and if both fail
        // the saved address is kept for later.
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
                // The address stays set although the PIN was refused, so that requests work again
                // as soon as the right PIN is entered.
                m_master_url = saved;
                return {false, u"Kayıtlı Ana Sunucu ("_s + saved +
                                   u") bu bilgisayarın PIN'ini kabul etmedi: "_s + probe.message +
                                   u" Doğru PIN'i 🌐 Ağ / LAN düğmesinden girin."_s};
            }
        }
        // Reached when no address is saved, or the saved host did not accept the probe for some
        // reason other than the PIN. It may simply have a new address.
        const QList<core::OrderedMap> hosts = discover(0.65);
        std::lock_guard<std::mutex> lk(_lock);
        if (!hosts.isEmpty()) {
            const core::OrderedMap& h = hosts.first();
            const QString url = h.value(u"url"_s).toString();
            m_active_role = u"client"_s;
            m_master_url = url;
            // Saved so that the next start tries the new address directly.
            m_config.insert(u"host_address"_s, url);
            m_master_info = h.to_map();
            save();
            return {true, u"Ağdaki Ana Sunucu bulundu ve bağlandı ("_s + h.value(u"pc_name"_s).toString() +
                              u")."_s};
        }
        // A PC set to be a client does not turn into a host here, even when nobody is found.
        m_active_role = u"client"_s;
        m_master_url = saved;
        // A status other than 0 means the saved host did answer, so the user is told its words
        // instead of "unreachable".
        if (probe.status != 0)
            return {false, u"Kayıtlı Ana Sunucu ("_s + saved + u") isteği reddetti: "_s + probe.message};
        return {false, u"Kayıtlı Ana Sunucuya şu an ulaşılamıyor."_s};
    }

    const QList<core::OrderedMap> hosts = discover(0.65);
    if (!hosts.isEmpty()) {
        const core::OrderedMap& h = hosts.first();
        const QString name = h.value(u"pc_name"_s).toString();
        // Local data keeps this PC a host unless joining is forced. The other host is only
        // remembered, for discovered_other_host() and the summary to show.
        if (has_local_data && !force_join_if_found) {
            std::lock_guard<std::mutex> lk(_lock);
            m_active_role = u"host"_s;
            m_master_url.clear();
            m_discovered_other_host = h;
            _refresh_self_peer_unlocked();
            return {true, u"Yerel veri korundu; ağda ayrıca "_s + name + u" bulundu."_s};
        }
        const QString url = h.value(u"url"_s).toString();
        // An answer to the search proves only that a host exists; the probe finds out whether it
        // accepts this PC's PIN before the role changes.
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
        // A host that answered the search but not the probe, with status 0, fits neither this
        // branch nor the one above. The code then goes on to the end, where this PC becomes the
        // host.
        if (probe.ok) {
            std::lock_guard<std::mutex> lk(_lock);
            m_active_role = u"client"_s;
            m_master_url = url;
            // The mode stays "auto", so the next start searches again; the saved address serves a
            // later switch to "client" made without one.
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
        // An empty callback is replaced, so _reply_for() gets one that can be called.
        _has_data_fn = has_data_fn ? std::move(has_data_fn) : std::function<bool()>([] { return false; });
        if (m_standalone) return;
        // Remembers the wish, not the state: a client opens no port now, but the responder starts
        // by itself once switch_role() makes this PC the host. The lock is released before
        // _sync_beacon(), which takes it itself.
        m_beacon_wanted = true;
        m_beacon_udp_port = udp_port;
    }
    _sync_beacon();
}

void NetworkRuntime::_sync_beacon() {
    try {
        // Lets one start or stop run at a time. It is taken before _lock, and that order must be
        // kept. _lock is not held while joining: the responder takes it in _reply_for(), and the
        // two would wait for each other for ever. Calling this again with nothing changed does
        // nothing.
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
        // A thread cannot join itself, and the has-data callback runs on the responder thread, so
        // a call from there is possible. In that case a stop only sets the flag.
        const bool self = _beacon_thread.joinable() && _beacon_thread.get_id() == std::this_thread::get_id();
        if (!run) {
            // The flag comes before the join; the other way round the loop would have no reason to
            // end.
            _beacon_stop = true;
            if (_beacon_thread.joinable() && !self) _beacon_thread.join();
            return;
        }
        // A responder that is already running keeps its port; another udp_port is used only when
        // one is started anew.
        if (m_beacon_alive && !_beacon_stop.load()) return;
        // A stopped responder that is still ending is waited for, so that exactly one runs afterwards.
        if (_beacon_thread.joinable() && !self) _beacon_thread.join();
        // Bound here, so that the port answers as soon as this returns and a taken port is known.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // On Linux, UDP sockets that all set SO_REUSEADDR can share a port, so two runtimes on one
        // computer may both bind it. A datagram sent to one address then reaches just one of them,
        // which is why a client must not stay bound.
        const int one = 1;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(quint16(udp_port));
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            // The reason is read before close(), which may overwrite errno.
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            if (fd >= 0) ::close(fd);
            // The wish to run is left in place, so the next change of role or start tries the port
            // again.
            std::lock_guard<std::mutex> lk(_lock);
            m_beacon_error =
                u"Ağ keşfi yanıtlayıcısı UDP "_s + QString::number(udp_port) + u" portunu açamadı: "_s + why;
            return;
        }
        {
            std::lock_guard<std::mutex> lk(_lock);
            m_beacon_error.clear();
        }
        // Both flags are set before the thread exists. A stop flag left from last time would end
        // the new loop at once, and beacon_running() is already true when the caller returns.
        _beacon_stop = false;
        m_beacon_alive = true;
        try {
            _beacon_thread = std::thread([this, fd] {
                pthread_setname_np(pthread_self(), "TolvaneLANBeaco"); // the system keeps 15 characters
                // From here the loop owns the socket and closes it when it ends.
                _loop(fd);
                m_beacon_alive = false;
            });
        } catch (...) {
            // No thread was started, so nobody else will close the socket. The exception goes on
            // to the outer handler, which records the message.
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
        // _sync_beacon() then sees that nothing should run and waits for the thread, so after this
        // returns no more answers are sent, unless it was called on the responder thread itself.
        m_beacon_wanted = false;
    }
    _sync_beacon();
}

bool NetworkRuntime::beacon_running() const {
    // Also turns false when the loop ends by itself on a socket error; the next _sync_beacon()
    // then starts a new one if it is still wanted.
    return m_beacon_alive.load();
}

QString NetworkRuntime::beacon_error() const {
    std::lock_guard<std::mutex> lk(_lock);
    return m_beacon_error;
}

QByteArray NetworkRuntime::_reply_for(const QByteArray& datagram, const QString& source_ip) {
    // An empty result means "send nothing". Whatever is not a proper search from the LAN gets
    // silence, not an error, and the source is checked before any of the text is parsed.
    if (!is_lan_source_address(source_ip)) return {};
    if (!QUtf8StringView(datagram).isValidUtf8()) return {};
    const QVariant v = core::parse_json(datagram);
    if (v.typeId() != QMetaType::QVariantMap) return {};
    const QVariantMap req = v.toMap();
    const QVariant cmd = req.value(u"cmd"_s);
    // The type is checked as well as the text, so a number or list that would convert to a string
    // does not count as the command.
    if (cmd.typeId() != QMetaType::QString || cmd.toString() != QLatin1String(DISCOVER_MAGIC)) return {};
    core::OrderedMap cfg;
    qsizetype count = 0;
    int port = 0;
    bool pin_required = false;
    std::function<bool()> has_data;
    {
        std::lock_guard<std::mutex> lk(_lock);
        // Checked again for each datagram: after a switch to client the thread may still run for a
        // moment until _sync_beacon() stops it.
        if (m_active_role != u"host"_s) return {};
        // Every host asks for a PIN: one without a PIN serves nobody until the user sets one.
        pin_required = true;
        cfg = m_config;
        // This PC counts as one even if the peer list is empty: 0 peers give 1, and 3 give 3.
        count = std::max<qsizetype>(1, m_peers.size());
        port = m_http_port;
        has_data = _has_data_fn;
    }
    // A search sent by this very PC comes back to its own responder; it gets no answer, so the PC
    // does not find itself.
    if (req.contains(u"from_pc_id"_s) && req.value(u"from_pc_id"_s).toString() == cfg_text(cfg, u"pc_id"_s) &&
        req.value(u"from_pc_id"_s).typeId() == QMetaType::QString)
        return {};
    // The address lookup and the callback run after the lock is released. If the callback throws,
    // _loop() drops this one answer and carries on.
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
        // Without this exit a broken socket would make poll() return at once each time and the
        // loop would spin.
        if (p.revents & (POLLERR | POLLNVAL)) break;
        // A longer datagram is cut to 4096 bytes by the system.
        char buf[4096];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // Linux may report a socket as readable and then discard the datagram, for a bad checksum
        // for example. Without MSG_DONTWAIT the call would block there and a stop would go
        // unnoticed.
        const ssize_t got =
            ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0) {
            // These mean only that there is nothing to read this time; any other error ends the
            // loop.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            break;
        }
        try {
            // INET_ADDRSTRLEN leaves room for the longest dotted IPv4 address and its closing
            // zero.
            char ipbuf[INET_ADDRSTRLEN] = {0};
            ::inet_ntop(AF_INET, &from.sin_addr, ipbuf, sizeof ipbuf);
            const QByteArray reply = _reply_for(QByteArray(buf, qsizetype(got)), QString::fromLatin1(ipbuf));
            // The answer goes to the address and port the search came from, not to a fixed port,
            // so the asking PC receives it on the socket it sent from.
            if (!reply.isEmpty())
                ::sendto(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&from), len);
        } catch (...) {
            // a bad datagram costs only its answer
        }
    }
    ::close(fd);
}

} // namespace hostlink
