#pragma once
// Data client of the merchant side: the transports that carry its requests to the local data
// service (the protocol is wire's), the state it holds from their answers, and its one error type.
#include "wire/protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <exception>
#include <memory>

namespace datadesk {

// The one error type of the data client: a Turkish message the caller shows as it is.
class ApiError : public std::exception {
public:
    explicit ApiError(QString message, int status = 0);
    const QString& message() const noexcept { return m_message; }
    int status() const noexcept { return m_status; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    int m_status;
    QByteArray m_utf8;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Answers the reply, or throws ApiError when the service cannot be reached.
    virtual wire::Reply send(const wire::Request& request) = 0;
};

// Calls the handler directly, on the caller's thread.
class InProcessTransport : public Transport {
public:
    explicit InProcessTransport(std::shared_ptr<wire::Handler> handler, wire::Caller caller = wire::Caller());
    wire::Reply send(const wire::Request& request) override;

private:
    std::shared_ptr<wire::Handler> m_handler;
    wire::Caller m_caller;
};

// HTTP/1.1 to a service in another process or on the LAN host; blocking, with time-outs, never
// through a system proxy. The caller's identity travels in the "X-Tolvane-*" headers.
class HttpTransport : public Transport {
public:
    HttpTransport(QString base_url, wire::Caller caller = wire::Caller(), int connect_timeout_ms = 3000,
                  int read_timeout_ms = 30000);
    wire::Reply send(const wire::Request& request) override;
    const QString& base_url() const { return m_base_url; }

private:
    QString m_base_url;
    wire::Caller m_caller;
    int m_connect_timeout_ms;
    int m_read_timeout_ms;
};

// What one answer changed in the state a client holds: the records put or dropped in each list
// (by id), the lists replaced whole, and whether the settings changed.
struct StateChange {
    QString base;  // the token of the state it was applied to
    QString state; // ... and of the state it made
    QHash<QString, QList<qint64>> ids;
    QSet<QString> whole;
    bool settings = false;
    void add(const StateChange& later); // the two changes one after the other
    bool empty() const { return ids.isEmpty() && whole.isEmpty() && !settings; }
};

// Applies a "state_delta" (see the data service's changes.h) to `state` in place: lists newest
// first, a put record replacing the record of its id or joining at its id's place. Answers what
// it changed, or nullopt when the delta is not one (the state may then be half changed).
std::optional<StateChange> apply_state_delta(QVariantMap& state, const QVariantMap& delta,
                                             qint64 state_version);

// Every write carries a request id. An answer lost after the write was sent ("outcome_unknown" in
// the reply: it may have been stored) keeps that id for the same write for a day, so doing the
// same write again is answered from the service's memory of it instead of being booked twice.
class Datadesk {
    struct Uncertain;

public:
    explicit Datadesk(std::shared_ptr<Transport> transport);

    // Each answers the service's JSON object, or throws ApiError with the service's "error" text
    // (a request the service lacks: "Endpoint bulunamadı: <path>").
    QVariantMap get(const QString& path);
    QVariantMap post(const QString& path, const QVariantMap& body = QVariantMap());
    QVariantMap put(const QString& path, const QVariantMap& body = QVariantMap());
    QVariantMap del(const QString& path); // DELETE (`delete` is a keyword)
    QByteArray download_bytes(const QString& path);

    // Long work (an import, an export) off the caller's thread: a request made here, naming the
    // state held now; its send() alone goes on another thread (it touches nothing else of this
    // client); finish() then takes the answer here, as the requests above do.
    class Call {
    public:
        // Answers the reply, or throws ApiError as the requests above do. Drops the body once sent.
        wire::Reply send();

    private:
        friend class Datadesk;
        std::shared_ptr<Transport> m_transport;
        std::shared_ptr<Uncertain> m_uncertain;
        wire::Request m_request;
        QString m_path; // as the caller named it, query and all
    };
    Call call(const QString& method, const QString& path, const QVariantMap& body = QVariantMap());
    QVariantMap finish(const wire::Reply& reply);
    static QByteArray bytes_of(const wire::Reply& reply); // a download's bytes

    void set_transport(std::shared_ptr<Transport> transport);
    std::shared_ptr<Transport> transport() const { return m_transport; }

    // The client remembers the state its answers carried and names it in every request, so that
    // an answer carries only what changed since; it answers its callers the whole new state all
    // the same. Its copy shares every list with the one its caller keeps (the shell owns the
    // state; the client never writes into it).
    // What the last answer that carried the state changed in it; nullopt after a whole state.
    std::optional<StateChange> last_change() const;
    // A number for the state last answered when `state` is it (holds the same lists and settings);
    // 0 otherwise. changes_since() tells what changed since the state of such a number: the
    // records of the answers after it, or nullopt when that is not known (a whole state came
    // between, or it is too long ago).
    quint64 state_stamp(const QVariantMap& state) const;
    std::optional<StateChange> changes_since(quint64 stamp) const;
    // Lets go of the state kept (a caller that replaced or dropped its own copy of it, so that no
    // copy of an old state outlives it); the next request names none.
    void forget_state();

    // Writes whose outcome is not known yet, as kept for their retry.
    int uncertain_writes() const;

private:
    wire::Reply send(const QString& method, const QString& path, const QVariant& body,
                     bool name_state = true);
    Call make_call(const QString& method, const QString& path, const QVariant& body, bool name_state);
    // The answer's object, with the state it carries (whole or changed) kept and written out.
    QVariantMap take(const wire::Reply& reply, bool may_reload);
    QString held_token(); // the token to name in a request, empty when there is none to use
    struct Held;
    static std::shared_ptr<Held> make_held();
    std::shared_ptr<Transport> m_transport;
    std::shared_ptr<Uncertain> m_uncertain;
    std::shared_ptr<Held> m_held;
};

inline constexpr double UNCERTAIN_WRITE_MEMORY = 24 * 3600.0; // seconds a retry reuses the id

} // namespace datadesk
