/*
 * Parses a condition's text into a BoolExpr by backtracking recursive descent. The grammar is
 * or-chains of and-chains of atoms (a comparison, not, a parenthesised condition, true or false).
 * Numeric expressions are built from sum, product and right-associative power over aggregations,
 * calls, metric references, identifiers and floats. Every rule takes a start offset and returns
 * its value, its end offset and the levels its stored form needs, and alternatives retry from the
 * same offset. A first pass records only the furthest offset where a token failed; on failure, a
 * second identical pass collects every name expected there. A refusal, for an overflowing number
 * or too deep nesting, stops the parse and replaces that report.
 */
#include "lang/grammar.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "base/decimal.hpp"
#include "base/identifier.hpp"
#include "base/utf8.hpp"

namespace orv::lang {

namespace {

// Names of rules that report themselves as a whole; the characters inside them never are.
constexpr std::string_view kExpression = "expression";
// These names, like the quoted token names below, are what a report lists as expected at the
// failing offset.
constexpr std::string_view kIdentifierName = "identifier";
constexpr std::string_view kComposed = "composed identifier";
constexpr std::string_view kMetricOptions = "metric options";
constexpr std::string_view kMetricOption = "metric option";
constexpr std::string_view kSeparator = "option separator ','";
constexpr std::string_view kEndOfOption = "end of option '}'";
constexpr std::string_view kFloat = "float";
constexpr std::string_view kInteger = "integer";
constexpr std::string_view kEof = "EOF";

// A token: its text and its name in reports (the text in double quotes).
struct Tok {
    std::string_view text;
    std::string_view name;
};

// Tokens match as plain prefixes of the remaining text, with no check of what follows them.
constexpr Tok kOpen{"(", "\"(\""}, kClose{")", "\")\""}, kComma{",", "\",\""};
constexpr Tok kEq{"=", "\"=\""}, kLt{"<", "\"<\""}, kLe{"<=", "\"<=\""}, kGt{">", "\">\""}, kGe{">=", "\">=\""};
constexpr Tok kNotUp{"NOT", "\"NOT\""}, kNotLow{"not", "\"not\""};
constexpr Tok kTrue{"true", "\"true\""}, kFalse{"false", "\"false\""};
constexpr Tok kOrUp{"OR", "\"OR\""}, kOrLow{"or", "\"or\""}, kAndUp{"AND", "\"AND\""}, kAndLow{"and", "\"and\""};
constexpr Tok kOf{"of", "\"of\""}, kBetween{"between", "\"between\""};
constexpr Tok kPlus{"+", "\"+\""}, kMinus{"-", "\"-\""}, kStar{"*", "\"*\""}, kSlash{"/", "\"/\""};
constexpr Tok kStarStar{"**", "\"**\""}, kCaret{"^", "\"^\""};
constexpr Tok kOptionsOpen{":{", "\":{\""};
// "t=t-1/365" is a token of its own, because the general delayed form takes only a unit and an
// integer count.
constexpr Tok kLastUpdate{"last_update", "\"last_update\""}, kOneDay{"t=t-1/365", "\"t=t-1/365\""};
constexpr Tok kDelayed{"t=t-", "\"t=t-\""}, kExact{"t=", "\"t=\""}, kNow{"t", "\"t\""};
constexpr Tok kWeeks{"weeks(", "\"weeks(\""}, kDays{"days(", "\"days(\""}, kHours{"hours(", "\"hours(\""},
    kMinutes{"minutes(", "\"minutes(\""};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A parsed piece: its value, where it ends, and how many levels its stored form opens.
template <class T>
struct Parsed {
    T value;
    std::size_t end = 0;
    std::size_t levels = 0;
};

using PNum = Parsed<NumExpr>;
using PBool = Parsed<BoolExpr>;

class Parser {
public:
    // Holds a view of the text, so the text must outlive the parser; parse_metric_expression runs
    // the same parser twice.
    explicit Parser(std::string_view text) : in_(text) {}

    // ---- failure bookkeeping ----

    void start_reparse() {
        // Only the names are cleared: max_pos_ from the first pass stays, so the second pass knows
        // which offset to collect for.
        reparsing_ = true;
        expected_.clear();
    }
    void fail(std::size_t pos, std::string_view name) {
        // Failures inside float_'s look-ahead are silenced; float_ then reports itself as a whole.
        if (quiet_ > 0) return;
        if (!reparsing_) {
            // First pass: only the furthest offset any token failed at is kept.
            max_pos_ = std::max(max_pos_, pos);
            return;
        }
        // Second pass: each name failing exactly at that offset is kept once; failures at nearer
        // offsets are dropped.
        if (pos == max_pos_ && std::find(expected_.begin(), expected_.end(), name) == expected_.end())
            expected_.push_back(name);
    }
    // A failure that ends the whole parse: a number that does not fit its type, too much nesting.
    void refuse(std::size_t pos, std::string reason) {
        // Only the first refusal counts; rules check refused() after every call that can refuse,
        // and give up.
        if (!refused_) refused_.emplace(pos, std::move(reason));
    }
    bool refused() const { return refused_.has_value(); }

    ConditionParseError error() const {
        // A refusal reports its location and reason, with no expected names.
        if (refused_) return {ComposedIdentifierParseReport::at(in_, refused_->first, {}), refused_->second};
        std::vector<std::string> names(expected_.begin(), expected_.end());
        // The names are sorted so the report does not depend on the order in which alternatives
        // were tried.
        std::sort(names.begin(), names.end());
        return {ComposedIdentifierParseReport::at(in_, max_pos_, std::move(names)), {}};
    }

    // ---- whole text ----

    std::optional<PBool> text() {
        // Blanks before and after the condition are allowed; any other leftover is reported as
        // expecting EOF at its offset, e.g. "a > 1 )" fails at the ")".
        auto c = condition(ws(0));
        if (!c) return std::nullopt;
        c->end = ws(c->end);
        if (c->end != in_.size()) {
            fail(c->end, kEof);
            return std::nullopt;
        }
        return c;
    }

private:
    // ---- characters ----

    std::size_t ws(std::size_t p) const {
        while (p < in_.size() && (in_[p] == ' ' || in_[p] == '\t' || in_[p] == '\n')) ++p;
        return p;
    }
    // The offset is clamped so substr never throws past the end; there, no non-empty s matches.
    bool at(std::size_t p, std::string_view s) const { return in_.substr(std::min(p, in_.size())).starts_with(s); }
    std::optional<std::size_t> tok(std::size_t p, const Tok& t) {
        if (at(p, t.text)) return p + t.text.size();
        fail(p, t.name);
        return std::nullopt;
    }

    // Follows one nested group; false (and the text refused) beyond the parser's limit.
    bool enter(std::size_t p) {
        // The counter is raised before the test, and a refused enter is followed by no leave, but
        // a refusal also ends the parse.
        if (++nesting_ <= kMaxGroupNesting) return true;
        refuse(p, "condition nested too deeply (more than " + std::to_string(kMaxGroupNesting) + " nested groups)");
        return false;
    }
    void leave() { --nesting_; }

    // The stored form of a node built at `p` must leave room for the records around a condition.
    bool fits(std::size_t p, std::size_t levels) {
        // Nodes are checked as they are built, so the refusal names the offset of the rule whose
        // node grew too deep.
        if (levels <= kMaxConditionLevels) return true;
        refuse(p, "condition nested too deeply (its stored form would need more than " +
                      std::to_string(kMaxConditionLevels) + " levels)");
        return false;
    }

    // ---- conditions ----

    std::optional<PBool> condition(std::size_t p) { return or_level(p); }

    template <BoolKind K>
    std::optional<PBool> logic_chain(std::size_t p, const Tok& upper, const Tok& lower,
                                     std::optional<PBool> (Parser::*operand)(std::size_t)) {
        // Left-associative: a or b or c becomes (a or b) or c. The upper-case keyword is tried
        // before the lower-case one, so both are reported when neither is present.
        auto left = (this->*operand)(p);
        if (!left) return std::nullopt;
        for (;;) {
            const std::size_t q = ws(left->end);
            auto op = tok(q, upper);
            if (!op) op = tok(q, lower);
            if (!op) break;
            auto right = (this->*operand)(ws(*op));
            if (refused()) return std::nullopt;
            // An operator with no readable right operand ends the chain before that operator; the
            // leftover text then fails higher up, e.g. at EOF for "a > 1 and".
            if (!right) break;
            const std::size_t levels = levels::tuple(std::max(left->levels, right->levels));
            if (!fits(p, levels)) return std::nullopt;
            left = PBool{logic<K>(std::move(left->value), std::move(right->value)), right->end, levels};
        }
        return left;
    }

    std::optional<PBool> or_level(std::size_t p) {
        // Or over and, so and binds tighter: a or b and c is a or (b and c).
        return logic_chain<BoolKind::Or>(p, kOrUp, kOrLow, &Parser::and_level);
    }
    std::optional<PBool> and_level(std::size_t p) {
        return logic_chain<BoolKind::And>(p, kAndUp, kAndLow, &Parser::atom);
    }

    template <BoolKind K>
    PBool make_compare(PNum left, PNum right, std::size_t end) {
        return PBool{compare<K>(std::move(left.value), std::move(right.value)), end,
                     levels::tuple(std::max(left.levels, right.levels))};
    }

    // Comparisons, in the order "=", "<", "<=", ">", ">=". Each alternative would read the same
    // left expression, so it is read once; the reports are the same. Kept out of `atom` (as are
    // the other rules below that do not recurse into conditions) so that the frames of nested
    // groups stay small.
    [[gnu::noinline]] std::optional<PBool> comparison(std::size_t p) {
        auto left = expression(ws(p));
        if (!left) return std::nullopt;
        const std::size_t q = ws(left->end);
        static constexpr const Tok* ops[] = {&kEq, &kLt, &kLe, &kGt, &kGe};
        // An operator whose right side fails lets the next one try: for "a <= 2", "<" matches, but
        // no expression starts at "= 2", so "<=" is tried next.
        for (std::size_t i = 0; i < 5; ++i) {
            auto op = tok(q, *ops[i]);
            if (!op) continue;
            auto right = expression(ws(*op));
            if (refused()) return std::nullopt;
            if (!right) continue;
            // Unlike the logic chains, a comparison's end includes the blanks after its right
            // operand.
            const std::size_t end = ws(right->end);
            PBool out;
            switch (i) {
                case 0: out = make_compare<BoolKind::Eq>(std::move(*left), std::move(*right), end); break;
                case 1: out = make_compare<BoolKind::Lt>(std::move(*left), std::move(*right), end); break;
                case 2: out = make_compare<BoolKind::Le>(std::move(*left), std::move(*right), end); break;
                case 3: out = make_compare<BoolKind::Gt>(std::move(*left), std::move(*right), end); break;
                default: out = make_compare<BoolKind::Ge>(std::move(*left), std::move(*right), end); break;
            }
            if (!fits(p, out.levels)) return std::nullopt;
            return out;
        }
        return std::nullopt;
    }

    std::optional<PBool> atom(std::size_t p) {
        if (refused()) return std::nullopt;
        // Comparison comes first, so "(a + b) > c" is read with a parenthesised numeric left side
        // before "(" condition is tried; a leading not, true or false is first read as an
        // identifier and falls through when no operator follows.
        if (auto c = comparison(p)) return c;
        if (refused()) return std::nullopt;
        // "NOT" / "not", then a single atom.
        auto kw = tok(p, kNotUp);
        if (!kw) kw = tok(p, kNotLow);
        // A not whose operand fails falls through to the remaining alternatives at p.
        if (kw) {
            if (!enter(p)) return std::nullopt;
            // Its operand is a single atom, so not a and b is (not a) and b.
            auto operand = atom(ws(*kw));
            leave();
            if (refused()) return std::nullopt;
            if (operand) {
                const std::size_t levels = levels::newtype(operand->levels);
                if (!fits(p, levels)) return std::nullopt;
                return PBool{bool_not(std::move(operand->value)), operand->end, levels};
            }
        }
        // "(" condition ")"
        if (auto open = tok(p, kOpen)) {
            if (!enter(p)) return std::nullopt;
            // A full condition inside the parentheses, so or and and may nest there.
            auto inner = condition(ws(*open));
            leave();
            if (refused()) return std::nullopt;
            if (inner) {
                if (auto close = tok(ws(inner->end), kClose)) {
                    // The end is right after ")", with no blanks.
                    inner->end = *close;
                    return inner;
                }
            }
        }
        if (auto e = tok(p, kTrue)) return PBool{bool_literal(true), *e, levels::literal()};
        if (auto e = tok(p, kFalse)) return PBool{bool_literal(false), *e, levels::literal()};
        return std::nullopt;
    }

    // ---- numeric expressions ----

    // A numeric operand; "expression" is named where none can start.
    std::optional<PNum> expression(std::size_t p) { return sum(p); }

    // Makes `left` the node of both operands; false when it would nest too deeply.
    template <NumKind K>
    [[gnu::noinline]] bool combine(std::size_t p, PNum& left, PNum& right) {
        // On refusal, left is untouched; on success, it takes the new node and the right operand's
        // end.
        const std::size_t levels = levels::tuple(std::max(left.levels, right.levels));
        if (!fits(p, levels)) return false;
        left.value = num_binary<K>(std::move(left.value), std::move(right.value));
        left.end = right.end;
        left.levels = levels;
        return true;
    }

    // Left-associative operators over `operand`.
    template <NumKind KFirst, NumKind KSecond>
    std::optional<PNum> left_chain(std::size_t p, const Tok& first, const Tok& second,
                                   std::optional<PNum> (Parser::*operand)(std::size_t)) {
        // a - b - c reads as (a - b) - c; as in the logic chain, an operator without a right
        // operand is left unread.
        auto left = (this->*operand)(p);
        if (!left) return std::nullopt;
        for (;;) {
            const std::size_t q = ws(left->end);
            bool is_first = true;
            auto op = tok(q, first);
            if (!op) {
                is_first = false;
                op = tok(q, second);
            }
            if (!op) break;
            auto right = (this->*operand)(ws(*op));
            if (refused()) return std::nullopt;
            if (!right) break;
            if (!(is_first ? combine<KFirst>(p, *left, *right) : combine<KSecond>(p, *left, *right))) return std::nullopt;
        }
        return left;
    }

    std::optional<PNum> sum(std::size_t p) {
        return left_chain<NumKind::Add, NumKind::Sub>(p, kPlus, kMinus, &Parser::product);
    }
    std::optional<PNum> product(std::size_t p) {
        return left_chain<NumKind::Mul, NumKind::Div>(p, kStar, kSlash, &Parser::power);
    }

    // Right-associative: a ^ b ^ c is a ^ (b ^ c).
    std::optional<PNum> power(std::size_t p) {
        // Example: 2 ^ 3 ^ 2 is 2 ^ 9; "**" is tried before "^" and both make the same node.
        auto base = primary(p);
        if (!base) return std::nullopt;
        const std::size_t q = ws(base->end);
        auto op = tok(q, kStarStar);
        if (!op) op = tok(q, kCaret);
        if (!op) return base;
        // Each chained exponent counts as a nested group, which bounds the recursion of long
        // chains.
        if (!enter(q)) return std::nullopt;
        auto exponent = power(ws(*op));
        leave();
        if (refused()) return std::nullopt;
        // A missing exponent leaves the operator unread and returns the base alone.
        if (!exponent) return base;
        if (!combine<NumKind::Pow>(p, *base, *exponent)) return std::nullopt;
        return base;
    }

    std::optional<PNum> primary(std::size_t p) {
        if (refused()) return std::nullopt;
        // "(" expression ")"
        if (auto open = tok(p, kOpen)) {
            if (!enter(p)) return std::nullopt;
            auto inner = expression(ws(*open));
            leave();
            if (refused()) return std::nullopt;
            if (inner) {
                if (auto close = tok(ws(inner->end), kClose)) {
                    inner->end = *close;
                    return inner;
                }
            }
        }
        return operand(p);
    }

    // The numeric atoms other than a parenthesised expression.
    [[gnu::noinline]] std::optional<PNum> operand(std::size_t p) {
        if (refused()) return std::nullopt;
        // Order matters: aggregation and call both start with an identifier and need the text
        // after it, and a metric reference must come before a bare identifier, which would stop at
        // the first dot; the float comes last.
        if (auto agg = aggregation(p)) return agg;
        if (refused()) return std::nullopt;
        if (auto c = call(p)) return c;
        if (refused()) return std::nullopt;
        if (auto m = metric_reference(p))
            return PNum{num_identifier(Identifier{std::move(m->value)}), m->end, levels::num_identifier()};
        if (refused()) return std::nullopt;
        if (auto id = identifier(p))
            return PNum{num_unchecked(std::string(in_.substr(p, *id - p)), p), *id, levels::num_identifier()};
        if (auto f = float_(p)) return PNum{num_literal(f->value), f->end, levels::literal()};
        fail(p, kExpression);
        return std::nullopt;
    }

    // function _ "of" _ metric _ "between" _ bound _ "and" _ bound
    [[gnu::noinline]] std::optional<PNum> aggregation(std::size_t p) {
        // Example: "mean of a.b between t=t-days(7) and t". Only lower-case "and" separates the
        // bounds; no nesting is counted here, only the node's levels are checked.
        auto name = identifier(p);
        if (!name) return std::nullopt;
        auto of = tok(ws(*name), kOf);
        if (!of) return std::nullopt;
        auto metric = metric_reference(ws(*of));
        if (!metric) return std::nullopt;
        auto between = tok(ws(metric->end), kBetween);
        if (!between) return std::nullopt;
        auto begin = bound(ws(*between));
        if (!begin) return std::nullopt;
        auto and_ = tok(ws(begin->end), kAndLow);
        if (!and_) return std::nullopt;
        auto end = bound(ws(*and_));
        if (!end) return std::nullopt;
        Window window{std::move(begin->value), std::move(end->value)};
        VecExpr vec{VecExpr::OfIdentifier{Identifier{std::move(metric->value)}}};
        const std::size_t levels = levels::tuple(std::max(levels::vec(vec), levels::window(window)));
        if (!fits(p, levels)) return std::nullopt;
        return PNum{num_aggregation(std::string(in_.substr(p, *name - p)), std::move(vec), std::move(window)),
                    end->end, levels};
    }

    // function _ "(" arguments ")"; no blank in "()", no comma after the last argument.
    [[gnu::noinline]] std::optional<PNum> call(std::size_t p) {
        // The call counts as a nested group while its arguments are read.
        auto name = identifier(p);
        if (!name) return std::nullopt;
        auto open = tok(ws(*name), kOpen);
        if (!open) return std::nullopt;
        if (!enter(p)) return std::nullopt;
        std::vector<NumExpr> args;
        std::size_t widest = 0;
        std::size_t q = *open;
        // With no first argument, q stays right after "(", so "f()" needs ")" there; a comma with
        // no expression after it leaves q before the comma, where ")" then fails.
        if (auto first = expression(ws(q))) {
            widest = first->levels;
            args.push_back(std::move(first->value));
            q = ws(first->end);
            for (;;) {
                auto comma = tok(q, kComma);
                if (!comma) break;
                auto next = expression(ws(*comma));
                if (!next) break;
                widest = std::max(widest, next->levels);
                args.push_back(std::move(next->value));
                q = ws(next->end);
            }
        }
        leave();
        if (refused()) return std::nullopt;
        auto close = tok(q, kClose);
        if (!close) return std::nullopt;
        const std::size_t levels = levels::call(widest);
        if (!fits(p, levels)) return std::nullopt;
        return PNum{num_call(std::string(in_.substr(p, *name - p)), std::move(args)), *close, levels};
    }

    // ---- names ----

    std::optional<std::size_t> identifier_end(std::size_t p) const {
        // One start character, then any number of identifier characters.
        if (p >= in_.size() || !is_identifier_start(in_[p])) return std::nullopt;
        ++p;
        while (p < in_.size() && is_identifier_char(in_[p])) ++p;
        return p;
    }

    std::optional<std::size_t> identifier(std::size_t p) {
        auto e = identifier_end(p);
        if (!e) fail(p, kIdentifierName);
        return e;
    }

    // An identifier, or "0x" and exactly 40 hexadecimal digits.
    std::optional<std::size_t> component(std::size_t p) const {
        if (auto e = identifier_end(p)) return e;
        // Tried only when no identifier starts here; the next 42 characters go to
        // matches_eth_address_pattern, and on a match the component is all 42.
        if (matches_eth_address_pattern(in_.substr(std::min(p, in_.size()), 42))) return p + 42;
        return std::nullopt;
    }

    // Optional "@" (silent), two or more dotted components, an optional option block.
    [[gnu::noinline]] std::optional<Parsed<RawIdentifier>> metric_reference(std::size_t p) {
        // The "@" is skipped silently and left out of the stored text and start offset.
        const std::size_t start = at(p, "@") ? p + 1 : p;
        auto first = component(start);
        std::size_t end = first ? *first : start;
        std::size_t count = first ? 1 : 0;
        // A dot not followed by a component ends the reference before the dot: "a.b." reads as
        // "a.b".
        while (first && at(end, ".")) {
            auto next = component(end + 1);
            if (!next) break;
            end = *next;
            ++count;
        }
        // A single component is no metric reference, so "a" falls through to the bare identifier.
        if (count < 2) {
            fail(start, kComposed);
            return std::nullopt;
        }
        Parsed<RawIdentifier> out{RawIdentifier{std::string(in_.substr(start, end - start)), {}, start}, end, 0};
        // The block is optional; when it is missing or does not close, the reference ends before
        // ":{".
        if (auto block = option_block(end, out.value.options)) out.end = *block;
        return out;
    }

    // A value: text in double quotes (no escapes), or an identifier-like word.
    std::optional<std::pair<std::size_t, std::string_view>> value(std::size_t p) const {
        if (at(p, "\"")) {
            // No escapes: the first following quote closes the value, so "a b" in quotes gives a
            // b; an unclosed quote gives no value.
            const auto close = in_.find('"', p + 1);
            if (close == std::string_view::npos) return std::nullopt;
            return std::pair{close + 1, in_.substr(p + 1, close - p - 1)};
        }
        if (auto e = identifier_end(p)) return std::pair{*e, in_.substr(p, *e - p)};
        return std::nullopt;
    }

    // name _ "=" _ value, or a value alone; reported as a whole.
    std::optional<std::size_t> option(std::size_t p, std::vector<MetricOption>& out) {
        // The named form is tried first, then a positional value from p; a lone word such as daily
        // is a positional value.
        if (auto name = identifier_end(p)) {
            const std::size_t eq = ws(*name);
            if (at(eq, "=")) {
                if (auto v = value(ws(eq + 1))) {
                    out.emplace_back(OptionName::named(std::string(in_.substr(p, *name - p))),
                                     OptionValue{std::string(v->second)});
                    return v->first;
                }
            }
        }
        if (auto v = value(p)) {
            out.emplace_back(OptionName::positional(), OptionValue{std::string(v->second)});
            return v->first;
        }
        fail(p, kMetricOption);
        return std::nullopt;
    }

    // ":{" _ options separated by _ "," _ _ "}"; a block that does not close leaves nothing.
    [[gnu::noinline]] std::optional<std::size_t> option_block(std::size_t start, std::vector<MetricOption>& out) {
        if (auto open = tok(start, kOptionsOpen)) {
            std::size_t p = ws(*open);
            if (auto first = option(p, out)) {
                p = *first;
                for (;;) {
                    const std::size_t s = ws(p);
                    // The loop ends only by a break; when neither a separator nor "}" follows,
                    // both are reported at the same offset.
                    if (!at(s, ",")) {
                        fail(s, kSeparator);
                        break;
                    }
                    auto next = option(ws(s + 1), out);
                    if (!next) break;
                    p = *next;
                }
            }
            p = ws(p);
            if (at(p, "}")) return p + 1;
            fail(p, kEndOfOption);
            // Options this block already appended are dropped, so a failed block adds nothing to
            // the reference.
            out.clear();
        }
        // Reached both when ":{" is absent and when the block fails, naming the block as a whole
        // at its start.
        fail(start, kMetricOptions);
        return std::nullopt;
    }

    // ---- numbers ----

    // "0", or a digit 1 to 9 and any digits: a signed 64-bit integer.
    [[gnu::noinline]] std::optional<Parsed<std::int64_t>> integer(std::size_t p) {
        std::size_t e = p;
        // Leading zeros are not read: "007" reads only "0".
        if (at(p, "0")) {
            e = p + 1;
        } else if (p < in_.size() && in_[p] >= '1' && in_[p] <= '9') {
            e = p + 1;
            while (e < in_.size() && is_digit(in_[e])) ++e;
        } else {
            fail(p, kInteger);
            return std::nullopt;
        }
        const std::string_view digits = in_.substr(p, e - p);
        std::int64_t v = 0;
        // Overflow refuses the whole parse: 9223372036854775808 is one past the largest signed
        // 64-bit value.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), v).ec != std::errc()) {
            refuse(p, "while parsing integer number '" + std::string(digits) +
                          "': number too large to fit in target type");
            return std::nullopt;
        }
        return Parsed<std::int64_t>{v, e, 0};
    }

    // An optional sign, then an integer.
    std::optional<std::size_t> relative_integer(std::size_t p) {
        // The sign is skipped here and kept in the float's text; integer reads the digits after
        // it.
        const std::size_t digits = at(p, "+") || at(p, "-") ? p + 1 : p;
        auto i = integer(digits);
        if (!i) return std::nullopt;
        return i->end;
    }

    // relative integer, optional "." and digits, optional "e"/"E" and a relative integer (the
    // letter stays when no exponent follows it).
    [[gnu::noinline]] std::optional<Parsed<Decimal>> float_(std::size_t p) {
        // Silences the integer look-ahead so that only "float" is reported; refusals still go
        // through.
        ++quiet_;
        auto whole = relative_integer(p);
        std::size_t e = whole ? *whole : p;
        if (whole) {
            // A dot may have no digits after it, so "1." is read.
            if (at(e, ".")) {
                ++e;
                while (e < in_.size() && is_digit(in_[e])) ++e;
            }
            if (at(e, "e") || at(e, "E")) {
                // "2.5e3" reads whole; "2e" reads only "2".
                if (auto exponent = relative_integer(e + 1)) e = *exponent;
            }
        }
        --quiet_;
        if (refused()) return std::nullopt;
        if (!whole) {
            fail(p, kFloat);
            return std::nullopt;
        }
        const std::string_view text = in_.substr(p, e - p);
        // The text read goes to decimal_from_str, and its failure refuses the whole parse with
        // that error's text.
        auto d = decimal_from_str(text);
        if (!d) {
            refuse(p, "while parsing float number '" + std::string(text) + "': " + d.error().to_string());
            return std::nullopt;
        }
        return Parsed<Decimal>{*d, e, 0};
    }

    // ---- bounds ----

    [[gnu::noinline]] std::optional<Parsed<BoundExpr>> bound(std::size_t p) {
        // Order matters: "t" is a prefix of every other bound and "t=" a prefix of "t=t-", so the
        // longer forms come first, and "t=t-1/365" precedes "t=t-", whose units cannot read 1/365.
        if (auto e = tok(p, kLastUpdate)) return Parsed<BoundExpr>{BoundExpr{BoundExpr::LastUpdate{}}, *e, 0};
        if (auto e = tok(p, kOneDay))
            return Parsed<BoundExpr>{BoundExpr{BoundExpr::DelayedCurrentTime{TimeExpr{TimeExpr::Unit::Days, 1}}}, *e, 0};
        if (auto d = tok(p, kDelayed)) {
            const std::size_t q = ws(*d);
            static constexpr std::pair<const Tok*, TimeExpr::Unit> units[] = {
                {&kWeeks, TimeExpr::Unit::Weeks},
                {&kDays, TimeExpr::Unit::Days},
                {&kHours, TimeExpr::Unit::Hours},
                {&kMinutes, TimeExpr::Unit::Minutes},
            };
            for (const auto& [t, unit] : units) {
                auto u = tok(q, *t);
                if (!u) continue;
                // The count has no sign: "days(-1)" does not read.
                auto count = integer(ws(*u));
                if (refused()) return std::nullopt;
                if (count) {
                    if (auto close = tok(ws(count->end), kClose))
                        return Parsed<BoundExpr>{BoundExpr{BoundExpr::DelayedCurrentTime{TimeExpr{unit, count->value}}},
                                                 *close, 0};
                }
                // The units share no prefix, so once one matches, no other can; a failed count
                // falls through to the later bounds.
                break;
            }
        }
        if (auto eq = tok(p, kExact)) {
            // An exact time is a float read after "t=", e.g. "t=0.5".
            auto years = float_(ws(*eq));
            if (refused()) return std::nullopt;
            if (years) return Parsed<BoundExpr>{BoundExpr{BoundExpr::ExactTime{years->value}}, years->end, 0};
        }
        // Last of all: a failed "t=..." form still reads here as just "t", leaving the rest for
        // the caller to fail on.
        if (auto e = tok(p, kNow)) return Parsed<BoundExpr>{BoundExpr{BoundExpr::CurrentTime{}}, *e, 0};
        return std::nullopt;
    }

    std::string_view in_;
    // Depth of float_ look-aheads in progress; failures are dropped while it is above 0.
    int quiet_ = 0;
    bool reparsing_ = false;
    // Furthest failing offset of the first pass, and the offset of the report.
    std::size_t max_pos_ = 0;
    std::vector<std::string_view> expected_;
    // Groups currently entered, compared with kMaxGroupNesting.
    std::size_t nesting_ = 0;
    // The first refusal: its offset and reason.
    std::optional<std::pair<std::size_t, std::string>> refused_;
};

}  // namespace

std::string ConditionParseError::to_string() const {
    // No reason means an ordinary syntax failure, shown as the report with its expected names; a
    // refusal shows its location followed by its reason.
    if (reason.empty()) return report.to_string();
    return report.location() + reason;
}

Result<BoolExpr, ConditionParseError> parse_metric_expression(std::string_view text) {
    // A condition is text: bytes that are not UTF-8 (in a quoted option value, where the grammar
    // takes any byte) would be kept in the tree, written out, and refused when read back.
    if (const auto bad = check_utf8(text))
        return ConditionParseError{ComposedIdentifierParseReport::at(text, bad->valid_up_to, {}),
                                   "the text is not valid UTF-8 (" + bad->to_string() + ")"};
    Parser parser(text);
    if (auto tree = parser.text()) return std::move(tree->value);
    // A refusal needs no second pass, because its offset and reason are already known.
    if (parser.refused()) return parser.error();
    // The second parse takes the same path and collects the names failing at the furthest
    // position the first one reached.
    parser.start_reparse();
    if (auto tree = parser.text()) return std::move(tree->value);
    return parser.error();
}

}  // namespace orv::lang
