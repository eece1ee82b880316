/*
 * Finds or downloads the cloudflared program, and ensure_client returns one only after its bytes
 * match a SHA-256 digest. That digest comes from the settings if pinned there, else from a small
 * file kept beside the cached client, else from GitHub's release data. Existing copies are tried
 * before a download, and a download is hashed while it is written and checked again when reopened.
 * The result pairs the path with an open descriptor of the file that was hashed.
 * CloudflareTunnelManager runs this for one tunnel and keeps the chosen path in shared state under
 * a lock.
 */
#include "farcast/https_get.h"
#include "farcast/tunnel_internal.h"

#include "core/files.h"
#include "core/json.h"
#include "core/records.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <exception>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace farcast {

// The {version} part of these addresses is filled in by client_download_url and release_data_url.
const char CLOUDFLARED_WIN_URL[] =
    "https://github.com/cloudflare/cloudflared/releases/download/{version}/cloudflared-windows-amd64.exe";
const char CLOUDFLARED_LINUX_URL[] =
    "https://github.com/cloudflare/cloudflared/releases/download/{version}/cloudflared-linux-amd64";
const char CLOUDFLARED_RELEASE_LATEST[] =
    "https://api.github.com/repos/cloudflare/cloudflared/releases/latest";
const char CLOUDFLARED_RELEASE_TAG[] =
    "https://api.github.com/repos/cloudflare/cloudflared/releases/tags/{version}";

namespace {

const char user_agent[] = "TolvaneSuite/4.0.0";
// 8 MiB, the most release data fetch_client_release accepts, since it collects the answer in
// memory.
constexpr qsizetype max_release_data = 8 << 20;

// LOCALAPPDATA where it is set, else the desktop's per-user data folder (~/.local/share).
QString user_base_folder() {
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty()) return local;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QDir::homePath() : data;
}

QString suite_folder() {
    return QDir(user_base_folder()).filePath(QStringLiteral("TolvaneSuite"));
}

// Looks up which loaded file contains client_file_name, so the folder is that of the library or
// program holding this code, whatever the working directory. The working directory is only the
// fallback.
QString module_folder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&client_file_name), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QDir::currentPath();
}

// SHA-256 of what is left to read of `fd`, as lower-case hex; empty on a read error.
QString sha256_of(int fd) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reading in 64 KiB pieces keeps a large client out of memory.
    QByteArray buf(1 << 16, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), static_cast<size_t>(buf.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return QString();
        }
        if (n == 0) break;
        hash.addData(QByteArrayView(buf.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Opens `path` and checks its bytes against `digest`; the open file on success.
UniqueFd open_verified(const QString& path, const QString& digest) {
    // The file is opened once, and the checks and the caller share that descriptor, so a file
    // later renamed over the path does not change which one was verified.
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    struct stat st {};
    // These cheap checks come before the hashing and refuse directories, devices and files no
    // larger than min_client_size.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= min_client_size) return {};
    // Callers pass a non-empty digest, so the empty string that stands for a read error cannot
    // match.
    if (sha256_of(fd.get()) != digest) return {};
    // Hashing left the offset at the end of the file; the caller gets it back at the start.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return {};
    return fd;
}

} // namespace

UniqueFd::~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
}

// The held descriptor is closed before the new one is taken over, and the source is set to -1 so
// that its destructor does not close it too. Without the self-check, a self-move would close the
// descriptor and lose it.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = o.m_fd;
        o.m_fd = -1;
    }
    return *this;
}

QString client_file_name() {
#ifdef Q_OS_WIN
    return QStringLiteral("cloudflared.exe");
#else
    return QStringLiteral("cloudflared");
#endif
}

// Asking for the path also creates the folder, so callers that only want to look something up can
// get an Error too.
QString _get_user_cloudflared_cache_path() {
    const QString bin = QDir(suite_folder()).filePath(QStringLiteral("bin"));
    if (!QDir().mkpath(bin))
        throw Error(QStringLiteral("Tünel bileşeni klasörü oluşturulamadı: ") +
                    QDir::toNativeSeparators(bin));
    return QDir(bin).filePath(client_file_name());
}

// On systems outside the two branches, download_url and asset_name keep their TunnelSettings
// defaults. An empty asset_name or download address later ends in the "not supported" error.
TunnelSettings default_tunnel_settings() {
    TunnelSettings s;
#if defined(Q_OS_WIN) && defined(Q_PROCESSOR_X86_64)
    s.download_url = QString::fromLatin1(CLOUDFLARED_WIN_URL);
    s.asset_name = QStringLiteral("cloudflared-windows-amd64.exe");
#elif defined(Q_OS_LINUX) && defined(Q_PROCESSOR_X86_64)
    s.download_url = QString::fromLatin1(CLOUDFLARED_LINUX_URL);
    s.asset_name = QStringLiteral("cloudflared-linux-amd64");
#endif
    s.quick_tunnel_domain = QStringLiteral("trycloudflare.com");
    s.dns_resolver_url = QStringLiteral("https://cloudflare-dns.com/dns-query");
    s.settings_path = tunnel_settings_path();
    return s;
}

QString tunnel_settings_path(const QString& data_dir) {
    return QDir(data_dir.isEmpty() ? suite_folder() : data_dir)
        .filePath(QStringLiteral("tunel_ayarlari.json"));
}

TunnelSettings load_tunnel_settings(const QString& path) {
    // Starting from the defaults means that a file that cannot be read, or a key that is absent,
    // leaves the built-in value in place.
    TunnelSettings s = default_tunnel_settings();
    s.settings_path = path;
    QByteArray data;
    if (!core::read_file(path, &data, 1 << 20)) return s;
    const QVariantMap m = core::parse_json(data).toMap();
    auto take = [&](const char* key, QString& field) {
        const QString k = QString::fromLatin1(key);
        // Only JSON strings override a default; numbers and null are ignored. An empty string does
        // count: an empty download_url clears the built-in address, and without a pin
        // ensure_client then uses the one from the release data.
        if (m.value(k).typeId() == QMetaType::QString) field = m.value(k).toString().trimmed();
    };
    take("client_version", s.client_version);
    take("client_sha256", s.client_sha256);
    take("download_url", s.download_url);
    take("release_data_url", s.release_data_url);
    take("quick_tunnel_domain", s.quick_tunnel_domain);
    take("dns_resolver_url", s.dns_resolver_url);
    return s;
}

// Returns the digest in the lower-case form that toHex() produces, so plain string comparison
// works. Empty means there is no usable pin, be it absent, of the wrong length or with a non-hex
// character, and ensure_client then goes by the remembered or published digest.
QString pinned_digest(const TunnelSettings& settings) {
    const QString d = settings.client_sha256.trimmed().toLower();
    if (d.size() != 64) return QString();
    for (QChar c : d)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return QString();
    return d;
}

QString client_download_url(const TunnelSettings& settings, const QString& version) {
    QString url = settings.download_url;
    // A null version selects the one in the settings, while an empty but non-null string is
    // inserted as it is.
    return url.replace(QStringLiteral("{version}"),
                       version.isNull() ? settings.client_version.trimmed() : version);
}

QString release_data_url(const TunnelSettings& settings) {
    const QString version = settings.client_version.trimmed();
    QString url = settings.release_data_url;
    // An address from the settings wins. Otherwise a set client_version selects the data of that
    // tag, and an empty one selects the latest release.
    if (url.isEmpty())
        url = QString::fromLatin1(version.isEmpty() ? CLOUDFLARED_RELEASE_LATEST : CLOUDFLARED_RELEASE_TAG);
    return url.replace(QStringLiteral("{version}"), version);
}

namespace {

// "sha256:<64 hex>" as GitHub's releases API writes an asset's digest; empty for anything else.
QString release_digest(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (!t.startsWith(QStringLiteral("sha256:"))) return QString();
    // A throwaway settings object lets pinned_digest do the checking, so both sources of a digest
    // obey the same rules. The 7 is the length of "sha256:".
    TunnelSettings probe;
    probe.client_sha256 = t.mid(7);
    return pinned_digest(probe);
}

} // namespace

ClientRelease fetch_client_release(const TunnelSettings& settings) {
    const QString url = release_data_url(settings);
    const QString failed = QStringLiteral("Tünel bileşeninin resmi sürüm bilgisi okunamadı (%1): ").arg(url);
    // The asset name is what picks the file out of the release, so without it no request is made.
    if (settings.asset_name.isEmpty())
        throw Error(QStringLiteral("Otomatik tünel indirme bu sistemde desteklenmiyor."));
    net::GetRequest req;
    req.url = url;
    req.headers = {{"User-Agent", user_agent},
                   {"Accept", "application/vnd.github+json"},
                   {"X-GitHub-Api-Version", "2022-11-28"}};
    req.connect_timeout_ms = settings.download_timeout_seconds * 1000;
    req.read_timeout_ms = settings.download_timeout_seconds * 1000;
    req.max_redirects = 5;
    req.extra_ca_file = settings.extra_ca_file;
    QByteArray body;
    bool too_large = false;
    net::GetHandlers handlers;
    // The piece that crosses the limit is still appended before the handler returns false; exactly
    // 8 MiB passes.
    handlers.on_data = [&](const char* data, size_t size) {
        body.append(data, static_cast<qsizetype>(size));
        too_large = body.size() > max_release_data;
        return !too_large;
    };
    try {
        // This error is caught just below, so it gets the same prefix with the address as a
        // network failure.
        if (net::https_get(req, handlers) != net::GetOutcome::Done || too_large)
            throw Error(QStringLiteral("yanıt çok büyük"));
    } catch (const Error& e) {
        throw Error(failed + e.message());
    }
    const QVariant parsed = core::parse_json(body);
    if (parsed.typeId() != QMetaType::QVariantMap)
        throw Error(failed + QStringLiteral("yanıt JSON nesnesi değil"));
    const QVariantMap release = parsed.toMap();
    ClientRelease out;
    out.version = core::text(release, QStringLiteral("tag_name")).trimmed();
    if (out.version.isEmpty()) throw Error(failed + QStringLiteral("sürüm adı (tag_name) yok"));
    for (const QVariant& v : release.value(QStringLiteral("assets")).toList()) {
        const QVariantMap asset = v.toMap();
        if (core::text(asset, QStringLiteral("name")) != settings.asset_name) continue;
        out.sha256 = release_digest(core::text(asset, QStringLiteral("digest")));
        out.download_url = core::text(asset, QStringLiteral("browser_download_url"));
        // The first asset with the right name decides. A missing or malformed digest is an error
        // here, because nothing could be verified against it later.
        if (out.sha256.isEmpty())
            throw Error(failed + QStringLiteral("%1 sürümünün %2 dosyası için SHA-256 özeti yayımlanmamış")
                                     .arg(out.version, settings.asset_name));
        return out;
    }
    throw Error(failed + QStringLiteral("%1 sürümünde %2 dosyası yok").arg(out.version, settings.asset_name));
}

// Looks at kind and size only. It narrows down the candidates; the digest check happens in
// open_verified.
bool is_acceptable_client(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo fi(path);
    return fi.exists() && fi.isFile() && fi.size() > min_client_size;
}

// The order is a preference: cached copy, program folder, its parent, then PATH. first_verified
// and _resolve_exe_path both take the earliest entry that suits them.
QStringList client_candidates(const QString& exe_dir) {
    QStringList all{_get_user_cloudflared_cache_path()};
    const QDir dir(exe_dir);
    all << dir.filePath(client_file_name());
    // cleanPath drops a trailing slash, without which "/opt/app/" would give "/opt/app" again
    // instead of the parent "/opt".
    all << QDir(QFileInfo(QDir::cleanPath(exe_dir)).absolutePath()).filePath(client_file_name());
    const QString on_path = QStandardPaths::findExecutable(QStringLiteral("cloudflared"));
    if (!on_path.isEmpty()) all << on_path;
    QStringList acceptable;
    for (const QString& c : all)
        if (is_acceptable_client(c) && !acceptable.contains(c)) acceptable << c;
    return acceptable;
}

void download_client(const QString& url, const QString& expected_sha256, const QString& target,
                     const TunnelSettings& settings, const std::function<bool()>& keep_going,
                     const TextCallback& on_status) {
    QSaveFile file(target);
    // With the fallback off, the open fails if no temporary file can be created, instead of
    // writing straight over a working client.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("İndirme dosyası açılamadı: ") + file.errorString());

    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0, got = 0, last_pct = -1;
    bool cancelled = false;
    // Carries an error out of the callbacks, to be rethrown once https_get has returned.
    std::exception_ptr failure;

    net::GetRequest req;
    req.url = url;
    req.headers = {{"User-Agent", user_agent}};
    req.connect_timeout_ms = settings.download_timeout_seconds * 1000;
    req.read_timeout_ms = settings.download_timeout_seconds * 1000;
    req.max_redirects = 10;
    req.extra_ca_file = settings.extra_ca_file;

    net::GetHandlers handlers;
    handlers.on_head = [&](int, const QByteArray& length) {
        // Without a length, total stays 0, which turns off both the progress texts and the check
        // for a short download.
        if (!length.trimmed().isEmpty()) {
            bool ok = false;
            total = length.trimmed().toLongLong(&ok);
            if (!ok || total < 0) {
                failure = std::make_exception_ptr(
                    Error(QStringLiteral("Geçersiz Content-Length: ") + QString::fromLatin1(length)));
                return false;
            }
        }
        if (!keep_going()) {
            cancelled = true;
            return false;
        }
        return true;
    };
    handlers.on_data = [&](const char* data, size_t size) {
        try {
            // Asked for each piece of data, so a cancel takes effect in the middle of a transfer.
            if (!keep_going()) {
                cancelled = true;
                return false;
            }
            if (file.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
                throw Error(QStringLiteral("İndirilen dosya yazılamadı: ") + file.errorString());
            // Hashing the pieces as they are written avoids reading the file back before the
            // commit.
            hash.addData(QByteArrayView(data, static_cast<qsizetype>(size)));
            got += static_cast<qint64>(size);
            if (total > 0 && on_status) {
                const qint64 pct = got * 100 / total;
                // last_pct starts at -1, so the first text appears at 9 percent or above. With
                // total 50000000 and got 4500000, pct is 9 and is reported; the next text is due
                // at 19.
                if (pct >= last_pct + 10) {
                    last_pct = pct;
                    on_status(QStringLiteral("⬇️ Cloudflare tünel bileşeni indiriliyor... %") +
                              QString::number(pct));
                }
            }
            return true;
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
    };

    const net::GetOutcome outcome = net::https_get(req, handlers); // a throw discards the temporary file
    // Comes before the cancel check because a failed callback also stops the transfer by returning
    // false, and reporting a cancel would hide the real reason.
    if (failure) std::rethrow_exception(failure);
    if (cancelled || outcome == net::GetOutcome::Cancelled)
        throw Error(QStringLiteral("İndirme kullanıcı tarafından iptal edildi."));
    if (total > 0 && got != total)
        throw Error(QStringLiteral("İndirme yarıda kesildi (%1 / %2 bayt).").arg(got).arg(total));
    if (got < min_client_size) throw Error(QStringLiteral("İndirilen tünel dosyası eksik görünüyor."));
    // The comparison is exact, so expected_sha256 must be lower-case hex. The message depends on
    // whether the digest was pinned in the settings or published with the release.
    if (QString::fromLatin1(hash.result().toHex()) != expected_sha256)
        throw Error(
            (pinned_digest(settings).isEmpty()
                 ? QStringLiteral("İndirilen tünel dosyası doğrulanamadı: SHA-256 özeti, Cloudflare'ın %1 "
                                  "sürümü için yayımladığı özetle eşleşmiyor.")
                 : QStringLiteral("İndirilen tünel dosyası doğrulanamadı: SHA-256 özeti, ayarlarda "
                                  "sabitlenen %1 sürümünün özetiyle eşleşmiyor."))
                .arg(settings.client_version.isEmpty() ? QStringLiteral("-") : settings.client_version));
    // Set before the commit, so the file is already executable when it appears under its final
    // name.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                        QFileDevice::ExeOther);
    if (!file.commit())
        throw Error(QStringLiteral("İndirilen tünel dosyası kaydedilemedi: ") + file.errorString());
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                      QFileDevice::ReadOther | QFileDevice::ExeOther);
}

namespace {

// The digest of the last client verified against the vendor's release data, kept beside it.
QString remembered_path(const QString& client) {
    return client + QStringLiteral(".sha256");
}

// A missing, unreadable or malformed file gives an empty digest, which sends ensure_client on to
// the release data.
QString remembered_digest(const QString& client) {
    QByteArray data;
    if (!core::read_file(remembered_path(client), &data, 4096)) return QString();
    TunnelSettings probe;
    probe.client_sha256 = core::text(core::parse_json(data).toMap(), QStringLiteral("client_sha256"));
    return pinned_digest(probe);
}

void remember_digest(const QString& client, const ClientRelease& release) {
    core::OrderedMap m{{QStringLiteral("client_version"), release.version},
                       {QStringLiteral("client_sha256"), release.sha256}};
    QSaveFile f(remembered_path(client));
    // Failure is ignored on purpose of the flow: the client is already verified, and a lost digest
    // only costs another release lookup on the next run.
    if (f.open(QIODevice::WriteOnly) && f.write(core::write_json(QVariant::fromValue(m))) >= 0) f.commit();
}

// A candidate that cannot be opened or does not match is passed over without an error. The
// descriptor moves into the result, which then owns it.
std::optional<VerifiedClient> first_verified(const QStringList& candidates, const QString& digest) {
    for (const QString& candidate : candidates) {
        UniqueFd fd = open_verified(candidate, digest);
        if (fd) return VerifiedClient{candidate, std::move(fd)};
    }
    return std::nullopt;
}

} // namespace

// Returns a verified client or throws Error. A usable pin settles everything in the first branch,
// with no request for release data.
VerifiedClient ensure_client(const QString& exe_dir, const TunnelSettings& settings,
                             const std::function<bool()>& keep_going, const TextCallback& on_status) {
    const QString target = _get_user_cloudflared_cache_path();
    const QString announce = QStringLiteral(
        "⬇️ Resmi Cloudflare tünel bileşeni indiriliyor (yalnızca ilk kullanımda 1 kez)...");
    const QString pinned = pinned_digest(settings);
    if (!pinned.isEmpty()) {
        if (auto found = first_verified(client_candidates(exe_dir), pinned)) return std::move(*found);
        const QString url = client_download_url(settings);
        if (url.isEmpty()) throw Error(QStringLiteral("Otomatik tünel indirme bu sistemde desteklenmiyor."));
        if (on_status) on_status(announce);
        download_client(url, pinned, target, settings, keep_going, on_status);
        // download_client returns no descriptor, so the committed file is opened and hashed again
        // to get one.
        UniqueFd fd = open_verified(target, pinned);
        if (!fd)
            throw Error(QStringLiteral("İndirilen tünel dosyası açılamadı: ") +
                        QDir::toNativeSeparators(target));
        return {target, std::move(fd)};
    }

    // Without a pin: the downloaded client when it still matches the digest it was checked with,
    // else the digest the vendor publishes now.
    const QString remembered = remembered_digest(target);
    if (!remembered.isEmpty()) {
        // This path needs no network, and as long as the cached client matches, no newer release
        // is looked for.
        UniqueFd fd = open_verified(target, remembered);
        if (fd) return {target, std::move(fd)};
    }
    if (on_status)
        on_status(QStringLiteral("🔎 Cloudflare tünel bileşeninin resmi SHA-256 özeti okunuyor..."));
    ClientRelease release;
    try {
        release = fetch_client_release(settings);
    } catch (const Error& e) {
        // The original message is kept and extended with the way out: pinning a version and digest
        // in the named settings file.
        throw Error(
            e.message() +
            QStringLiteral(". İnternet bağlantınızı kontrol edin ya da %1 dosyasına \"client_version\" "
                           "ve o sürüm için yayımlanan \"client_sha256\" değerini girin.")
                .arg(QDir::toNativeSeparators(settings.settings_path)));
    }
    if (auto found = first_verified(client_candidates(exe_dir), release.sha256)) {
        // The digest file belongs to the cached copy only. A client found elsewhere is used
        // without being recorded, so the lookup is repeated next time.
        if (found->path == target) remember_digest(target, release);
        return std::move(*found);
    }
    // The address template gets the version just fetched, since client_version in the settings may
    // be empty.
    const QString url = settings.download_url.isEmpty() ? release.download_url
                                                        : client_download_url(settings, release.version);
    if (url.isEmpty()) throw Error(QStringLiteral("Otomatik tünel indirme bu sistemde desteklenmiyor."));
    // The release lookup does not ask keep_going, so a cancel made meanwhile is noticed here,
    // before the download starts.
    if (!keep_going()) throw Error(QStringLiteral("İndirme kullanıcı tarafından iptal edildi."));
    if (on_status) on_status(announce);
    // The copy carries the fetched version into download_client, where it is used only in the
    // mismatch message.
    TunnelSettings named = settings;
    named.client_version = release.version;
    download_client(url, release.sha256, target, named, keep_going, on_status);
    // Reached only when download_client did not throw, so the digest recorded is one that the file
    // has matched.
    remember_digest(target, release);
    UniqueFd fd = open_verified(target, release.sha256);
    if (!fd)
        throw Error(QStringLiteral("İndirilen tünel dosyası açılamadı: ") + QDir::toNativeSeparators(target));
    return {target, std::move(fd)};
}

CloudflareTunnelManager::CloudflareTunnelManager(int local_port, const QString& access_token,
                                                 const QString& exe_dir)
    : CloudflareTunnelManager(local_port, access_token, exe_dir, load_tunnel_settings()) {}

CloudflareTunnelManager::CloudflareTunnelManager(int local_port, const QString& access_token,
                                                 const QString& exe_dir, TunnelSettings settings)
    : m_local_port(local_port), m_access_token(access_token),
      m_exe_dir(exe_dir.isEmpty() ? module_folder() : exe_dir), m_settings(std::move(settings)),
      m_shared(std::make_shared<TunnelShared>()) {
    // This first path is chosen by place and size, not by digest; _ensure_cloudflared_binary
    // replaces it with the verified one. No lock is taken because the object is still being built.
    m_shared->exe_path = _resolve_exe_path();
}

QString CloudflareTunnelManager::exe_path() const {
    // _ensure_cloudflared_binary can change the path, so the copy is made under the lock.
    std::lock_guard guard(m_shared->lock);
    return m_shared->exe_path;
}

QString CloudflareTunnelManager::_resolve_exe_path() const {
    const QStringList found = client_candidates(m_exe_dir);
    // With no candidate the cache path is returned although no client may be there yet; it is
    // where a download would be saved.
    return found.isEmpty() ? _get_user_cloudflared_cache_path() : found.first();
}

QString CloudflareTunnelManager::_ensure_cloudflared_binary(const TextCallback& on_status) {
    std::shared_ptr<StartState> start;
    {
        // The lock covers only the shared fields and is released before ensure_client, so
        // exe_path() does not wait for a download.
        std::lock_guard guard(m_shared->lock);
        m_shared->exe_path = _resolve_exe_path();
        start = m_shared->current;
    }
    // The captured pointer keeps this start's state alive and ties cancelling to it, even if
    // current changes meanwhile. With no current start the check gives false: a matching client on
    // disk is still returned, but a download is refused.
    const VerifiedClient client = ensure_client(
        m_exe_dir, m_settings, [start] { return start && start->running.load(); }, on_status);
    std::lock_guard guard(m_shared->lock);
    m_shared->exe_path = client.path;
    return client.path;
}

} // namespace farcast
