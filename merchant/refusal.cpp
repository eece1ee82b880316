/*
 * Encodes the message once, so what() returns a pointer the object owns.
 */
#include "merchant/refusal.h"

namespace merchant {

Refusal::Refusal(const QString& message, std::optional<int> status)
    : m_message(message), m_what(message.toUtf8()), m_status(status) {}

} // namespace merchant
