/*
 * Carries requests to the data service and turns failed answers into ApiError. A Datadesk packs
 * transport, path, query and body into a Call; Call::send gives a write an id, sends it and sorts
 * the outcome into saved, not saved or not known, and the reply is then read as an object or as
 * bytes. Writes of unknown outcome are remembered in a list that the Datadesk shares with its
 * calls, so repeating the same write goes out under the same id.
 */
#include "datadesk/datadesk.h"

#include "datadesk/answers.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/records.h"

#include <QCryptographicHash>
#include <QUrlQuery>
#include <QUuid>

#include <mutex>
#include <utility>

using namespace Qt::StringLiterals;

using wire::Caller;
using wire::Handler;
using wire::Reply;
using wire::Request;

namespace datadesk {

// ---------------------------------------------------------------- errors

ApiError::ApiError(QString message, int status)
    : m_message(std::move(message)), m_status(status), m_utf8(m_message.toUtf8()) {}

// ---------------------------------------------------------------- in-process transport

InProcessTransport::InProcessTransport(std::shared_ptr<Handler> handler, Caller caller)
    : m_handler(std::move(handler)), m_caller(std::move(caller)) {}

Reply InProcessTransport::send(const Request& request) {
    // This throw lies outside the try below, so a missing handler reaches the caller as an
    // exception and not as an error reply.
    if (!m_handler) throw ApiError(u"Veri servisi hazır değil."_s);
    Request req = request;
    // The transport's own caller replaces whatever the request carried; the copy leaves the
    // sender's request unchanged.
    req.caller = m_caller;
    req.state_by_reference = true;
    // The service reads plain maps and lists, as the HTTP front hands them over; a caller may pass
    // a form's ordered record itself.
    req.body = core::to_plain(req.body);
    // The handler promises not to throw; a fault inside it still reaches the caller as an error
    // answer instead of tearing through a slot.
    try {
        return m_handler->handle(req);
    } catch (const ApiError& e) {
        // An error status below 400 becomes 500, so a fault cannot pass for success: 404 stays
        // 404, but 200 would turn into 500.
        return Reply::error(e.status() >= 400 ? e.status() : 500, e.message());
    } catch (const std::exception& e) {
        return Reply::error(500, u"Veri servisinde beklenmeyen hata: "_s + QString::fromUtf8(e.what()));
    } catch (...) {
        return Reply::error(500, u"Veri servisinde beklenmeyen hata."_s);
    }
}

// ---------------------------------------------------------------- client

namespace {

// The service's own message when it gave one; otherwise a text that still tells what failed.
QString error_message(const Reply& reply, const QString& path) {
    QVariant body = reply.body;
    // Raw bytes, when there are any, win over the ready-made body.
    if (!reply.raw.isEmpty()) body = core::parse_json(reply.raw);
    if (body.metaType() == QMetaType::fromType<core::OrderedMap>())
        body = body.value<core::OrderedMap>().to_map();
    if (body.typeId() == QMetaType::QVariantMap) {
        const QString msg = core::text(body.toMap(), u"error"_s).trimmed();
        if (!msg.isEmpty()) return msg;
    }
    if (reply.status == 404) return u"Endpoint bulunamadı: "_s + path;
    return u"Veri servisi isteği başarısız oldu (HTTP %1)."_s.arg(reply.status);
}

// A write that did not leave: not saved, or, after an earlier try whose answer was lost, still not known.
QString not_sent_note(bool earlier_unknown) {
    return earlier_unknown
               ? u" Önceki denemenin kaydedilip kaydedilmediği hâlâ bilinmiyor; bağlantı gelince aynı "
                 u"işlemi yeniden yapın (iki kez kaydedilmez)."_s
               : u" İşlem kaydedilmedi."_s;
}

} // namespace

namespace detail {

QVariantMap as_object(const Reply& reply) {
    QVariant v = reply.raw.isEmpty() ? reply.body : core::parse_json(reply.raw);
    if (v.metaType() == QMetaType::fromType<core::OrderedMap>()) return v.value<core::OrderedMap>().to_map();
    if (v.typeId() == QMetaType::QVariantMap) return v.toMap();
    if (v.typeId() == QMetaType::QVariantHash) {
        QVariantMap out;
        const QVariantHash h = v.toHash();
        for (auto it = h.cbegin(); it != h.cend(); ++it)
            out.insert(it.key(), it.value());
        return out;
    }
    // Reached also by a successful reply of another shape, such as a JSON array, so the status in
    // this error can be 200.
    throw ApiError(u"Veri servisinden beklenmeyen yanıt geldi (JSON nesnesi bekleniyordu)."_s, reply.status);
}

} // namespace detail

// ---------------------------------------------------------------- writes of unknown outcome

struct Datadesk::Uncertain {
    struct Entry {
        QByteArray key; // digest of method, path and body
        QString id;
        double at = 0.0;
    };
    // Upper bound of the list: keeping a 65th write drops the oldest.
    static constexpr int MAX = 64;
    mutable std::mutex lock;
    QList<Entry> entries;

    // The caller must already hold the lock, which is not recursive. Entries go when they are too
    // old, and also when they lie over 60 seconds in the future, as after the clock was set back:
    // with an entry from 1000, a clock at 950 keeps it and one at 930 drops it.
    void drop_old(double now) {
        entries.removeIf(
            [now](const Entry& e) { return now - e.at > UNCERTAIN_WRITE_MEMORY || now < e.at - 60.0; });
    }
    // The id of an earlier try of the same write whose outcome is not known, if any.
    QString pending(const QByteArray& key) {
        std::lock_guard<std::mutex> lk(lock);
        drop_old(core::epoch_seconds());
        for (const Entry& e : entries)
            if (e.key == key) return e.id;
        return {};
    }
    void keep(const QByteArray& key, const QString& id) {
        std::lock_guard<std::mutex> lk(lock);
        // Removing the same key first keeps one entry per write and moves a renewed one to the end
        // with a fresh time, so the front is the oldest.
        entries.removeIf([&](const Entry& e) { return e.key == key; });
        entries.append({key, id, core::epoch_seconds()});
        while (entries.size() > MAX)
            entries.removeFirst();
    }
    void forget(const QByteArray& key) {
        std::lock_guard<std::mutex> lk(lock);
        entries.removeIf([&](const Entry& e) { return e.key == key; });
    }
};

namespace {

// Two writes count as the same only if method, path and body all match; one changed field gives
// another key and so a new id. The body is made plain first, so an ordered record and a plain map
// with the same content agree.
QByteArray write_key(const QString& method, const QString& path, const QVariant& body) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(method.toUtf8());
    h.addData(QByteArrayView(" "));
    h.addData(path.toUtf8());
    h.addData(QByteArrayView("\n"));
    if (body.isValid()) h.addData(core::write_json(core::to_plain(body)));
    return h.result();
}

bool flag_of(const Reply& reply, const QString& key) {
    QVariant body = reply.body;
    if (!reply.raw.isEmpty()) {
        if (reply.status < 500) return false; // only the made-up answers of a lost host carry these
        body = core::parse_json(reply.raw);
    }
    if (body.metaType() == QMetaType::fromType<core::OrderedMap>())
        body = body.value<core::OrderedMap>().to_map();
    return body.typeId() == QMetaType::QVariantMap && !core::is_false(body.toMap().value(key));
}

} // namespace

Datadesk::Datadesk(std::shared_ptr<Transport> transport)
    : m_transport(std::move(transport)), m_uncertain(std::make_shared<Uncertain>()), m_held(make_held()) {}

// Expired entries are dropped only when pending runs, so the count can still include some.
int Datadesk::uncertain_writes() const {
    std::lock_guard<std::mutex> lk(m_uncertain->lock);
    return int(m_uncertain->entries.size());
}

// The list of uncertain writes survives the change, so a retry over the new transport still finds
// its earlier id.
void Datadesk::set_transport(std::shared_ptr<Transport> transport) {
    m_transport = std::move(transport);
}

// Sends nothing. The Call gets its own copy of all that send needs, so it does not depend on the
// Datadesk afterwards.
Datadesk::Call Datadesk::make_call(const QString& method, const QString& path, const QVariant& body,
                                   bool name_state) {
    Call call;
    call.m_transport = m_transport; // a set_transport meanwhile keeps this one alive
    call.m_uncertain = m_uncertain;
    call.m_path = path;
    Request& req = call.m_request;
    req.method = method;
    const qsizetype q = path.indexOf(u'?');
    req.path = q < 0 ? path : path.left(q);
    if (q >= 0) {
        const QUrlQuery query(path.mid(q + 1));
        for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
            auto it = req.query.find(item.first);
            if (it == req.query.end()) {
                req.query.insert(item.first, item.second);
            } else { // a repeated key keeps every value
                // The first repeat turns the single value into a list and later ones extend it:
                // x=1&x=2&x=3 goes from 1 to {1, 2} to {1, 2, 3}.
                QVariantList values =
                    it->typeId() == QMetaType::QVariantList ? it->toList() : QVariantList{*it};
                values.append(item.second);
                *it = values;
            }
        }
    }
    req.body = body;
    // The token is read when the call is made, not when it is sent.
    if (name_state) req.state_since = held_token();
    return call;
}

Datadesk::Call Datadesk::call(const QString& method, const QString& path, const QVariantMap& body) {
    // A GET drops the given body; for other methods even an empty map stays a valid body and
    // enters the write key.
    return make_call(method, path, method == u"GET"_s ? QVariant() : QVariant(body), true);
}

Reply Datadesk::send(const QString& method, const QString& path, const QVariant& body, bool name_state) {
    return make_call(method, path, body, name_state).send();
}

Reply Datadesk::Call::send() {
    const std::shared_ptr<Transport> transport = m_transport;
    if (!transport) throw ApiError(u"Veri servisi bağlantısı kurulmadı."_s);
    if (m_request.method.isEmpty()) throw ApiError(u"Bu istek zaten gönderildi."_s);
    Request req = std::move(m_request);
    // A moved-from request has no guaranteed content, so it is reset; the empty method is what
    // makes a second send fail above.
    m_request = Request();

    // Any method other than exactly GET is treated as a write and gets an id.
    const bool write = req.method != u"GET"_s;
    QByteArray key;
    QString earlier;
    if (write) {
        // The key uses the full path with its query, not req.path, so writes that differ only in
        // the query stay apart.
        key = write_key(req.method, m_path, req.body);
        earlier = m_uncertain->pending(key);
        // Reusing the earlier id is what ties a retry to the first try; a fresh one would make it
        // look like a new write.
        req.request_id = earlier.isEmpty() ? QUuid::createUuid().toString(QUuid::Id128) : earlier;
    }

    Reply reply;
    try {
        reply = transport->send(req);
    } catch (const ApiError& e) {
        // A throwing transport is taken as a request that did not leave. An entry from an earlier
        // try stays in the list, since forget is not reached.
        if (write) throw ApiError(e.message() + not_sent_note(!earlier.isEmpty()), e.status());
        throw;
    } catch (const std::exception& e) {
        const QString msg = u"Veri servisine ulaşılamadı: "_s + QString::fromUtf8(e.what());
        throw ApiError(write ? msg + not_sent_note(!earlier.isEmpty()) : msg);
    }
    // An import's body is the whole data set: it goes as soon as it has left.
    req.body = QVariant();
    if (write) {
        // "Saved", "not saved" and "not known" are told apart; only the last keeps the id for a retry.
        if (flag_of(reply, u"outcome_unknown"_s)) {
            m_uncertain->keep(key, req.request_id);
            throw ApiError(
                error_message(reply, req.path) +
                    u" Aynı işlemi yeniden yaptığınızda iki kez kaydedilmez: kaydedildiyse kayıt gösterilir, "
                    u"kaydedilmediyse şimdi kaydedilir."_s,
                reply.status);
        }
        // Nothing was saved this time, but an earlier unknown try is still open, so its entry is
        // left in place.
        if (flag_of(reply, u"host_offline"_s))
            throw ApiError(error_message(reply, req.path) + not_sent_note(!earlier.isEmpty()), reply.status);
        // Any other answer settles the write, a refusal too, so this comes before the status
        // check: after a 400 the next try gets a new id.
        m_uncertain->forget(key);
    }
    if (reply.status < 200 || reply.status >= 300)
        throw ApiError(error_message(reply, req.path), reply.status);
    return reply;
}

// Completes a Call that was sent separately, through the same step that get, post, put and del
// use.
QVariantMap Datadesk::finish(const Reply& reply) {
    return take(reply, true);
}

QVariantMap Datadesk::get(const QString& path) {
    return take(send(u"GET"_s, path, QVariant()), true);
}

QVariantMap Datadesk::post(const QString& path, const QVariantMap& body) {
    return take(send(u"POST"_s, path, body), true);
}

QVariantMap Datadesk::put(const QString& path, const QVariantMap& body) {
    return take(send(u"PUT"_s, path, body), true);
}

QVariantMap Datadesk::del(const QString& path) {
    return take(send(u"DELETE"_s, path, QVariant()), true);
}

QByteArray Datadesk::download_bytes(const QString& path) {
    return bytes_of(send(u"GET"_s, path, QVariant()));
}

QByteArray Datadesk::bytes_of(const Reply& reply) {
    // Raw bytes pass through unparsed, and a reply with neither raw bytes nor a body gives an
    // empty array; only a body on its own is written out as JSON.
    if (!reply.raw.isEmpty() || !reply.body.isValid()) return reply.raw;
    return core::write_json(reply.body);
}

} // namespace datadesk
