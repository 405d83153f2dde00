// Pool calls per second from the MySQL-protocol database (standing in for StarRocks): 50k traced
// calls of the traces statement's column shape (time, block, transaction index, sender,
// calldata; half mints, half swaps) streamed, read by position and their calldata decoded with
// the pool ABI into rows, as the pool-calls query does. Needs the test servers
// (scripts/test-servers run -- ...) and is skipped without them.
// bench/ledra/queries_univ3_calls_baseline.py does the same in Python (PyMySQL and eth-abi).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "ledra/queries/uniswap_v3_pool_calls.hpp"

namespace {

using namespace orv::ledra;

constexpr int kRows = 50000;

std::string word_hex(const std::string& digits, char fill = '0') { return std::string(64 - digits.size(), fill) + digits; }

std::optional<SqlConnection> mariadb() {
    static std::optional<SqlConnection> conn = []() -> std::optional<SqlConnection> {
        auto env = [](const char* n) { return std::getenv(n); };
        if (!env("ORV_TEST_MY_PORT")) return std::nullopt;
        DBConnectionDescriptor d{env("ORV_TEST_MY_HOST"), static_cast<std::uint16_t>(std::atoi(env("ORV_TEST_MY_PORT"))),
                                 env("ORV_TEST_MY_USER"), env("ORV_TEST_MY_PASSWORD"), env("ORV_TEST_MY_DATABASE"),
                                 30, std::nullopt, std::nullopt};
        auto c = connect_sql_databases(DirectConnectionDescriptor{std::nullopt, d});
        if (!c) return std::nullopt;
        const std::string recipient = word_hex("c36442b4a4522e871399cd717abdd847ab11fe88");
        const std::string mint = "3c8a7d8d" + recipient + word_hex("fffffffffffffffffffffffffffffffffffffffffffffffffffffffffff2764c") +
                                 word_hex("d89b4") + word_hex("de0b6b3a7640000");
        const std::string swap = "128acb08" + recipient + word_hex("1") +
                                 word_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffb3b4c0") + word_hex("0");
        auto made = fetch_all_rows(
            *c->starrocks,
            "DROP TABLE IF EXISTS univ3_bench_traces; CREATE TABLE univ3_bench_traces (t DATETIME(6), n BIGINT, i INT, "
            "f VARBINARY(20), input VARBINARY(200));"
            "INSERT INTO univ3_bench_traces SELECT '2021-05-06' + INTERVAL seq * 12 SECOND, 12377000 + seq, seq % 200, "
            "unhex(LPAD(HEX(seq), 40, '0')), IF(seq % 2 = 0, unhex('" + mint + "'), unhex('" + swap + "')) "
            "FROM seq_1_to_" + std::to_string(kRows));
        if (!made) return std::nullopt;
        return std::move(*c);
    }();
    return conn;
}

void BM_PoolCallRowsDecoded(benchmark::State& state) {
    auto c = mariadb();
    if (!c) {
        state.SkipWithError("no test database servers");
        return;
    }
    const ContractAbi abi = *uniswap_v3_pool_abi();
    const RenderedSql statement{&*c->starrocks, "SELECT t, n, i, f, input FROM univ3_bench_traces ORDER BY n"};
    for (auto _ : state) {
        auto rows = pool_calls_from_statement(statement, abi);
        if (!rows || rows->size() != kRows) {
            state.SkipWithError(rows ? "wrong row count" : rows.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
// Wall time: the database's share of the work counts, as it does for the caller.
BENCHMARK(BM_PoolCallRowsDecoded)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
