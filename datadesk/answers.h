#pragma once
// What the client's files share about answers.
#include "datadesk/datadesk.h"

namespace datadesk::detail {

// The answer's JSON object (a QVariantMap whatever form it came in); ApiError when it is none.
QVariantMap as_object(const wire::Reply& reply);

} // namespace datadesk::detail
