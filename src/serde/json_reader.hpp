// Streaming JSON text source: reads records straight from the text, one pass, no tree first.
//
// Positions: a fault found while looking at the next byte is located at that byte (column =
// bytes of the line up to and including it; at the end of the text, the last byte; column 0 for
// an empty text). A fault raised by a visitor is located where the reader stood when the
// enclosing reader gave up; a value of the wrong kind at its last byte (a list or an object at
// its closing bracket, a bare variant name at its closing quote). Nesting: every "[" or "{"
// opened for a typed value takes one unit of a budget of 128; opening one more fails with
// "recursion limit exceeded". Skipped values are checked iteratively and are not subject to the
// budget, unless the reader is asked to read the document as its tree would be (ReadAs::Tree).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "serde/reader.hpp"

namespace orv::serde {

// Where reading records straight from the text could differ from reading the document into a
// value (read_json_value) and the records from that value:
//   Text  a member no record has is only checked to be well formed, and a member that comes
//         twice is refused ("duplicate field");
//   Tree  the records come out as they would from the value: a member no record has is checked
//         as reading it into a value checks it (numbers within range, texts valid, nesting within
//         the budget), and of a member that comes more than once the last counts, the earlier
//         ones being only checked so. A record read so is one whose document reads whole, and a
//         document reads the same at any size, whether or not its value could be held.
// With Tree, a record that meets a member it cannot read passes over that member's value and goes
// on to the end of the object, since a later one of the same name may take its place; it fails
// there with the first such error that no later member replaced, located where it was found.
enum class ReadAs : std::uint8_t { Text, Tree };

class JsonReader final : public Reader {
public:
    static constexpr std::uint8_t kDepthBudget = 128;

    explicit JsonReader(std::string_view text) : s_(text) {}
    // A reader allowing `depth_budget` nested levels instead of 128.
    JsonReader(std::string_view text, std::uint8_t depth_budget, ReadAs read_as = ReadAs::Text)
        : s_(text), budget_(depth_budget), read_as_(read_as) {}

    Flavor flavor() const override { return Flavor::Json; }
    Status read_any(Visitor& v) override;
    Status read_bool(Visitor& v) override;
    Status read_i64(Visitor& v) override { return read_number(v); }
    Status read_u64(Visitor& v) override { return read_number(v); }
    Status read_f64(Visitor& v) override { return read_number(v); }
    Status read_str(Visitor& v) override;
    Status read_bytes(Visitor& v) override;
    Status read_option(Visitor& v) override;
    Status read_unit(Visitor& v) override;
    Status read_unit_struct(std::string_view, Visitor& v) override { return read_unit(v); }
    Status read_newtype_struct(std::string_view, Visitor& v) override { return v.visit_newtype(*this); }
    Status read_seq(Visitor& v) override;
    Status read_tuple(std::size_t, Visitor& v) override { return read_seq(v); }
    Status read_tuple_struct(std::string_view, std::size_t, Visitor& v) override { return read_seq(v); }
    Status read_map(Visitor& v) override;
    Status read_struct(std::string_view name, std::span<const std::string_view> fields, Visitor& v) override;
    Status read_enum(std::string_view name, std::span<const std::string_view> variants, Visitor& v) override;
    Status read_identifier(Visitor& v) override { return read_str(v); }
    Status read_ignored() override;
    // Bare digits only: a sign is "number out of range", anything else "invalid number".
    Status read_u128(unsigned __int128& out) override;

    // The end of a document: only whitespace may follow ("trailing characters").
    Status end();
    // Attaches the current position to an error that has none yet.
    Error fix_position(Error e) const;

    // ---- token level, shared with the reader's own access objects ----
    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
    void eat() { ++i_; }
    // Skips whitespace; the byte after it, or -1 at the end. Compact text has none between
    // tokens, so the first look usually decides.
    int skip_ws() {
        if (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) > ' ') return static_cast<unsigned char>(s_[i_]);
        return skip_ws_slow();
    }
    Error error(std::string_view msg) const { return error_at(i_, msg); }
    Error peek_error(std::string_view msg) const { return error_at(i_ + 1 < s_.size() ? i_ + 1 : s_.size(), msg); }
    // After the opening quote: the decoded text (borrowed from the input or the scratch buffer).
    Res<std::string_view> parse_str();
    Status parse_object_colon();
    ReadAs read_as() const { return read_as_; }
    std::size_t position() const { return i_; }
    // Passes over the value begun at `start`, whose reading failed, checking it as a value
    // (ReadAs::Tree), so that reading can go on after it. An object whose record failed only after
    // reading it to its end, every member checked, is not looked at again.
    Status pass_over_failed(std::size_t start);

private:
    struct Number {
        enum Kind : std::uint8_t { U, I, F } kind;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
    };
    Error error_at(std::size_t index, std::string_view msg) const;
    int skip_ws_slow();
    Status ignore_value();
    Error peek_invalid_type(const Visitor& v);
    // A list or object refused whole (its kind is wrong), opened at `open`: the error is located
    // at its closing bracket once it is skipped, or at the opening one when it is malformed.
    Error refused_container(Error e, std::size_t open);
    // After the sign (if any) was consumed; `start` is the index of the sign or first digit.
    Res<Number> parse_integer(bool positive, std::size_t start);
    Status read_number(Visitor& v);
    Status visit_number(const Number& n, Visitor& v);
    Status parse_ident(std::string_view rest);
    Status seq_body(Visitor& v);
    Status map_body(Visitor& v);
    Status end_seq();
    Status end_map();
    Res<Number> parse_decimal(bool positive, std::size_t start);
    Res<Number> parse_exponent(bool positive, std::size_t start);
    Res<Number> finish_float(bool positive, std::size_t start);
    Status ignore_str();
    Status ignore_number();

    std::string_view s_;
    std::size_t i_ = 0;
    std::uint8_t budget_ = kDepthBudget;
    ReadAs read_as_ = ReadAs::Text;
    // Where the last object ended whose record failed only after reading it to its end (ReadAs::Tree).
    std::size_t failed_object_end_ = 0;
    std::string scratch_;

    friend class JsonKeyReader;
};

// Reads one whole document: the top value with `top`, then the trailing-characters check.
Status read_json_document(std::string_view text, ReadFn top);
Status read_json_document(std::string_view text, std::uint8_t depth_budget, ReadFn top);
Status read_json_document(std::string_view text, ReadAs read_as, ReadFn top);

}  // namespace orv::serde
