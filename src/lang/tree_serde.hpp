// Stored forms of the expression trees, through every source and sink of the record framework.
//
// Every node kind is an externally tagged enumeration named after its type ("NumExpr",
// "BoolExpr", "VecExpr", "Identifier", "Statement", "BoundExpr", "TimeExpr", "OptionName",
// "OptionValue") with the variants in index order: a variant without payload is its name, one
// with one payload {"Name": value}, one with several {"Name": [values in order]}. `Window`
// ("begin", "end"), `RawIdentifier` ("name", "options", "position") and `CustomFunction`
// ("name", "args", "statements") are records; a literal decimal is its text ("NaN" when absent).
#pragma once

#include "fields/field_forms.hpp"
#include "lang/tree.hpp"
#include "serde/describe.hpp"

namespace orv::serde {

template <class T>
struct Serde<lang::Box<T>> {
    static Status read(Reader& r, lang::Box<T>& out) { return Serde<T>::read(r, *out); }
    static Status write(Writer& w, const lang::Box<T>& v) { return Serde<T>::write(w, *v); }
};

#define ORV_LANG_SERDE(T)                              \
    template <>                                        \
    struct Serde<T> {                                  \
        static Status read(Reader& r, T& out);         \
        static Status write(Writer& w, const T& v);    \
    };

ORV_LANG_SERDE(lang::NumExpr)
ORV_LANG_SERDE(lang::BoolExpr)
ORV_LANG_SERDE(lang::VecExpr)
ORV_LANG_SERDE(lang::Identifier)
ORV_LANG_SERDE(lang::RawIdentifier)
ORV_LANG_SERDE(lang::OptionName)
ORV_LANG_SERDE(lang::OptionValue)
ORV_LANG_SERDE(lang::Statement)
ORV_LANG_SERDE(lang::Window)
ORV_LANG_SERDE(lang::BoundExpr)
ORV_LANG_SERDE(lang::TimeExpr)
ORV_LANG_SERDE(lang::CustomFunction)

#undef ORV_LANG_SERDE

}  // namespace orv::serde
