#pragma once
// What the record families share: the body reader of a write, sales and their figures, character
// cash, and the bookings (what a finalize or a single upgrade added) with their undo.
#include "core/keys.h"
#include "dataservice/work.h"
#include "merchant/schema.h"
#include "merchant/validate.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace dataservice::detail {

QString now();
// A date field of the body; blank gives now.
QString date_or_now(const merchant::Input& in, const QString& key);
QString default_server(const Work& w);
double default_tax(const Work& w);

// The reader of a body for a record kind; `extra` labels the request's own fields.
merchant::Input input_for(const Work& w, const merchant::Body& b, merchant::Kind kind,
                          QHash<QString, QString> extra = {});
merchant::Input input_for_bag(const Work& w, const merchant::Body& b, QHash<QString, QString> extra = {});

// a x b and a + b that refuse, naming `what`, past MAX_COINS or on overflow.
qint64 checked_mul(qint64 a, qint64 b, const QString& what);
qint64 checked_add(qint64 a, qint64 b, const QString& what);

// ---------------------------------------------------------------- sales

struct SaleInput {
    QVariantMap base; // item_name, upgrade_level, category, server_name, merchant_char, custom_image
    qint64 qty = 1;
    qint64 buy = 0;
    qint64 sell = 0;
    double tax = 3.0;
    QString method;
    QString sold_at;
    QString bought_at;
    QString source_type = QStringLiteral("Al-Sat");
    QString notes;
};

void apply_sale_figures(QVariantMap& sale); // tax, net cash and net profit of the sale's own fields
QVariantMap make_sale(const SaleInput& in);
qint64 unit_profit(qint64 buy, qint64 sell, double tax);
QVariantMap archive_from_sale(const QVariantMap& sale);

// ---------------------------------------------------------------- characters and cash

// A character by name: name and server first, then name alone; -1 when none.
qsizetype find_char(const Work& w, const QString& name, const QString& server);
// Adds delta to a character's cash; refuses an unknown character and cash below 0. Answers its id.
qint64 change_cash(Work& w, const QString& name, const QString& server, qint64 delta);

// ---------------------------------------------------------------- bookings

// What a finalize or a single upgrade added, so that reopening or deleting takes exactly that back.
struct Booking {
    QVariantList lots; // {id, qty, merchant_char}: lots created
    QList<qint64> sales, losses, upgrades, archive;
    QVariantList taken; // {inventory_id, qty}: pieces taken out of lots
    QVariantList cash;  // {char_id, coins}: cash added to characters

    QVariantMap to_map() const;
    static Booking from(const QVariant& v);

    // Calls f(kind, id) for each record the booking made: its lots, sales, losses, upgrades and
    // archive entries (not the lots it took pieces from, nor the characters it paid).
    template <class F> void for_each_made(F&& f) const {
        for (const QVariant& l : lots)
            f(merchant::Inventory, l.toMap().value(core::keys::id).toLongLong());
        for (qint64 id : sales)
            f(merchant::Sales, id);
        for (qint64 id : losses)
            f(merchant::Losses, id);
        for (qint64 id : upgrades)
            f(merchant::Upgrades, id);
        for (qint64 id : archive)
            f(merchant::PriceHistory, id);
    }
};

// Takes qty pieces out of a lot for a booking. A lot that is gone is refused when it must exist
// and skipped otherwise.
void take_piece(Work& w, qint64 lot_id, qint64 qty, Booking& bk, bool lot_must_exist);

// Takes back what a booking added, or refuses (409) when that is no longer possible: a booked lot
// sold or moved since, booked cash spent. `what` begins the refusal ("Seans").
void undo_booking(Work& w, const Booking& bk, const QString& what);

} // namespace dataservice::detail
