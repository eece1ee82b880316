#pragma once
// What the data service accepts in a number field, as its record descriptions say, for the forms
// that edit those fields: a field's range is the service's range, so opening and saving a form
// changes nothing that is stored.
#include <QString>

namespace dataservice {

// A record is named by its list in the state ("inventory", "sales", ...), a session's bag item by
// BAG_ITEMS and the settings by SETTINGS; the key is the record's own key.
inline constexpr char16_t BAG_ITEMS[] = u"upgrade_sessions.items";
inline constexpr char16_t SETTINGS[] = u"settings";

struct WholeRange {
    qint64 min = 0;
    qint64 max = 0;
};
struct RealRange {
    double min = 0.0;
    double max = 0.0; // infinity where the service sets no upper bound
};

// Counts and amounts (coins). A key that names no whole-number field is a programming error.
WholeRange whole_range(const QString& record, const QString& key);
// Rates: percents, and the lira rates of the settings.
RealRange real_range(const QString& record, const QString& key);

} // namespace dataservice
