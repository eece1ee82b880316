/*
 * Runs the data service as a console process until SIGINT or SIGTERM: it opens the service, puts
 * the HTTP front on it, for this PC alone or through LanShare, then sleeps in sigwait and takes it
 * all down. Returns 0 after a stop by signal, 2 when the service can't be opened and 3 when the
 * front or the share can't start.
 */
#include "dataservice/dataservice.h"

#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <memory>
#include <pthread.h>

using namespace Qt::StringLiterals;

namespace dataservice {

int run_headless(const QString& data_dir, int port, bool lan) {
    // Every thread started from here on inherits the blocked signals, so only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::unique_ptr<QCoreApplication> own_app;
    // QCoreApplication keeps references to argc and argv, so they must outlive it.
    static int argc = 1;
    static char name[] = "tolvane-serve";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) own_app = std::make_unique<QCoreApplication>(argc, argv);

    QString error;
    // Nothing in this process reads the records but the answers: they stay as stored.
    std::shared_ptr<Service> service = Service::open(data_dir, &error, Service::Keep::Compact);
    if (!service) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 2;
    }
    HttpFront front(service);
    std::unique_ptr<LanShare> share;
    QString startup;
    const LanShare::Options options = LanShare::options_from_environment(port);
    if (lan) {
        share = LanShare::start(service, front, options, &error, &startup);
        if (!share) {
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
            return 3;
        }
    } else {
        if (!front.start(u"127.0.0.1"_s, port, &error)) {
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
            return 3;
        }
        service->set_http_port(front.port());
    }
    std::printf("Tolvane veri servisi çalışıyor / data service listening: http://%s:%d (veri: %s)\n",
                lan ? options.bind.toUtf8().constData() : "127.0.0.1", front.port(),
                QDir::toNativeSeparators(service->data_dir()).toUtf8().constData());
    if (lan) std::printf("Yerel ağ / LAN: %s\n", startup.toUtf8().constData());
    // Output to a pipe or file is buffered and sigwait blocks; without the flush the lines could
    // stay unseen until the end.
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    std::printf("Kapatılıyor / shutting down\n");
    std::fflush(stdout);
    // The front stops first, then the share, which was given both front and service. The front
    // holds its own reference to the service, so the last reset doesn't destroy it yet.
    front.stop();
    share.reset();
    service.reset();
    return 0;
}

} // namespace dataservice
