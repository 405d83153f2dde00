// Where a piece of SQL text stands, read the way the database's own lexer reads it: in code,
// in a quoted text, in a quoted name, in a comment. The SQL sink writes a context value only
// where this says "inside a standard quoted text", so the scanner must never be wrong about it:
// it follows exactly the constructs listed below, and refuses (with the construct named) text
// that holds anything whose reading it does not follow or that servers read differently.
//
// PostgreSQL (standard_conforming_strings on, which the client demands):
//   '…' with '' inside; E'…' (backslash escapes and ''); U&'…', B'…', X'…'; N'…' as '…'; a
//   quoted text going on after white space holding a line break and another quote, as the
//   server reads it; "…" and U&"…" names with ""; $tag$ … $tag$ and $$ … $$; -- comments to
//   the end of the line; /* */ comments, nested. A backtick is an operator character.
//   Refused: a quote or "$" straight after a number or a parameter ($1), a "$" that opens no
//   dollar quote, a vertical tab between a quoted text and its possible continuation.
// MySQL family (MySQL, MariaDB, StarRocks):
//   '…' and "…" with backslash escapes and doubled quotes; `…` names with ``; "-- " comments
//   ("--" followed by a blank or a control character) to the end of the line; /* */ comments.
//   Refused, because the servers of the family read them differently or depending on their
//   settings: "--" followed by anything else (two minus signs to MySQL, a comment to StarRocks),
//   "#" (a comment to MySQL only), a backslash inside a quoted text (an escape or itself by
//   sql_mode, and "…" a text or a name), /*! and /*M! (code that MySQL and MariaDB run), and
//   /* inside a comment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace orv::ledra {

enum class SqlDialect { Postgres, Mysql };

class SqlScanner {
public:
    explicit SqlScanner(SqlDialect d) : dialect_(d) {}

    // Follows `text`. The error names the construct that is refused; the scanner is then stuck
    // and must not be used further.
    Result<void, std::string> feed(std::string_view text);

    // Whether a value written now lands inside a standard quoted text ('…' in PostgreSQL, '…'
    // in the MySQL family), with nothing pending that the next character would decide.
    bool in_value_string() const;

    // `sql` with each quoted text, quoted name and comment replaced by one "~": what the servers
    // read as code. Two texts whose outlines are equal differ only inside such places. Unlike
    // `feed`, this takes backslash escapes inside MySQL quotes (as escaped values hold them),
    // read as the servers' default sql_mode reads them.
    static Result<std::string, std::string> outline(std::string_view sql, SqlDialect d);

private:
    enum class State : std::uint8_t {
        Code,
        Quoted,        // inside a quote of kind `quote_`
        QuoteEnd,      // PostgreSQL: just after a closing single quote
        Gap,           // PostgreSQL: white space after a quoted text, before a possible continuation
        GapComment,    // PostgreSQL: a -- comment inside such white space
        LineComment,
        BlockComment,  // depth_ levels deep (PostgreSQL nests them)
        DollarTag,     // PostgreSQL: "$" and the tag read so far
        Dollar,        // PostgreSQL: inside $tag$ … $tag$
        DashDash,      // MySQL family: "--" read, the next character decides
    };
    enum class Quote : std::uint8_t { Standard, Escape, Unicode, Bits, Name, Backtick };
    // The word of code being read (PostgreSQL), which decides what a quote or "$" after it means.
    enum class Word : std::uint8_t { None, Ident, Number, Param };

    Result<void, std::string> step(unsigned char c);
    Result<void, std::string> code_pg(unsigned char c);
    Result<void, std::string> code_mysql(unsigned char c);
    // Enters the comment that "--" or "/*" opens when `c` completes one after `held`.
    bool opens_comment(unsigned char held, unsigned char c);
    Result<void, std::string> mysql_quoted(unsigned char c, unsigned char held, char quote);
    void open_quote(Quote q);
    void reset_word() {
        word_ = Word::None;
        word_len_ = 0;
        u_amp_ = false;
    }

    SqlDialect dialect_;
    bool backslash_escapes_ = false;  // MySQL quotes: read a backslash as an escape (outline)
    State state_ = State::Code;
    Quote quote_ = Quote::Standard;
    unsigned char held_ = 0;  // a character whose meaning depends on the next one
    std::size_t depth_ = 0;   // block comments
    bool gap_newline_ = false;
    std::uint8_t fresh_comment_ = 0;  // MySQL: 1 just after "/*", 2 after "/*M": "!" is refused there
    Word word_ = Word::None;
    std::size_t word_len_ = 0;
    unsigned char word_first_ = 0, word_last_ = 0;
    bool u_amp_ = false;  // "&" right after the word U: a quote now opens U&'…' or U&"…"
    std::string tag_;
    std::size_t tag_match_ = kNoMatch;  // characters of a closing $tag$ matched so far
    static constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);
};

}  // namespace orv::ledra
