#include "dataservice/dataservice.h"

#include <QDir>

#include <atomic>

using namespace Qt::StringLiterals;

namespace dataservice {

namespace {

const QString SINGLE_PC = u"Bu bilgisayar tek başına çalışıyor (yerel ağ paylaşımı bu sürümde yok)."_s;

// One PC on its own: it is its own host and serves nobody else.
class StandaloneNode : public LocalNode {
public:
    explicit StandaloneNode(QString data_dir) : m_data_dir(std::move(data_dir)) {}

    QVariantMap info() override {
        return QVariantMap{{u"standalone_mode"_s, true},
                           {u"pc_id"_s, u"local"_s},
                           {u"pc_name"_s, u"Yerel"_s},
                           {u"bound_char"_s, QString()},
                           {u"auto_open_bound_char"_s, false},
                           {u"network_mode"_s, u"host"_s},
                           {u"active_role"_s, u"host"_s},
                           {u"master_url"_s, QString()},
                           {u"host_address"_s, QString()},
                           {u"lan_pin_set"_s, false},
                           {u"keep_running_in_tray"_s, false},
                           {u"http_port"_s, m_port.load()},
                           {u"lan_ips"_s, QVariantList()},
                           {u"lan_url"_s, QString()},
                           {u"discovered_other_host"_s, QVariant::fromValue(nullptr)},
                           {u"data_dir"_s, QDir::toNativeSeparators(m_data_dir)}};
    }

    // Nothing here keeps LAN settings, so nothing is said to be saved.
    datadesk::Reply save_config(const QVariantMap&) override {
        return datadesk::Reply::error(501, SINGLE_PC + u" Ağ ayarları kaydedilmedi."_s);
    }

    datadesk::Reply discover() override { return datadesk::Reply::json(QVariantMap{{u"hosts"_s, QVariantList()}}); }

    datadesk::Reply connect(const QVariantMap& body) override {
        const QString mode = body.value(u"mode"_s).toString();
        if (mode != u"client"_s) {
            return datadesk::Reply::json(QVariantMap{{u"ok"_s, true},
                                                     {u"local"_s, info()},
                                                     {u"message"_s, u"Bu bilgisayar Ana Sunucu (Master) olarak çalışıyor."_s},
                                                     {u"error"_s, QString()}});
        }
        const QString msg = u"Bu sürümde yerel ağ bağlantısı yok; program tek bilgisayar modunda (Ana Sunucu) çalışıyor."_s;
        return datadesk::Reply::json(QVariantMap{{u"ok"_s, false}, {u"local"_s, info()}, {u"message"_s, msg}, {u"error"_s, msg}});
    }

    std::optional<datadesk::Reply> admit_peer(const datadesk::Caller&, const RouteInfo&) override {
        return datadesk::Reply::error(403, SINGLE_PC + u" Başka bilgisayarlardan gelen istekler kabul edilmiyor."_s);
    }

    std::optional<datadesk::Reply> forward(const datadesk::Request&, const RouteInfo&) override { return std::nullopt; }

    qint64 state_version(qint64 stored) override { return stored; }
    qint64 note_change(const datadesk::Caller&, const QString&, qint64 stored) override { return stored; }

    void set_http_port(int port) override { m_port = port; }

private:
    QString m_data_dir;
    std::atomic<int> m_port{DEFAULT_HTTP_PORT};
};

} // namespace

std::shared_ptr<LocalNode> make_standalone_node(const QString& data_dir) {
    return std::make_shared<StandaloneNode>(data_dir);
}

} // namespace dataservice
