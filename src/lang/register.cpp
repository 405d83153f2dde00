#include "lang/register.hpp"

#include "fields/types.hpp"
#include "lang/generator_forms.hpp"
#include "lang/simulator_forms.hpp"

namespace orv::lang {

void register_lang_types() {
    fields::register_fields_types();
    (void)tx_generator_family();  // registers the agents' generators, "CoreObservables" and "Agent"
    install_parameters_form();
}

}  // namespace orv::lang
