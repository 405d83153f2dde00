// The SQL databases of one query call: a connection pool per configured database, the StarRocks
// provider and version, and running SQL text on a pool.
//
// A query call runs `connect_sql_databases`, renders its template for one of the pools (see
// sql_template.hpp), runs the text with `fetch_all_rows` or `fetch_rows` and drops the
// `SqlConnection` when it returns, which closes the pools. Nothing here outlives the call.
//
// The StarRocks database is reached over the MySQL protocol. Its provider is read once per
// call with "SELECT version FROM ethereum_common.version": "community" with that version when
// it answers, "celerdata" when the table, its schema or its row does not exist (however the
// server words it: see mysql_error_kind). Any other failure of that statement (a refused login,
// an unreachable server, a time-out) fails the set-up with the client's own error rather than
// passing for a different provider.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ledra/access/db_error.hpp"
#include "ledra/access/error.hpp"
#include "ledra/access/pool.hpp"
#include "ledra/access/row.hpp"
#include "ledra/access/settings.hpp"

namespace orv::ledra {

struct DBVersion {
    std::string provider;  // "" for PostgreSQL; "community" or "celerdata" for StarRocks
    std::string id;        // the version text of a "community" database, else ""
    friend bool operator==(const DBVersion&, const DBVersion&) = default;
};

// The rows of one running statement, one at a time.
class RowSource {
public:
    virtual ~RowSource() = default;
    // The next row, the client's error (after which the source ends), or nothing at the end.
    virtual std::optional<Result<DbRow, DbError>> next() = 0;
};

// One database client's pool: PostgreSQL or the MySQL protocol.
class DriverPool {
public:
    virtual ~DriverPool() = default;
    virtual DbRow::Form form() const = 0;
    virtual const PoolOptions& options() const = 0;
    virtual std::uint32_t open_connections() const = 0;
    // Runs the text as one plain query (several statements allowed) and collects the rows of
    // all its statements in order; the first failure ends it.
    virtual Result<std::vector<DbRow>, DbError> fetch_all(std::string_view sql) = 0;
    // The same, delivering the rows one by one; the query starts at the first read.
    virtual std::unique_ptr<RowSource> stream(std::string sql) = 0;
};

struct DbPool {
    std::shared_ptr<DriverPool> pool;  // the MySQL-protocol client exactly when is_starrocks
    DBConnectionDescriptor descriptor;
    DBVersion version;
    bool is_starrocks = false;
};

struct SqlConnection {
    std::optional<DbPool> postgres;
    std::optional<DbPool> starrocks;
    bool profiling = false;  // LEDRA_PROFILING is set
};

// The pool settings of a descriptor: max-connections (5), acquire-timeout (30 s),
// idle-timeout (600 s) as given, 0 included; connections live at most 1800 s.
PoolOptions pool_options(const DBConnectionDescriptor& d);

// "postgres://" or "mysql://", the user name and password percent-encoded, host, ":", port,
// "/", the database name percent-encoded. Fails with "empty host", "invalid domain character"
// or "invalid IPv6 address" for a host that is no host name, and with "Protocol {scheme}
// doesn't support username" for a host that begins with "/". The text holds the password: it
// goes to the client and nowhere else.
Result<std::string, LedraError> build_database_url(const DBConnectionDescriptor& d, bool is_starrocks);

// Build the pool and open no connection. A max-connections of 0 is refused.
Result<std::shared_ptr<DriverPool>, LedraError> create_postgres_pool(const DBConnectionDescriptor& d);
Result<std::shared_ptr<DriverPool>, LedraError> create_starrocks_pool(const DBConnectionDescriptor& d);

Result<DbPool, LedraError> open_db_pool(const DBConnectionDescriptor& d, bool is_starrocks);
// PostgreSQL first, then StarRocks; the first failure ends the set-up. `profiling` is whether
// LEDRA_PROFILING is set (to any valid text, the empty one included), read on every call.
Result<SqlConnection, LedraError> connect_sql_databases(const DirectConnectionDescriptor& d);

// The configured pools, StarRocks first; "No analytical database is available" when none is.
Result<std::vector<const DbPool*>, LedraError> available_pools(const SqlConnection& c);
// "StarRocks driver is not available" when the connection has no StarRocks pool.
Result<const DbPool*, LedraError> starrocks_pool(const SqlConnection& c);

Result<std::vector<DbRow>, DbError> fetch_all_rows(const DbPool& pool, std::string_view sql);

// The rows of a statement as they arrive. The stream holds its own handle on the pool and its
// own copy of the text; dropping it before its end abandons the statement.
class DbRowStream {
public:
    DbRowStream(std::shared_ptr<DriverPool> pool, std::string sql) : pool_(std::move(pool)), sql_(std::move(sql)) {}
    std::optional<Result<DbRow, DbError>> next();

private:
    std::shared_ptr<DriverPool> pool_;
    std::string sql_;
    std::unique_ptr<RowSource> source_;
    bool done_ = false;
};

DbRowStream fetch_rows(const DbPool& pool, std::string sql);

namespace detail {
// The two clients (postgres.cpp, mysql.cpp).
std::shared_ptr<DriverPool> make_postgres_pool(const DBConnectionDescriptor& d, PoolOptions options);
std::shared_ptr<DriverPool> make_mysql_pool(const DBConnectionDescriptor& d, PoolOptions options);

// What a MySQL-protocol error is, from the server's code, SQLSTATE and text: a refused login
// (access denied, or no database to log in to), a missing schema, table or view (by the codes
// of MariaDB and of the analytical database, by SQLSTATE 42S02 or 3F000, or by a 42xxx or HY000
// error whose text names an unknown table or database), a broken connection, or a fault of the
// statement. `connecting`: the error came while opening the connection; `connection_lost`: the
// client's code says the connection failed.
DbError::Kind mysql_error_kind(unsigned code, std::string_view sqlstate, std::string_view text, bool connecting,
                               bool connection_lost);
}  // namespace detail

}  // namespace orv::ledra
