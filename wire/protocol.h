#pragma once
// The protocol that the data service implements and its clients speak: a request, its answer, the
// caller's identity and the headers that name a state. Transports and the client are in datadesk;
// the paths of the requests are in paths.h.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace wire {

// Who sends a request: the local desk, or a LAN peer whose headers the HTTP front read.
struct Caller {
    QString pc_id;         // "X-Tolvane-PC-ID"
    QString pc_name;       // "X-Tolvane-PC"
    QString char_name;     // "X-Tolvane-Char"
    QString pin;           // "X-Tolvane-Pin"
    QString remote_addr;   // peer address; empty in-process
    bool local = true;     // true in-process and from 127.0.0.1
    bool admitted = false; // the HTTP front let this PC in on its request's head (Service::admit)
};

// The token of one state of one service travels in these headers: an answer that is a whole
// state or a change of it names the state it leaves the caller with, and a request names the
// state its caller holds, so that the answer tells only what changed since.
inline constexpr char STATE_HEADER[] = "X-Tolvane-State";
inline constexpr char STATE_SINCE_HEADER[] = "X-Tolvane-State-Since";

struct Request {
    QString method;    // "GET", "POST", "PUT", "DELETE"
    QString path;      // "/api/inventory/12" (no query)
    QVariantMap query; // query items, when any
    QVariant body;     // parsed JSON body (a QVariantMap for every write), invalid when none
    Caller caller;
    // "X-Tolvane-Request-ID": the id of one write; a retry of it carries the same id, and the
    // service answers a stored one from its memory instead of booking it again.
    QString request_id;
    // STATE_SINCE_HEADER: the token of the state the caller holds; an answer that would be the
    // whole state is then what changed since, when the service still knows.
    QString state_since;
    // The caller takes a whole state as Reply::state (the HTTP front, the in-process client);
    // otherwise it is written out into Reply::body.
    bool state_by_reference = false;
};

// A whole AppState handed out by reference: the service's own, made once per version and never
// changed. The HTTP front writes the bytes it keeps of it; an in-process client reads to_map().
class StateRef {
public:
    virtual ~StateRef() = default;
    virtual QVariantMap to_map() const = 0;
    virtual QString token() const = 0;
};

struct Reply {
    int status = 200;
    QVariant body;                                // JSON answer (a QVariantMap); ignored when raw is set
    QByteArray raw;                               // raw bytes (downloads)
    QByteArray content_type;                      // for raw answers, e.g. "application/json; charset=utf-8"
    QList<QPair<QByteArray, QByteArray>> headers; // extra headers (Content-Disposition ...)
    // When set, the answer is this whole state with the keys of `body` added (new_session_id ...).
    std::shared_ptr<const StateRef> state;

    static Reply json(const QVariantMap& body, int status = 200);
    static Reply error(int status, const QString& message); // {"error": message}
};

// Whatever answers requests: the local data service's router, or a test double.
class Handler {
public:
    virtual ~Handler() = default;
    virtual Reply handle(const Request& request) = 0; // never throws
};

} // namespace wire
