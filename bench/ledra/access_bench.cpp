// Rows per second from PostgreSQL into typed rows (100k rows of five columns: a number, a time,
// an address, an exact decimal and a text), whole lists and streamed; and the time to prepare
// and render a query template. The database benchmarks need the test servers
// (scripts/test-servers run -- ...) and are skipped without them.
// bench/ledra/jinja_reference.py times Jinja2 on the same template for comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

#include "ledra/access/row_desc.hpp"
#include "ledra/access/sql_template.hpp"

namespace {

using namespace orv::ledra;

// One decoded result row; the members line up with the five selected columns in order.
struct TransferRow {
    std::uint64_t block_number = 0;
    orv::UtcTime timestamp;
    orv::sim::EthAddr from;
    BigDecimal amount;
    std::optional<std::string> symbol;
};

// Built once on first use and shared by every benchmark, so building the description is never
// timed.
const RowDesc<TransferRow>& transfer_row() {
    // Each column binds a member to a position and a name; block_number is read through
    // get_u64_from_i64, matching the int8 column, and from through get_address, the sender column
    // holding bytes.
    static const RowDesc<TransferRow> d{{
        column<&TransferRow::block_number, get_u64_from_i64>(0, "block_number"),
        column<&TransferRow::timestamp>(1, "timestamp"),
        column<&TransferRow::from, get_address>(2, "from"),
        column<&TransferRow::amount>(3, "amount"),
        column<&TransferRow::symbol>(4, "symbol"),
    }};
    return d;
}

// Rows in the generated table, the count each streamed pass must see, and the items counted per
// iteration.
constexpr int kRows = 100000;
// Ordering by block_number fixes the row order; columns come in the positions transfer_row reads
// them from.
const char* kSelect = "SELECT block_number, ts, sender, amount, symbol FROM ledra_bench ORDER BY block_number";

std::optional<SqlConnection> postgres() {
    // The connection and table are set up on the first call only, in a static initialised by this
    // lambda; later calls return the stored result, a failure included.
    static std::optional<SqlConnection> conn = []() -> std::optional<SqlConnection> {
        auto env = [](const char* n) { return std::getenv(n); };
        // Without ORV_TEST_PG_PORT the database benchmarks skip themselves; once the port is set,
        // the other variables are expected to be set too.
        if (!env("ORV_TEST_PG_PORT")) return std::nullopt;
        DBConnectionDescriptor d{env("ORV_TEST_PG_HOST"), static_cast<std::uint16_t>(std::atoi(env("ORV_TEST_PG_PORT"))),
                                 env("ORV_TEST_PG_USER"), env("ORV_TEST_PG_PASSWORD"), env("ORV_TEST_PG_DATABASE"),
                                 30, std::nullopt, std::nullopt};
        auto c = connect_sql_databases(DirectConnectionDescriptor{d, std::nullopt});
        if (!c) return std::nullopt;
        // The table is dropped and rebuilt at every process start, so each run reads the same
        // 100000 rows: int8 numbers, times 12 seconds apart, 20-byte senders from n padded to 40
        // hex digits, numeric(30, 6) amounts, and a NULL symbol on every third row.
        auto made = fetch_all_rows(*c->postgres,
                                   "DROP TABLE IF EXISTS ledra_bench; CREATE TABLE ledra_bench AS SELECT "
                                   "n::int8 AS block_number, TIMESTAMPTZ '2024-01-01' + n * INTERVAL '12 seconds' AS ts, "
                                   "decode(lpad(to_hex(n), 40, '0'), 'hex') AS sender, (n * 1.000001)::numeric(30, 6) AS amount, "
                                   "CASE WHEN n % 3 = 0 THEN NULL ELSE 'TOK' || (n % 100) END AS symbol "
                                   "FROM generate_series(1, " + std::to_string(kRows) + ") n");
        // A failed setup leaves the stored connection empty, so every database benchmark skips
        // instead of timing against a missing table.
        if (!made) return std::nullopt;
        return std::move(*c);
    }();
    return conn;
}

void BM_PostgresRowsStreamed(benchmark::State& state) {
    auto c = postgres();
    if (!c) {
        state.SkipWithError("no test database servers");
        return;
    }
    for (auto _ : state) {
        // A new stream per pass, so each pass reads the whole result from the server.
        DbRowStream stream = fetch_rows(*c->postgres, kSelect);
        std::size_t n = 0;
        while (auto item = stream.next()) {
            auto row = map_stream_row(std::move(*item), transfer_row());
            // A decoding error marks the benchmark as failed, but the loop still drains the rest
            // of the stream.
            if (!row) state.SkipWithError(row.error().message().c_str());
            benchmark::DoNotOptimize(row);
            ++n;
        }
        // The count check catches a stream that ended early or a table that holds a different
        // number of rows.
        if (n != kRows) state.SkipWithError("wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PostgresRowsStreamed)->Unit(benchmark::kMillisecond);

void BM_PostgresRowsAllAtOnce(benchmark::State& state) {
    auto c = postgres();
    if (!c) {
        state.SkipWithError("no test database servers");
        return;
    }
    for (auto _ : state) {
        auto rows = fetch_all_rows(*c->postgres, kSelect);
        std::vector<TransferRow> out;
        // Reserving up front keeps vector growth out of the measured decode cost.
        out.reserve(rows->size());
        for (const DbRow& r : *rows) out.push_back(*decode_row(r, transfer_row()));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PostgresRowsAllAtOnce)->Unit(benchmark::kMillisecond);

// Decoding alone, the rows already fetched.
void BM_PostgresDecodeOnly(benchmark::State& state) {
    auto c = postgres();
    if (!c) {
        state.SkipWithError("no test database servers");
        return;
    }
    // The rows are fetched once, outside the timed loop, so only decode_row is measured.
    auto rows = fetch_all_rows(*c->postgres, kSelect);
    for (auto _ : state) {
        for (const DbRow& r : *rows) benchmark::DoNotOptimize(decode_row(r, transfer_row()));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PostgresDecodeOnly)->Unit(benchmark::kMillisecond);

// The template covers if, elif and else, set, loops using loop.last, is defined tests, a comment
// and a throw on the unsupported branch.
const char* kTraces =
    "{% if db_version.provider == \"celerdata\" %}"
    "{% set traces_with_version = \"iceberg_catalog_glue.ethereum.traces_v4_1\" %}"
    "{% elif db_version.provider == \"community\" %}"
    "{% set traces_with_version = \"ethereum.traces_v4_1\" %}"
    "{% else %}{{ throw(message=\"db_version with provider not supported\") }}{% endif %}\n"
    "SELECT * FROM {{ traces_with_version }}\n"
    "WHERE traces.`to` IN ({% for m in markets %}LOWER('{{ m }}'){% if not loop.last %}, {% endif %}{% endfor %})\n"
    "  AND LEFT(traces.input, 8) IN ({% for val in function_selection %}'{{ val }}'"
    "{% if not loop.last %}, {% endif %}{% endfor %})\n"
    "{% if begin_block_number is defined %}  AND traces.block_number >= '{{ begin_block_number }}'\n{% endif %}"
    "{# paging applies to the ordered result #}\n"
    "{% if limit is defined %} LIMIT {{ limit }}{% endif %}\n";

// provider is community, so the elif branch is taken and the throw is never rendered;
// begin_block_number and limit are both present, so both defined blocks emit text.
orv::serde::Object traces_context() {
    using orv::serde::Value;
    return {{"db_version", Value(orv::serde::Object{{"provider", Value("community")}, {"id", Value("3.3")}})},
            {"markets", Value(orv::serde::Array{Value("0x39aa39c021dfbae8fac545936693ac917d5e7563"),
                                                Value("0x4ddc2d193948926d02f9b1fe9e1daa0718270ed5")})},
            {"function_selection", Value(orv::serde::Array{Value("3c8a7d8d"), Value("a34123a7"), Value("128acb08"),
                                                           Value("4f1eb3d8")})},
            {"begin_block_number", Value(17000000)},
            {"limit", Value(1000)}};
}

// What a query call pays: parse the template, then render it into SQL for StarRocks.
void BM_TemplatePrepareAndRender(benchmark::State& state) {
    const auto ctx = traces_context();
    for (auto _ : state) {
        // A fresh engine each pass puts parsing the template inside every iteration.
        TemplateEngine e;
        (void)e.add_template("template.sql", kTraces);
        SqlSink sink(SqlDialect::Mysql);
        auto out = e.render("template.sql", ctx, sink);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TemplatePrepareAndRender);

void BM_TemplateRenderOnly(benchmark::State& state) {
    const auto ctx = traces_context();
    // The template is parsed once before the loop, so the timing covers rendering alone.
    TemplateEngine e;
    (void)e.add_template("template.sql", kTraces);
    for (auto _ : state) {
        SqlSink sink(SqlDialect::Mysql);
        auto out = e.render("template.sql", ctx, sink);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TemplateRenderOnly);

}  // namespace
