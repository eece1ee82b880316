#pragma once
// What the record form tests share: a fixed clock, small states, and readers of a form's result.
#include "core/clock.h"
#include "core/json.h"
#include "merchant/servers.h"
#include "testsupport/named.h"
#include "uikit/messages.h"
#include "widgets/widgets.h"

#include <QDialog>
#include <QLineEdit>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace fixtures {

using namespace Qt::StringLiterals;
using testsupport::named;

inline QDateTime fixed_time() {
    return QDateTime(QDate(2025, 3, 1), QTime(14, 22, 10));
}
inline const QString NOW = u"2025-03-01 14:22:10"_s;

// Pins core::now for one test and restores the previous clock.
class FixedClock {
public:
    FixedClock() : m_prev(core::set_clock([] { return fixed_time(); })) {}
    ~FixedClock() { core::set_clock(m_prev); }

private:
    core::ClockFn m_prev;
};

inline QVariantMap character(const QString& name, const QString& server) {
    return {{u"id"_s, 1}, {u"name"_s, name}, {u"server_name"_s, server}, {u"role"_s, u"Sell Pazar"_s}};
}

// A state with settings and two merchant characters on the first built-in server.
inline QVariantMap basic_state(const QVariantMap& settings = QVariantMap()) {
    const QString s0 = merchant::get_all_server_names(settings).value(0);
    return {{u"settings"_s, settings},
            {u"merchant_chars"_s, QVariantList{character(u"Ayşe"_s, s0), character(u"Berk"_s, s0)}}};
}

inline QStringList keys_of(const std::optional<core::OrderedMap>& p) {
    return p ? p->keys() : QStringList();
}

inline QVariant value_of(const std::optional<core::OrderedMap>& p, const QString& key) {
    return p ? p->value(key) : QVariant();
}

// A preview keeps each figure on one line with no-break spaces; compare texts with plain blanks.
inline QString spaced(QString text) {
    return text.replace(QChar(0x00A0), u' ');
}

// Types an amount the way a user would.
inline void type_amount(widgets::PriceInput* field, const QString& text) {
    field->edit()->setText(text);
}

} // namespace fixtures
