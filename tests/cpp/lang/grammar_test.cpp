#include "lang/grammar.hpp"

#include <gtest/gtest.h>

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
