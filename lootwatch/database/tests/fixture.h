#pragma once
// A farm store in a temporary data folder, and one hand-built session that the tests read.
#include "config/config.h"
#include "core/clock.h"
#include "database/database.h"

#include <QTemporaryDir>

#include <memory>

namespace farmtest {

// The suite's clock held at a set time; every booking below moves it on by a minute.
class StepClock {
public:
    StepClock() : m_now(std::make_shared<QDateTime>(QDateTime(QDate(2024, 5, 1), QTime(14, 0, 0)))) {
        auto now = m_now;
        m_previous = core::set_clock([now] { return *now; });
    }
    ~StepClock() { core::set_clock(m_previous); }
    void step() { *m_now = m_now->addSecs(60); }

private:
    std::shared_ptr<QDateTime> m_now;
    core::ClockFn m_previous;
};

struct Store {
    Store() {
        if (dir.isValid()) config::set_data_dir(dir.path());
    }
    ~Store() {
        db.reset();
        config::set_data_dir(QString());
    }
    database::DatabaseManager& open(const QString& path = QStringLiteral("lootwatch.db")) {
        db = std::make_unique<database::DatabaseManager>(path);
        return *db;
    }
    QTemporaryDir dir;
    std::unique_ptr<database::DatabaseManager> db;
};

// The user is "Kaan"; Ali and Veli drop, Zed only picks up coins; one trash row is booked under
// the user's name in lower case by a party broadcast.
inline database::SessionId book_sample(database::DatabaseManager& db, StepClock& clock) {
    using database::DropBooking;
    const auto id = db.start_new_session();
    const auto drop = [&](const char* item, qint64 qty, const char* who, bool me, qint64 unit, int trash) {
        clock.step();
        db.add_drop(id, QString::fromUtf8(item), DropBooking{qty, QString::fromUtf8(who), me, unit, trash});
    };
    const auto coin = [&](qint64 amount, const char* who, bool me) {
        clock.step();
        db.add_coin(id, amount, QString::fromUtf8(who), me);
    };
    coin(100, "Kaan", true);                        // 14:01
    drop("Monster Stone", 2, "Kaan", true, 500, 0); // 14:02
    drop("Relic", 1, "Ali", false, 1000, 0);        // 14:03
    drop("Monster Stone", 1, "Ali", false, 600, 0); // 14:04
    drop("Opal", 3, "Veli", false, 10, 1);          // 14:05
    coin(30, "Ali", false);                         // 14:06
    drop("Opal", 1, "kaan", false, 10, 1);          // 14:07
    coin(7, "Zed", false);                          // 14:08
    drop("Relic", 1, "Kaan", true, 1000, 1);        // 14:09
    return id;
}

} // namespace farmtest
