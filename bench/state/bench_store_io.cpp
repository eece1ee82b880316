// The whole export and its import back at 1, 5 and 10 heavy years, each beside its peer, against
// "--serve" in a process of its own (this program started again), whose memory is read before
// and after:
//
//   export      GET /api/export/json until the last byte; peer: the sqlite3 CLI's JSON dump of
//               the same tables, run in the same pass
//   import      the export sent back as an import that replaces all; peer: python3 parsing the
//               same file into a new SQLite file, one row per record (WAL, synchronous full), in
//               one transaction (bench/state/import_peer.py)
//   memory      --serve's resident memory once it listens, once it has answered the state, after
//               the exports, after the first import and after all of them (and its peak), each read
//               once it has given back what the work freed
//
// TOLVANE_BENCH_YEARS picks the sizes ("1,10"), TOLVANE_BENCH_ROUNDS the rounds of each (3);
// TOLVANE_BENCH_STATE_DIR keeps the seeded folders between runs (shared with bench_state).
#include "dataservice/dataservice.h"
#include "testsupport/heavy_year.h"
#include "years_kit.h"

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using benchyears::master;
using benchyears::median;
using benchyears::ms_since;
using benchyears::note;
using benchyears::samples;
using benchyears::status_mib;
using benchyears::years_to_run;

double median_of(const char* row, int years) {
    return row ? median(samples()[{row, years}]) : -1;
}

int rounds() {
    return std::max(1, qEnvironmentVariableIntValue("TOLVANE_BENCH_ROUNDS") ?: 3);
}

int free_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

// The plain whole state's size: the same before and after an import of the export.
qint64 state_bytes(httplib::Client& cli) {
    httplib::Result r = cli.Get("/api/state", httplib::Headers{{"Accept-Encoding", "identity"}});
    return r && r->status == 200 ? qint64(r->body.size()) : -1;
}

// The sqlite3 CLI's JSON dump of the tables the export holds, timed; -1 when it cannot run.
double sqlite3_dump_ms(const QString& db) {
    static const QString sql =
        u"SELECT id, data FROM inventory; SELECT id, data FROM sales; SELECT id, data FROM merchant_chars; "
        u"SELECT id, data FROM upgrade_sessions; SELECT id, data FROM upgrades; SELECT id, data FROM losses; "
        u"SELECT id, data FROM price_history; SELECT id, data FROM watchlist; SELECT id, data FROM "
        u"capital_logs; "
        u"SELECT id, data FROM custom_items; SELECT id, session_id, data FROM session_items; "
        u"SELECT key, value FROM settings;"_s;
    QProcess cli;
    cli.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    cli.start(u"sqlite3"_s, {u"-json"_s, u"-readonly"_s, db, sql});
    if (!cli.waitForFinished(600000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 CLI missing or failed (apt-get install sqlite3)\n");
        return -1;
    }
    return ms_since(t);
}

// python3 importing `file` into a new SQLite file in `dir`; its own figure, parsing included.
double python_import_ms(const QString& file, const QString& dir) {
    const QString target = dir + u"/peer.db"_s;
    for (const char* tail : {"", "-wal", "-shm"})
        QFile::remove(target + QString::fromLatin1(tail));
    QProcess py;
    py.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    py.start(u"python3"_s, {QStringLiteral(TOLVANE_IMPORT_PEER), file, target});
    if (!py.waitForFinished(600000) || py.exitStatus() != QProcess::NormalExit || py.exitCode() != 0) {
        std::fprintf(stderr, "python3 peer missing or failed (apt-get install python3)\n");
        return -1;
    }
    return py.readAllStandardOutput().trimmed().toDouble();
}

// Memory is read once the service has given back what the work freed (it does a few seconds after).
void settle() {
    QThread::sleep(4);
}

void BM_store_io(benchmark::State& st) {
    const int years = int(st.range(0));
    QTemporaryDir work;
    const QString dir = work.path() + u"/data"_s;
    QDir().mkpath(dir);
    if (!QFile::copy(master(years) + u"/tolvane.db"_s, dir + u"/tolvane.db"_s))
        return st.SkipWithError("copy failed");
    note("db_file_MiB", years, double(QFileInfo(dir + u"/tolvane.db"_s).size()) / 1048576.0);

    const int port = free_port();
    QProcess serve;
    serve.setProcessChannelMode(QProcess::MergedChannels);
    serve.start(QCoreApplication::applicationFilePath(), {u"--serve"_s, dir, QString::number(port)});
    QByteArray out;
    while (!out.contains("listening") && serve.waitForReadyRead(120000))
        out += serve.readAll();
    if (!out.contains("listening")) return st.SkipWithError("--serve did not start");
    const qint64 pid = serve.processId();
    note("rss_start_MiB", years, status_mib(pid, "VmRSS:"));

    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(600, 0);
    cli.set_write_timeout(600, 0);
    cli.set_decompress(false);
    const qint64 before = state_bytes(cli);
    note("rss_before_MiB", years, status_mib(pid, "VmRSS:")); // as it serves: the state read once

    for (auto _ : st) {
        std::string body;
        for (int i = 0; i < rounds(); ++i) {
            QElapsedTimer t;
            t.start();
            httplib::Result r =
                cli.Get("/api/export/json", httplib::Headers{{"Accept-Encoding", "identity"}});
            if (!r || r->status != 200) return st.SkipWithError("export failed");
            note("export_ms", years, ms_since(t));
            note("export_MB", years, double(r->body.size()) / 1e6);
            body = std::move(r->body);
            if (const double ms = sqlite3_dump_ms(dir + u"/tolvane.db"_s); ms >= 0)
                note("export_peer_ms", years, ms);
        }
        settle();
        note("rss_export_MiB", years, status_mib(pid, "VmRSS:"));

        // The export as an import that replaces everything, kept in a file for the peer too.
        const size_t open = body.find('{');
        if (open == std::string::npos) return st.SkipWithError("export is no object");
        body.insert(open + 1, "\"replace_all\":true,");
        const QString file = work.path() + u"/export.json"_s;
        {
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly) ||
                f.write(body.data(), qint64(body.size())) != qint64(body.size()))
                return st.SkipWithError("export not written");
        }
        for (int i = 0; i < rounds(); ++i) {
            QElapsedTimer t;
            t.start();
            httplib::Result r = cli.Post("/api/import", body, "application/json");
            const double ms = ms_since(t);
            if (!r || r->status != 200) {
                std::fprintf(stderr, "import: %d %s\n", r ? r->status : -1,
                             r ? r->body.substr(0, 300).c_str() : "");
                return st.SkipWithError("import refused");
            }
            note("import_ms", years, ms);
            st.SetIterationTime(ms / 1e3);
            if (i == 0) {
                settle();
                note("rss_import1_MiB", years, status_mib(pid, "VmRSS:"));
            }
            if (const double py = python_import_ms(file, work.path()); py >= 0)
                note("import_peer_ms", years, py);
        }
        body = std::string();
        settle();
        note("rss_import_MiB", years, status_mib(pid, "VmRSS:"));
        note("rss_peak_MiB", years, status_mib(pid, "VmHWM:"));
        if (const qint64 after = state_bytes(cli); after != before)
            std::fprintf(stderr, "import: state %lld bytes, was %lld\n", after, before);
    }
    serve.terminate();
    serve.waitForFinished(30000);
}

void print_table(const QList<int>& years) {
    struct Row {
        const char* label;
        const char* key;
        const char* peer_label;
        const char* peer;
    };
    const Row rows[] = {
        {"export over HTTP, ms", "export_ms", "sqlite3 CLI JSON dump, ms", "export_peer_ms"},
        {"import of the export (replace), ms", "import_ms", "python3 + sqlite3, one transaction, ms",
         "import_peer_ms"},
        {"--serve after the exports, MiB", "rss_export_MiB", "--serve before, the state read once, MiB",
         "rss_before_MiB"},
        {"--serve after one export and one import, MiB", "rss_import1_MiB",
         "--serve before, the state read once, MiB", "rss_before_MiB"},
        {"--serve after all the imports, MiB", "rss_import_MiB", "--serve before, the state read once, MiB",
         "rss_before_MiB"},
        {"", nullptr, "--serve once listening, MiB", "rss_start_MiB"},
        {"--serve peak, MiB", "rss_peak_MiB", "database file, MiB", "db_file_MiB"},
        {"export, MB", "export_MB", nullptr, nullptr},
    };
    std::printf("\n%-46s", "measure (median)");
    for (int y : years)
        std::printf(" %8d y", y);
    std::printf("   | %-44s", "peer in the same run");
    for (int y : years)
        std::printf(" %8d y", y);
    std::printf("   | ratio");
    for (int y : years)
        std::printf(" %6d y", y);
    std::printf("\n");
    for (const Row& r : rows) {
        std::printf("%-46s", r.label);
        for (int y : years) {
            if (r.key)
                std::printf(" %10.1f", median_of(r.key, y));
            else
                std::printf(" %10s", "");
        }
        std::printf("   | %-44s", r.peer_label ? r.peer_label : "");
        for (int y : years)
            if (r.peer)
                std::printf(" %10.1f", median_of(r.peer, y));
            else
                std::printf(" %10s", "");
        std::printf("   |      ");
        for (int y : years) {
            const double a = median_of(r.key, y), b = r.peer ? median_of(r.peer, y) : -1;
            if (a > 0 && b > 0)
                std::printf(" %8.2f", a / b);
            else
                std::printf(" %8s", "");
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && qstrcmp(argv[1], "--serve") == 0)
        return dataservice::run_headless(QString::fromLocal8Bit(argv[2]),
                                         QString::fromLatin1(argv[3]).toInt(), false);
    QCoreApplication app(argc, argv);
    const QList<int> years = years_to_run();
    for (int y : years)
        master(y); // seeded before anything is timed
    auto* b = benchmark::RegisterBenchmark("store_io", &BM_store_io);
    for (int y : years)
        b->Arg(y);
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_table(years);
    return 0;
}
