#pragma once
// TRANSITION: the date helpers' old place, until every caller includes merchant/dates.h.
#include "merchant/dates.h"
namespace datadesk {
using merchant::fmt_num;
using merchant::now_str;
using merchant::parse_dt_safe;
} // namespace datadesk
