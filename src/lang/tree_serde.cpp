#include "lang/tree_serde.hpp"

#include <utility>

#include "serde/base_types.hpp"

namespace orv::serde {

namespace {

using namespace orv::lang;

// Selector used when writing: the active alternative's index. Because it is used as a position in
// the descriptor list, that list must keep the variant's alternative order.
template <class Node>
std::size_t index_of(const void* obj) {
    return static_cast<const Node*>(obj)->v.index();
}

// `emplace` discards whatever alternative the node held and default-constructs alternative I; a
// default `Box` member allocates a default value. The reader fills that fresh alternative in
// place.
template <class Node, std::size_t I>
auto& alternative(void* obj) {
    return static_cast<Node*>(obj)->v.template emplace<I>();
}
template <class Node, std::size_t I>
const auto& alternative(const void* obj) {
    return std::get<I>(static_cast<const Node*>(obj)->v);
}

// A variant without payload.
template <class Node, std::size_t I>
VariantDesc none(std::string_view name) {
    VariantDesc v;
    v.name = name;
    v.kind = VariantKind::Unit;
    v.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        ORV_TRY_VOID(va.unit());
        alternative<Node, I>(obj);
        return {};
    };
    v.write_content = [](Writer& w, const void*) { return w.write_unit(); };
    return v;
}

// A variant whose payload is the whole alternative.
template <class Node, std::size_t I>
VariantDesc whole(std::string_view name) {
    VariantDesc v;
    v.name = name;
    v.kind = VariantKind::Newtype;
    v.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        auto& a = alternative<Node, I>(obj);
        return va.newtype([&](Reader& r) { return read_value(r, a); });
    };
    v.write_content = [](Writer& w, const void* obj) { return write_value(w, alternative<Node, I>(obj)); };
    return v;
}

// A variant whose one payload is member M of the alternative.
template <class Node, std::size_t I, auto M>
VariantDesc one(std::string_view name) {
    VariantDesc v;
    v.name = name;
    v.kind = VariantKind::Newtype;
    // `a.*M` selects the one member that stands for the whole variant, such as `NumLiteral::value`
    // or `Return::value`.
    v.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        auto& a = alternative<Node, I>(obj);
        return va.newtype([&](Reader& r) { return read_value(r, a.*M); });
    };
    v.write_content = [](Writer& w, const void* obj) { return write_value(w, alternative<Node, I>(obj).*M); };
    return v;
}

// A variant whose payload is members M... of the alternative, as a sequence in that order.
template <class Node, std::size_t I, auto... M>
VariantDesc many(std::string_view name) {
    VariantDesc v;
    v.name = name;
    v.kind = VariantKind::Tuple;
    v.arity = sizeof...(M);
    // Called once per tuple element with its position i. The fold counts members in declared order
    // and reads only the one at position i. For Aggregation, i = 2 skips function and metric and
    // reads window.
    v.read = [](VariantAccess& va, void* obj, const EnumDesc& e, std::size_t index) -> Status {
        auto& a = alternative<Node, I>(obj);
        return detail::read_tuple_content(va, e, index, sizeof...(M), [&](std::size_t i, Reader& r) -> Status {
            Status st;
            std::size_t k = 0;
            ((k++ == i ? (void)(st = read_value(r, a.*M)) : void()), ...);
            return st;
        });
    };
    // Starting from a default `Status`, each member is written only while `st` still converts to
    // true. After the first failing member, the remaining ones are skipped and that failure is
    // returned.
    v.write_content = [](Writer& w, const void* obj) -> Status {
        const auto& a = alternative<Node, I>(obj);
        Status st;
        ((st ? (void)(st = write_value(w, a.*M)) : void()), ...);
        return st;
    };
    return v;
}

// K doubles as the variant index. This works because NumKind's enumerators follow the
// alternatives' order (Add = 2 through Pow = 6), the same order `NumExpr::kind()` relies on.
template <NumKind K>
VariantDesc num_binary_variant() {
    return many<NumExpr, static_cast<std::size_t>(K), &NumBinary<K>::left, &NumBinary<K>::right>(num_kind_name(K));
}
template <BoolKind K>
VariantDesc compare_variant() {
    return many<BoolExpr, static_cast<std::size_t>(K), &Compare<K>::left, &Compare<K>::right>(bool_kind_name(K));
}
template <BoolKind K>
VariantDesc logic_variant() {
    return many<BoolExpr, static_cast<std::size_t>(K), &Logic<K>::left, &Logic<K>::right>(bool_kind_name(K));
}

// Entries 0 to 8 in alternative order. Call is stored as the two-element tuple [function, args],
// and Aggregation as [function, metric, window].
const EnumDesc& num_desc() {
    static const EnumDesc d{"NumExpr", index_of<NumExpr>,
                            {
                                one<NumExpr, 0, &NumLiteral::value>("Literal"),
                                one<NumExpr, 1, &NumIdentifier::id>("Identifier"),
                                num_binary_variant<NumKind::Add>(),
                                num_binary_variant<NumKind::Sub>(),
                                num_binary_variant<NumKind::Mul>(),
                                num_binary_variant<NumKind::Div>(),
                                num_binary_variant<NumKind::Pow>(),
                                many<NumExpr, 7, &NumCall::function, &NumCall::args>("Call"),
                                many<NumExpr, 8, &NumAggregation::function, &NumAggregation::metric,
                                     &NumAggregation::window>("Aggregation"),
                            }};
    return d;
}

// Indices 0 to 7 come from the BoolKind casts; Not (8) and Literal (9) are written out and must
// stay equal to their positions in `BoolExpr::v`.
const EnumDesc& bool_desc() {
    static const EnumDesc d{"BoolExpr", index_of<BoolExpr>,
                            {
                                compare_variant<BoolKind::Eq>(),
                                compare_variant<BoolKind::Ne>(),
                                compare_variant<BoolKind::Lt>(),
                                compare_variant<BoolKind::Le>(),
                                compare_variant<BoolKind::Gt>(),
                                compare_variant<BoolKind::Ge>(),
                                logic_variant<BoolKind::And>(),
                                logic_variant<BoolKind::Or>(),
                                one<BoolExpr, 8, &BoolNot::operand>("Not"),
                                one<BoolExpr, 9, &BoolLiteral::value>("Literal"),
                            }};
    return d;
}

// Call1 is stored as the tuple [function, arg]. OfIdentifier's payload is just its identifier.
const EnumDesc& vec_desc() {
    static const EnumDesc d{"VecExpr", index_of<VecExpr>,
                            {
                                one<VecExpr, 0, &VecExpr::OfIdentifier::id>("Identifier"),
                                many<VecExpr, 1, &VecExpr::Call1::function, &VecExpr::Call1::arg>("Call1"),
                            }};
    return d;
}

// Unchecked and Field store their whole alternative, a RawIdentifier record or a SimulationField.
// Local stores only the bare name string, not a LocalName record.
const EnumDesc& identifier_desc() {
    static const EnumDesc d{"Identifier", index_of<Identifier>,
                            {
                                whole<Identifier, 0>("Unchecked"),
                                whole<Identifier, 1>("Field"),
                                one<Identifier, 2, &LocalName::name>("Local"),
                            }};
    return d;
}

// IfElse is a three-element tuple: condition, then-branch statements, else-branch statements, in
// that order.
const EnumDesc& statement_desc() {
    static const EnumDesc d{"Statement", index_of<Statement>,
                            {
                                many<Statement, 0, &Assign::name, &Assign::value>("Assign"),
                                many<Statement, 1, &IfElse::condition, &IfElse::then_branch, &IfElse::else_branch>(
                                    "IfElse"),
                                one<Statement, 2, &Return::value>("Return"),
                            }};
    return d;
}

// LastUpdate and CurrentTime carry nothing. DelayedCurrentTime stores its delay as a TimeExpr,
// itself an enum, and ExactTime stores its decimal years.
const EnumDesc& bound_desc() {
    static const EnumDesc d{"BoundExpr", index_of<BoundExpr>,
                            {
                                none<BoundExpr, 0>("LastUpdate"),
                                none<BoundExpr, 1>("CurrentTime"),
                                one<BoundExpr, 2, &BoundExpr::DelayedCurrentTime::delay>("DelayedCurrentTime"),
                                one<BoundExpr, 3, &BoundExpr::ExactTime::years>("ExactTime"),
                            }};
    return d;
}

// TimeExpr: one variant per unit, each holding the count.
template <TimeExpr::Unit U>
VariantDesc time_variant() {
    // TimeExpr is not a `std::variant`: its unit field plays the selector, and each unit becomes
    // its own variant carrying the count. Reading the Hours variant with payload 6 sets unit to
    // Hours before reading, then count to 6.
    VariantDesc v;
    v.name = time_unit_name(U);
    v.kind = VariantKind::Newtype;
    v.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        auto& t = *static_cast<TimeExpr*>(obj);
        t.unit = U;
        return va.newtype([&](Reader& r) { return read_value(r, t.count); });
    };
    v.write_content = [](Writer& w, const void* obj) { return write_value(w, static_cast<const TimeExpr*>(obj)->count); };
    return v;
}

const EnumDesc& time_desc() {
    // The selector casts the unit to its number, so the list must follow the enumerators Weeks =
    // 0, Days = 1, Hours = 2, Minutes = 3.
    static const EnumDesc d{
        "TimeExpr", [](const void* obj) { return static_cast<std::size_t>(static_cast<const TimeExpr*>(obj)->unit); },
        {time_variant<TimeExpr::Unit::Weeks>(), time_variant<TimeExpr::Unit::Days>(),
         time_variant<TimeExpr::Unit::Hours>(), time_variant<TimeExpr::Unit::Minutes>()}};
    return d;
}

const EnumDesc& option_name_desc() {
    // These two local descriptors are rebuilt on every call, but only the first call's copies are
    // taken into the static `d`.
    VariantDesc positional;
    positional.name = "Positional";
    positional.kind = VariantKind::Unit;
    positional.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        ORV_TRY_VOID(va.unit());
        static_cast<OptionName*>(obj)->name.reset();
        return {};
    };
    positional.write_content = [](Writer& w, const void*) { return w.write_unit(); };
    VariantDesc named;
    named.name = "Named";
    named.kind = VariantKind::Newtype;
    // Named first makes the optional hold an empty string and then reads the text into it.
    // Positional resets the optional, so the selector below yields 1 only for a named option.
    named.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        auto& n = static_cast<OptionName*>(obj)->name.emplace();
        return va.newtype([&](Reader& r) { return read_string(r, n); });
    };
    named.write_content = [](Writer& w, const void* obj) { return w.write_str(*static_cast<const OptionName*>(obj)->name); };
    static const EnumDesc d{
        "OptionName", [](const void* obj) -> std::size_t { return static_cast<const OptionName*>(obj)->name ? 1 : 0; },
        {positional, named}};
    return d;
}

// OptionValue has one variant, so the selector always returns 0 and every value is stored under
// the single variant "String".
const EnumDesc& option_value_desc() {
    VariantDesc text;
    text.name = "String";
    text.kind = VariantKind::Newtype;
    text.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        return va.newtype([&](Reader& r) { return read_string(r, static_cast<OptionValue*>(obj)->text); });
    };
    text.write_content = [](Writer& w, const void* obj) { return w.write_str(static_cast<const OptionValue*>(obj)->text); };
    static const EnumDesc d{"OptionValue", [](const void*) -> std::size_t { return 0; }, {text}};
    return d;
}

// The byte offset is read through `read_usize` into the 64-bit field and written back as a u64.
Status read_position(Reader& r, std::uint64_t& out) { return read_usize(r, out); }
Status write_position(Writer& w, const std::uint64_t& v) { return w.write_u64(v); }

// RawIdentifier is stored as a record: name, options as a list of (OptionName, OptionValue) pairs,
// and position with its own read and write functions.
const StructDesc& raw_identifier_desc() {
    static const StructDesc d{"RawIdentifier",
                              {
                                  field<&RawIdentifier::name>("name"),
                                  field<&RawIdentifier::options>("options"),
                                  field_with<&RawIdentifier::position, read_position, write_position>("position"),
                              }};
    return d;
}

const StructDesc& window_desc() {
    static const StructDesc d{"Window", {field<&Window::begin>("begin"), field<&Window::end>("end")}};
    return d;
}

const StructDesc& custom_function_desc() {
    static const StructDesc d{"CustomFunction",
                              {
                                  field<&CustomFunction::name>("name"),
                                  field<&CustomFunction::args>("args"),
                                  field<&CustomFunction::statements>("statements"),
                              }};
    return d;
}

}  // namespace

// Each macro defines both halves of `Serde<T>` by passing the node and its descriptor to the
// generic enum or record routines. Both macros are undefined right after use.
#define ORV_LANG_ENUM_SERDE(T, desc)                                                      \
    Status Serde<T>::read(Reader& r, T& out) { return read_enum(r, desc(), &out); }      \
    Status Serde<T>::write(Writer& w, const T& v) { return write_enum(w, desc(), &v); }
#define ORV_LANG_RECORD_SERDE(T, desc)                                                    \
    Status Serde<T>::read(Reader& r, T& out) { return read_struct(r, desc(), &out); }    \
    Status Serde<T>::write(Writer& w, const T& v) { return write_struct(w, desc(), &v); }

ORV_LANG_ENUM_SERDE(lang::NumExpr, num_desc)
ORV_LANG_ENUM_SERDE(lang::BoolExpr, bool_desc)
ORV_LANG_ENUM_SERDE(lang::VecExpr, vec_desc)
ORV_LANG_ENUM_SERDE(lang::Identifier, identifier_desc)
ORV_LANG_ENUM_SERDE(lang::Statement, statement_desc)
ORV_LANG_ENUM_SERDE(lang::BoundExpr, bound_desc)
ORV_LANG_ENUM_SERDE(lang::TimeExpr, time_desc)
ORV_LANG_ENUM_SERDE(lang::OptionName, option_name_desc)
ORV_LANG_ENUM_SERDE(lang::OptionValue, option_value_desc)
ORV_LANG_RECORD_SERDE(lang::RawIdentifier, raw_identifier_desc)
ORV_LANG_RECORD_SERDE(lang::Window, window_desc)
ORV_LANG_RECORD_SERDE(lang::CustomFunction, custom_function_desc)

#undef ORV_LANG_ENUM_SERDE
#undef ORV_LANG_RECORD_SERDE

}  // namespace orv::serde
