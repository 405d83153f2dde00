// The aggregation table of a simulation, keyed by fields: its stored form and its reading rules.
#include <gtest/gtest.h>

#include "fields/aggregations.hpp"
#include "fields/builtin_parsers.hpp"
#include "fields/types.hpp"
#include "forms_fixture.hpp"

using namespace orv;
using namespace orv::fields;
using namespace orv::fields::testing;

namespace {

using Table = AggregationTable<DynField>;
using A = AgentAnyProtocolField::Variant;

// These wrap concrete fields in DynField, the type the table uses both for its keys and for the
// fields an aggregation reads.
DynField any(A v) { return DynField::make(AgentAnyProtocolField(v)); }
DynField now() { return DynField::make(GlobalField(GlobalField::Variant::CurrentTime)); }

// target <- field, field; ... in table order, or "error: " + the reading error.
std::string describe(const Table& t) {
    // An entry with no fields renders as "Target <-" with nothing after the arrow, and an empty
    // table renders as "empty", so the two stay distinguishable.
    std::string out;
    for (const auto& [target, aggregation] : t.entries()) {
        if (!out.empty()) out += "; ";
        out += target->debug();
        out += " <-";
        for (const auto& f : aggregation.fields) {
            out += ' ';
            out += f->debug();
        }
    }
    return out.empty() ? "empty" : out;
}
std::string read_json(std::string_view json) {
    Table t;
    // The table's Serde reader runs over a whole JSON document, and its errors come back with the
    // line and column where reading failed.
    auto st = serde::read_json_document(json, [&](serde::Reader& r) { return serde::Serde<Table>::read(r, t); });
    return st ? describe(t) : "error: " + st.error().to_string();
}

TEST(Aggregations, PythonBytes) {
    Table t;
    // The first entry is keyed by TotalFees and sums two fields; the second field is the wallet
    // holdings of token position 1.
    t.insert_or_assign(any(A::TotalFees), {AggregationAlgorithm::Sum, {any(A::Pnl), DynField::make(AgentAnyProtocolField::wallet_holdings({1}))}});
    // A second entry built from {} has no fields, which covers the empty field list in the stored
    // form.
    t.insert_or_assign(now(), {});
    // The reader lambda renders what it reads with describe, the same rendering that is passed as
    // the last argument for the written table.
    check_python_forms(
        "aggregations", [&](serde::Writer& w) { return serde::Serde<Table>::write(w, t); },
        [](serde::Reader& r) {
            Table back;
            auto st = serde::Serde<Table>::read(r, back);
            return st ? describe(back) : "error: " + st.error().to_string();
        },
        describe(t));
}

TEST(Aggregations, Reading) {
    const std::string fees = R"({"AgentAnyProtocolField":"TotalFees"})";
    const std::string pnl = R"({"AgentAnyProtocolField":"Pnl"})";
    struct Row {
        std::string json;
        std::string expected;
    };
    // Each entry is a two-element array [target, [algorithm, fields]]; the algorithm may be the
    // bare string "Sum" or the map {"Sum":null}, and Sum is the only variant the errors name.
    const std::vector<Row> rows = {
        {"[]", "empty"},
        {"[[" + fees + ",[\"Sum\",[]]]]", "TotalFees <-"},
        {"[[" + fees + ",[{\"Sum\":null},[" + pnl + "," + pnl + "]]]]", "TotalFees <- Pnl Pnl"},
        // the same target twice: the later aggregation, at the first one's place
        {"[[" + fees + ",[\"Sum\",[" + pnl + "]]],[" + pnl + ",[\"Sum\",[]]],[" + fees + ",[\"Sum\",[]]]]",
         "TotalFees <-; Pnl <-"},
        {"[{\"a\":1}]", "error: invalid type: map, expected a tuple of size 2 at line 1 column 8"},
        {"[[" + fees + "]]", "error: invalid length 1, expected a tuple of size 2 at line 1 column 40"},
        {"[[" + fees + ",[\"Sum\",[]],1]]", "error: trailing characters at line 1 column 52"},
        {"[[" + fees + ",[\"Sum\",[],1]]]", "error: trailing characters at line 1 column 51"},
        {"[[" + fees + ",[\"Max\",[]]]]",
         "error: unknown variant `Max`, expected `Sum` at line 1 column 46"},
        {"[[" + fees + ",[{\"Sum\":0},[]]]]", "error: invalid type: integer `0`, expected unit at line 1 column 49"},
        {"[[" + fees + ",[\"Sum\"]]]", "error: invalid length 1, expected a tuple of size 2 at line 1 column 47"},
        {"[[" + fees + ",[\"Sum\"," + pnl + "]]]",
         "error: invalid type: map, expected a sequence at line 1 column 78"},
        {"{\"x\":[]}", "error: invalid type: map, expected a sequence at line 1 column 8"},
    };
    // Columns count from the start of the document: fees is 37 characters long, so in "[[" + fees
    // + "]]" the inner array closes at column 40, where the missing second element is reported.
    for (const auto& row : rows) EXPECT_EQ(read_json(row.json), row.expected) << row.json;
}

}  // namespace
