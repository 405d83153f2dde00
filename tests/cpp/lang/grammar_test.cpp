#include "lang/grammar.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <string>

namespace orv::lang {
namespace {

std::string parsed(std::string_view text) {
    auto r = parse_metric_expression(text);
    return r ? debug(*r) : r.error().to_string();
}

std::string bytes_of_hex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Every text of the corpus gives the tree or the error that the independent model of the
// grammar gives (scripts/gen_condition_cases.py).
TEST(Grammar, AgreesWithIndependentModel) {
    std::ifstream in(std::string(ORV_FIXTURES_DIR) + "/lang/condition_cases.tsv");
    ASSERT_TRUE(in) << "missing fixture";
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        const std::string text = bytes_of_hex(line.substr(0, tab));
        EXPECT_EQ(parsed(text), line.substr(tab + 1)) << "text: " << text;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace orv::lang

namespace orv::lang {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Texts the grammar reads but refuses: numbers beyond their value type, nesting beyond what the
// parser follows or what a stored condition can hold, and bytes that are not UTF-8.
TEST(Grammar, Refusals) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"x > 9223372036854775807", ""},
        {"x > 99999999999999999999",
         "error at 1:5: while parsing integer number '99999999999999999999': number too large to fit in target type"},
        {"x > -9223372036854775808",
         "error at 1:6: while parsing integer number '9223372036854775808': number too large to fit in target type"},
        {"x > 1.5e99999999999999999999",
         "error at 1:9: while parsing integer number '99999999999999999999': number too large to fit in target type"},
        {"x > 1e29", "error at 1:5: while parsing float number '1e29': Number exceeds maximum value that can be represented."},
        {"x > 1e-29", "error at 1:5: while parsing float number '1e-29': Scale exceeds the maximum precision allowed: 29 > 28"},
        {"mean of a.b between t=t-days(99999999999999999999) and t > 0",
         "error at 1:30: while parsing integer number '99999999999999999999': number too large to fit in target type"},
        {repeat("(", 128) + "x > 1" + repeat(")", 128), ""},
        {repeat("(", 129) + "x > 1" + repeat(")", 129),
         "error at 1:129: condition nested too deeply (more than 128 nested groups)"},
        {repeat("NOT ", 100000) + "true", "error at 1:513: condition nested too deeply (more than 128 nested groups)"},
        {"x > " + repeat("(", 300) + "1", "error at 1:133: condition nested too deeply (more than 128 nested groups)"},
        {"x > 2" + repeat(" ^ 2", 300), "error at 1:519: condition nested too deeply (more than 128 nested groups)"},
        // Text only: a quoted option value takes any byte but one that is not UTF-8, which could
        // be written but never read back.
        {"a.b:{\"caf\xc3\xa9\"} > 1", ""},
        {"a.b:{\"caf\xe9\"} > 1",
         "error at 1:10: the text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 9)"},
        {"x > 1 AND\n y.z:{\"\xc3",
         "error at 2:8: the text is not valid UTF-8 (incomplete utf-8 byte sequence from index 17)"},
        {"x > 1 \xff", "error at 1:7: the text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 6)"},
    };
    for (const Case& c : cases) {
        auto r = parse_metric_expression(c.text);
        EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error) << c.text.substr(0, 60);
    }
}

// The deepest condition of each shape the grammar accepts, and the one level more it refuses.
std::size_t deepest(std::string (*shape)(std::size_t)) {
    std::size_t n = 1;
    while (parse_metric_expression(shape(n + 1))) ++n;
    return n;
}

std::string and_chain(std::size_t n) { return "a.b > 1" + repeat(" AND a.b > 1", n - 1); }
std::string not_chain(std::size_t n) { return repeat("NOT ", n) + "a.b > 1"; }
std::string nested_sum(std::size_t n) { return "a.b > " + repeat("(1 + ", n) + "a.b" + repeat(")", n); }
std::string nested_call(std::size_t n) { return "a.b > " + repeat("f(", n) + "a.b" + repeat(")", n); }

TEST(Grammar, RefusesWhatCouldNotBeStored) {
    for (auto* shape : {and_chain, not_chain, nested_sum, nested_call}) {
        const std::size_t n = deepest(shape);
        auto accepted = parse_metric_expression(shape(n));
        ASSERT_TRUE(accepted);
        EXPECT_LE(stored_levels(*accepted), kMaxConditionLevels);
        EXPECT_GT(stored_levels(*accepted), kMaxConditionLevels - 4) << "the limit is reached, not undercut";
        auto refused = parse_metric_expression(shape(n + 1));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().reason.find("its stored form would need more than 104 levels"), std::string::npos)
            << refused.error().to_string();
    }
    // A long condition is refused for its depth, not for its length: the same terms grouped in
    // a balanced way are accepted.
    std::string balanced = "a.b > 1";
    for (int i = 0; i < 5; ++i) balanced = "(" + balanced + ") AND (" + balanced + ")";
    EXPECT_TRUE(parse_metric_expression(balanced));
}

}  // namespace
}  // namespace orv::lang

namespace orv::lang {
namespace {

// The most deeply nested texts the parser follows, on a thread with a small stack (1 MB): the
// nesting limit keeps the parser's own recursion well within it.
TEST(Grammar, NestingFitsASmallStack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 1 << 20);
        pthread_t thread;
        auto body = [](void*) -> void* {
            const std::string texts[] = {
                repeat("(", 128) + "x > 1" + repeat(")", 128),
                "x > " + repeat("f(", 128) + "1" + repeat(")", 128),
                "x > " + repeat("(", 128) + "1" + repeat(")", 128),
                repeat("NOT ", 128) + "true",
                "x > 2" + repeat(" ^ 2", 128),
            };
            for (const auto& t : texts) (void)parse_metric_expression(t);
            return nullptr;
        };
        pthread_create(&thread, &attr, body, nullptr);
        pthread_join(thread, nullptr);
        std::fprintf(stderr, "parsed");
        std::exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "parsed");
}

}  // namespace
}  // namespace orv::lang
