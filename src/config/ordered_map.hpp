// Insertion-ordered map of the configuration: entries stay in the order their keys first
// appeared in the document; a key given again replaces the earlier value in place.
#pragma once

#include "base/ordered_map.hpp"

namespace orv::config {

using orv::OrderedMap;

}  // namespace orv::config
