#pragma once
// The bytes of whole-state answers, made from what each chunk of records keeps (table.h): its
// JSON and its deflated form, made once and kept while the chunk lives. An answer joins them with
// the few bytes between (keys, brackets), so after a write only the chunks it touched are written
// and compressed again; the gzip form is one deflate stream of the chunks' pieces, each ended on a
// byte boundary, with the CRC combined from theirs. The joined answer is kept for the next
// reader of the same state, and its buffer is used again for the next state once nobody sends it.
#include "datadesk/datadesk.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <mutex>

namespace dataservice::detail {

struct Snapshot;

class StateAnswers {
public:
    struct Body {
        QByteArray bytes; // empty when a record could not be read
        bool gzipped = false;
    };
    // The body of an answer carrying the whole state `state` with the keys of `extras` beside
    // it, as core::write_json writes the map (compact); gzip-compressed when `gzip_ok`.
    Body body(const datadesk::StateRef& state, const QVariantMap& extras, bool gzip_ok);

private:
    struct Kept {
        QString key; // the state's token and the extras
        QByteArray bytes;
    };
    QByteArray join(const Snapshot& s, const QVariantMap& extras, bool gzip, QByteArray buffer);

    std::mutex m_lock;
    Kept m_json;
    Kept m_gzip;
};

} // namespace dataservice::detail
