#pragma once
// What the data service accepts in a number field, as the registry of record kinds says, for the
// forms that edit those fields: a field's range is the service's range, so opening and saving a
// form changes nothing that is stored.
#include <QString>

namespace merchant {

// A record is named by its key in the registry: its list in the state ("inventory", "sales", ...),
// BAG_ITEMS for a session's bag item and SETTINGS for the settings; the key is the field's.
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

} // namespace merchant
