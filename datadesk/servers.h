#pragma once
// TRANSITION: the server helpers' old place, until every caller includes merchant/servers.h.
#include "merchant/servers.h"
namespace datadesk {
using merchant::builtin_servers;
using merchant::DEFAULT_GB_TL;
using merchant::get_all_server_names;
using merchant::get_custom_servers;
using merchant::get_server_gb_tl;
using merchant::get_server_rates_map;
} // namespace datadesk
