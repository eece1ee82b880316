#pragma once
// What writes changed, remembered for a while, so that a client holding the state of an earlier
// version is told only the records that changed since (a "state_delta") instead of the whole
// state again.
//
// A delta answer is a JSON object:
//   {"state_delta": {"base": TOKEN, "state": TOKEN,
//                    "tables": {"sales": {"put": [records, newest first], "drop": [ids]},
//                               "inventory": {"all": [every record]}, ...},
//                    "settings": {...}},           // only when the settings changed
//    "state_version": N, ...the write's own keys (new_session_id, backup_path ...)}
// "put" records replace the record of their id or join the list at their id's place; "all"
// replaces the whole list (after a reset or an import). A token names one state of one service:
// "<lineage>:<state_version>"; the lineage is new whenever the service cannot tell what changed
// (it started, another program wrote the file, the change counter changed hands).
#include "dataservice/store.h"

#include <QList>
#include <QString>

#include <deque>
#include <optional>

namespace dataservice::detail {

struct Changes {
    bool cleared[merchant::KindCount] = {}; // the kind was emptied first (its list is sent whole)
    QList<qint64> ids[merchant::KindCount]; // records put or dropped, ascending
    bool settings = false;

    bool empty() const;
    qsizetype size() const; // records named
    void add(const Changes& later);
};

// The changes of the last writes, each from one published version to the next.
class ChangeLog {
public:
    void clear();
    void append(qint64 from_version, qint64 to_version, const Changes& changes);
    // What changed after `version` up to `upto`; nullopt when the log does not reach back to it.
    std::optional<Changes> since(qint64 version, qint64 upto) const;

private:
    struct Entry {
        qint64 from = 0;
        qint64 to = 0;
        Changes changes;
    };
    std::deque<Entry> m_entries;
    qsizetype m_ids = 0;
};

// The "state_delta" object of `changes` with the records as `data` holds them now; nullopt when it
// would carry more than a whole state is worth.
std::optional<QVariantMap> delta_of(const Data& data, const QVariantMap& effective_settings,
                                    const Changes& changes, const QString& base, const QString& state);

// "<lineage>:<version>" split; false when it is not one.
bool read_token(const QString& token, QString* lineage, qint64* version);
QString make_token(const QString& lineage, qint64 version);
QString new_lineage();

} // namespace dataservice::detail
