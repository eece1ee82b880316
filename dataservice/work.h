#pragma once
// One write in progress: a private copy of the data that the handlers change together with the
// open transaction. The copy replaces the service's data only after the commit, so a refused or
// failed write leaves the state exactly as it was.
#include "dataservice/store.h"

#include <QVariantMap>

#include <optional>

namespace dataservice::detail {

class Work {
public:
    Work(Db& db, const Data& base, const QString& data_dir) : m_db(db), d(base), data_dir(data_dir) {}

    const QVariantList& list(Kind k) const { return d.lists[k]; }
    std::optional<QVariantMap> find(Kind k, qint64 id) const;
    // The record, or a 404 refusal naming what was looked for.
    QVariantMap need(Kind k, qint64 id) const;
    qint64 peek_id(Kind k) const { return d.next_id[k]; }

    // Every record is checked against its kind's description before it is stored (Refusal).
    qint64 add(Kind k, QVariantMap rec);  // gives the id; the record goes first in its list
    void put(Kind k, const QVariantMap& rec);
    // An imported record that keeps its id (already checked); lists are sorted after with sort_lists.
    void insert_with_id(Kind k, QVariantMap rec);
    void sort_lists();
    // No id up to `id` is given to a new record of the kind.
    void reserve_ids(Kind k, qint64 id);
    void drop(Kind k, qint64 id);
    void clear(Kind k);

    // Bag items of a session (the session's "items" in memory, their own table on disk).
    qint64 add_item(qint64 sid, QVariantMap item);
    void insert_item_with_id(qint64 sid, const QVariantMap& item); // an imported item keeps its id
    void put_item(qint64 sid, const QVariantMap& item);
    void drop_item(qint64 sid, qint64 iid);

    // Settings as stored (without defaults) and as readers see them (defaults filled in).
    const QVariantMap& stored_settings() const { return d.settings; }
    QVariantMap settings() const;
    QString unit() const; // the display unit, for amounts in messages
    void set_setting(const QString& key, const QVariant& value);
    void clear_settings();

    Db& db() { return m_db; }

    Db& m_db;
    Data d;
    QString data_dir;
    QVariantMap extras; // answer keys beside the state (new_session_id, backup_path ...)
};

QVariantMap default_settings();
QVariantMap effective_settings(const QVariantMap& stored);

} // namespace dataservice::detail
