/*
 * Carries requests from the windows to the data service and turns replies into maps, bytes or
 * ApiError. The get, post, put, del and download_bytes calls go through Datadesk::send, which
 * splits the query from the path, calls the current transport and throws for a status outside 200
 * to 299. InProcessTransport hands the request straight to a handler in this process and turns a
 * throwing handler into an error reply.
 */
#include "datadesk/datadesk.h"

#include "core/json.h"
#include "core/records.h"

#include <QUrlQuery>

#include <utility>

using namespace Qt::StringLiterals;

namespace datadesk {

// ---------------------------------------------------------------- replies and errors

Reply Reply::json(const QVariantMap& body, int status) {
    Reply r;
    r.status = status;
    r.body = body;
    return r;
}

Reply Reply::error(int status, const QString& message) {
    Reply r;
    r.status = status;
    r.body = QVariantMap{{u"error"_s, message}};
    return r;
}

// The text is moved into m_message first, so m_utf8 has to be built from the member and m_message
// must be declared before it.
ApiError::ApiError(QString message, int status)
    : m_message(std::move(message)), m_status(status), m_utf8(m_message.toUtf8()) {}

// ---------------------------------------------------------------- in-process transport

InProcessTransport::InProcessTransport(std::shared_ptr<Handler> handler, Caller caller)
    : m_handler(std::move(handler)), m_caller(std::move(caller)) {}

Reply InProcessTransport::send(const Request& request) {
    if (!m_handler) throw ApiError(u"Veri servisi hazır değil."_s);
    Request req = request;
    // The transport's own caller replaces whatever caller the request came with.
    req.caller = m_caller;
    // The service reads plain maps and lists, as the HTTP front hands them over; a caller may pass
    // a form's ordered record itself.
    req.body = core::to_plain(req.body);
    // The handler promises not to throw; a fault inside it still reaches the caller as an error
    // answer instead of tearing through a slot.
    try {
        return m_handler->handle(req);
    } catch (const ApiError& e) {
        // An error that carries no failing status becomes 500; passed on as it is, Datadesk::send
        // could take a status such as 200 for success.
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
    // Raw bytes win over the body when both are present, as in as_object.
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

// Accepts the three map shapes a reply can hold. A list, a plain value or unreadable JSON ends in
// an ApiError even though the status was a success.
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
    throw ApiError(u"Veri servisinden beklenmeyen yanıt geldi (JSON nesnesi bekleniyordu)."_s, reply.status);
}

} // namespace

Datadesk::Datadesk(std::shared_ptr<Transport> transport) : m_transport(std::move(transport)) {}

void Datadesk::set_transport(std::shared_ptr<Transport> transport) {
    m_transport = std::move(transport);
}

Reply Datadesk::send(const QString& method, const QString& path, const QVariant& body) {
    std::shared_ptr<Transport> transport =
        m_transport; // a set_transport during the call keeps this one alive
    if (!transport) throw ApiError(u"Veri servisi bağlantısı kurulmadı."_s);

    Request req;
    req.method = method;
    const qsizetype q = path.indexOf(u'?');
    // The path goes on without its query, so error texts name the bare path too.
    req.path = q < 0 ? path : path.left(q);
    if (q >= 0) {
        const QUrlQuery query(path.mid(q + 1));
        for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
            auto it = req.query.find(item.first);
            if (it == req.query.end()) {
                req.query.insert(item.first, item.second);
            } else { // a repeated key keeps every value
                // The second value turns the entry into a list: "a=1&a=2&b=3" gives a = [1, 2] and
                // b = "3".
                QVariantList values =
                    it->typeId() == QMetaType::QVariantList ? it->toList() : QVariantList{*it};
                values.append(item.second);
                *it = values;
            }
        }
    }
    req.body = body;

    Reply reply;
    try {
        reply = transport->send(req);
    } catch (const ApiError&) {
        // An ApiError keeps its own text and status; other exceptions are wrapped below as an
        // unreachable service.
        throw;
    } catch (const std::exception& e) {
        throw ApiError(u"Veri servisine ulaşılamadı: "_s + QString::fromUtf8(e.what()));
    }
    if (reply.status < 200 || reply.status >= 300)
        throw ApiError(error_message(reply, req.path), reply.status);
    return reply;
}

QVariantMap Datadesk::get(const QString& path) {
    return as_object(send(u"GET"_s, path, QVariant()));
}

QVariantMap Datadesk::post(const QString& path, const QVariantMap& body) {
    return as_object(send(u"POST"_s, path, body));
}

QVariantMap Datadesk::put(const QString& path, const QVariantMap& body) {
    return as_object(send(u"PUT"_s, path, body));
}

QVariantMap Datadesk::del(const QString& path) {
    return as_object(send(u"DELETE"_s, path, QVariant()));
}

QByteArray Datadesk::download_bytes(const QString& path) {
    const Reply reply = send(u"GET"_s, path, QVariant());
    // Raw bytes are returned as they came, and a reply with neither bytes nor a body gives an
    // empty array. A parsed body is written out as JSON instead.
    if (!reply.raw.isEmpty() || !reply.body.isValid()) return reply.raw;
    return core::write_json(reply.body);
}

} // namespace datadesk
