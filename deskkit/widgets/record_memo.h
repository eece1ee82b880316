#pragma once
// What a list reads from each of its records, kept between refreshes for the records that did
// not change. A state answered after a write shares every untouched record with the state
// before, so a refresh over ten thousand records reads the fields of the few new ones only; the
// others are found again by identity (the record's shared data, whichever form holds it: a map or
// a compact record), without one key lookup.
#include "core/compact_record.h"

#include <QHash>
#include <QVariant>

#include <utility>

namespace widgets {

template <typename T> class RecordMemo {
public:
    // What `read` answers for the record (the value as the state's list holds it), read once per
    // distinct record data.
    template <typename Read> const T& get(const QVariant& record, Read&& read) {
        const void* id = core::record_identity(record);
        if (!id) {
            m_unkeyed = read(record);
            return m_unkeyed;
        }
        auto it = m_entries.find(id);
        if (it == m_entries.end()) {
            ++m_met;
            return m_entries.insert(id, Entry{record, read(record), m_round}).value().value;
        }
        if (it->round != m_round) {
            it->round = m_round;
            ++m_met;
        }
        return it->value;
    }

    // Starts a refresh: records not met in the last two refreshes are forgotten now and then.
    void next_round() {
        if (m_entries.size() > 2 * m_met + 256) {
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                if (it->round + 1 < m_round)
                    it = m_entries.erase(it);
                else
                    ++it;
            }
        }
        ++m_round;
        m_met = 0;
    }

    void clear() {
        m_entries.clear();
        m_met = 0;
    }

private:
    struct Entry {
        QVariant keep; // holds the data alive, so that its address names this record only
        T value;
        quint64 round = 0; // the last refresh that met it
    };
    QHash<const void*, Entry> m_entries;
    quint64 m_round = 1;
    qsizetype m_met = 0;
    T m_unkeyed{};
};

} // namespace widgets
