// Fuzz target of the data service's import. A document is refused whole (the state stays as it
// was) or accepted; an accepted replace exports and re-imports to the same state, and taking back
// what its bookings name (reopening its sessions, deleting its upgrades) either works or is
// refused leaving the state as it was.
#include "dataservice/dataservice.h"

#include "core/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct World {
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<dataservice::Service> svc;
    std::shared_ptr<dataservice::Service> copy;
    int runs = 0;
};

World& world() {
    static World w;
    return w;
}

wire::Reply call(dataservice::Service& svc, const QString& method, const QString& path,
                 const QVariant& body = QVariant()) {
    wire::Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    return svc.handle(r);
}

QByteArray data_of(QVariantMap st) {
    st.remove(u"state_version"_s);
    st.remove(u"db_path"_s);
    return core::write_json(st);
}

[[noreturn]] void fail(const char* what, const QString& detail = QString()) {
    std::fprintf(stderr, "%s %s\n", what, qPrintable(detail));
    std::abort();
}

// A call that is refused must leave the state exactly as it was.
wire::Reply checked(dataservice::Service& svc, const QString& method, const QString& path,
                    const QVariant& body = QVariant()) {
    const QVariantMap before = svc.state();
    const wire::Reply r = call(svc, method, path, body);
    if (r.status >= 500)
        fail("server error:", method + u" "_s + path + u" "_s + r.body.toMap().value(u"error"_s).toString());
    if (r.status != 200 && svc.state() != before) fail("a refused request changed the state:", path);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static int argc = 1;
    static char name[] = "fuzz_import";
    static char* argv[] = {name, nullptr};
    World& w = world();
    w.app = std::make_unique<QCoreApplication>(argc, argv);
    // Every write is synced; a folder in memory keeps the runs fast.
    const QString base = QDir(u"/dev/shm"_s).exists() ? u"/dev/shm/fuzz_import_XXXXXX"_s
                                                      : QDir::tempPath() + u"/fuzz_import_XXXXXX"_s;
    w.dir = std::make_unique<QTemporaryDir>(base);
    QString err;
    w.svc = dataservice::Service::open(w.dir->path() + u"/a"_s, &err);
    w.copy = dataservice::Service::open(w.dir->path() + u"/b"_s, &err);
    if (!w.svc || !w.copy) fail("service did not open:", err);
    // The services close before Qt's own globals go at exit.
    std::atexit([] {
        World& w = world();
        w.copy.reset();
        w.svc.reset();
        w.dir.reset();
        w.app.reset();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    const QVariant doc = core::parse_json(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!doc.isValid()) return 0;
    // Merges make the data grow; start again from nothing now and then.
    if (++w.runs % 8 == 0)
        checked(*w.svc, u"POST"_s, u"/api/reset-data"_s,
                QVariantMap{{u"inventory"_s, true},
                            {u"sales"_s, true},
                            {u"upgrades"_s, true},
                            {u"losses"_s, true},
                            {u"merchant_chars"_s, true},
                            {u"price_history"_s, true},
                            {u"watchlist"_s, true},
                            {u"custom_items"_s, true},
                            {u"char_cash"_s, true},
                            {u"settings"_s, true}});
    const wire::Reply r = checked(*w.svc, u"POST"_s, u"/api/import"_s, doc);
    if (r.status != 200) return 0;

    // What was accepted exports and comes back the same.
    const wire::Reply ex = call(*w.svc, u"GET"_s, u"/api/export/json"_s);
    QVariantMap again = core::parse_json(ex.raw).toMap();
    again.insert(u"replace_all"_s, true);
    const wire::Reply in = call(*w.copy, u"POST"_s, u"/api/import"_s, again);
    if (in.status != 200)
        fail("an accepted state does not re-import:", in.body.toMap().value(u"error"_s).toString());
    if (data_of(w.copy->state()) != data_of(w.svc->state())) fail("the re-imported state differs");

    // Take back what the bookings name (the newest few of each kind).
    const QVariantMap st = w.svc->state();
    auto ids = [&](const QString& list) {
        QList<qint64> out;
        for (const QVariant& v : st.value(list).toList().mid(0, 8))
            out.append(v.toMap().value(u"id"_s).toLongLong());
        return out;
    };
    for (qint64 id : ids(u"upgrade_sessions"_s))
        checked(*w.svc, u"POST"_s, u"/api/upgrade-sessions/%1/reopen"_s.arg(id), QVariantMap());
    for (qint64 id : ids(u"upgrades"_s))
        checked(*w.svc, u"DELETE"_s, u"/api/upgrades/%1"_s.arg(id));
    for (qint64 id : ids(u"sales"_s))
        checked(*w.svc, u"DELETE"_s, u"/api/sales/%1"_s.arg(id));
    return 0;
}
