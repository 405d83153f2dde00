// Parameters, sealing, the signature, and conversions between metric text and fields.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fields/builtin_parsers.hpp"
#include "fields/protocol_definition.hpp"
#include "lang_support.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/small_values.hpp"

namespace orv::lang {
namespace {

using testing::field_of;
using testing::json_of;
using testing::read_error;
using testing::sample_parameters;
using testing::sample_sealed;

// The signature is SipHash-1-3 under the zero key; the fixture's values were computed from the
// documented byte stream and hashed by CPython (scripts/gen_signature_cases.py).
TEST(Signature, AgreesWithIndependentComputation) {
    std::ifstream in(std::string(ORV_FIXTURES_DIR) + "/lang/signature_cases.tsv");
    ASSERT_TRUE(in) << "missing fixture";
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Each fixture line holds three tab-separated columns: an RFC 3339 start date, the custom
        // functions as a JSON map from name to function, and the expected signature as a decimal
        // unsigned 64-bit number. Lines that are empty or start with '#' are skipped above.
        std::stringstream ss(line);
        std::string start, functions, expected;
        std::getline(ss, start, '\t');
        std::getline(ss, functions, '\t');
        std::getline(ss, expected, '\t');
        // The registry stays as parameters_new builds it. Only the date and the functions vary
        // between cases, and the next test shows that the registry does not enter the signature.
        Parameters p = parameters_new(*parse_rfc3339(start));
        auto read = serde::from_json<std::map<std::string, CustomFunction>>(functions);
        ASSERT_TRUE(read) << read.error().to_string();
        p.custom_functions = std::move(read).value();
        // std::stoull reads the expected column in base 10. The comparison is on the raw 64-bit
        // value, so the padded hexadecimal text form plays no part here.
        EXPECT_EQ(compute_signature(p).value, std::stoull(expected)) << line;
        ++checked;
    }
    // Without this check, a fixture holding only comments would pass without testing anything.
    EXPECT_GT(checked, 0);
}

TEST(Signature, DependsOnDateAndFunctionsOnly) {
    const Parameters a = sample_parameters();
    Parameters b = sample_parameters();
    // Adding an agent changes only the registry, so equal signatures show that registry contents
    // are not hashed.
    ASSERT_TRUE(b.registry.add_agent("bob"));
    EXPECT_EQ(compute_signature(a), compute_signature(b));
    // Functions inserted in another order give the same signature.
    Parameters c = parameters_new(a.start_date);
    // c gets a's date and a copy of a's registry, then the two functions in the reverse of the
    // order sample_parameters used. An equal signature shows that insertion order does not matter.
    c.registry = a.registry;
    c.custom_functions.emplace("pick", a.custom_functions.at("pick"));
    c.custom_functions.emplace("double", a.custom_functions.at("double"));
    EXPECT_EQ(compute_signature(a), compute_signature(c));
    // One changed statement changes it.
    std::get<Return>(c.custom_functions.at("double").statements[0].v).value = num_literal(Decimal::from_u64(3));
    EXPECT_NE(compute_signature(a), compute_signature(c));
    // Sealing stores exactly the value compute_signature gives for the unsealed parameters.
    EXPECT_EQ(seal(sample_parameters()).signature(), compute_signature(a));
}

TEST(Signature, TextForm) {
    // to_string writes uppercase hexadecimal right-aligned in 16 places. 0x1F gives 14 spaces then
    // "1F", zero gives 15 spaces then "0", and a value using all 64 bits fills all 16 places.
    EXPECT_EQ(Signature{0x1F}.to_string(), std::string(14, ' ') + "1F");
    EXPECT_EQ(Signature{0}.to_string(), std::string(15, ' ') + "0");
    EXPECT_EQ(Signature{0xFEDCBA9876543210ULL}.to_string(), "FEDCBA9876543210");
}

// This builds a checked protocol definition whose only metric is price. When singleton is given,
// it fixes the name the protocol is registered under. Both dereferences rely on these inputs being
// accepted.
fields::ProtocolParserConfig definition(const char* name, std::optional<const char*> singleton) {
    fields::ProtocolParserConfigUnchecked d;
    d.name = ArcStr(name);
    if (singleton) d.singleton = *IdentifierOrAddr::from_str(*singleton);
    // Only the identifier matters to these tests: "pool.price" must resolve and "pool.volume" must
    // not.
    d.protocol_metrics.push_back(fields::ProtocolParserFieldConfig{std::nullopt, std::nullopt, *SimpleIdentifier::create("price"), {}});
    return *fields::check_protocol_definition(std::move(d));
}

TEST(Parameters, AddingProtocols) {
    Parameters p = sample_parameters();
    // The size is taken before any attempt, so the refusals below can be shown to leave no entry
    // behind.
    const std::size_t entries = p.registry.entries().size();
    for (const char* reserved : {"all", "variables", "common"}) {
        auto r = add_protocol_parsers(p, definition("Pool", std::nullopt), reserved, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), std::string("Cannot add Pool protocol with reserved word '") + reserved + "'");
    }
    // Refused adds register nothing.
    EXPECT_EQ(p.registry.entries().size(), entries);
    // The check is case-sensitive; names are identifiers or addresses.
    EXPECT_TRUE(add_protocol_parsers(p, definition("Pool", std::nullopt), "All", {}));
    // An address is "0x" followed by 40 hexadecimal digits. Uppercase digits are accepted as well.
    EXPECT_TRUE(add_protocol_parsers(p, definition("Pool", std::nullopt), "0x" + std::string(40, 'A'), {}));
    // "0x12" is treated as an address and refused for having 2 digits instead of 40, not read as
    // an identifier.
    auto short_address = add_protocol_parsers(p, definition("Pool", std::nullopt), "0x12", {});
    ASSERT_FALSE(short_address);
    EXPECT_EQ(short_address.error().to_string(), "The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$)");
    // A singleton definition ignores the requested name, and only one can be added.
    EXPECT_TRUE(add_protocol_parsers(p, definition("CompoundV2", "compound_v2"), "mine", {}));
    EXPECT_TRUE(p.registry.find_protocol("compound_v2"));
    EXPECT_FALSE(p.registry.find_protocol("mine"));
    // The requested name differs, but the singleton name is the same, so the second add is
    // refused.
    auto twice = add_protocol_parsers(p, definition("CompoundV2", "compound_v2"), "other", {});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().to_string(), "Protocol already exists compound_v2");
    // A singleton under a reserved name is refused with the definition's description.
    auto reserved_singleton = add_protocol_parsers(p, definition("Odd", "common"), "x", {});
    ASSERT_FALSE(reserved_singleton);
    EXPECT_EQ(reserved_singleton.error().to_string(), "Cannot add Odd protocol with reserved word 'common'");
    // Three adds succeeded: "All", the 40-digit address and compound_v2. The four refusals after
    // the first loop added nothing.
    EXPECT_EQ(p.registry.entries().size(), entries + 3);
}

TEST(SealedParameters, MetricTextAndFields) {
    Parameters p = sample_parameters();
    ASSERT_TRUE(add_protocol_parsers(p, definition("Pool", std::nullopt), "pool", {}));
    const SealedParameters sealed = seal(std::move(p));
    // Each text survives the round trip from text to field and back to exactly the same text.
    for (const char* text : {"current_time", "pool.price", "alice.all.net_position", "common.market_spot:{pair=\"ETH/USDC\"}"}) {
        auto field = sealed.str_to_metric(text);
        ASSERT_TRUE(field) << text << ": " << field.error().to_string();
        EXPECT_EQ(*sealed.metric_to_str(*field), text);
    }
    // A leading '@' is accepted and gives the same field. The loop above shows that the text
    // written back carries no '@'.
    EXPECT_EQ(sealed.str_to_metric("@pool.price").value(), sealed.str_to_metric("pool.price").value());
    struct Case {
        const char* text;
        MetricError::Kind kind;
        const char* error;
    } cases[] = {
        {"nopool.price", MetricError::Kind::BadIdentifier, "Unknown protocol nopool"},
        {"bob.all.net_position", MetricError::Kind::BadIdentifier, "Unknown agent bob"},
        {"pool..price", MetricError::Kind::InvalidIdentifier, "Syntax Error: error at 1:5: expected one of \":{\", EOF, metric options"},
        {"pool.volume", MetricError::Kind::BadIdentifier, "Error parsing field: Invalid field volume"},
    };
    // An unknown protocol, agent or field is reported as BadIdentifier. A malformed name is
    // InvalidIdentifier, and its grammar error points at 1:5, the second dot.
    for (const Case& c : cases) {
        auto r = sealed.str_to_metric(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind(), c.kind) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
    // The wrapping errors keep the inner error's cause.
    auto bad = sealed.str_to_metric("pool.volume");
    ASSERT_FALSE(bad);
    // The alternate form appends the inner cause to the wrapping message, so "Invalid field
    // volume" appears twice.
    EXPECT_EQ(bad.error().to_lang_error().alternate(), "Error parsing field: Invalid field volume: Invalid field volume");
    auto syntax = sealed.str_to_metric("pool..price");
    // For a syntax error, the cause is the bare grammar error, without the "Syntax Error: " prefix
    // that the wrapping text adds.
    EXPECT_EQ(syntax.error().cause()->message(), "error at 1:5: expected one of \":{\", EOF, metric options");
}

// A field restored from elsewhere that names a protocol these parameters do not hold is an
// error value.
TEST(SealedParameters, MetricTextOfAFieldFromElsewhere) {
    Parameters p = sample_parameters();
    ASSERT_TRUE(add_protocol_parsers(p, definition("Pool", std::nullopt), "pool", {}));
    const SealedParameters with_pool = seal(std::move(p));
    const SimulationField price = field_of(with_pool, "pool.price");
    // The field as a restored condition holds it: written with one parameter set, read back.
    const RequiredMetric stored{RequiredMetric::Kind::Instant, price};
    auto restored = serde::from_json<RequiredMetric>(json_of(stored));
    ASSERT_TRUE(restored) << restored.error().to_string();
    const SealedParameters without = sample_sealed();
    auto text = without.metric_to_str(restored->field);
    // Writing the field as text against parameters lacking the protocol returns an error value.
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().to_string(), "Unknown protocol pool");
    // The same restored field writes normally against the parameters that hold the protocol.
    EXPECT_EQ(*with_pool.metric_to_str(restored->field), "pool.price");
}

TEST(SealedParameters, CustomFunctionsAndSignature) {
    const SealedParameters sealed = sample_sealed();
    // Lookup goes by both name and argument count.
    auto f = sealed.get_custom_function("pick", 2);
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)->name, "pick");
    // A wrong argument count, an unknown name and a different letter case all fail with the same
    // message form, so the lookup is case-sensitive on the name.
    for (auto [name, args] : {std::pair{"pick", 3}, std::pair{"nope", 2}, std::pair{"Pick", 2}}) {
        auto r = sealed.get_custom_function(name, args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(),
                  "Undefined custom scalar function '" + std::string(name) + "' (with " + std::to_string(args) + " arguments)");
    }
    EXPECT_TRUE(sealed.check_signature(sealed.signature()));
    // Any value other than the stored signature is refused. Adding 1 is the smallest possible
    // difference.
    auto other = sealed.check_signature(Signature{sealed.signature().value + 1});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().to_string(), "Invalid parameter signature; parameters could be corrupted");
}

TEST(SealedParameters, StoredForms) {
    const SealedParameters sealed = sample_sealed();
    const std::string json = json_of(sealed);
    // Only the first 60 characters are compared. They show the parameters written under
    // "internal", with start_date first.
    EXPECT_EQ(json.substr(0, 60), R"({"internal":{"start_date":"2024-01-01T00:00:00Z","custom_fun)");
    // The value is read as optional, so both the result and the optional inside it must be set.
    auto back = serde::from_json<std::optional<SealedParameters>>(json);
    ASSERT_TRUE(back && *back) << back.error().to_string();
    EXPECT_EQ((*back)->signature(), sealed.signature());
    EXPECT_EQ((*back)->custom_functions(), sealed.custom_functions());
    EXPECT_EQ((*back)->start_date(), sealed.start_date());
    // The registries are compared through their debug texts.
    EXPECT_EQ((*back)->registry().debug(), sealed.registry().debug());
    // A stored signature is kept as stored, not recomputed.
    auto doctored = serde::from_json<std::optional<SealedParameters>>(json.substr(0, json.rfind(':') + 1) + "7}");
    ASSERT_TRUE(doctored && *doctored);
    EXPECT_EQ((*doctored)->signature(), Signature{7});
    // With named set, struct members are written under their names rather than by position.
    auto msgpack = serde::to_msgpack(sealed, serde::MsgpackOptions{.named = true});
    ASSERT_TRUE(msgpack);
    auto from_msgpack = serde::decode_msgpack<std::optional<SealedParameters>>(*msgpack);
    ASSERT_TRUE(from_msgpack) << from_msgpack.error().to_string();
    EXPECT_EQ((*from_msgpack)->signature(), sealed.signature());
    // The start date with an offset is held in UTC, with a fraction only when it has one.
    auto p = serde::from_json<Parameters>(
        R"({"start_date":"2024-01-01T02:00:00.5+02:00","custom_functions":{},"registry":)" +
        json_of(sealed.registry()) + "}");
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(json_of(p->start_date), "\"2024-01-01T00:00:00.500Z\"");
    // The column marks where the reader noticed the fault. Here that is 37, just past the closing
    // brace.
    EXPECT_EQ(read_error<Parameters>(R"({"start_date":"2024-01-01T00:00:00Z"})"), "missing field `custom_functions` at line 1 column 37");
    EXPECT_EQ(read_error<Parameters>("{}"), "missing field `start_date` at line 1 column 2");
    EXPECT_EQ(read_error<Parameters>(R"({"start_date":5})"),
              "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 15");
    // A one-element array is taken as the positional form of SealedParameters, which needs two
    // elements (internal and signature). substr keeps the message and drops its position suffix.
    EXPECT_EQ(read_error<std::optional<SealedParameters>>("[" + json_of(sealed.internal()) + "]").substr(0, 66),
              "invalid length 1, expected struct SealedParameters with 2 elements");
}

TEST(Parameters, DebugTexts) {
    const SealedParameters sealed = sample_sealed();
    const std::string text = sealed.debug();
    // The parameters' own debug text is nested inside SealedParameters.
    EXPECT_EQ(text.substr(0, 78),
              "SealedParameters { internal: Parameters { start_date: 2024-01-01T00:00:00Z, cu");
    EXPECT_NE(text.find("custom_functions: {\"double\": CustomFunction { name: \"double\", args: [\"x\"], statements: "
                        "[Return(Mul(Identifier(Local(\"x\")), Literal(Normal(2))))] }"),
              std::string::npos);
    // 29 characters is "signature: " (11), plus the 16-place signature text, plus " }" (2).
    EXPECT_EQ(text.substr(text.size() - 29), "signature: " + sealed.signature().to_string() + " }");
}

}  // namespace
}  // namespace orv::lang
