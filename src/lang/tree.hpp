// Expression trees of the metric language: numeric expressions, conditions, series expressions,
// identifiers in their three states, aggregation windows and their bounds, the statements of
// custom functions and the custom function record.
//
// Every node is a plain value: it owns its operands (through `Box`, a never-null owning pointer
// with value semantics), copying copies deeply, equality compares values. The index of each
// alternative of a node's `std::variant` is the variant index of the stored form, so the order
// of the alternatives below is fixed.
//
// Trees are built by the condition grammar, by the record readers, and by tests; the checking
// pass replaces `Unchecked` identifiers in place. Nothing else changes a tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/decimal.hpp"
#include "lang/field_ref.hpp"

namespace orv {
class SipHasher13;
}

namespace orv::lang {

// An owning pointer that behaves like the value it holds: never null once made (a moved-from
// box may only be assigned or destroyed), copied deeply, compared by value.
template <class T>
class Box {
public:
    Box() : p_(std::make_unique<T>()) {}
    explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }

    friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

private:
    std::unique_ptr<T> p_;
};

// ---- identifiers -----------------------------------------------------------------------------

// Name of an option of a metric reference: positional (no name) or named.
struct OptionName {
    std::optional<std::string> name;  // none: Positional

    static OptionName positional() { return {}; }
    static OptionName named(std::string n) { return {std::move(n)}; }
    bool is_positional() const { return !name.has_value(); }
    friend bool operator==(const OptionName&, const OptionName&) = default;
};

// Value of an option: the one kind there is, a text.
struct OptionValue {
    std::string text;
    friend bool operator==(const OptionValue&, const OptionValue&) = default;
};

using MetricOption = std::pair<OptionName, OptionValue>;

// A metric reference as written: dotted name without "@" and option block, the options in
// written order, and the byte offset of the name in the condition text.
struct RawIdentifier {
    std::string name;
    std::vector<MetricOption> options;
    std::uint64_t position = 0;

    // The reference written back: the name, then ":{" + options joined by ", " + "}" when it
    // has options; a positional option as "value", a named one as name="value".
    std::string to_text() const;
    friend bool operator==(const RawIdentifier&, const RawIdentifier&) = default;
};

struct LocalName {
    std::string name;
    friend bool operator==(const LocalName&, const LocalName&) = default;
};

// A name in one of its three states: as written, resolved to a field, or a local variable.
struct Identifier {
    enum Index : std::size_t { kUnchecked = 0, kField = 1, kLocal = 2 };
    std::variant<RawIdentifier, SimulationField, LocalName> v;

    const RawIdentifier* unchecked() const { return std::get_if<kUnchecked>(&v); }
    const SimulationField* field() const { return std::get_if<kField>(&v); }
    const LocalName* local() const { return std::get_if<kLocal>(&v); }
    friend bool operator==(const Identifier&, const Identifier&) = default;
};

// ---- windows ---------------------------------------------------------------------------------

// A duration counted in whole units.
struct TimeExpr {
    enum class Unit : std::uint8_t { Weeks = 0, Days = 1, Hours = 2, Minutes = 3 };
    Unit unit = Unit::Days;
    std::int64_t count = 0;
    friend bool operator==(const TimeExpr&, const TimeExpr&) = default;
};

// One end of an aggregation window.
struct BoundExpr {
    struct LastUpdate {
        friend bool operator==(const LastUpdate&, const LastUpdate&) = default;
    };
    struct CurrentTime {
        friend bool operator==(const CurrentTime&, const CurrentTime&) = default;
    };
    struct DelayedCurrentTime {
        TimeExpr delay;
        friend bool operator==(const DelayedCurrentTime&, const DelayedCurrentTime&) = default;
    };
    struct ExactTime {
        Decimal years;  // after the start of the simulation
        friend bool operator==(const ExactTime&, const ExactTime&) = default;
    };
    std::variant<LastUpdate, CurrentTime, DelayedCurrentTime, ExactTime> v;

    friend bool operator==(const BoundExpr&, const BoundExpr&) = default;
};

struct Window {
    BoundExpr begin;
    BoundExpr end;
    friend bool operator==(const Window&, const Window&) = default;
};

// ---- series expressions ----------------------------------------------------------------------

struct VecExpr {
    struct OfIdentifier {
        Identifier id;
        friend bool operator==(const OfIdentifier&, const OfIdentifier&) = default;
    };
    // A scalar function applied to every value of a series.
    struct Call1 {
        std::string function;
        Identifier arg;
        friend bool operator==(const Call1&, const Call1&) = default;
    };
    std::variant<OfIdentifier, Call1> v;

    // The identifier whose series is read, whichever variant this is.
    const Identifier& identifier() const;
    Identifier& identifier();
    friend bool operator==(const VecExpr&, const VecExpr&) = default;
};

// ---- numeric expressions ---------------------------------------------------------------------

struct NumExpr;
struct BoolExpr;

enum class NumKind : std::uint8_t { Literal, Identifier, Add, Sub, Mul, Div, Pow, Call, Aggregation };

struct NumLiteral {
    Decimal value;
    friend bool operator==(const NumLiteral&, const NumLiteral&) = default;
};
struct NumIdentifier {
    Identifier id;
    friend bool operator==(const NumIdentifier&, const NumIdentifier&) = default;
};
// Add, Sub, Mul, Div, Pow: one type per operator so that the variant's alternatives differ.
template <NumKind K>
struct NumBinary {
    Box<NumExpr> left;
    Box<NumExpr> right;
    friend bool operator==(const NumBinary&, const NumBinary&) = default;
};
struct NumCall {
    std::string function;
    std::vector<NumExpr> args;
    friend bool operator==(const NumCall&, const NumCall&) = default;
};
// The series expression is boxed: it is the largest member, and numeric nodes stay small.
struct NumAggregation {
    std::string function;
    Box<VecExpr> metric;
    Window window;
    friend bool operator==(const NumAggregation&, const NumAggregation&) = default;
};

struct NumExpr {
    std::variant<NumLiteral, NumIdentifier, NumBinary<NumKind::Add>, NumBinary<NumKind::Sub>,
                 NumBinary<NumKind::Mul>, NumBinary<NumKind::Div>, NumBinary<NumKind::Pow>, NumCall,
                 NumAggregation>
        v;

    NumKind kind() const { return static_cast<NumKind>(v.index()); }
    friend bool operator==(const NumExpr&, const NumExpr&) = default;
};

// ---- conditions ------------------------------------------------------------------------------

enum class BoolKind : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge, And, Or, Not, Literal };

// Eq, Ne, Lt, Le, Gt, Ge over two numeric expressions.
template <BoolKind K>
struct Compare {
    Box<NumExpr> left;
    Box<NumExpr> right;
    friend bool operator==(const Compare&, const Compare&) = default;
};
// And, Or over two conditions.
template <BoolKind K>
struct Logic {
    Box<BoolExpr> left;
    Box<BoolExpr> right;
    friend bool operator==(const Logic&, const Logic&) = default;
};
struct BoolNot {
    Box<BoolExpr> operand;
    friend bool operator==(const BoolNot&, const BoolNot&) = default;
};
struct BoolLiteral {
    bool value = false;
    friend bool operator==(const BoolLiteral&, const BoolLiteral&) = default;
};

struct BoolExpr {
    std::variant<Compare<BoolKind::Eq>, Compare<BoolKind::Ne>, Compare<BoolKind::Lt>, Compare<BoolKind::Le>,
                 Compare<BoolKind::Gt>, Compare<BoolKind::Ge>, Logic<BoolKind::And>, Logic<BoolKind::Or>, BoolNot,
                 BoolLiteral>
        v;

    BoolKind kind() const { return static_cast<BoolKind>(v.index()); }
    friend bool operator==(const BoolExpr&, const BoolExpr&) = default;
};

// ---- custom functions ------------------------------------------------------------------------

struct Statement;

struct Assign {
    std::string name;
    NumExpr value;
    friend bool operator==(const Assign&, const Assign&) = default;
};
struct IfElse {
    BoolExpr condition;
    std::vector<Statement> then_branch;
    std::vector<Statement> else_branch;
    friend bool operator==(const IfElse&, const IfElse&) = default;
};
struct Return {
    NumExpr value;
    friend bool operator==(const Return&, const Return&) = default;
};

struct Statement {
    std::variant<Assign, IfElse, Return> v;
    friend bool operator==(const Statement&, const Statement&) = default;
};

// A user-defined scalar function, found by its name together with its number of arguments.
struct CustomFunction {
    std::string name;
    std::vector<std::string> args;
    std::vector<Statement> statements;
    friend bool operator==(const CustomFunction&, const CustomFunction&) = default;
};

// ---- building ---------------------------------------------------------------------------------

NumExpr num_literal(Decimal value);
NumExpr num_identifier(Identifier id);
NumExpr num_unchecked(std::string name, std::uint64_t position = 0, std::vector<MetricOption> options = {});
template <NumKind K>
NumExpr num_binary(NumExpr left, NumExpr right) {
    return NumExpr{NumBinary<K>{Box<NumExpr>(std::move(left)), Box<NumExpr>(std::move(right))}};
}
NumExpr num_call(std::string function, std::vector<NumExpr> args);
NumExpr num_aggregation(std::string function, VecExpr metric, Window window);

template <BoolKind K>
BoolExpr compare(NumExpr left, NumExpr right) {
    return BoolExpr{Compare<K>{Box<NumExpr>(std::move(left)), Box<NumExpr>(std::move(right))}};
}
template <BoolKind K>
BoolExpr logic(BoolExpr left, BoolExpr right) {
    return BoolExpr{Logic<K>{Box<BoolExpr>(std::move(left)), Box<BoolExpr>(std::move(right))}};
}
BoolExpr bool_not(BoolExpr operand);
BoolExpr bool_literal(bool value);

// ---- debug texts -----------------------------------------------------------------------------

// The variant name and its payload in parentheses (Add(Literal(Normal(1)), ...)); records as
// Name { field: value, ... }; payload-free variants as their name.
std::string debug(const NumExpr& e);
std::string debug(const BoolExpr& e);
std::string debug(const VecExpr& e);
std::string debug(const Identifier& id);
std::string debug(const RawIdentifier& r);
std::string debug(const OptionName& n);
std::string debug(const OptionValue& v);
std::string debug(const Statement& s);
std::string debug(const Window& w);
std::string debug(const BoundExpr& b);
std::string debug(const TimeExpr& t);
std::string debug(const CustomFunction& f);

// Variant names, in index order.
std::string_view num_kind_name(NumKind k);
std::string_view bool_kind_name(BoolKind k);
std::string_view time_unit_name(TimeExpr::Unit u);

// ---- hashing ---------------------------------------------------------------------------------

// Structural hashing: each node feeds its variant index as a 64-bit word, then its members in
// declared order; texts as their bytes and 0xFF; lists as their 64-bit length and the elements;
// integers little-endian; booleans as one byte; a decimal as 0 (no number) or 1 and the four
// words of its normalised form, so that equal values feed equal bytes; a resolved field through
// the field's own hashing. The parameters' signature and std::hash both use it.
void feed(SipHasher13& h, const NumExpr& e);
void feed(SipHasher13& h, const BoolExpr& e);
void feed(SipHasher13& h, const VecExpr& e);
void feed(SipHasher13& h, const Identifier& id);
void feed(SipHasher13& h, const RawIdentifier& r);
void feed(SipHasher13& h, const Statement& s);
void feed(SipHasher13& h, const Window& w);
void feed(SipHasher13& h, const BoundExpr& b);
void feed(SipHasher13& h, const TimeExpr& t);
void feed(SipHasher13& h, const Decimal& d);
void feed(SipHasher13& h, std::string_view text);
void feed(SipHasher13& h, const SimulationField& f);

// The hash of one node by `feed`, under fixed keys.
template <class T>
std::size_t structural_hash(const T& node);

// ---- stored nesting --------------------------------------------------------------------------

// How many levels of maps and sequences a node's stored form opens, counting every identifier
// at the most a resolved field may take (`kIdentifierLevels`), so that a tree measured before
// its identifiers are resolved still fits afterwards. The grammar refuses a condition above
// `kMaxConditionLevels`: a stored condition sits inside its condition state, agent and
// snapshot records, which need at most `kEnclosingLevels` more of the JSON reader's 128.
inline constexpr std::size_t kJsonNestingBudget = 128;
inline constexpr std::size_t kEnclosingLevels = 24;
inline constexpr std::size_t kMaxConditionLevels = kJsonNestingBudget - kEnclosingLevels;
// The field object's own form under its type name, {"Variant": {"member": [..]}}, takes at most
// 3 levels for the field kinds there are; two more are kept in reserve.
inline constexpr std::size_t kFieldBodyLevels = 5;
// {"Field": {"AgentProtocolField": {"field": {name: body}}}}: 3 levels and the body's own;
// an unchecked reference {"Unchecked": {"options": [[{"Named": ..}, ..]]}} takes 4.
inline constexpr std::size_t kIdentifierLevels = 1 + std::max<std::size_t>(4, 3 + kFieldBodyLevels);

namespace levels {
// A variant with one value: {"Name": value}.
constexpr std::size_t newtype(std::size_t inner) { return 1 + inner; }
// A variant with several values: {"Name": [a, b]}.
constexpr std::size_t tuple(std::size_t widest) { return 2 + widest; }
// A call: {"Call": ["f", [args]]}.
constexpr std::size_t call(std::size_t widest_arg) { return 3 + widest_arg; }
constexpr std::size_t num_identifier() { return newtype(kIdentifierLevels); }
constexpr std::size_t literal() { return 1; }
std::size_t bound(const BoundExpr& b);
std::size_t window(const Window& w);
std::size_t vec(const VecExpr& v);
}  // namespace levels

std::size_t stored_levels(const NumExpr& e);
std::size_t stored_levels(const BoolExpr& e);

}  // namespace orv::lang

template <>
struct std::hash<orv::lang::Window> {
    std::size_t operator()(const orv::lang::Window& w) const noexcept;
};
template <>
struct std::hash<orv::lang::BoundExpr> {
    std::size_t operator()(const orv::lang::BoundExpr& b) const noexcept;
};
template <>
struct std::hash<orv::lang::NumExpr> {
    std::size_t operator()(const orv::lang::NumExpr& e) const noexcept;
};
template <>
struct std::hash<orv::lang::BoolExpr> {
    std::size_t operator()(const orv::lang::BoolExpr& e) const noexcept;
};
template <>
struct std::hash<orv::lang::Statement> {
    std::size_t operator()(const orv::lang::Statement& s) const noexcept;
};
template <>
struct std::hash<orv::lang::Identifier> {
    std::size_t operator()(const orv::lang::Identifier& i) const noexcept;
};
