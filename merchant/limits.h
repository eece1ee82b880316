#pragma once
// TRANSITION: the ranges' old place, until every caller includes merchant/field_ranges.h.
#include "merchant/field_ranges.h"
namespace dataservice {
using merchant::BAG_ITEMS;
using merchant::real_range;
using merchant::RealRange;
using merchant::SETTINGS;
using merchant::whole_range;
using merchant::WholeRange;
} // namespace dataservice
