// Helpers of the field registry tests: references given as text, outcomes as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/composed_identifier.hpp"
#include "fields/field.hpp"
#include "fields/registry.hpp"
#include "fields/whitelist.hpp"

namespace orv::fields::testing {

// The text must be a valid symbol: the result of create is unwrapped with value() and never
// checked here.
inline TokenSymbol sym(std::string_view s) { return TokenSymbol::create(s).value(); }

// A failed extend is recorded as a test failure, but the whitelist is still returned so the
// calling test can go on.
inline Whitelist whitelist(std::vector<std::string> texts) {
    Whitelist w;
    auto r = w.extend(texts);
    EXPECT_TRUE(r) << r.error().to_string();
    return w;
}

// On a parse failure this records a failure and returns a default identifier; outcome then checks
// for an empty component list and answers "unparsed".
inline ComposedIdentifier parse_id(std::string_view text) {
    auto id = parse_composed_identifier(text);
    EXPECT_TRUE(id) << text;
    return id ? *id : ComposedIdentifier{};
}

// "= " + the written-back text, or the error with its causes ("a: b").
inline std::string outcome(const FieldParser& p, std::string_view text) {
    const ComposedIdentifier id = parse_id(text);
    if (id.components.empty()) return "unparsed";
    // The last component is passed as the field's own name, and the whole identifier goes
    // alongside it.
    auto f = p.parse(id.components.back(), id);
    // alternate() gives the error together with its causes, in the "a: b" form the expected texts
    // use.
    if (!f) return f.error().alternate();
    auto w = p.to_string(f->get());
    if (!w) return "write: " + w.error().to_string();
    return "= " + *w;
}

// Unlike outcome, this does not check for an empty component list before back(), so the text must
// parse.
inline DynField parsed(const FieldParser& p, std::string_view text) {
    const ComposedIdentifier id = parse_id(text);
    auto f = p.parse(id.components.back(), id);
    EXPECT_TRUE(f) << text << ": " << (f ? "" : f.error().to_string());
    return f ? *f : DynField();
}

// The resolved field written back, or the resolution error's text.
inline std::string resolved(const SimulatorRegistry& r, std::string_view text) {
    const ComposedIdentifier id = parse_id(text);
    auto f = r.resolve(id);
    if (!f) return f.error().to_string();
    auto t = r.to_text(*f);
    if (!t) return "write: " + t.error().to_string();
    return *t;
}

struct Case {
    std::string reference;
    std::string expected;
};

// Each mismatch names its reference, so one failing row does not hide the others.
inline void check_cases(const FieldParser& p, const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(outcome(p, c.reference), c.expected) << c.reference;
}

}  // namespace orv::fields::testing
