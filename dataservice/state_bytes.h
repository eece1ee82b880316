#pragma once
// The bytes of whole-state answers, made from the chunks of records (table.h), so that after a
// write only the chunks it touched are written again. The gzip form joins what each chunk keeps
// of itself, its JSON deflated once (a few megabytes for ten years), with the few bytes between
// (keys, brackets) as stored blocks: one deflate stream of pieces that each end on a byte
// boundary, its CRC combined from theirs; its buffer is used again for the next state once nobody
// sends it. The plain JSON is not kept per chunk (it is ten times larger): the last answer keeps
// where each chunk's bytes lie in it, and the next one copies them from there, writing anew only
// the chunks that changed. Either answer is kept for the next reader of the same state.
#include "wire/protocol.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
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
    struct Body {
        QByteArray bytes; // empty when a record could not be read
        bool gzipped = false;
    };
    // The body of an answer carrying the whole state `state` with the keys of `extras` beside
    // it, as core::write_json writes the map (compact); gzip-compressed when `gzip_ok`.
    Body body(const wire::StateRef& state, const QVariantMap& extras, bool gzip_ok);

private:
    struct Placed {
        std::shared_ptr<const Chunk> chunk;
        qsizetype at = 0;
        qsizetype size = 0;
    };
    struct Kept {
        QString key; // the state's token and the extras
        QByteArray bytes;
        std::vector<Placed> placed; // the plain answer's chunks
    };
    bool join_gzip(const StateParts& s, const QVariantMap& extras, Kept* kept);
    bool join_json(const StateParts& s, const QVariantMap& extras, Kept* kept);

    std::mutex m_lock;
    Kept m_json;
    Kept m_gzip;
};

} // namespace dataservice::detail
