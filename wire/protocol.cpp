/*
 * Fills in a status and a JSON body; everything else in the Reply keeps its default, so no raw
 * bytes displace the body.
 */
#include "wire/protocol.h"

using namespace Qt::StringLiterals;

namespace wire {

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

} // namespace wire
