/*
 * Tracks where a piece of SQL stands as a state machine fed one byte at a time. `feed` and
 * `outline` pass each byte to `step`, which dispatches on `state_` and, in code, to the dialect's
 * `code_pg` or `code_mysql`. A byte whose meaning depends on the next one ("-", "/", "*", a
 * backslash) waits in `held_`. In PostgreSQL code, the current word (`word_`, its length, first
 * and last byte) and `u_amp_` decide what kind of quote or "$" follows it. A closing PostgreSQL
 * quote passes through `QuoteEnd` and `Gap` so that a continuation can be caught. Any refusal
 * returns an error that names the construct and leaves the state where it stopped.
 */
#include "ledra/access/sql_scanner.hpp"

namespace orv::ledra {

namespace {

// Builds the error text for a refused construct; every refusal in `step` and its helpers goes
// through it.
std::string refused(std::string_view construct) { return "unsupported SQL construct: " + std::string(construct); }

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// PostgreSQL's identifier characters: letters, "_" and every byte of a multi-byte character.
bool is_ident_start(unsigned char c) { return is_letter(c) || c == '_' || c >= 0x80; }
bool is_horizontal_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\f'; }
bool is_line_end(unsigned char c) { return c == '\n' || c == '\r'; }
// The byte is cast back to `char`, so bytes of 0x80 and up compare with the literal's chars as the
// same values.
bool is_one_of(unsigned char c, std::string_view letters) {
    return letters.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Stops at the first refused byte and returns its error; the bytes after it are never read, so the
// state is left partway through the text.
Result<void, std::string> SqlScanner::feed(std::string_view text) {
    for (const char c : text) ORV_TRY_VOID(step(static_cast<unsigned char>(c)));
    return {};
}

// Only a quote opened by a bare single quote counts: `Standard` in PostgreSQL and `Escape` in
// MySQL. An E'…' text, a name or the `QuoteEnd` state after a closing quote gives false. `held_`
// must be empty so that a pending MySQL backslash is not left to escape the value's first byte.
bool SqlScanner::in_value_string() const {
    const Quote plain = dialect_ == SqlDialect::Postgres ? Quote::Standard : Quote::Escape;
    return state_ == State::Quoted && quote_ == plain && held_ == 0;
}

// Ends the current word, so a word read before the quote cannot change how anything after the
// closing quote is read.
void SqlScanner::open_quote(Quote q) {
    state_ = State::Quoted;
    quote_ = q;
    reset_word();
}

Result<void, std::string> SqlScanner::step(unsigned char c) {
    // `step` takes `held_` and clears it, so every handler that does not set it again drops it.
    const unsigned char held = held_;
    held_ = 0;
    const bool pg = dialect_ == SqlDialect::Postgres;
    switch (state_) {
        case State::Code:
            // The code handlers read and clear `held_` themselves, so it is put back before they
            // run.
            held_ = held;
            return pg ? code_pg(c) : code_mysql(c);

        case State::Quoted:
            switch (quote_) {
                case Quote::Name:
                    // In MySQL, "…" is a text with backslash escapes, so it shares the quoted-text
                    // handling with '…'.
                    if (!pg) return mysql_quoted(c, held, '"');
                    if (c == '"') state_ = State::Code;  // "" inside closes and opens again
                    return {};
                case Quote::Backtick:
                    if (c == '`') state_ = State::Code;
                    return {};
                case Quote::Escape:
                    if (!pg) return mysql_quoted(c, held, '\'');
                    // After a backslash in E'…', the next byte is taken whole, so \' does not
                    // close the text.
                    if (held == '\\') return {};  // an escaped character, a quote included
                    if (c == '\\') {
                        held_ = c;
                    } else if (c == '\'') {
                        // A closing quote is not final yet: `QuoteEnd` decides between a doubled
                        // quote and the real end.
                        state_ = State::QuoteEnd;
                    }
                    return {};
                // Standard, Unicode and Bits texts have no escape character in this reading; only
                // the quote matters.
                default:
                    if (c == '\'') state_ = State::QuoteEnd;
                    return {};
            }

        case State::QuoteEnd:
            // PostgreSQL: '' inside the text, or white space before a possible continuation.
            if (c == '\'') {
                // A bit string has no doubled quote: it ends, and a standard text begins.
                state_ = State::Quoted;
                if (quote_ == Quote::Bits) quote_ = Quote::Standard;
                return {};
            }
            // Any other byte ends the text. The gap starts with no line break seen, and the byte
            // is read again as the gap's first byte. Example 'a'\n'b': the quote after a moves to
            // `QuoteEnd`, "\n" re-enters as `Gap` and sets `gap_newline_`, and the next quote
            // reopens the same kind of text.
            gap_newline_ = false;
            state_ = State::Gap;
            return step(c);

        case State::Gap:
            // A quoted text goes on after white space (and -- comments) holding a line end, when
            // a quote follows; anything else ends it.
            if (held == '-') {
                if (c == '-') {
                    state_ = State::GapComment;
                    return {};
                }
                // A lone "-" was an operator: code resumes with "-" held again, and `code_pg`
                // reads `c` as the byte after it.
                state_ = State::Code;
                held_ = held;
                return code_pg(c);
            }
            if (is_horizontal_space(c)) return {};
            if (is_line_end(c)) {
                gap_newline_ = true;
                return {};
            }
            // A vertical tab counts neither as horizontal space nor as a line end here.
            if (c == '\v') return Unexpected(refused("a vertical tab after a quoted text"));
            if (c == '-') {
                held_ = c;
                return {};
            }
            // Without a line end in the gap, a quote does not continue the text; it goes to
            // `code_pg` and opens a new one.
            if (c == '\'' && gap_newline_) {
                state_ = State::Quoted;
                return {};
            }
            state_ = State::Code;
            return code_pg(c);

        case State::GapComment:
            // A -- comment inside the gap ends at its line end, which also counts as the line
            // break a continuation needs.
            if (is_line_end(c)) {
                gap_newline_ = true;
                state_ = State::Gap;
            }
            return {};

        case State::LineComment:
            // PostgreSQL also ends the comment at a carriage return; MySQL ends it only at a line
            // feed.
            if (c == '\n' || (pg && c == '\r')) state_ = State::Code;
            return {};

        case State::BlockComment:
            if (!pg && fresh_comment_) {
                if (c == '!') return Unexpected(refused("an executable comment (/*! or /*M!)"));
                fresh_comment_ = c == 'M' && fresh_comment_ == 1 ? 2 : 0;
            }
            if (held == '*' && c == '/') {
                if (--depth_ == 0) state_ = State::Code;
            } else if (held == '/' && c == '*') {
                if (!pg) return Unexpected(refused("a nested comment"));
                ++depth_;
            } else if (c == '*' || c == '/') {
                held_ = c;
            }
            return {};

        case State::DollarTag:
            // The opening tag is complete. `tag_match_` starts at `kNoMatch` so that only a later
            // "$" can begin the closing tag.
            if (c == '$') {
                state_ = State::Dollar;
                tag_match_ = kNoMatch;
                return {};
            }
            // Tag bytes follow the identifier rule: digits are allowed, but not as the first byte.
            if (is_ident_start(c) || (!tag_.empty() && is_digit(c))) {
                tag_.push_back(static_cast<char>(c));
                return {};
            }
            // "$" followed by a digit is a positional parameter. It becomes a two-byte `Param`
            // word; `code_pg` appends later digits to it, and a quote or "$" straight after it is
            // refused.
            if (tag_.empty() && is_digit(c)) {  // a parameter: $1
                state_ = State::Code;
                word_ = Word::Param;
                word_len_ = 2;
                word_first_ = '$';
                word_last_ = c;
                return {};
            }
            return Unexpected(refused("a $ that opens no dollar quote"));

        case State::Dollar:
            if (c == '$') {
                // Trace for $ab$ with the body x$ab$: "x" keeps `kNoMatch`, "$" sets 0, "a" gives
                // 1, "b" gives 2, and "$" equals the tag size and closes. A "$" that does not
                // close restarts the match at 0.
                if (tag_match_ == tag_.size()) {
                    state_ = State::Code;
                    reset_word();
                } else {
                    tag_match_ = 0;
                }
            } else if (tag_match_ != kNoMatch && tag_match_ < tag_.size() && c == static_cast<unsigned char>(tag_[tag_match_])) {
                ++tag_match_;
            } else {
                tag_match_ = kNoMatch;
            }
            return {};

        case State::DashDash:
            // MySQL reads "--" as a comment only before a blank or a control character.
            if (c <= 0x20 || c == 0x7F) {
                // A line feed right after "--" opens the comment and ends it at once.
                state_ = c == '\n' ? State::Code : State::LineComment;
                return {};
            }
            return Unexpected(refused("-- followed by neither a blank nor a control character"));
    }
    return {};
}

Result<void, std::string> SqlScanner::mysql_quoted(unsigned char c, unsigned char held, char quote) {
    if (held == '\\') return {};  // an escaped character
    if (c == '\\') {
        // The template's own backslashes are refused; escaped values hold them, and the outline
        // reads them as the servers do by default.
        if (!backslash_escapes_) return Unexpected(refused("a backslash inside a quoted text"));
        // The backslash waits in `held_`, so the next byte, a quote included, is skipped by the
        // first check.
        held_ = c;
    } else if (c == static_cast<unsigned char>(quote)) {
        // Code then sees the second quote of a doubled pair and reopens the same kind of quote;
        // `in_value_string` is false in between.
        state_ = State::Code;  // a doubled quote inside closes and opens again
    }
    return {};
}

// For any other pair, returns false without changing any state, and the caller reads `c` as usual.
bool SqlScanner::opens_comment(unsigned char held, unsigned char c) {
    if (held == '-' && c == '-') {
        // MySQL: a comment only if the next character says so.
        state_ = dialect_ == SqlDialect::Postgres ? State::LineComment : State::DashDash;
    } else if (held == '/' && c == '*') {
        state_ = State::BlockComment;
        depth_ = 1;
        // `fresh_comment_` = 1 arms the MySQL check for "!" or "M!" as the comment's first bytes;
        // PostgreSQL never reads it.
        fresh_comment_ = 1;
    } else {
        return false;
    }
    reset_word();
    return true;
}

// MySQL code keeps no word state: only quotes, comment openers and "#" matter.
Result<void, std::string> SqlScanner::code_mysql(unsigned char c) {
    const unsigned char held = held_;
    held_ = 0;
    if (opens_comment(held, c)) return {};
    if (c == '\'') {
        open_quote(Quote::Escape);
    } else if (c == '"') {
        open_quote(Quote::Name);
    } else if (c == '`') {
        open_quote(Quote::Backtick);
    } else if (c == '#') {
        return Unexpected(refused("a # comment"));
    } else if (c == '-' || c == '/') {
        held_ = c;
    }
    return {};
}

Result<void, std::string> SqlScanner::code_pg(unsigned char c) {
    const unsigned char held = held_;
    held_ = 0;
    if (opens_comment(held, c)) return {};
    // `u_amp_` applies only to the byte right after "&", so it is cleared before anything else.
    const bool u_amp = u_amp_;
    u_amp_ = false;
    const bool after_number = word_ == Word::Number || word_ == Word::Param;
    if (c == '\'') {
        if (after_number) return Unexpected(refused("a quote straight after a number or parameter"));
        Quote q = Quote::Standard;
        // U&'x' gives Unicode, e'x' gives Escape, b'…' and x'…' give Bits. Any other one-letter
        // word, N included, or any longer word gives Standard.
        if (u_amp) {
            q = Quote::Unicode;
        } else if (word_ == Word::Ident && word_len_ == 1) {
            // A one-letter word before the quote is the text's prefix, as the server reads it.
            if (is_one_of(word_first_, "eE")) q = Quote::Escape;
            if (is_one_of(word_first_, "bBxX")) q = Quote::Bits;
        }
        open_quote(q);
        return {};
    }
    if (c == '"') {
        open_quote(Quote::Name);
        return {};
    }
    if (c == '$') {
        // Inside a name, "$" extends the word, as in a$b, so it opens no dollar quote.
        if (word_ == Word::Ident) {  // part of a name
            ++word_len_;
            word_last_ = c;
            return {};
        }
        if (after_number) return Unexpected(refused("a $ straight after a number or parameter"));
        state_ = State::DollarTag;
        tag_.clear();
        return {};
    }
    // "." continues only a number, so 1.5 stays one Number word while a.b splits. A word that
    // starts with a digit stays a Number even when letters follow.
    if (is_ident_start(c) || is_digit(c) || (c == '.' && word_ == Word::Number)) {
        if (word_ == Word::None) {
            word_ = is_digit(c) ? Word::Number : Word::Ident;
            word_first_ = c;
        }
        ++word_len_;
        word_last_ = c;
        return {};
    }
    if (c == '&') {
        // U&'…' after a number is read by some server versions as a number and a U& text, by
        // others as a fault: refused rather than guessed.
        if (word_ == Word::Number && is_one_of(word_last_, "uU"))
            return Unexpected(refused("a number ending in U before &"));
        // `reset_word` clears `u_amp_`, so the flag is set only after it. Only a one-letter U word
        // makes the next quote Unicode.
        const bool u = word_ == Word::Ident && word_len_ == 1 && is_one_of(word_first_, "uU");
        reset_word();
        u_amp_ = u;
        return {};
    }
    reset_word();
    if (c == '-' || c == '/') held_ = c;
    return {};
}

Result<std::string, std::string> SqlScanner::outline(std::string_view sql, SqlDialect d) {
    SqlScanner s(d);
    // Only `outline` sets `backslash_escapes_`, so `feed` keeps refusing backslashes inside MySQL
    // quotes.
    s.backslash_escapes_ = true;
    std::string out;
    for (const char c : sql) {
        // A character that ends a quote or comment belongs to it: only code read in code counts.
        const bool was_code = s.state_ == State::Code;
        ORV_TRY_VOID(s.step(static_cast<unsigned char>(c)));
        if (was_code && s.state_ == State::Code) {
            out.push_back(c);
        } else if (out.empty() || out.back() != '~') {
            out.push_back('~');
        }
    }
    return out;
}

}  // namespace orv::ledra
