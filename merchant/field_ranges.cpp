/*
 * Looks up a field in the record registry and turns its type and minimum into the limits for a
 * form's number input.
 */
#include "merchant/field_ranges.h"

#include "merchant/registry.h"
#include "merchant/validate.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace merchant {

namespace {
// Null when the record name maps to no kind; callers must check before use.
const Field* number_field(const QString& record, const QString& key) {
    const std::optional<Kind> kind = kind_of(record);
    return kind ? record_kind(*kind).field(key) : nullptr;
}
} // namespace

WholeRange whole_range(const QString& record, const QString& key) {
    const Field* f = number_field(record, key);
    // The assertion is compiled out of release builds, where an unknown field gets the coin range
    // below.
    Q_ASSERT_X(f && (f->type == Type::Coins || f->type == Type::Count), "whole_range",
               qPrintable(record + u'/' + key));
    if (f && f->type == Type::Count) return {f->min, MAX_COUNT};
    return {0, MAX_COINS};
}

RealRange real_range(const QString& record, const QString& key) {
    const Field* f = number_field(record, key);
    Q_ASSERT_X(f && (f->type == Type::Rate || f->type == Type::Real || f->type == Type::Map), "real_range",
               qPrintable(record + u'/' + key));
    // Real and Map fields have no upper bound; Rate runs from 0 to 100.
    if (f && f->type != Type::Rate) return {double(f->min), std::numeric_limits<double>::infinity()};
    return {0.0, 100.0};
}

} // namespace merchant
