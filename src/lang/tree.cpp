/*
 * Implements the metric syntax tree's shared operations: the text of a raw identifier, builders
 * for numeric and boolean nodes, debug texts, structural hashing and the nesting depth of a node's
 * stored form. Debug texts and hashes both recurse through the nodes' variants. Debug names each
 * node by its kind and nests its children. feed writes each node's variant index and then its
 * children into one SipHash-1-3 stream, marking the end of every string and prefixing every list
 * with its length. structural_hash runs that stream under fixed keys and backs the std::hash
 * specializations at the end, and stored_levels combines the levels helpers over a tree.
 */
#include "lang/tree.hpp"

#include "base/siphash.hpp"
#include "sim/errors/debug.hpp"

namespace orv::lang {

using sim::debug_list;
using sim::debug_record;
using sim::debug_text;
using sim::debug_tuple;

// ---- identifiers and series ------------------------------------------------------------------

std::string RawIdentifier::to_text() const {
    // Without options the text is the bare name. Name "x" with a positional "a" and a named k "b"
    // gives x:{"a", k="b"}.
    if (options.empty()) return name;
    std::string out = name;
    out += ":{";
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (i) out += ", ";
        const auto& [option, value] = options[i];
        if (option.name) {
            out += *option.name;
            out += '=';
        }
        out += '"';
        out += value.text;
        out += '"';
    }
    out += '}';
    return out;
}

const Identifier& VecExpr::identifier() const {
    // A call holds its identifier as the argument; the other form holds it directly.
    if (const auto* c = std::get_if<Call1>(&v)) return c->arg;
    return std::get<OfIdentifier>(v).id;
}

Identifier& VecExpr::identifier() {
    if (auto* c = std::get_if<Call1>(&v)) return c->arg;
    return std::get<OfIdentifier>(v).id;
}

// ---- building ---------------------------------------------------------------------------------

NumExpr num_literal(Decimal value) { return NumExpr{NumLiteral{value}}; }
NumExpr num_identifier(Identifier id) { return NumExpr{NumIdentifier{std::move(id)}}; }
NumExpr num_unchecked(std::string name, std::uint64_t position, std::vector<MetricOption> options) {
    // An unchecked identifier keeps the name, options and position as written.
    return num_identifier(Identifier{RawIdentifier{std::move(name), std::move(options), position}});
}
NumExpr num_call(std::string function, std::vector<NumExpr> args) {
    return NumExpr{NumCall{std::move(function), std::move(args)}};
}
NumExpr num_aggregation(std::string function, VecExpr metric, Window window) {
    return NumExpr{NumAggregation{std::move(function), Box<VecExpr>(std::move(metric)), std::move(window)}};
}
BoolExpr bool_not(BoolExpr operand) { return BoolExpr{BoolNot{Box<BoolExpr>(std::move(operand))}}; }
BoolExpr bool_literal(bool value) { return BoolExpr{BoolLiteral{value}}; }

// ---- names ------------------------------------------------------------------------------------

std::string_view num_kind_name(NumKind k) {
    // The table is indexed by the enumerator's value, so its entries must follow the enumerators'
    // order: kind 8 reads "Aggregation".
    static constexpr std::string_view names[] = {"Literal", "Identifier", "Add",  "Sub",        "Mul",
                                                  "Div",     "Pow",        "Call", "Aggregation"};
    return names[static_cast<std::size_t>(k)];
}

std::string_view bool_kind_name(BoolKind k) {
    // The same indexing rule as num_kind_name applies: kind 9 reads "Literal".
    static constexpr std::string_view names[] = {"Eq", "Ne",  "Lt",  "Le",  "Gt",
                                                  "Ge", "And", "Or",  "Not", "Literal"};
    return names[static_cast<std::size_t>(k)];
}

std::string_view time_unit_name(TimeExpr::Unit u) {
    // The same rule applies here: unit 0 reads "Weeks".
    static constexpr std::string_view names[] = {"Weeks", "Days", "Hours", "Minutes"};
    return names[static_cast<std::size_t>(u)];
}

// ---- debug texts -----------------------------------------------------------------------------

namespace {

template <class T>
std::string debug_items(const std::vector<T>& items) {
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (const T& x : items) texts.push_back(debug(x));
    return debug_list(texts);
}

}  // namespace

std::string debug(const OptionName& n) {
    // A positional option prints as the unit "Positional", and a named one as Named with its name.
    if (!n.name) return "Positional";
    return debug_tuple("Named", {debug_text(*n.name)});
}

std::string debug(const OptionValue& v) { return debug_tuple("String", {debug_text(v.text)}); }

std::string debug(const RawIdentifier& r) {
    std::vector<std::string> options;
    options.reserve(r.options.size());
    for (const auto& [name, value] : r.options) {
        // Each option becomes one parenthesised pair of its name's and its value's debug texts.
        std::string pair(1, '(');
        pair += debug(name);
        pair += ", ";
        pair += debug(value);
        pair += ')';
        options.push_back(std::move(pair));
    }
    return debug_record("RawIdentifier", {{"name", debug_text(r.name)},
                                          {"options", debug_list(options)},
                                          {"position", std::to_string(r.position)}});
}

std::string debug(const Identifier& id) {
    // The kinds are tried in this order; an identifier that is neither unchecked nor a field is
    // local.
    if (const auto* r = id.unchecked()) return debug_tuple("Unchecked", {debug(*r)});
    if (const auto* f = id.field()) return debug_tuple("Field", {f->debug()});
    return debug_tuple("Local", {debug_text(id.local()->name)});
}

std::string debug(const TimeExpr& t) { return debug_tuple(time_unit_name(t.unit), {std::to_string(t.count)}); }

std::string debug(const BoundExpr& b) {
    // The alternatives by index are 0 LastUpdate, 1 CurrentTime, 2 DelayedCurrentTime and 3
    // ExactTime; the switch depends on that declaration order.
    switch (b.v.index()) {
        case 0: return "LastUpdate";
        case 1: return "CurrentTime";
        case 2: return debug_tuple("DelayedCurrentTime", {debug(std::get<2>(b.v).delay)});
        default: return debug_tuple("ExactTime", {std::get<3>(b.v).years.debug()});
    }
}

std::string debug(const Window& w) {
    return debug_record("Window", {{"begin", debug(w.begin)}, {"end", debug(w.end)}});
}

std::string debug(const VecExpr& e) {
    if (const auto* c = std::get_if<VecExpr::Call1>(&e.v))
        return debug_tuple("Call1", {debug_text(c->function), debug(c->arg)});
    return debug_tuple("Identifier", {debug(std::get<VecExpr::OfIdentifier>(e.v).id)});
}

std::string debug(const NumExpr& e) {
    // The name comes from the kind, so the binary operators, which share the last branch, still
    // print as Add, Sub and so on.
    const std::string_view name = num_kind_name(e.kind());
    return std::visit(
        [&](const auto& n) -> std::string {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, NumLiteral>) {
                return debug_tuple(name, {n.value.debug()});
            } else if constexpr (std::is_same_v<T, NumIdentifier>) {
                return debug_tuple(name, {debug(n.id)});
            } else if constexpr (std::is_same_v<T, NumCall>) {
                return debug_tuple(name, {debug_text(n.function), debug_items(n.args)});
            } else if constexpr (std::is_same_v<T, NumAggregation>) {
                return debug_tuple(name, {debug_text(n.function), debug(*n.metric), debug(n.window)});
            } else {
                // Every remaining alternative is a binary operator with left and right operands.
                return debug_tuple(name, {debug(*n.left), debug(*n.right)});
            }
        },
        e.v);
}

std::string debug(const BoolExpr& e) {
    const std::string_view name = bool_kind_name(e.kind());
    return std::visit(
        [&](const auto& n) -> std::string {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, BoolNot>) {
                return debug_tuple(name, {debug(*n.operand)});
            } else if constexpr (std::is_same_v<T, BoolLiteral>) {
                return debug_tuple(name, {n.value ? "true" : "false"});
            } else {
                return debug_tuple(name, {debug(*n.left), debug(*n.right)});
            }
        },
        e.v);
}

std::string debug(const Statement& s) {
    if (const auto* a = std::get_if<Assign>(&s.v)) return debug_tuple("Assign", {debug_text(a->name), debug(a->value)});
    if (const auto* r = std::get_if<Return>(&s.v)) return debug_tuple("Return", {debug(r->value)});
    const auto& i = std::get<IfElse>(s.v);
    // Anything that is neither Assign nor Return is an IfElse, printed with its condition and both
    // branches.
    return debug_tuple("IfElse", {debug(i.condition), debug_items(i.then_branch), debug_items(i.else_branch)});
}

std::string debug(const CustomFunction& f) {
    std::vector<std::string> args;
    args.reserve(f.args.size());
    for (const auto& a : f.args) args.push_back(debug_text(a));
    return debug_record("CustomFunction",
                        {{"name", debug_text(f.name)}, {"args", debug_list(args)}, {"statements", debug_items(f.statements)}});
}

// ---- structural hashing ------------------------------------------------------------------------

namespace {

// Written as 64 bits, so the index's width in the stream does not depend on the width of size_t.
void feed_index(SipHasher13& h, std::size_t index) { h.write_u64(index); }

template <class T>
void feed_list(SipHasher13& h, const std::vector<T>& items) {
    // The length prefix keeps lists apart: [a, b] then [c] feeds 2 a b 1 c, while [a] then [b, c]
    // feeds 1 a 2 b c.
    h.write_u64(items.size());
    for (const T& x : items) feed(h, x);
}

}  // namespace

void feed(SipHasher13& h, std::string_view text) {
    // The 0xFF after each string marks its end: "ab" then "c" feeds ab FF c FF, while "a" then
    // "bc" feeds a FF bc FF.
    h.write(text);
    h.write_u8(0xFF);
}

void feed(SipHasher13& h, const Decimal& d) {
    // Every NaN feeds only the marker 0, so all NaNs hash alike. A number feeds marker 1 and then
    // the four 32-bit words of its normalized form.
    if (d.is_nan()) {
        h.write_u64(0);
        return;
    }
    const Decimal n = d.normalize();
    h.write_u64(1);
    h.write_u32(n.lo());
    h.write_u32(n.mid());
    h.write_u32(n.hi());
    h.write_u32(n.flags());
}

namespace {
// Lets a resolved field feed its own hashing into the tree's stream.
class SipFieldHasher final : public fields::FieldHasher {
public:
    // Hands the field's raw bytes straight into the same SipHash stream, so a field hashes as part
    // of its enclosing tree.
    explicit SipFieldHasher(SipHasher13& h) : h_(h) {}
    void write(const void* data, std::size_t size) override { h_.write(data, size); }

private:
    SipHasher13& h_;
};
}  // namespace

void feed(SipHasher13& h, const SimulationField& f) {
    SipFieldHasher adapter(h);
    f.hash(adapter);
}

void feed(SipHasher13& h, const RawIdentifier& r) {
    feed(h, r.name);
    // After the name come the option count and, for each option, a flag for a named option, the
    // name when present, 0 for the value's kind, and the value text. The position comes last, so
    // the same text at two positions hashes differently.
    h.write_u64(r.options.size());
    for (const auto& [name, value] : r.options) {
        feed_index(h, name.name ? 1 : 0);
        if (name.name) feed(h, *name.name);
        feed_index(h, 0);
        feed(h, value.text);
    }
    h.write_u64(r.position);
}

void feed(SipHasher13& h, const Identifier& id) {
    // The variant index goes first, so an unchecked, a resolved and a local identifier with
    // matching contents feed different streams.
    feed_index(h, id.v.index());
    if (const auto* r = id.unchecked()) feed(h, *r);
    else if (const auto* f = id.field()) feed(h, *f);
    else feed(h, id.local()->name);
}

void feed(SipHasher13& h, const TimeExpr& t) {
    feed_index(h, static_cast<std::size_t>(t.unit));
    h.write_u64(static_cast<std::uint64_t>(t.count));
}

void feed(SipHasher13& h, const BoundExpr& b) {
    feed_index(h, b.v.index());
    // LastUpdate and CurrentTime feed only their index.
    if (const auto* d = std::get_if<BoundExpr::DelayedCurrentTime>(&b.v)) feed(h, d->delay);
    else if (const auto* e = std::get_if<BoundExpr::ExactTime>(&b.v)) feed(h, e->years);
}

void feed(SipHasher13& h, const Window& w) {
    feed(h, w.begin);
    feed(h, w.end);
}

void feed(SipHasher13& h, const VecExpr& e) {
    // A call feeds its function name before the identifier; a bare identifier feeds only the
    // identifier after the index.
    feed_index(h, e.v.index());
    if (const auto* c = std::get_if<VecExpr::Call1>(&e.v)) feed(h, c->function);
    feed(h, e.identifier());
}

void feed(SipHasher13& h, const NumExpr& e) {
    // Binary operators share the last branch; the index written first is what tells Add from Sub.
    feed_index(h, e.v.index());
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, NumLiteral>) {
                feed(h, n.value);
            } else if constexpr (std::is_same_v<T, NumIdentifier>) {
                feed(h, n.id);
            } else if constexpr (std::is_same_v<T, NumCall>) {
                feed(h, n.function);
                feed_list(h, n.args);
            } else if constexpr (std::is_same_v<T, NumAggregation>) {
                feed(h, n.function);
                feed(h, *n.metric);
                feed(h, n.window);
            } else {
                feed(h, *n.left);
                feed(h, *n.right);
            }
        },
        e.v);
}

void feed(SipHasher13& h, const BoolExpr& e) {
    feed_index(h, e.v.index());
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, BoolNot>) {
                feed(h, *n.operand);
            } else if constexpr (std::is_same_v<T, BoolLiteral>) {
                // A literal feeds one byte, 1 for true and 0 for false.
                h.write_u8(n.value ? 1 : 0);
            } else {
                feed(h, *n.left);
                feed(h, *n.right);
            }
        },
        e.v);
}

void feed(SipHasher13& h, const Statement& s) {
    // The index goes first. Then come the name and value for Assign, the condition and both
    // length-prefixed branches for IfElse, or the value for Return.
    feed_index(h, s.v.index());
    if (const auto* a = std::get_if<Assign>(&s.v)) {
        feed(h, a->name);
        feed(h, a->value);
    } else if (const auto* i = std::get_if<IfElse>(&s.v)) {
        feed(h, i->condition);
        feed_list(h, i->then_branch);
        feed_list(h, i->else_branch);
    } else {
        feed(h, std::get<Return>(s.v).value);
    }
}

namespace {
// Fixed keys: hashes of trees are the same in every process.
constexpr std::uint64_t kHashKey0 = 0x6f72765f6c616e67ULL;
constexpr std::uint64_t kHashKey1 = 0x7472656568617368ULL;
}  // namespace

template <class T>
std::size_t structural_hash(const T& node) {
    // Each call starts a fresh hasher, so a node's hash depends only on the node; the 64-bit
    // result is narrowed to size_t.
    SipHasher13 h(kHashKey0, kHashKey1);
    feed(h, node);
    return static_cast<std::size_t>(h.finish());
}

// The template is defined only in this file, so these six node types are the ones it can be called
// with.
template std::size_t structural_hash(const NumExpr&);
template std::size_t structural_hash(const BoolExpr&);
template std::size_t structural_hash(const Statement&);
template std::size_t structural_hash(const Window&);
template std::size_t structural_hash(const BoundExpr&);
template std::size_t structural_hash(const Identifier&);

// ---- stored nesting --------------------------------------------------------------------------

namespace levels {

std::size_t bound(const BoundExpr& b) {
    // Each bound is measured by its stored form, as the inline examples show. The plain names add
    // no level, ExactTime adds one newtype, and DelayedCurrentTime adds a newtype around a newtype
    // around its time.
    switch (b.v.index()) {
        case 0:
        case 1: return 0;                  // "LastUpdate"
        case 2: return newtype(newtype(0));  // {"DelayedCurrentTime": {"Days": 1}}
        default: return newtype(0);        // {"ExactTime": "1"}
    }
}

// A window adds one level over its deeper bound.
std::size_t window(const Window& w) { return 1 + std::max(bound(w.begin), bound(w.end)); }

std::size_t vec(const VecExpr& v) {
    // A call is stored as a tuple around the identifier, and a bare identifier as a newtype; both
    // wrap kIdentifierLevels.
    if (std::holds_alternative<VecExpr::Call1>(v.v)) return tuple(kIdentifierLevels);
    return newtype(kIdentifierLevels);
}

}  // namespace levels

std::size_t stored_levels(const NumExpr& e) {
    return std::visit(
        [&](const auto& n) -> std::size_t {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, NumLiteral>) {
                return levels::literal();
            } else if constexpr (std::is_same_v<T, NumIdentifier>) {
                return levels::num_identifier();
            } else if constexpr (std::is_same_v<T, NumCall>) {
                // A call is as deep as its deepest argument under levels::call; with no arguments
                // that is levels::call(0).
                std::size_t widest = 0;
                for (const NumExpr& a : n.args) widest = std::max(widest, stored_levels(a));
                return levels::call(widest);
            } else if constexpr (std::is_same_v<T, NumAggregation>) {
                // An aggregation is a tuple over the deeper of its metric and its window.
                return levels::tuple(std::max(levels::vec(*n.metric), levels::window(n.window)));
            } else {
                // A binary operator is a tuple over its deeper operand.
                return levels::tuple(std::max(stored_levels(*n.left), stored_levels(*n.right)));
            }
        },
        e.v);
}

std::size_t stored_levels(const BoolExpr& e) {
    return std::visit(
        [&](const auto& n) -> std::size_t {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, BoolNot>) {
                // Not wraps its operand in a newtype; every other two-operand alternative falls to
                // the tuple branch.
                return levels::newtype(stored_levels(*n.operand));
            } else if constexpr (std::is_same_v<T, BoolLiteral>) {
                return levels::literal();
            } else {
                return levels::tuple(std::max(stored_levels(*n.left), stored_levels(*n.right)));
            }
        },
        e.v);
}

}  // namespace orv::lang

// Equal trees feed equal streams and so hash alike.
std::size_t std::hash<orv::lang::Window>::operator()(const orv::lang::Window& w) const noexcept {
    return orv::lang::structural_hash(w);
}
std::size_t std::hash<orv::lang::BoundExpr>::operator()(const orv::lang::BoundExpr& b) const noexcept {
    return orv::lang::structural_hash(b);
}
std::size_t std::hash<orv::lang::NumExpr>::operator()(const orv::lang::NumExpr& e) const noexcept {
    return orv::lang::structural_hash(e);
}
std::size_t std::hash<orv::lang::BoolExpr>::operator()(const orv::lang::BoolExpr& e) const noexcept {
    return orv::lang::structural_hash(e);
}
std::size_t std::hash<orv::lang::Statement>::operator()(const orv::lang::Statement& s) const noexcept {
    return orv::lang::structural_hash(s);
}
std::size_t std::hash<orv::lang::Identifier>::operator()(const orv::lang::Identifier& i) const noexcept {
    return orv::lang::structural_hash(i);
}
