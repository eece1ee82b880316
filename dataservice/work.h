#pragma once
// One write in progress: what the handlers change, kept beside the data they started from
// together with the open transaction. The data is left as it was until the commit, so a refused
// or failed write leaves the state exactly as it was; after the commit, result() makes the new
// data from what was touched only, and changes() says what that was.
#include "dataservice/changes.h"
#include "dataservice/store.h"

#include <QVariantMap>

#include <map>
#include <optional>

namespace dataservice::detail {

class Work {
public:
    Work(Db& db, const Data& base);

    // Every record of a kind, newest first, with this write's changes (read once, then kept up to
    // date while the write goes on).
    const QVariantList& list(merchant::Kind k) const;
    std::optional<QVariantMap> find(merchant::Kind k, qint64 id) const;
    // The sessions still open (status "active"), newest first, with this write's changes: what
    // a pull from stock reads, without the completed ones a compact service keeps as stored.
    QVariantList open_sessions() const;
    // The record, or a 404 refusal naming what was looked for.
    QVariantMap need(merchant::Kind k, qint64 id) const;
    qint64 peek_id(merchant::Kind k) const { return m_next_id[k]; }

    // Every record is checked against its kind's description before it is stored (Refusal).
    qint64 add(merchant::Kind k, QVariantMap rec); // gives the id; the record goes first in its list
    void put(merchant::Kind k, const QVariantMap& rec);
    // An imported record that keeps its id (already checked); it takes its place by its id.
    // `blob`: its stored bytes (record_blob), when the caller made them already; `raw`: the blob
    // holds the record as stored and `rec` differs from it (a rate still a whole number), so the
    // record is read from the blob.
    void insert_with_id(merchant::Kind k, QVariantMap rec, QByteArray blob = {}, bool raw = false);
    // No id up to `id` is given to a new record of the kind.
    void reserve_ids(merchant::Kind k, qint64 id);
    void drop(merchant::Kind k, qint64 id);
    void clear(merchant::Kind k);

    // Bag items of a session (the session's "items" in memory, their own table on disk).
    qint64 add_item(qint64 sid, QVariantMap item);
    void insert_item_with_id(qint64 sid, const QVariantMap& item); // an imported item keeps its id
    void put_item(qint64 sid, const QVariantMap& item);
    void drop_item(qint64 sid, qint64 iid);

    // Settings as stored (without defaults) and as readers see them (defaults filled in).
    const QVariantMap& stored_settings() const { return m_settings; }
    QVariantMap settings() const;
    QString unit() const; // the display unit, for amounts in messages
    void set_setting(const QString& key, const QVariant& value);
    void clear_settings();

    Db& db() { return m_db; }

    // The data after this write (`compact`: the records kept_compact() as CBOR), and what
    // the write changed in it.
    Data result(bool compact) const;
    Changes changes() const;

    // Answer keys beside the state (new_session_id, backup_path ...).
    const QVariantMap& extras() const { return m_extras; }
    void add_extra(const QString& key, const QVariant& value) { m_extras.insert(key, value); }

private:
    QVariantMap m_extras;
    bool exists(merchant::Kind k, qint64 id) const;
    // Writes the record to its table (`stored`: over the row there) and keeps it as touched.
    void write_row(merchant::Kind k, qint64 id, const QVariantMap& rec, bool stored);
    // `blob`: the record's stored bytes as this write stored them, for the data after it.
    void set(merchant::Kind k, qint64 id, std::optional<QVariantMap> rec, QByteArray blob = {},
             bool raw = false);

    struct Touched {
        std::optional<QVariantMap> rec; // nullopt: dropped
        QByteArray blob;                // rec's stored bytes, when this write stored them as they are
        bool raw = false;               // the record is what `blob` reads as, not `rec`
    };
    static std::optional<QVariantMap> record_of(const Touched& t, qint64 id);

    Db& m_db;
    const Data& m_base;
    bool m_cleared[merchant::KindCount] = {};
    std::map<qint64, Touched> m_touched[merchant::KindCount];
    mutable std::optional<QVariantList> m_view[merchant::KindCount];
    QVariantMap m_settings;
    bool m_settings_changed = false;
    qint64 m_next_id[merchant::KindCount] = {};
    qint64 m_next_item_id = 1;
};

QVariantMap default_settings();
QVariantMap effective_settings(const QVariantMap& stored);

} // namespace dataservice::detail
