#include "lang/register.hpp"

#include "fields/types.hpp"

namespace orv::lang {

void register_lang_types() { fields::register_fields_types(); }

}  // namespace orv::lang
