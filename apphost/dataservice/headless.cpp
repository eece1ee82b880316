/*
 * Runs the data service without a window: it blocks the stop signals, opens the service, starts
 * the HTTP front on the loopback address and then sleeps in sigwait. The exit code is 0 after a
 * signal, 2 when the service cannot be opened and 3 when the port cannot be bound.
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

int run_headless(const QString& data_dir, int port) {
    // Every thread started from here on inherits the blocked signals, so only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::unique_ptr<QCoreApplication> own_app;
    // QCoreApplication keeps referring to argc and argv, so they are static.
    static int argc = 1;
    static char name[] = "tolvane-serve";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) own_app = std::make_unique<QCoreApplication>(argc, argv);

    QString error;
    std::shared_ptr<Service> service = Service::open(data_dir, &error);
    if (!service) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 2;
    }
    HttpFront front(service);
    if (!front.start(u"127.0.0.1"_s, port, &error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 3;
    }
    // The front is asked for its port because a requested port 0 becomes a real one only on
    // binding.
    service->set_http_port(front.port());
    std::printf("Tolvane veri servisi çalışıyor / data service listening: http://127.0.0.1:%d (veri: %s)\n", front.port(),
                QDir::toNativeSeparators(service->data_dir()).toUtf8().constData());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    std::printf("Kapatılıyor / shutting down\n");
    std::fflush(stdout);
    front.stop();
    // Drops only this reference; the front still holds the service until it is destroyed on
    // return.
    service.reset();
    return 0;
}

} // namespace dataservice
