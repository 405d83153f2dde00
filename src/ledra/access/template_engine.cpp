/*
 * Compiles templates in a Jinja-like syntax into trees and renders them against a context object.
 * add_template normalizes line ends, then Lexer::parse_document splits the source into text and
 * tags, tag_tokens turns each tag into tokens, and ExprParser builds Expr trees; a stack of open
 * if/for blocks nests the resulting Node bodies. The result is stored by name, and render walks it
 * with a Renderer that evaluates each expression to a Val and hands text and values to an
 * OutputSink. Syntax and render faults carry a template line and end up as a LedraError ending in
 * "(in name:line)". Limits on expression and block nesting bound the recursion of parsing,
 * rendering and freeing.
 */
#include "ledra/access/template_engine.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace orv::ledra {

using serde::Value;

// ---- writing values --------------------------------------------------------------------------

namespace {

// A float as Python's repr writes it: the shortest digits that read back, plain between 1e-4
// and 1e16 (always with a point), else with an exponent of at least two digits.
std::string python_float(double v) {
    // NaN and infinities have no mantissa or exponent to rearrange, so Python's spellings are
    // returned directly.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // Scientific format without a precision gives the shortest digits that read back; the mantissa
    // and exponent are then laid out by hand, e.g. 0.1 gives "1e-01".
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e_pos = sci.find('e');
    std::string_view mant = sci.substr(0, e_pos);
    int exp = 0;
    // from_chars does not take a leading '+', so it is stepped over; a '-' is read as part of the
    // exponent.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exp);
    std::string out;
    if (!mant.empty() && mant[0] == '-') {
        out = "-";
        mant.remove_prefix(1);
    }
    // The mantissa's digits without the point, e.g. "1.2345" becomes "12345".
    std::string digits;
    for (char c : mant)
        if (c != '.') digits.push_back(c);
    // Exponents -4 to 15 cover magnitudes from 1e-4 up to just below 1e16.
    if (exp >= -4 && exp < 16) {
        if (exp >= 0) {
            // Digits before the point. For 1234.5 ("1.2345e+03") int_len is 4, giving "1234.5";
            // for 100 ("1e+02") digits "1" is padded to "100.0".
            const auto int_len = static_cast<std::size_t>(exp) + 1;
            if (digits.size() <= int_len) {
                out += digits + std::string(int_len - digits.size(), '0') + ".0";
            } else {
                out += digits.substr(0, int_len) + "." + digits.substr(int_len);
            }
        } else {
            // For 0.00012 ("1.2e-04") three zeros follow "0." and then "12", giving "0.00012".
            out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
        }
        return out;
    }
    // Outside the plain range: 1e16 becomes "1e+16" and 1.5e-05 keeps its two-digit exponent.
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int a = exp < 0 ? -exp : exp;
    out += exp < 0 ? "e-" : "e+";
    if (a < 10) out += "0";
    out += std::to_string(a);
    return out;
}

}  // namespace

// Writes a scalar as Python's str would: None, True/False, integers in decimal, floats through
// python_float and strings as they are; a list or an object is refused with a message.
Result<std::string, std::string> value_text(const Value& v) {
    struct Visit {
        Result<std::string, std::string> operator()(std::nullptr_t) const { return std::string("None"); }
        Result<std::string, std::string> operator()(bool b) const { return std::string(b ? "True" : "False"); }
        Result<std::string, std::string> operator()(std::uint64_t u) const { return std::to_string(u); }
        Result<std::string, std::string> operator()(std::int64_t i) const { return std::to_string(i); }
        Result<std::string, std::string> operator()(double d) const { return python_float(d); }
        Result<std::string, std::string> operator()(const std::string& s) const { return s; }
        Result<std::string, std::string> operator()(const serde::Array&) const {
            return Unexpected(std::string("a list cannot be written into the text"));
        }
        Result<std::string, std::string> operator()(const serde::Object&) const {
            return Unexpected(std::string("an object cannot be written into the text"));
        }
    };
    return std::visit(Visit{}, v.data());
}

// The trusted flag is ignored here; a list or object value makes this call fail and nothing is
// appended.
Result<void, std::string> PlainSink::value(const Value& v, bool) {
    out_ += ORV_TRY(value_text(v));
    return {};
}

// ---- the parsed form -------------------------------------------------------------------------

namespace {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// One node of a parsed expression; k decides which of the fields below matter.
struct Expr {
    enum class K { Literal, Name, Attr, Not, And, Or, Eq, Ne, Test, Call, Filter };
    K k;
    int line = 0;
    std::size_t depth = 1;  // levels of the tree from here down
    Value literal;
    std::string name;  // Name: the variable; Attr: the member; Test: the test; Call, Filter: the function
    // Set only for a Test written with "is not".
    bool negate = false;
    std::vector<ExprPtr> args;  // operands; Attr/Test/Filter: args[0] is the subject
    // Keyword arguments, filled only by call_args for Call and Filter nodes, kept in the order
    // written.
    std::vector<std::pair<std::string, ExprPtr>> kwargs;
};

struct Node;
using Body = std::vector<Node>;

// One statement of a template body; k decides which of the fields below are used.
struct Node {
    enum class K { Text, Output, If, For, Set };
    K k;
    int line = 0;
    std::string text;  // Text; For, Set: the variable
    ExprPtr expr;      // Output, For (the sequence), Set
    // The first entry is the if itself, then any elifs in order; an else, when present, has a null
    // condition and is last.
    std::vector<std::pair<ExprPtr, Body>> branches;  // If: (condition or null for else, body)
    Body body;                                       // For
};

}  // namespace

// A compiled template, owned through a unique_ptr in the engine's template map.
struct ParsedTemplate {
    std::string name;
    Body body;
};

namespace {

// A parse failure with the 1-based template line it is reported at.
struct SyntaxFault {
    std::string message;
    int line;
};

// ---- tokens inside a tag ----

struct Token {
    // Name and Op tokens keep their spelling in text; String, Int and Float tokens keep their
    // value in value.
    enum class K { Name, String, Int, Float, Op, End };
    K k = K::End;
    std::string text;
    Value value;
    int line = 0;
};

// The six ASCII whitespace characters, used both between tokens and for '-' trimming.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Scans a whole template: parse_document drives the loop over text and tags and calls tag_tokens
// for the inside of each tag.
class Lexer {
public:
    explicit Lexer(std::string_view src) : s_(src) {}

    Result<Body, SyntaxFault> parse_document();

private:
    // Reads the tokens of a tag whose opening delimiter ends at pos_, up to `close` ("}}" or
    // "%}"). Sets strip_after_ when the closing delimiter carries "-".
    Result<std::vector<Token>, SyntaxFault> tag_tokens(std::string_view close, int open_line);
    Result<Token, SyntaxFault> string_token();
    // Every move of pos_ goes through here, so line_ always counts the newlines passed; n must not
    // reach past the end of the source.
    void advance(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (s_[pos_ + i] == '\n') ++line_;
        pos_ += n;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    int line_ = 1;
    // Written by tag_tokens for each tag and copied by parse_document right after, before the next
    // tag overwrites it.
    bool strip_after_ = false;
};

// Expects pos_ on the opening quote. Known escapes are decoded; any other keeps its backslash, so
// 'a\x' yields the three characters a, backslash, x.
Result<Token, SyntaxFault> Lexer::string_token() {
    const char quote = s_[pos_];
    const int line = line_;
    std::string out;
    std::size_t i = pos_ + 1;
    for (; i < s_.size() && s_[i] != quote; ++i) {
        char c = s_[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A backslash as the last character ends the scan with i at the end, which reports the
        // string as unterminated.
        if (++i >= s_.size()) break;
        switch (s_[i]) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            case '\'': out.push_back('\''); break;
            case '"': out.push_back('"'); break;
            default:
                out.push_back('\\');
                out.push_back(s_[i]);
        }
    }
    // An unterminated string is reported at the line of its opening quote.
    if (i >= s_.size()) return Unexpected(SyntaxFault{"unexpected char '" + std::string(1, quote) + "'", line});
    // Moving through advance lets newlines inside the string count toward the line number.
    advance(i + 1 - pos_);
    Token t;
    t.k = Token::K::String;
    t.value = Value(std::move(out));
    t.line = line;
    return t;
}

Result<std::vector<Token>, SyntaxFault> Lexer::tag_tokens(std::string_view close, int open_line) {
    std::vector<Token> out;
    for (;;) {
        while (pos_ < s_.size() && is_space(s_[pos_])) advance(1);
        // Running out of source inside a tag is reported at the line where the tag opened.
        if (pos_ >= s_.size())
            return Unexpected(SyntaxFault{close == "}}" ? "unexpected end of template, expected 'end of print statement'"
                                                        : "unexpected end of template, expected 'end of statement block'",
                                          open_line});
        const std::string_view rest = s_.substr(pos_);
        // "-}}" or "-%}" is tried before the plain delimiter, so its '-' is not read as an
        // operator token.
        if (rest.size() > close.size() && rest[0] == '-' && rest.substr(1, close.size()) == close) {
            advance(1 + close.size());
            strip_after_ = true;
            return out;
        }
        if (rest.starts_with(close)) {
            advance(close.size());
            strip_after_ = false;
            return out;
        }
        Token t;
        t.line = line_;
        const char c = rest[0];
        if (is_name_start(c)) {
            std::size_t n = 1;
            while (n < rest.size() && is_name_char(rest[n])) ++n;
            t.k = Token::K::Name;
            t.text = std::string(rest.substr(0, n));
            advance(n);
        } else if (c == '\'' || c == '"') {
            t = ORV_TRY(string_token());
        } else if (is_digit(c)) {
            // Underscores are kept only between two digits, so "1_000" reads as 1000. A '.' joins
            // the number only when a digit follows, so "x.0" stays a name, a dot and an integer.
            std::size_t n = 0;
            std::string digits;
            bool is_float = false;
            auto run = [&] {
                while (n < rest.size() && (is_digit(rest[n]) || (rest[n] == '_' && n + 1 < rest.size() && is_digit(rest[n + 1])))) {
                    if (rest[n] != '_') digits.push_back(rest[n]);
                    ++n;
                }
            };
            run();
            if (n + 1 < rest.size() && rest[n] == '.' && is_digit(rest[n + 1])) {
                is_float = true;
                digits.push_back('.');
                ++n;
                run();
            }
            // An exponent is taken only when a digit follows the e and optional sign, so "2e3" is
            // the float 2000 while "2e" is the integer 2 then the name e.
            if (n < rest.size() && (rest[n] == 'e' || rest[n] == 'E')) {
                std::size_t m = n + 1;
                if (m < rest.size() && (rest[m] == '+' || rest[m] == '-')) ++m;
                if (m < rest.size() && is_digit(rest[m])) {
                    is_float = true;
                    digits.push_back('e');
                    // Appends the sign, if any, between the 'e' and the first exponent digit.
                    digits.append(rest.substr(n + 1, m - n - 1));
                    n = m;
                    run();
                }
            }
            if (is_float) {
                double d = 0;
                std::from_chars(digits.data(), digits.data() + digits.size(), d);
                t.k = Token::K::Float;
                t.value = Value(d);
            } else {
                std::uint64_t u = 0;
                const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
                // Integers that do not fit in 64 unsigned bits are refused here.
                if (r.ec != std::errc()) return Unexpected(SyntaxFault{"integer literal too large", line_});
                t.k = Token::K::Int;
                t.value = Value(u);
            }
            advance(n);
        } else {
            // Two-character operators are tried first, so "==" becomes one token rather than two
            // "=".
            static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">=", "//", "**"};
            std::size_t n = 0;
            for (auto op : kTwo)
                if (rest.starts_with(op)) n = 2;
            if (n == 0 && std::string_view("()[]{},.|=+-*/%<>~:").find(c) != std::string_view::npos) n = 1;
            // Any character that starts no name, string, number or listed operator fails the whole
            // template.
            if (n == 0) return Unexpected(SyntaxFault{"unexpected char '" + std::string(1, c) + "'", line_});
            t.k = Token::K::Op;
            t.text = std::string(rest.substr(0, n));
            advance(n);
        }
        out.push_back(std::move(t));
    }
}

// ---- expressions ----

class ExprParser {
public:
    // Recursive descent over one tag's tokens, starting at start so statement tags can skip their
    // keyword. From loosest to tightest: or, and, not, == and !=, then attribute and call
    // suffixes, then filters and tests.
    ExprParser(const std::vector<Token>& toks, std::size_t start, int line) : t_(toks), i_(start), line_(line) {}

    // Each call counts one nesting level, so parentheses and call arguments, which come through
    // here, are bounded by kMaxExpressionNesting.
    Result<ExprPtr, SyntaxFault> expression() {
        ORV_TRY_VOID(enter());
        auto e = parse_or();
        --nesting_;
        return e;
    }
    bool at_end() const { return i_ >= t_.size(); }
    const Token* peek() const { return i_ < t_.size() ? &t_[i_] : nullptr; }
    bool peek_op(std::string_view op) const { return peek() && peek()->k == Token::K::Op && peek()->text == op; }
    bool peek_name(std::string_view n) const { return peek() && peek()->k == Token::K::Name && peek()->text == n; }
    void skip() { ++i_; }
    // The line of the next token, or the tag's own line once the tokens are used up.
    int line() const { return peek() ? peek()->line : line_; }
    SyntaxFault fail(std::string what) const { return {std::move(what), line()}; }
    // Names the next token for messages: names and operators by their text, literals only by kind.
    std::string describe() const {
        const Token* t = peek();
        if (!t) return "end of block";
        switch (t->k) {
            case Token::K::Name: return "'" + t->text + "'";
            case Token::K::Op: return "'" + t->text + "'";
            case Token::K::String: return "string";
            default: return "number";
        }
    }

private:
    ExprPtr make(Expr::K k, int line) {
        auto e = std::make_unique<Expr>();
        e->k = k;
        e->line = line;
        return e;
    }

    // Rendering and freeing a tree follow it recursively, and so does this parser through
    // parentheses, arguments and `not`: both stop at kMaxExpressionNesting levels, so that no
    // text, however deep, can exhaust the stack.
    SyntaxFault too_deep() const {
        return fail("expression nested too deeply (more than " + std::to_string(kMaxExpressionNesting) + " levels)");
    }
    // On refusal the counter is restored, so nesting_ stays balanced on every path.
    Result<void, SyntaxFault> enter() {
        if (++nesting_ <= kMaxExpressionNesting) return {};
        --nesting_;
        return Unexpected(too_deep());
    }
    // A finished node: its depth, refused beyond the limit (chains such as a and b and c … grow a
    // tree without nesting the parser).
    Result<ExprPtr, SyntaxFault> sealed(ExprPtr e) {
        // Leaves have depth 1, so in a and b and c the first And has depth 2 and the one holding
        // it depth 3.
        std::size_t below = 0;
        for (const ExprPtr& a : e->args) below = std::max(below, a->depth);
        for (const auto& kw : e->kwargs) below = std::max(below, kw.second->depth);
        e->depth = below + 1;
        if (e->depth > kMaxExpressionNesting) return Unexpected(too_deep());
        return e;
    }

    Result<ExprPtr, SyntaxFault> parse_or() {
        auto left = ORV_TRY(parse_and());
        // Left-associative: a or b or c groups as (a or b) or c.
        while (peek_name("or")) {
            const int line = this->line();
            skip();
            auto e = make(Expr::K::Or, line);
            e->args.push_back(std::move(left));
            // The right side is parsed at and-level, so a or b and c groups as a or (b and c).
            e->args.push_back(ORV_TRY(parse_and()));
            left = ORV_TRY(sealed(std::move(e)));
        }
        return left;
    }
    Result<ExprPtr, SyntaxFault> parse_and() {
        auto left = ORV_TRY(parse_not());
        while (peek_name("and")) {
            const int line = this->line();
            skip();
            auto e = make(Expr::K::And, line);
            e->args.push_back(std::move(left));
            e->args.push_back(ORV_TRY(parse_not()));
            left = ORV_TRY(sealed(std::move(e)));
        }
        return left;
    }
    Result<ExprPtr, SyntaxFault> parse_not() {
        // Each not recurses, so a chain of nots is counted against the nesting limit.
        if (peek_name("not")) {
            const int line = this->line();
            skip();
            auto e = make(Expr::K::Not, line);
            ORV_TRY_VOID(enter());
            auto operand = parse_not();
            // Decremented before the result is checked, so a failure inside the operand still
            // leaves the counter balanced.
            --nesting_;
            e->args.push_back(ORV_TRY(std::move(operand)));
            return sealed(std::move(e));
        }
        return parse_compare();
    }
    Result<ExprPtr, SyntaxFault> parse_compare() {
        auto left = ORV_TRY(parse_unary());
        // A chain such as a == b == c groups as (a == b) == c.
        while (peek_op("==") || peek_op("!=")) {
            const bool eq = peek()->text == "==";
            const int line = this->line();
            skip();
            auto e = make(eq ? Expr::K::Eq : Expr::K::Ne, line);
            e->args.push_back(std::move(left));
            e->args.push_back(ORV_TRY(parse_unary()));
            left = ORV_TRY(sealed(std::move(e)));
        }
        // Operators the lexer accepts but this language lacks get a message naming them instead of
        // a generic one.
        for (const char* op : {"<", ">", "<=", ">=", "+", "-", "*", "/", "//", "%", "**", "~"})
            if (peek_op(op)) return Unexpected(fail("the operator '" + std::string(op) + "' is not supported"));
        if (peek_name("in")) return Unexpected(fail("the operator 'in' is not supported"));
        return left;
    }
    // Attribute and call suffixes come before filters and tests, so a.b|f filters a.b; once a
    // filter or test is applied, a following "." is left unparsed, which ends the expression.
    Result<ExprPtr, SyntaxFault> parse_unary() {
        auto e = ORV_TRY(parse_primary());
        for (;;) {
            if (peek_op(".")) {
                skip();
                const Token* t = peek();
                if (!t || (t->k != Token::K::Name && t->k != Token::K::Int))
                    return Unexpected(fail("expected name or number"));
                auto a = make(Expr::K::Attr, t->line);
                // After a dot an integer becomes the member name in decimal, so items.0 looks up
                // the key "0"; value_text always succeeds on an integer.
                a->name = t->k == Token::K::Name ? t->text : value_text(t->value).value();
                skip();
                a->args.push_back(std::move(e));
                e = ORV_TRY(sealed(std::move(a)));
            } else if (peek_op("(")) {
                e = ORV_TRY(call(std::move(e)));
            } else if (peek_op("[")) {
                return Unexpected(fail("subscripts are not supported"));
            } else {
                break;
            }
        }
        for (;;) {
            if (peek_op("|")) {
                skip();
                const Token* t = peek();
                if (!t || t->k != Token::K::Name) return Unexpected(fail("expected a filter name"));
                auto f = make(Expr::K::Filter, t->line);
                f->name = t->text;
                skip();
                f->args.push_back(std::move(e));
                // A filter's parentheses are optional, so x|f and x|f() are both accepted.
                if (peek_op("(")) ORV_TRY_VOID(call_args(*f));
                e = ORV_TRY(sealed(std::move(f)));
            } else if (peek_name("is")) {
                skip();
                auto test = make(Expr::K::Test, line());
                if (peek_name("not")) {
                    skip();
                    test->negate = true;
                }
                const Token* t = peek();
                if (!t || t->k != Token::K::Name) return Unexpected(fail("expected a test name"));
                // Only the defined and undefined tests exist.
                if (t->text != "defined" && t->text != "undefined")
                    return Unexpected(fail("No test named '" + t->text + "'."));
                test->name = t->text;
                skip();
                test->args.push_back(std::move(e));
                e = ORV_TRY(sealed(std::move(test)));
            } else {
                break;
            }
        }
        return e;
    }
    Result<ExprPtr, SyntaxFault> call(ExprPtr callee) {
        // Only a bare name can be called, so a.b() is refused.
        if (callee->k != Expr::K::Name) return Unexpected(fail("only named functions can be called"));
        auto c = make(Expr::K::Call, callee->line);
        c->name = callee->name;
        ORV_TRY_VOID(call_args(*c));
        return sealed(std::move(c));
    }
    // Expects the next token to be "(". Positional arguments must come before keyword ones, and
    // one trailing comma is allowed, as in f(a, ).
    Result<void, SyntaxFault> call_args(Expr& target) {
        skip();  // (
        bool first = true;
        while (!peek_op(")")) {
            // Guards against the tag's tokens ending before the closing parenthesis.
            if (at_end()) return Unexpected(fail("unexpected end of arguments"));
            if (!first) {
                if (!peek_op(",")) return Unexpected(fail("expected token ',', got " + describe()));
                skip();
                if (peek_op(")")) break;
            }
            first = false;
            // A keyword argument is a name directly followed by a lone "="; since "==" is its own
            // token, f(a == b) stays positional.
            if (peek() && peek()->k == Token::K::Name && i_ + 1 < t_.size() && t_[i_ + 1].k == Token::K::Op &&
                t_[i_ + 1].text == "=") {
                std::string key = peek()->text;
                // Steps over the name and the "=".
                i_ += 2;
                target.kwargs.emplace_back(std::move(key), ORV_TRY(expression()));
            } else {
                if (!target.kwargs.empty()) return Unexpected(fail("invalid syntax for function call expression"));
                target.args.push_back(ORV_TRY(expression()));
            }
        }
        skip();  // )
        return {};
    }
    Result<ExprPtr, SyntaxFault> parse_primary() {
        const Token* t = peek();
        if (!t) return Unexpected(fail("unexpected end of expression"));
        switch (t->k) {
            case Token::K::Name: {
                auto e = make(Expr::K::Literal, t->line);
                const std::string& n = t->text;
                // Both spellings of each constant are literals; every other name is a variable.
                if (n == "true" || n == "True") {
                    e->literal = Value(true);
                } else if (n == "false" || n == "False") {
                    e->literal = Value(false);
                } else if (n == "none" || n == "None") {
                    e->literal = Value(nullptr);
                } else if (n == "and" || n == "or" || n == "not" || n == "is" || n == "in" || n == "if" || n == "else") {
                    return Unexpected(fail("unexpected '" + n + "'"));
                } else {
                    e->k = Expr::K::Name;
                    e->name = n;
                }
                skip();
                return e;
            }
            case Token::K::String: {
                auto e = make(Expr::K::Literal, t->line);
                std::string s;
                // Adjacent string literals are one text.
                while (peek() && peek()->k == Token::K::String) {
                    // String tokens are only made by string_token, which always stores a
                    // std::string, so the dereference holds.
                    s += *peek()->value.get<std::string>();
                    skip();
                }
                e->literal = Value(std::move(s));
                return e;
            }
            case Token::K::Int:
            case Token::K::Float: {
                auto e = make(Expr::K::Literal, t->line);
                e->literal = t->value;
                skip();
                return e;
            }
            case Token::K::Op:
                if (t->text == "(") {
                    skip();
                    // Parentheses add no node and thus no depth, but they count toward nesting
                    // through expression().
                    auto e = ORV_TRY(expression());
                    if (!peek_op(")")) return Unexpected(fail("expected token ')', got " + describe()));
                    skip();
                    return e;
                }
                return Unexpected(fail("unexpected '" + t->text + "'"));
            default:
                return Unexpected(fail("unexpected end of expression"));
        }
    }

    const std::vector<Token>& t_;
    std::size_t i_;
    int line_;
    std::size_t nesting_ = 0;
};

// ---- statements ----

struct OpenBlock {
    // An if or for whose end tag has not been reached; its node collects the nested content, and
    // line is where it opened for the unclosed-block message.
    enum class K { If, For } k;
    Node node;
    int line;
};

// Trims trailing whitespace for a tag opened with "{{-", "{%-" or "{#-".
std::string rstrip(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && is_space(s[n - 1])) --n;
    return std::string(s.substr(0, n));
}

// Trims leading whitespace after a tag closed with "-}}", "-%}" or "-#}".
std::string_view lstrip(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && is_space(s[n])) ++n;
    return s.substr(n);
}

// Alternates between the text up to the next tag and that tag, until no tag remains.
Result<Body, SyntaxFault> Lexer::parse_document() {
    Body root;
    std::vector<OpenBlock> open;
    // Where new nodes go: the root, the innermost for's body, or the latest branch of the
    // innermost if.
    auto target = [&]() -> Body& {
        if (open.empty()) return root;
        OpenBlock& b = open.back();
        // An if always has at least one branch, pushed when it opened, so back() exists.
        return b.k == OpenBlock::K::For ? b.node.body : b.node.branches.back().second;
    };
    bool strip_next = false;
    for (;;) {
        // The next tag: the first "{{", "{%" or "{#".
        std::size_t start = pos_;
        std::size_t tag = std::string_view::npos;
        // A '{' not followed by '{', '%' or '#', including one as the last character, stays text.
        for (std::size_t i = pos_; i + 1 < s_.size(); ++i) {
            if (s_[i] == '{' && (s_[i + 1] == '{' || s_[i + 1] == '%' || s_[i + 1] == '#')) {
                tag = i;
                break;
            }
        }
        std::string_view data = s_.substr(start, (tag == std::string_view::npos ? s_.size() : tag) - start);
        // Example: "a  {{- x -}}  b" gives the text "a", the output x, then the text "b".
        if (strip_next) data = lstrip(data);
        const bool strip_before = tag != std::string_view::npos && tag + 2 < s_.size() && s_[tag + 2] == '-';
        std::string text = strip_before ? rstrip(data) : std::string(data);
        // Taken before advance so the node carries the line the text starts on.
        const int text_line = line_;
        advance((tag == std::string_view::npos ? s_.size() : tag) - pos_);
        // Text that is empty, for example after trimming, adds no node.
        if (!text.empty()) {
            Node n;
            n.k = Node::K::Text;
            n.line = text_line;
            n.text = std::move(text);
            target().push_back(std::move(n));
        }
        if (tag == std::string_view::npos) break;
        const char kind = s_[tag + 1];
        const int line = line_;
        // Steps over the two-character opener and its '-' if present.
        advance(2 + (strip_before ? 1 : 0));
        // Comment contents are not tokenized; the first "#}" ends the comment, whatever comes
        // between.
        if (kind == '#') {
            const std::size_t end = s_.find("#}", pos_);
            if (end == std::string_view::npos) return Unexpected(SyntaxFault{"Missing end of comment tag", line});
            // The '-' must lie after the opener, so "{#-#}" does not read the opener's '-' as a
            // closing one.
            strip_next = end > pos_ && s_[end - 1] == '-';
            advance(end + 2 - pos_);
            continue;
        }
        auto toks = ORV_TRY(tag_tokens(kind == '{' ? "}}" : "%}", line));
        // Copied at once, since the next tag's scan overwrites strip_after_.
        strip_next = strip_after_;
        if (kind == '{') {
            if (toks.empty()) return Unexpected(SyntaxFault{"Expected an expression, got 'end of print statement'", line});
            ExprParser p(toks, 0, line);
            Node n;
            n.k = Node::K::Output;
            n.line = line;
            n.expr = ORV_TRY(p.expression());
            // Tokens left after a full expression, as in {{ a b }}, are an error at the first
            // extra token.
            if (!p.at_end())
                return Unexpected(SyntaxFault{"expected token 'end of print statement', got " + p.describe(), p.line()});
            target().push_back(std::move(n));
            continue;
        }
        if (toks.empty() || toks[0].k != Token::K::Name)
            return Unexpected(SyntaxFault{"tag name expected", line});
        const std::string& word = toks[0].text;
        // Starts at 1 to skip the tag's keyword.
        ExprParser p(toks, 1, line);
        auto end_of_tag = [&]() -> Result<void, SyntaxFault> {
            if (!p.at_end())
                return Unexpected(SyntaxFault{"expected token 'end of statement block', got " + p.describe(), p.line()});
            return {};
        };
        // Rendering and freeing nested blocks recurse as deep as they nest.
        if ((word == "if" || word == "for") && open.size() >= kMaxBlockNesting)
            return Unexpected(SyntaxFault{"blocks nested too deeply (more than " + std::to_string(kMaxBlockNesting) +
                                              " levels)",
                                          line});
        if (word == "if") {
            OpenBlock b{OpenBlock::K::If, Node{}, line};
            b.node.k = Node::K::If;
            b.node.line = line;
            b.node.branches.emplace_back(ORV_TRY(p.expression()), Body{});
            ORV_TRY_VOID(end_of_tag());
            open.push_back(std::move(b));
        } else if (word == "elif" || word == "else") {
            // The innermost block must be an if whose latest branch has a condition, so a second
            // else, or an elif after else, is refused.
            if (open.empty() || open.back().k != OpenBlock::K::If || !open.back().node.branches.back().first)
                return Unexpected(SyntaxFault{"Encountered unknown tag '" + word + "'.", line});
            ExprPtr cond;
            if (word == "elif") cond = ORV_TRY(p.expression());
            ORV_TRY_VOID(end_of_tag());
            open.back().node.branches.emplace_back(std::move(cond), Body{});
        } else if (word == "endif" || word == "endfor") {
            const auto want = word == "endif" ? OpenBlock::K::If : OpenBlock::K::For;
            if (open.empty() || open.back().k != want)
                return Unexpected(SyntaxFault{"Encountered unknown tag '" + word + "'.", line});
            ORV_TRY_VOID(end_of_tag());
            // After pop_back, target() names the enclosing body, so the finished block lands in
            // its parent.
            Node done = std::move(open.back().node);
            open.pop_back();
            target().push_back(std::move(done));
        } else if (word == "for") {
            const Token* var = p.peek();
            if (!var || var->k != Token::K::Name) return Unexpected(p.fail("expected a loop variable"));
            OpenBlock b{OpenBlock::K::For, Node{}, line};
            b.node.k = Node::K::For;
            b.node.line = line;
            b.node.text = var->text;
            p.skip();
            if (!p.peek_name("in")) return Unexpected(p.fail("expected token 'in', got " + p.describe()));
            p.skip();
            b.node.expr = ORV_TRY(p.expression());
            ORV_TRY_VOID(end_of_tag());
            open.push_back(std::move(b));
        } else if (word == "set") {
            const Token* var = p.peek();
            if (!var || var->k != Token::K::Name) return Unexpected(p.fail("expected a variable name"));
            Node n;
            n.k = Node::K::Set;
            n.line = line;
            n.text = var->text;
            p.skip();
            if (!p.peek_op("=")) return Unexpected(p.fail("expected token '=', got " + p.describe()));
            p.skip();
            n.expr = ORV_TRY(p.expression());
            ORV_TRY_VOID(end_of_tag());
            target().push_back(std::move(n));
        } else {
            return Unexpected(SyntaxFault{"Encountered unknown tag '" + word + "'.", line});
        }
    }
    // Only the innermost unclosed block is reported, at the line where it opened.
    if (!open.empty()) {
        const OpenBlock& b = open.back();
        return Unexpected(SyntaxFault{std::string("Unexpected end of template. Jinja was looking for the following tags: ") +
                                          (b.k == OpenBlock::K::If ? "'elif' or 'else' or 'endif'" : "'endfor'"),
                                      b.line});
    }
    return root;
}

// As Jinja reads a source: line ends become "\n" and one final line feed is dropped.
std::string normalized(std::string_view src) {
    std::string out;
    out.reserve(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
        if (src[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < src.size() && src[i + 1] == '\n') ++i;
        } else {
            out.push_back(src[i]);
        }
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// ---- rendering -------------------------------------------------------------------------------

struct RenderFault {
    std::string message;  // what failed, with the template's words
    std::string cause;    // the bare message of a throw or a filter, else empty
    int line;
};

// An evaluated value. An undefined one holds no value and fails only where it is used; trusted
// travels with the value to the sink.
struct Val {
    bool defined = true;
    Value v;
    bool trusted = false;
    std::string missing;  // undefined: what is missing, for messages
};

// Undefined values are passed along so that tests can inspect them; missing holds the message used
// if one is printed or used.
Val undefined(std::string what) {
    Val u;
    u.defined = false;
    u.missing = std::move(what);
    return u;
}

// Returns null for a missing key or a value that is not an object; the pointer refers into v and
// lasts only as long as v does.
const Value* member(const Value& v, const std::string& key) {
    if (const auto* o = v.get<serde::Object>()) {
        auto it = o->find(key);
        return it == o->end() ? nullptr : &it->second;
    }
    return nullptr;
}

// Relies on Value's variant listing null, bool, unsigned, signed, double, string, array and object
// in that order.
std::string type_word(const Value& v) {
    switch (v.data().index()) {
        case 0: return "NoneType";
        case 1: return "bool";
        case 2:
        case 3: return "int";
        case 4: return "float";
        case 5: return "str";
        case 6: return "list";
        default: return "dict";
    }
}

// A bool counts as a number, as in Python, so True == 1 holds.
std::optional<double> number(const Value& v) {
    if (const auto* b = v.get<bool>()) return *b ? 1.0 : 0.0;
    if (const auto* u = v.get<std::uint64_t>()) return static_cast<double>(*u);
    if (const auto* i = v.get<std::int64_t>()) return static_cast<double>(*i);
    if (const auto* d = v.get<double>()) return *d;
    return std::nullopt;
}

// Python's ==.
bool equal(const Value& a, const Value& b) {
    const auto na = number(a), nb = number(b);
    if (na && nb) {
        // Integers compare exactly; a float joins in by value.
        const auto* ua = a.get<std::uint64_t>();
        const auto* ub = b.get<std::uint64_t>();
        const auto* ia = a.get<std::int64_t>();
        const auto* ib = b.get<std::int64_t>();
        // Two integers compare through __int128 so no precision is lost: 2^53 and 2^53 + 1 would
        // be equal as doubles but differ here; signed and unsigned values meet exactly.
        if ((ua || ia) && (ub || ib)) {
            const __int128 x = ua ? static_cast<__int128>(*ua) : *ia;
            const __int128 y = ub ? static_cast<__int128>(*ub) : *ib;
            return x == y;
        }
        return *na == *nb;
    }
    // Past the numbers, different kinds are never equal, so "1" != 1 and None equals only None.
    if (a.data().index() != b.data().index()) return false;
    // Equal variant indexes guarantee b also holds a string.
    if (const auto* s = a.get<std::string>()) return *s == *b.get<std::string>();
    if (a.is_null()) return true;
    if (const auto* x = a.get<serde::Array>()) {
        const auto& y = *b.get<serde::Array>();
        if (x->size() != y.size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i)
            if (!equal((*x)[i], y[i])) return false;
        return true;
    }
    const auto& x = *a.get<serde::Object>();
    const auto& y = *b.get<serde::Object>();
    if (x.size() != y.size()) return false;
    // Same-size objects are compared pair by pair in iteration order, keys and values both.
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !equal(i->second, j->second)) return false;
    return true;
}

// Python's truth rules: zero, empty strings and empty containers are false.
bool truthy(const Value& v) {
    struct Visit {
        bool operator()(std::nullptr_t) const { return false; }
        bool operator()(bool b) const { return b; }
        bool operator()(std::uint64_t u) const { return u != 0; }
        bool operator()(std::int64_t i) const { return i != 0; }
        bool operator()(double d) const { return d != 0; }
        bool operator()(const std::string& s) const { return !s.empty(); }
        bool operator()(const serde::Array& a) const { return !a.empty(); }
        bool operator()(const serde::Object& o) const { return !o.empty(); }
    };
    return std::visit(Visit{}, v.data());
}

// Renders one template. The context, filters and sink are held by reference and must outlive the
// renderer; frames_ is a stack of variable scopes.
class Renderer {
public:
    Renderer(const serde::Object& ctx, const std::map<std::string, TemplateFilter, std::less<>>& filters, OutputSink& sink)
        : ctx_(ctx), filters_(filters), sink_(sink) {
        // A base frame, so a top-level set has somewhere to write.
        frames_.emplace_back();
    }

    Result<void, RenderFault> body(const Body& b) {
        for (const Node& n : b) ORV_TRY_VOID(node(n));
        return {};
    }

private:
    Result<void, RenderFault> node(const Node& n) {
        switch (n.k) {
            case Node::K::Text: {
                // Sink failures carry no cause.
                auto st = sink_.text(n.text);
                if (!st) return Unexpected(RenderFault{st.error(), {}, n.line});
                return {};
            }
            case Node::K::Output: {
                Val v = ORV_TRY(eval(*n.expr));
                // Printing an undefined value fails, e.g. {{ missing }} gives "'missing' is
                // undefined".
                ORV_TRY_VOID(need(v, n.line));
                auto st = sink_.value(v.v, v.trusted);
                if (!st) return Unexpected(RenderFault{st.error(), {}, n.line});
                return {};
            }
            case Node::K::Set:
                // Writes to the innermost frame without checking definedness. An if pushes no
                // frame, so a set inside it stays visible afterwards, while one inside a loop body
                // is dropped when that iteration ends.
                frames_.back()[n.text] = ORV_TRY(eval(*n.expr));
                return {};
            case Node::K::If:
                // The first branch whose condition is true, or the else with its null condition,
                // renders; if none does, nothing is written.
                for (const auto& [cond, branch] : n.branches) {
                    if (cond && !ORV_TRY(truth(*cond))) continue;
                    return body(branch);
                }
                return {};
            case Node::K::For: {
                Val seq = ORV_TRY(eval(*n.expr));
                ORV_TRY_VOID(need(seq, n.line));
                // Only lists can be looped over; objects and strings are refused.
                const auto* items = seq.v.get<serde::Array>();
                if (!items)
                    return Unexpected(RenderFault{"a loop can only go over a list, not over a " + type_word(seq.v), {}, n.line});
                const std::size_t count = items->size();
                for (std::size_t i = 0; i < count; ++i) {
                    // Each iteration gets a fresh frame for its variable and loop; it is popped
                    // before the result is checked, so the stack stays balanced on failure.
                    frames_.emplace_back();
                    auto& f = frames_.back();
                    // Items inherit the sequence's trusted flag.
                    f[n.text] = Val{true, (*items)[i], seq.trusted, {}};
                    serde::Object loop;
                    loop["index"] = Value(static_cast<std::uint64_t>(i + 1));
                    loop["index0"] = Value(static_cast<std::uint64_t>(i));
                    loop["first"] = Value(i == 0);
                    // For three items, index runs 1 to 3, index0 0 to 2, and last is true only at
                    // i = 2.
                    loop["last"] = Value(i + 1 == count);
                    loop["length"] = Value(static_cast<std::uint64_t>(count));
                    f["loop"] = Val{true, Value(std::move(loop)), true, {}};
                    auto st = body(n.body);
                    frames_.pop_back();
                    ORV_TRY_VOID(st);
                }
                return {};
            }
        }
        return {};
    }

    static Result<void, RenderFault> need(const Val& v, int line) {
        if (!v.defined) return Unexpected(RenderFault{v.missing, {}, line});
        return {};
    }

    Result<bool, RenderFault> truth(const Expr& e) {
        Val v = ORV_TRY(eval(e));
        ORV_TRY_VOID(need(v, e.line));
        return truthy(v.v);
    }

    // The innermost frame wins, then the context, so set and loop variables shadow context
    // entries; context values come back untrusted.
    Val lookup(const std::string& name) const {
        for (auto f = frames_.rbegin(); f != frames_.rend(); ++f) {
            auto it = f->find(name);
            if (it != f->end()) return it->second;
        }
        auto it = ctx_.find(name);
        if (it != ctx_.end()) return Val{true, it->second, false, {}};
        return undefined("'" + name + "' is undefined");
    }

    Result<Val, RenderFault> eval(const Expr& e) {
        switch (e.k) {
            case Expr::K::Literal:
                return Val{true, e.literal, true, {}};
            case Expr::K::Name:
                return lookup(e.name);
            case Expr::K::Attr: {
                // The base must be defined, so x.y fails when x is undefined even under "is
                // defined"; a missing member only gives an undefined value.
                Val base = ORV_TRY(eval(*e.args[0]));
                ORV_TRY_VOID(need(base, e.line));
                if (const Value* m = member(base.v, e.name)) return Val{true, *m, base.trusted, {}};
                return undefined("'" + std::string(base.v.get<serde::Object>() ? "dict" : type_word(base.v)) +
                                 " object' has no attribute '" + e.name + "'");
            }
            case Expr::K::Not:
                return Val{true, Value(!ORV_TRY(truth(*e.args[0]))), true, {}};
            case Expr::K::And:
            case Expr::K::Or: {
                Val left = ORV_TRY(eval(*e.args[0]));
                ORV_TRY_VOID(need(left, e.line));
                const bool t = truthy(left.v);
                // Short-circuits and returns an operand itself, as Python does: a or "x" yields a
                // when a is truthy. The right operand is returned without a definedness check.
                if ((e.k == Expr::K::And) ? !t : t) return left;
                return eval(*e.args[1]);
            }
            case Expr::K::Eq:
            case Expr::K::Ne: {
                Val a = ORV_TRY(eval(*e.args[0]));
                ORV_TRY_VOID(need(a, e.line));
                Val b = ORV_TRY(eval(*e.args[1]));
                ORV_TRY_VOID(need(b, e.line));
                // Both sides must be defined; the result is a bool literal.
                return Val{true, Value(equal(a.v, b.v) == (e.k == Expr::K::Eq)), true, {}};
            }
            case Expr::K::Test: {
                Val v = ORV_TRY(eval(*e.args[0]));
                // No need() here: inspecting an undefined value is the purpose of a test.
                const bool defined = e.name == "defined" ? v.defined : !v.defined;
                return Val{true, Value(defined != e.negate), true, {}};
            }
            case Expr::K::Call:
                return call(e);
            case Expr::K::Filter: {
                Val v = ORV_TRY(eval(*e.args[0]));
                ORV_TRY_VOID(need(v, e.line));
                auto f = filters_.find(e.name);
                if (f == filters_.end()) return Unexpected(RenderFault{"No filter named '" + e.name + "'.", {}, e.line});
                // Keyword arguments are evaluated in order and must be defined.
                serde::Object kwargs;
                for (const auto& [k, x] : e.kwargs) {
                    Val a = ORV_TRY(eval(*x));
                    ORV_TRY_VOID(need(a, e.line));
                    kwargs[k] = std::move(a.v);
                }
                auto out = f->second(v.v, kwargs);
                // The filter's own error text is both the message and the cause.
                if (!out) return Unexpected(RenderFault{out.error(), out.error(), e.line});
                // Filters are the system's own code: what they return stands as written.
                return Val{true, std::move(*out), true, {}};
            }
        }
        return undefined("?");
    }

    // Only throw can be called, and only while no variable of that name exists. Any other name
    // fails with its undefined message, or as not callable when it is defined.
    Result<Val, RenderFault> call(const Expr& e) {
        if (e.name != "throw" || lookup(e.name).defined) {
            Val callee = lookup(e.name);
            ORV_TRY_VOID(need(callee, e.line));
            return Unexpected(RenderFault{"'" + type_word(callee.v) + "' object is not callable", {}, e.line});
        }
        const Expr* message = nullptr;
        // The first positional argument gives the message, but a message keyword takes precedence.
        if (!e.args.empty()) message = e.args[0].get();
        for (const auto& [k, x] : e.kwargs)
            if (k == "message") message = x.get();
        if (!message) return Unexpected(RenderFault{"throw needs a message", {}, e.line});
        Val m = ORV_TRY(eval(*message));
        ORV_TRY_VOID(need(m, e.line));
        // A list or object message becomes empty text.
        std::string text = value_text(m.v).value_or("");
        // A throw always fails rendering, its text serving as both message and cause.
        return Unexpected(RenderFault{text, text, e.line});
    }

    const serde::Object& ctx_;
    const std::map<std::string, TemplateFilter, std::less<>>& filters_;
    OutputSink& sink_;
    std::vector<std::map<std::string, Val, std::less<>>> frames_;
};

}  // namespace

TemplateEngine::TemplateEngine() = default;
TemplateEngine::~TemplateEngine() = default;
TemplateEngine::TemplateEngine(TemplateEngine&&) noexcept = default;
TemplateEngine& TemplateEngine::operator=(TemplateEngine&&) noexcept = default;

// A template with the same name is replaced only when the new source parses; on failure the old
// one stays. Errors read e.g. "syntax error: tag name expected (in page:3)".
Result<void, LedraError> TemplateEngine::add_template(const std::string& name, std::string_view source) {
    const std::string src = normalized(source);
    Lexer lexer(src);
    auto body = lexer.parse_document();
    if (!body)
        return LedraError("syntax error: " + body.error().message + " (in " + name + ":" +
                          std::to_string(body.error().line) + ")");
    auto t = std::make_unique<ParsedTemplate>();
    t->name = name;
    t->body = std::move(*body);
    templates_[name] = std::move(t);
    return {};
}

// A filter with the same name is replaced.
void TemplateEngine::add_filter(const std::string& name, TemplateFilter filter) { filters_[name] = std::move(filter); }

// Renders into a fresh PlainSink, so list and object values fail and the flag for trusted values
// is ignored.
Result<std::string, LedraError> TemplateEngine::render(std::string_view name, const serde::Object& context) const {
    PlainSink sink;
    return render(name, context, sink);
}

// Text already given to the sink before a fault is not part of the error. A fault with a cause,
// from a filter or throw, keeps that cause as a nested LedraError.
Result<std::string, LedraError> TemplateEngine::render(std::string_view name, const serde::Object& context,
                                                       OutputSink& sink) const {
    auto it = templates_.find(name);
    if (it == templates_.end()) return LedraError("template not found: " + std::string(name));
    Renderer r(context, filters_, sink);
    auto st = r.body(it->second->body);
    if (!st) {
        const RenderFault& f = st.error();
        std::string text = f.message + " (in " + std::string(name) + ":" + std::to_string(f.line) + ")";
        if (f.cause.empty()) return LedraError(std::move(text));
        return LedraError(std::move(text), LedraError(f.cause));
    }
    return sink.take();
}

}  // namespace orv::ledra
