#pragma once
// What a list reads from each of its records, kept between refreshes for the records that did
// not change. A state answered after a write shares every untouched record with the state
// before, so a refresh over ten thousand records reads the fields of the few new ones only; the
// others are found again by identity (the record's shared data), without one key lookup.
#include <QHash>
#include <QVariantMap>

#include <utility>

namespace widgets {

template <typename T> class RecordMemo {
public:
    // What `read` answers for the record, read once per distinct record data.
    template <typename Read> const T& get(const QVariantMap& record, Read&& read) {
        const void* id = identity(record);
        if (id) {
            auto it = m_now.find(id);
            if (it != m_now.end()) return it->value;
            auto old = m_before.find(id);
            if (old != m_before.end()) {
                Entry e = std::move(*old);
                m_before.erase(old);
                return m_now.insert(id, std::move(e)).value().value;
            }
            return m_now.insert(id, Entry{record, read(record)}).value().value;
        }
        m_unkeyed = read(record);
        return m_unkeyed;
    }

    // Starts a refresh: records not met again until the next call are forgotten then.
    void next_round() {
        m_before = std::move(m_now);
        m_now.clear();
    }

    void clear() {
        m_before.clear();
        m_now.clear();
    }

private:
    struct Entry {
        QVariantMap keep; // holds the data alive, so that its address names this record only
        T value;
    };
    // The address of the record's first value: the same for every copy of one record data, and
    // another for any other record while this one is kept alive.
    static const void* identity(const QVariantMap& record) {
        return record.isEmpty() ? nullptr : static_cast<const void*>(&record.constBegin().value());
    }
    QHash<const void*, Entry> m_now;
    QHash<const void*, Entry> m_before;
    T m_unkeyed{};
};

} // namespace widgets
