#pragma once
// The bytes of whole-state answers, made from the chunks of records (table.h), so that after a
// write only the chunks it touched are written again. The gzip form joins what each chunk keeps
// of itself, its JSON deflated once (a few megabytes for ten years), with the few bytes between
// (keys, brackets) as stored blocks: one deflate stream of pieces that each end on a byte
// boundary, its CRC combined from theirs; its buffer is used again for the next state once nobody
// sends it. The plain JSON is not kept per chunk (it is ten times larger): the plain answer is
// sent in pieces as they lie, and the next one takes the chunks it still holds from where the
// last one holds them, writing anew only the chunks that changed, so that no buffer of tens of
// megabytes is taken, filled and faulted in per answer (only when the bytes held grew a quarter
// beyond the answer, they are joined into one buffer again). Either answer is kept for the next
// reader of the same state; the plain one, asked for by plain clients only, is kept only for a
// plain reader that comes back within a while (a poller), and let go (and the heap trimmed) once
// none asked for it for a while.
#include "wire/protocol.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace dataservice::detail {

struct Chunk;
class Table;

// A whole state as the answers write it (the service's published states are such): its tables by
// their keys, and its other members (settings, state_version, db_path).
class StateParts : public wire::StateRef {
public:
    ~StateParts() override;
    virtual QList<QPair<QString, const Table*>> tables() const = 0;
    virtual QVariantMap members() const = 0;
};

class StateAnswers {
public:
    StateAnswers();
    ~StateAnswers(); // stops the thread that lets the plain answer go
    StateAnswers(const StateAnswers&) = delete;
    StateAnswers& operator=(const StateAnswers&) = delete;

    struct Body {
        QByteArray bytes; // the gzip form, or a plain one made whole
        bool gzipped = false;
        // The plain form: its pieces as they lie, one after the other, held by `owner`.
        std::vector<std::pair<const char*, qsizetype>> pieces;
        std::shared_ptr<const void> owner;
        bool empty() const { return bytes.isEmpty() && pieces.empty(); } // a record could not be read
    };
    // The body of an answer carrying the whole state `state` with the keys of `extras` beside
    // it, as core::write_json writes the map (compact); gzip-compressed when `gzip_ok`.
    Body body(const wire::StateRef& state, const QVariantMap& extras, bool gzip_ok);

    // How long the plain answer is kept for the next plain reader (for tests).
    void set_plain_keep_ms(int ms);
    qsizetype kept_plain_bytes() const;

private:
    struct Kept {
        QString key; // the state's token and the extras
        QByteArray bytes;
    };
    // Where a chunk's JSON lies in the plain answer: which of its buffers, where.
    struct Placed {
        std::shared_ptr<const Chunk> chunk;
        int store = 0;
        qsizetype at = 0;
        qsizetype size = 0;
    };
    struct Plain {
        QString key;
        std::shared_ptr<const std::vector<QByteArray>> stores; // never changed once made
        std::vector<std::pair<const char*, qsizetype>> pieces;
        std::vector<Placed> placed;
    };
    bool join_gzip(const StateParts& s, const QVariantMap& extras, Kept* kept);
    bool join_json(const StateParts& s, const QVariantMap& extras, Plain* kept);
    void let_go(); // the thread that lets the plain answer go

    mutable std::mutex m_lock;
    Plain m_json;
    Kept m_gzip;
    std::chrono::steady_clock::time_point m_json_used{};
    std::chrono::steady_clock::time_point m_json_asked_at{}; // the last plain reader's
    bool m_json_asked = false;
    // The chunks of the last plain answer not kept, to tell a reader coming back to the records
    // it read (held weakly: they keep no record alive).
    std::vector<std::weak_ptr<const Chunk>> m_json_met;
    void remember_chunks(const StateParts& s);
    bool shares_met_chunks(const StateParts& s) const;
    int m_keep_ms = 10000;
    bool m_stop = false;
    std::condition_variable m_changed;
    std::thread m_let_go;
};

} // namespace dataservice::detail
