// Helper of the crash test: writes in a loop and reports each committed write on stdout, until
// it is killed. With a count it stops writing after that many and says "idle" (and with a second
// count it makes a backup after that many).
#include "dataservice/dataservice.h"

#include <QCoreApplication>

#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    QString err;
    auto svc = dataservice::Service::open(QString::fromLocal8Bit(argv[1]), &err);
    if (!svc) {
        std::fprintf(stderr, "%s\n", err.toUtf8().constData());
        return 3;
    }
    auto call = [&](const QString& method, const QString& path, const QVariantMap& body) {
        wire::Request r;
        r.method = method;
        r.path = path;
        r.body = body;
        return svc->handle(r);
    };
    wire::Reply r = call(u"POST"_s, u"/api/inventory"_s,
                         {{u"item_name"_s, u"Kılıç"_s}, {u"qty"_s, 1000000}, {u"buy_unit_coins"_s, 10}});
    if (r.status != 200) return 4;
    const qint64 lot =
        r.body.toMap().value(u"inventory"_s).toList().first().toMap().value(u"id"_s).toLongLong();
    std::printf("lot %lld\n", static_cast<long long>(lot));
    std::fflush(stdout);
    const qint64 idle_after = argc > 2 ? QByteArray(argv[2]).toLongLong() : 0;
    const qint64 backup_at = argc > 3 ? QByteArray(argv[3]).toLongLong() : 0;
    for (qint64 i = 1;; ++i) {
        if (backup_at > 0 && i == backup_at + 1 && call(u"POST"_s, u"/api/backup-now"_s, {}).status != 200)
            return 6;
        if (idle_after > 0 && i > idle_after) {
            std::printf("idle\n");
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
        // A sale writes three records at once: the sale, its archive entry and the lot.
        r = call(u"POST"_s, u"/api/inventory/%1/sell"_s.arg(lot),
                 {{u"qty"_s, 1}, {u"sell_unit_coins"_s, 20}, {u"notes"_s, u"n%1"_s.arg(i)}});
        if (r.status != 200) return 5;
        std::printf("committed %lld\n", static_cast<long long>(i));
        std::fflush(stdout);
    }
}
