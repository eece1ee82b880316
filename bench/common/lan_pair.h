#pragma once
// A client PC and its host on loopback for the LAN benchmarks: the host is this program started
// again with "--host DIR PORT" (a PIN set, so it serves other PCs); the client is a service in
// this process with its LAN share and an in-process data client.
#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "dataservice/tests/lan_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace bench {

struct LanPair {
    QTemporaryDir root;
    QProcess host;
    int host_port = 0;
    int udp_port = 0;
    std::shared_ptr<dataservice::Service> client;
    std::unique_ptr<dataservice::HttpFront> front;
    std::unique_ptr<dataservice::LanShare> share;
    std::unique_ptr<datadesk::Datadesk> api;
    bool ok = false;

    // Ports picked, the settings folder of its own, the host's folder with its settings written.
    LanPair() {
        host_port = lantest::free_port(SOCK_STREAM);
        udp_port = lantest::free_port(SOCK_DGRAM);
        qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/config")).toLocal8Bit());
        lantest::write_settings(host_dir(), "{\"network_mode\": \"host\", \"lan_pin\": \"1234\"}");
    }
    ~LanPair() {
        share.reset();
        front.reset();
        client.reset();
        host.terminate();
        host.waitForFinished(30000);
    }
    LanPair(const LanPair&) = delete;
    LanPair& operator=(const LanPair&) = delete;

    QString host_dir() const { return root.path() + QStringLiteral("/host"); }
    QString host_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(host_port); }

    // The host process on host_dir(), waited on until it tells its LAN role (at most wait_ms).
    void start_host(int wait_ms) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVANE_BIND"), QStringLiteral("127.0.0.1"));
        env.insert(QStringLiteral("TOLVANE_DISCOVERY"), QStringLiteral("127.0.0.1:%1").arg(udp_port));
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--host"), host_dir(), QString::number(host_port)});
        QByteArray out;
        while (!out.contains("LAN: ") && host.waitForReadyRead(wait_ms))
            out += host.readAll();
    }

    // The client PC's service on a folder of its own that names the host, its LAN share and its
    // data client; `ok` tells whether the share started.
    void start_client() {
        const QString cdir = root.path() + QStringLiteral("/client");
        lantest::write_settings(cdir, QStringLiteral("{\"network_mode\": \"client\", \"lan_pin\": \"1234\", "
                                                     "\"host_address\": \"127.0.0.1:%1\"}")
                                          .arg(host_port)
                                          .toUtf8());
        QString err;
        client = dataservice::Service::open(cdir, &err);
        if (!client) return;
        front = std::make_unique<dataservice::HttpFront>(client);
        dataservice::LanShare::Options o;
        o.bind = QStringLiteral("127.0.0.1");
        o.port = 0;
        o.discovery_targets = {QStringLiteral("127.0.0.1")};
        o.udp_port = udp_port;
        share = dataservice::LanShare::start(client, *front, o, &err);
        api = std::make_unique<datadesk::Datadesk>(std::make_shared<datadesk::InProcessTransport>(client));
        ok = share != nullptr;
    }
};

} // namespace bench
