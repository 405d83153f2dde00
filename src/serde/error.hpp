// Reader and writer errors shared by every source and sink.
//
// An error is one line of text plus an optional position. Sources that read text (JSON, YAML)
// attach the position exactly once, at the innermost reader that knows it; enclosing readers
// leave an already located error alone. Readers of in-memory trees never locate.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace orv::serde {

// How a source renders what it found in "invalid type"/"invalid value" messages. The JSON
// sources show a unit as "null" and floats in their shortest JSON layout; every other source
// (YAML, buffered content) uses the generic wording ("unit value", decimal point kept).
enum class Flavor : std::uint8_t { Json, Generic };

struct Error {
    std::string message;
    std::uint32_t line = 0;    // 0 while no position is attached
    std::uint32_t column = 0;

    bool located() const { return line != 0; }
    // The message alone while unlocated, else "<message> at line <l> column <c>".
    std::string to_string() const;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Res = ::orv::Result<T, Error>;
using Status = ::orv::Result<void, Error>;

// What a source met where a reader wanted something else.
struct Found {
    enum class Kind : std::uint8_t {
        Bool, Unsigned, Signed, Float, Char, Str, Bytes, Unit, Option, NewtypeStruct, Seq, Map,
        Enum, UnitVariant, NewtypeVariant, TupleVariant, StructVariant,
    };
    Kind kind = Kind::Unit;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string_view s;  // text of Str / Char

    static Found boolean(bool v) { Found x; x.kind = Kind::Bool; x.b = v; return x; }
    static Found unsigned_(std::uint64_t v) { Found x; x.kind = Kind::Unsigned; x.u = v; return x; }
    static Found signed_(std::int64_t v) { Found x; x.kind = Kind::Signed; x.i = v; return x; }
    static Found float_(double v) { Found x; x.kind = Kind::Float; x.f = v; return x; }
    static Found str(std::string_view v) { Found x; x.kind = Kind::Str; x.s = v; return x; }
    static Found of(Kind k) { Found x; x.kind = k; return x; }
};

// "boolean `true`", "integer `7`", "floating point `1.5`", "string \"x\"", "null"/"unit value", ...
std::string describe(const Found& found, Flavor flavor);

// How messages quote the texts of the document being read (a string met where something else
// belongs, an unknown name): in full, unless a policy is in force on this thread. A read of text
// from outside that can be as large as a service's reply sets one for its span, so that a
// message shows a bounded piece of such a text, with nothing in it that must not be shown.
class QuotePolicy {
public:
    // What a message shows of `text` between its quotation marks (`shown`), and what follows
    // the closing mark (`after`: empty, or the note that the text was shortened).
    virtual void quote(std::string_view text, std::string& shown, std::string& after) const = 0;

protected:
    ~QuotePolicy() = default;
};

// Puts `policy` in force on this thread for the scope's lifetime (the one before it after).
class ScopedQuotePolicy {
public:
    explicit ScopedQuotePolicy(const QuotePolicy& policy);
    ~ScopedQuotePolicy();
    ScopedQuotePolicy(const ScopedQuotePolicy&) = delete;
    ScopedQuotePolicy& operator=(const ScopedQuotePolicy&) = delete;

private:
    const QuotePolicy* previous_;
};

// A text of the document as a message quotes it, the policy in force (if any) applied: a name
// between backquotes, a text between double quotes with a debug form's escapes.
std::string quoted_name(std::string_view text);
std::string quoted_text(std::string_view text);

// A list of names as messages show them: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// Text in double quotes with the escapes of a debug rendering (\" \\ \n \r \t \0 \u{..}).
std::string debug_quoted(std::string_view text);

// The message frames.
Error custom(std::string message);
Error invalid_type(const Found& found, std::string_view expected, Flavor flavor);
Error invalid_value(const Found& found, std::string_view expected, Flavor flavor);
Error invalid_length(std::size_t n, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_field(std::string_view key, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
Error untagged_no_match(std::string_view enum_name);
Error flattened_no_variant(std::string_view enum_name);

// "expected N element(s)"-style helpers used by several frames.
std::string elements_text(std::size_t n);  // "1 element" / "N elements"

}  // namespace orv::serde
