// Type registration of the metric language, called at module import and in test set-up before
// anything is read: the fields and field parsers its records hold, the agents' generator of the
// "TxGenerator" family, and the form of the run parameters inside the shared state.
#pragma once

namespace orv::lang {

void register_lang_types();

}  // namespace orv::lang
