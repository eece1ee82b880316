#pragma once
// Turkish words for a failed cpp-httplib request; header only, for the modules that link the
// library (the data client, the LAN runtime, the tunnel download).

#include <QString>

#include <httplib.h>

namespace core {

inline QString http_error_text(httplib::Error error) {
    switch (error) {
    case httplib::Error::Connection:
        return QStringLiteral("bağlantı kurulamadı");
    case httplib::Error::ConnectionTimeout:
        return QStringLiteral("bağlantı zaman aşımına uğradı");
    case httplib::Error::Read:
        return QStringLiteral("yanıt alınamadı (zaman aşımı veya kopan bağlantı)");
    case httplib::Error::Write:
        return QStringLiteral("istek gönderilemedi");
    case httplib::Error::BindIPAddress:
        return QStringLiteral("yerel ağ adresi kullanılamadı");
    case httplib::Error::Canceled:
        return QStringLiteral("istek iptal edildi");
    case httplib::Error::SSLConnection:
        return QStringLiteral("güvenli bağlantı kurulamadı");
    case httplib::Error::SSLLoadingCerts:
        return QStringLiteral("güvenilen sertifikalar yüklenemedi");
    case httplib::Error::SSLServerVerification:
        return QStringLiteral("sunucunun sertifikası doğrulanamadı");
    case httplib::Error::Compression:
        return QStringLiteral("sıkıştırılmış yanıt açılamadı");
    case httplib::Error::ExceedRedirectCount:
        return QStringLiteral("yönlendirme izlenmez");
    default:
        return QStringLiteral("bilinmeyen ağ hatası");
    }
}

} // namespace core
