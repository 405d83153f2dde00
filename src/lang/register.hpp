// Type registration of the metric language, called at module import and in test set-up before
// anything is read. The language registers no polymorphic types of its own; its records hold
// fields and field parsers, so it makes sure those are registered.
#pragma once

namespace orv::lang {

void register_lang_types();

}  // namespace orv::lang
