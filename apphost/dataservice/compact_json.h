#pragma once
// The HTTP front's writer of answers: the same bytes as core::write_json with a compact style
// (no indent, "," and ":"), written straight into UTF-8 without the detour through a QString and
// without a key lookup per member. A full state of a heavy year is several megabytes.
#include <QVariant>

#include <string>

namespace dataservice::detail {

void write_compact_json(std::string& out, const QVariant& value);

} // namespace dataservice::detail
