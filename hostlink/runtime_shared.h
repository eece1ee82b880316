#pragma once
// What the files of NetworkRuntime share: its JSON forms and the texts it sends in headers. Not
// part of the library's interface.
#include "hostlink/hostlink.h"

#include "core/json.h"

namespace hostlink::detail {

// A settings value as text; missing or null is empty.
QString cfg_text(const core::OrderedMap& cfg, const QString& key);

// The text without control characters, as a header value may carry it.
QByteArray header_safe(const QString& text);

// One line of JSON in the map's order, as a datagram or an answer carries it (`ascii`: non-ASCII
// characters escaped).
QByteArray json_line(const core::OrderedMap& m, bool ascii = false);

// This PC's names as a host takes them (longer ones are cut, so a hand-edited settings file
// cannot make every request refused).
HeaderList identity_headers(const core::OrderedMap& cfg);

} // namespace hostlink::detail
