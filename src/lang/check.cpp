/*
 * Checks a parsed condition against sealed parameters. CheckVisitor walks the tree and replaces
 * each unchecked identifier in place with a local name or a resolved field. It accepts built-in
 * scalar calls and hands each called custom function to BodyCheck. BodyCheck walks bodies that
 * must already be resolved, using a call stack to catch self-calls and a done list so each body is
 * walked once. parse_and_check_condition parses, checks and stamps the tree with the parameters'
 * signature.
 */
#include "lang/check.hpp"

#include <algorithm>
#include <vector>

#include "lang/functions.hpp"
#include "lang/grammar.hpp"
#include "lang/walk.hpp"
#include "sim/errors/fault.hpp"

namespace orv::lang {

namespace {

// Custom functions are told apart by name and arity. For example, 'f' with 2 arguments gives
// "Custom function 'f' (with 2 arguments)".
std::string function_label(const CustomFunction& f) {
    return "Custom function '" + f.name + "' (with " + std::to_string(f.args.size()) + " arguments)";
}

// Follows the calls of custom function bodies: a function met again while its own body is being
// walked calls itself. Each function's body is walked once.
class BodyCheck {
public:
    explicit BodyCheck(const SealedParameters& params) : params_(params) {}

    // A finished body returns at once, and a function still on the stack is a cycle. With stack
    // [a, b] and b calling a, the path is "a -> b -> " and the message ends "a -> b -> a".
    Result<void, LangError> enter(const CustomFunction& f) {
        if (std::find(done_.begin(), done_.end(), &f) != done_.end()) return {};
        const auto on_stack = std::find(stack_.begin(), stack_.end(), &f);
        if (on_stack != stack_.end()) {
            std::string path;
            for (auto it = on_stack; it != stack_.end(); ++it) path += (*it)->name + " -> ";
            return LangError(function_label(f) + " calls itself: " + path + f.name);
        }
        // The function is pushed before its body is walked so that nested calls see it on the
        // stack. It moves to done_ only after its whole body passed; an error returns with the
        // stack as it is, and the check ends there.
        stack_.push_back(&f);
        for (const Statement& s : f.statements) ORV_TRY_VOID(walk(s, *this));
        stack_.pop_back();
        done_.push_back(&f);
        return {};
    }

    Result<void, LangError> identifier(const Identifier& id) {
        // identifier is reached only from the walk inside enter, so stack_.back() is the function
        // whose body holds this identifier.
        if (const auto* r = id.unchecked())
            return LangError(function_label(*stack_.back()) + " holds the unresolved identifier '" + r->to_text() + "'");
        return {};
    }
    Result<void, LangError> aggregation(const NumAggregation& a) { return identifier(a.metric->identifier()); }
    Result<void, LangError> call(const NumCall& c) {
        // Built-in scalar functions are looked up before custom functions with the same name and
        // argument count.
        if (find_scalar_function(c.function, c.args.size())) return {};
        auto f = params_.get_custom_function(c.function, c.args.size());
        if (!f) return {};  // evaluation reports it if the call is ever made
        return enter(**f);
    }

private:
    const SealedParameters& params_;
    std::vector<const CustomFunction*> stack_;
    std::vector<const CustomFunction*> done_;
};

// Resolves an unchecked identifier: a local variable when its name is one and it has no options,
// otherwise the field its text names.
Result<Identifier, LangError> resolve(const Identifier& id, const CheckState& state) {
    const RawIdentifier* raw = id.unchecked();
    if (!raw) sim::internal_fault("Identifier already resolved before checking");
    // A name with options is never a local, even when a local has that name; its full text then
    // goes to the metric parser.
    if (raw->options.empty() && state.locals.count(raw->name)) return Identifier{LocalName{raw->name}};
    const std::string text = raw->to_text();
    auto field = state.params.str_to_metric(text);
    if (!field)
        return ContextualFieldParseError{reference_context(text, raw->position), std::move(field).error()}.to_lang_error();
    return Identifier{std::move(field).value()};
}

class CheckVisitor {
public:
    explicit CheckVisitor(CheckState& state) : state_(state) {}

    Result<void, LangError> identifier(Identifier& id) {
        id = ORV_TRY(resolve(id, state_));
        return {};
    }

    Result<void, LangError> call(NumCall& c) {
        const std::size_t n = c.args.size();
        if (find_scalar_function(c.function, n)) return {};
        auto f = state_.params.get_custom_function(c.function, n);
        if (!f) return undefined_function(c.function, n);
        // The called function is checked in full at every call site in the condition, each time
        // with a fresh BodyCheck.
        return check_custom_function(**f, state_.params);
    }

    Result<void, LangError> aggregation(NumAggregation& a) {
        Identifier& metric = a.metric->identifier();
        Identifier resolved = ORV_TRY(resolve(metric, state_));
        // An aggregation needs a field's series, so a local variable is refused there. The
        // identifier is replaced only once it is known to be a field.
        if (resolved.local()) return LangError(std::string(kLocalAggregation));
        metric = std::move(resolved);
        // The aggregation must name a known metric function; the entry found is not kept.
        ORV_TRY(metric_function_lookup(a.function));
        return {};
    }

private:
    CheckState& state_;
};

}  // namespace

Result<void, LangError> check_custom_function(const CustomFunction& f, const SealedParameters& params) {
    BodyCheck check(params);
    return check.enter(f);
}

Result<void, LangError> check_and_promote(BoolExpr& e, CheckState& state) {
    CheckVisitor v(state);
    return walk(e, v);
}

Result<void, LangError> check_and_promote(NumExpr& e, CheckState& state) {
    CheckVisitor v(state);
    return walk(e, v);
}

Result<void, LangError> check_and_promote(Identifier& id, CheckState& state) {
    CheckVisitor v(state);
    return v.identifier(id);
}

Result<Condition, LangError> parse_and_check_condition(std::string_view text, const SealedParameters& params) {
    auto tree = parse_metric_expression(text);
    if (!tree) return LangError(tree.error().to_string());
    // A condition has no local variables, so the set starts empty.
    CheckState state{params, {}};
    ORV_TRY_VOID(check_and_promote(*tree, state));
    return Condition{std::move(tree).value(), params.signature()};
}

Result<void, LangError> validate_condition_syntax(std::string_view text) {
    auto tree = parse_metric_expression(text);
    if (!tree) return LangError(tree.error().to_string());
    return {};
}

}  // namespace orv::lang
