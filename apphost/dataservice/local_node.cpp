#include "dataservice/dataservice.h"

#include <QDir>

#include <atomic>

using namespace Qt::StringLiterals;

namespace dataservice {

namespace {

// One PC on its own: it is its own host, sees no peers and needs no PIN.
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

    QVariantMap save_config(const QVariantMap&) override {
        return QVariantMap{{u"ok"_s, true},
                           {u"local"_s, info()},
                           {u"message"_s, u"Bu bilgisayar tek başına çalışıyor; ağ ayarları yerel ağ modu açıldığında kullanılır."_s}};
    }

    QVariantMap discover() override { return QVariantMap{{u"hosts"_s, QVariantList()}}; }

    QVariantMap connect(const QVariantMap& body) override {
        const QString mode = body.value(u"mode"_s).toString();
        if (mode != u"client"_s) {
            return QVariantMap{{u"ok"_s, true},
                               {u"local"_s, info()},
                               {u"message"_s, u"Bu bilgisayar Ana Sunucu (Master) olarak çalışıyor."_s},
                               {u"error"_s, QString()}};
        }
        const QString msg = u"Bu sürümde yerel ağ bağlantısı yok; program tek bilgisayar modunda (Ana Sunucu) çalışıyor."_s;
        return QVariantMap{{u"ok"_s, false}, {u"local"_s, info()}, {u"message"_s, msg}, {u"error"_s, msg}};
    }

    bool check_pin(const QString&) override { return true; }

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
