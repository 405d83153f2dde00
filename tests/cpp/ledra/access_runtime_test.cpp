/*
 * Tests the query runtime: `spawn_query_call` runs eight calls at once, and each one connects on
 * its own and runs templated SQL against PostgreSQL and StarRocks. `run_query_call` turns a thrown
 * exception into an error.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "access_servers.hpp"
#include "ledra/access/row_decoders.hpp"
#include "ledra/access/runtime.hpp"
#include "ledra/access/sql_template.hpp"

namespace orv::ledra {
namespace {

// Several query calls at once on the runtime, each with its own pools, against both servers.
TEST(LedraRuntime, QueryCallsRunSideBySide) {
    ORV_NEED_SERVER(pg, false);
    ORV_NEED_SERVER(my, true);
    const DirectConnectionDescriptor settings{pg, my};
    std::vector<std::future<Result<std::vector<BlockInfo>, LedraError>>> calls;
    for (int i = 0; i < 8; ++i) {
        auto f = spawn_query_call([settings, i]() -> Result<std::vector<BlockInfo>, LedraError> {
            SqlConnection c = ORV_TRY(connect_sql_databases(settings));
            const std::string pg_sql = "SELECT n::int8, TIMESTAMP '2024-01-01' FROM generate_series(1, {{ count }}) n";
            const std::string my_sql = "SELECT {{ count }}, TIMESTAMP '2024-01-01 00:00:00'";
            // Even i supply the StarRocks template, so it runs and returns one row holding the
            // count. Odd i leave it empty, so PostgreSQL's generate_series runs; for i = 3 the
            // count is 13, giving 13 rows.
            return query_rows(c, SqlTemplates{pg_sql, i % 2 ? "" : my_sql},
                              serde::Object{{"count", serde::Value(static_cast<std::uint64_t>(10 + i))}}, block_info_row());
        });
        // Spawning itself can fail, so this is checked before the future is moved out.
        ASSERT_TRUE(f);
        calls.push_back(std::move(*f));
    }
    for (int i = 0; i < 8; ++i) {
        auto rows = calls[static_cast<std::size_t>(i)].get();
        ASSERT_TRUE(rows) << rows.error().message();
        if (i % 2) {
            EXPECT_EQ(rows->size(), static_cast<std::size_t>(10 + i));  // PostgreSQL: a row per number
        } else {
            ASSERT_EQ(rows->size(), 1u);  // StarRocks first when it has a template
            EXPECT_EQ((*rows)[0].number, static_cast<std::uint64_t>(10 + i));
        }
    }
}

TEST(LedraRuntime, AThrowingCallIsAnError) {
    auto r = run_query_call([]() -> Result<int, LedraError> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(r);
    // The exception's own text follows the "task panicked: " prefix.
    EXPECT_EQ(r.error().message(), "task panicked: boom");
}

}  // namespace
}  // namespace orv::ledra
