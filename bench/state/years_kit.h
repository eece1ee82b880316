#pragma once
// What the state benchmarks share: the samples of each row by size, their medians, the sizes to run
// (TOLVANE_BENCH_YEARS), the seeded data folder of each size (kept in TOLVANE_BENCH_STATE_DIR
// when it is set) and a process's memory read from /proc.
#include "testsupport/heavy_year.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace benchyears {

using namespace Qt::StringLiterals;

inline std::map<std::pair<std::string, int>, std::vector<double>>& samples() {
    static std::map<std::pair<std::string, int>, std::vector<double>> all;
    return all;
}

inline void note(const std::string& row, int years, double value) {
    samples()[{row, years}].push_back(value);
}

inline double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline QList<int> years_to_run() {
    QList<int> out;
    for (const QString& part : qEnvironmentVariable("TOLVANE_BENCH_YEARS", u"1,5,10"_s).split(u','))
        if (const int y = part.trimmed().toInt(); y > 0) out.append(y);
    return out;
}

// The seeded folder of a size, made once (kept in TOLVANE_BENCH_STATE_DIR when it is set).
inline QString master(int years) {
    static std::map<int, QString> made;
    static std::vector<std::unique_ptr<QTemporaryDir>> temps;
    if (auto it = made.find(years); it != made.end()) return it->second;
    QString dir;
    const QString keep = qEnvironmentVariable("TOLVANE_BENCH_STATE_DIR");
    if (!keep.isEmpty()) {
        dir = keep + u"/years_%1"_s.arg(years);
    } else {
        temps.push_back(std::make_unique<QTemporaryDir>());
        dir = temps.back()->path();
    }
    if (!QFileInfo::exists(dir + u"/seeded"_s)) {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        QString why;
        if (!testsupport::seed_heavy_year(dir, years, &why)) qFatal("seed failed: %s", qPrintable(why));
        QDir(dir + u"/yedekler"_s).removeRecursively();
        QFile marker(dir + u"/seeded"_s);
        if (marker.open(QIODevice::WriteOnly)) marker.write("1");
    }
    made[years] = dir;
    return dir;
}

inline double ms_since(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

inline double status_mib(qint64 pid, const char* key) {
    QFile f(pid > 0 ? u"/proc/%1/status"_s.arg(pid) : u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray k(key);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(k)) return line.mid(k.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

} // namespace benchyears
