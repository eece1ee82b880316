#pragma once
// TRANSITION: the money helpers' old place, until every caller includes merchant/money.h.
#include "merchant/money.h"
namespace datadesk {
using merchant::calc_sale_preview;
using merchant::COIN_PER_GB;
using merchant::COIN_PER_M;
using merchant::coins_to_unit;
using merchant::format_count;
using merchant::format_deduction;
using merchant::format_money;
using merchant::format_tl;
using merchant::SalePreview;
using merchant::to_coins;
using merchant::unit_size;
} // namespace datadesk
