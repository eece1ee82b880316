#pragma once
// TRANSITION: the paths' old place, until every caller includes wire/paths.h.
#include "wire/paths.h"
namespace datadesk {
namespace paths = wire::paths;
}
