// The LAN PIN at rest: AES-256-GCM under a random per-user key kept in a file that only this user
// can read. A copy of the settings file on another account or computer cannot be opened.
#include "hostlink/hostlink.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUtf8StringView>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

using namespace Qt::StringLiterals;

namespace hostlink {

namespace {

// These sizes fix the layout of a stored PIN, and unprotect_pin finds each part by them. Changing
// one makes PINs already stored unreadable.
constexpr int KEY_BYTES = 32;
constexpr int NONCE_BYTES = 12;
constexpr int TAG_BYTES = 16;
constexpr char VERSION = 1;
// Bound into the GCM tag but not stored with the PIN. Both directions must pass the same bytes,
// without the terminating zero, or decryption fails.
const char AAD[] = "tolvane-lan-pin";

// Guards g_key_dir and the making of the key file. load_key holds it while it reaches key_dir
// through key_path, so key_dir must not lock it again.
std::mutex g_key_lock;
QString g_key_dir;

QString key_path() {
    return key_dir() + u"/ag_anahtari.key"_s;
}

// The key file only this user may read: the folder 0700, the file 0600, owned by us.
bool private_enough(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    // 077 covers all rights of group and others: 0600 leaves 0 and passes, 0640 leaves 040 and is
    // refused.
    return st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Reads the key, making one the first time. Empty with *error when neither works.
QByteArray load_key(bool create, QString* error) {
    // Held from the existence test to the commit. Otherwise two threads could each make a key, and
    // a PIN encrypted under the one replaced could not be opened again.
    std::lock_guard<std::mutex> lk(g_key_lock);
    const QString path = key_path();
    QFile f(path);
    if (f.exists()) {
        if (!private_enough(path)) {
            if (error)
                *error = u"Anahtar dosyası başka kullanıcılara açık: "_s + QDir::toNativeSeparators(path);
            return {};
        }
        if (!f.open(QIODevice::ReadOnly)) {
            if (error) *error = u"Anahtar dosyası okunamadı: "_s + f.errorString();
            return {};
        }
        // Asks for one byte too many so that a longer file shows up as well: 33 bytes read means
        // it is no key. A damaged file is reported and left in place, even when create is true.
        const QByteArray key = f.read(KEY_BYTES + 1);
        if (key.size() != KEY_BYTES) {
            if (error) *error = u"Anahtar dosyası bozuk: "_s + QDir::toNativeSeparators(path);
            return {};
        }
        return key;
    }
    // unprotect_pin comes with create false: a new key could not open a PIN encrypted under
    // another.
    if (!create) {
        if (error) *error = u"Bu kullanıcının anahtar dosyası yok."_s;
        return {};
    }
    const QString dir = key_dir();
    // mkpath also succeeds for an existing folder, so the chmod narrows that one too.
    if (!QDir().mkpath(dir) || ::chmod(QFile::encodeName(dir).constData(), 0700) != 0) {
        if (error) *error = u"Anahtar klasörü oluşturulamadı: "_s + QDir::toNativeSeparators(dir);
        return {};
    }
    QByteArray key(KEY_BYTES, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), KEY_BYTES) != 1) {
        if (error) *error = u"Güvenli rastgele sayı üretilemedi."_s;
        return {};
    }
    // The temporary file is thus closed to others from its creation. The umask belongs to the
    // whole process, so nothing may return before it is restored below.
    const mode_t old_mask = ::umask(077);
    // QSaveFile writes beside the target and renames on commit, so a failed write leaves no
    // partial key at path.
    QSaveFile out(path);
    bool ok = out.open(QIODevice::WriteOnly) && out.write(key) == KEY_BYTES;
    if (ok)
        ok = out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && out.commit();
    else
        out.cancelWriting();
    ::umask(old_mask);
    // Looks at the finished file again: where the file system does not keep owner or mode, the key
    // is not handed out.
    if (!ok || !private_enough(path)) {
        if (error) *error = u"Anahtar dosyası yazılamadı: "_s + QDir::toNativeSeparators(path);
        return {};
    }
    return key;
}

// Frees the context on every return path. ctx is null when allocation fails, so users test it
// before the first call.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

// Takes effect at the next key load, as no key is cached. An empty dir brings back the default
// folder; an existing key file is not moved.
void set_key_dir(const QString& dir) {
    std::lock_guard<std::mutex> lk(g_key_lock);
    g_key_dir = dir;
}

QString key_dir() {
    if (!g_key_dir.isEmpty()) return g_key_dir;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/TolvaneSuite"_s;
}

// The result is Base64 of version, nonce, ciphertext and tag. A PIN of "1234" gives 1 + 12 + 4 +
// 16 = 33 bytes, or 44 characters. On failure stored is left unset and error says why.
ProtectedPin protect_pin(const QString& pin) {
    ProtectedPin r;
    const QByteArray key = load_key(true, &r.error);
    if (key.isEmpty()) return r;
    const QByteArray plain = pin.toUtf8();
    QByteArray out(1 + NONCE_BYTES + plain.size() + TAG_BYTES, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    o[0] = VERSION;
    unsigned char* nonce = o + 1;
    unsigned char* cipher = nonce + NONCE_BYTES;
    // Each call needs a new nonce, because GCM loses its protection when one repeats under the
    // same key. The same PIN therefore encrypts to different text each time.
    if (RAND_bytes(nonce, NONCE_BYTES) != 1) {
        r.error = u"Güvenli rastgele sayı üretilemedi."_s;
        return r;
    }
    CipherCtx c;
    int len = 0;
    int total = 0;
    // The order matters: cipher, nonce length, then key and nonce, then the AAD with a null
    // output, and the PIN last.
    bool ok =
        c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           nonce) == 1 &&
        EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(AAD),
                          int(sizeof AAD - 1)) == 1 &&
        EVP_EncryptUpdate(c.ctx, cipher, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(c.ctx, cipher + total, &len) == 1;
    total += len;
    // GCM adds no padding, so the ciphertext is as long as the PIN. The tag exists only after the
    // final call.
    ok = ok && total == plain.size() &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, TAG_BYTES, cipher + total) == 1;
    if (!ok) {
        r.error = u"PIN şifrelenemedi."_s;
        return r;
    }
    r.stored = QString::fromLatin1(out.toBase64());
    return r;
}

// Every failure gives nullopt without a reason, be it damaged text, no usable key or a wrong tag.
std::optional<QString> unprotect_pin(const QString& stored) {
    const QByteArray text = stored.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // The two encodings agree only for pure ASCII, so other characters are refused instead of
    // being turned into Latin-1 bytes or question marks.
    if (!decoded || stored.toLatin1() != stored.toUtf8()) return std::nullopt;
    const QByteArray raw = *decoded;
    // At least 29 bytes are needed, which keeps cipher_len below from going negative; exactly 29
    // is an empty PIN.
    if (raw.size() < 1 + NONCE_BYTES + TAG_BYTES || raw.at(0) != VERSION) return std::nullopt;
    const QByteArray key = load_key(false, nullptr);
    if (key.isEmpty()) return std::nullopt;
    const auto* r = reinterpret_cast<const unsigned char*>(raw.constData());
    const unsigned char* nonce = r + 1;
    const unsigned char* cipher = nonce + NONCE_BYTES;
    const int cipher_len = int(raw.size()) - 1 - NONCE_BYTES - TAG_BYTES;
    QByteArray plain(cipher_len, '\0');
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    CipherCtx c;
    int len = 0;
    QByteArray tag(reinterpret_cast<const char*>(cipher + cipher_len), TAG_BYTES);
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr,
                                 reinterpret_cast<const unsigned char*>(key.constData()), nonce) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(AAD),
                                int(sizeof AAD - 1)) == 1 &&
              EVP_DecryptUpdate(c.ctx, p, &len, cipher, cipher_len) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag.data()) == 1;
    int tail = 0;
    // The tag is checked here. Until this returns 1 the bytes in plain are unverified and must not
    // be used.
    ok = ok && EVP_DecryptFinal_ex(c.ctx, p + len, &tail) == 1;
    if (!ok) return std::nullopt;
    // fromUtf8 would quietly put replacement characters in place of invalid bytes.
    if (!QUtf8StringView(plain).isValidUtf8()) return std::nullopt;
    return QString::fromUtf8(plain);
}

bool constant_time_equal(const QString& a, const QString& b) {
    // Digests of equal length, so neither where the texts differ nor their lengths show in the time.
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    const QByteArray dx = QCryptographicHash::hash(x, QCryptographicHash::Sha256);
    const QByteArray dy = QCryptographicHash::hash(y, QCryptographicHash::Sha256);
    // CRYPTO_memcmp reads all 32 digest bytes wherever they differ, unlike ==, which may stop
    // early.
    return CRYPTO_memcmp(dx.constData(), dy.constData(), size_t(dx.size())) == 0 && x.size() == y.size();
}

} // namespace hostlink
