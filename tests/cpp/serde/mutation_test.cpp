// Malformed text of every kind gets an error value, never a crash: truncations and byte
// mutations of valid documents, read as several record shapes.
#include <gtest/gtest.h>

#include <random>

#include "test_types.hpp"

namespace orv::serde::testing {
namespace {

// Combines a nested Rec, a vector of Expr, a map of number pairs and an untyped Object, so one
// read runs through nested records, sequences, tuples and free-form values.
struct Deep {
    Rec rec;
    std::vector<Expr> exprs;
    std::map<std::string, std::pair<std::uint8_t, double>> pairs;
    Object free;
    static const StructDesc& serde_desc() {
        // "free" is read with read_value_map and written with write_value<Object> instead of the
        // default member reader.
        static const StructDesc d{"Deep",
                                  {
                                      field<&Deep::rec>("rec"),
                                      field<&Deep::exprs>("exprs"),
                                      field<&Deep::pairs>("pairs"),
                                      field_with<&Deep::free, read_value_map, write_value<Object>>("free"),
                                  }};
        return d;
    }
};

TEST(Mutation, NeverCrashes) {
    const std::string seeds[] = {
        R"({"rec":{"x":1,"list":[1,-2,3],"name":"a\u00e9\ud83d\ude00"},"exprs":["Sum",{"Named":"x"},{"Sub":[1,2]},)"
        R"({"Field":{"a":"b","n":3}}],"pairs":{"k":[1,2.5e-3]},"free":{"z":[null,true,{"q":-0.0}]}})",
        R"([[5,[],null,9],[],{},{}])",
    };
    // A fixed seed makes the 4000 mutations per seed the same on every run, so a failing text can
    // be reproduced.
    std::mt19937 rng(12345);
    // Subtracting 1 from sizeof excludes the terminating NUL, so it is never picked; the control
    // byte and 0xff make invalid text as well as invalid JSON.
    const char alphabet[] = "{}[],:\"\\nutfalse0123456789-+.eE \t\n\x01\xff";
    int ok = 0;
    for (const std::string& seed : seeds) {
        // Every prefix from empty to the whole seed is read, and the results are discarded; these
        // reads only have to return.
        for (std::size_t cut = 0; cut <= seed.size(); ++cut) {
            (void)from_json<Deep>(seed.substr(0, cut));
            (void)from_json<Value>(seed.substr(0, cut));
        }
        for (int i = 0; i < 4000; ++i) {
            std::string s = seed;
            int edits = 1 + static_cast<int>(rng() % 3);
            for (int e = 0; e < edits; ++e) {
                // The seeds are long and at most three bytes are removed, so s is never empty
                // here.
                std::size_t at = rng() % s.size();
                switch (rng() % 3) {
                    case 0: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
                    case 1: s.erase(at, 1); break;
                    default: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                }
            }
            auto d = from_json<Deep>(s);
            auto v = from_json<Value>(s);
            if (d) ++ok;
            if (!v) {
                // A failed read of a generic Value must still carry a position.
                EXPECT_TRUE(v.error().located()) << s;
            }
        }
    }
    EXPECT_GT(ok, 0);  // some mutations stay valid (whitespace, digits)
}

}  // namespace
}  // namespace orv::serde::testing
