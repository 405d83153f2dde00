// The PostgreSQL client: libpq connections in a pool, plain queries, rows in text form.
#include <poll.h>

#include <libpq-fe.h>

#include <cstring>

#include "ledra/access/database.hpp"

namespace orv::ledra::detail {
namespace {

// Lets std::unique_ptr own the connection, so every return path in connect releases it with
// PQfinish.
struct PgConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

// Owns one libpq connection. healthy() is true only while the link is up and no transaction is
// open or failed.
class PgConn {
public:
    explicit PgConn(PGconn* c) : c_(c) {}
    PGconn* get() const { return c_.get(); }
    bool healthy() const { return PQstatus(c_.get()) == CONNECTION_OK && PQtransactionStatus(c_.get()) == PQTRANS_IDLE; }

private:
    std::unique_ptr<PGconn, PgConnDeleter> c_;
};

// A null pointer gives an empty string. Trailing newlines and spaces are stripped, since libpq
// error messages end with a newline.
std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

DbError connection_error(PGconn* c) {
    std::string message = trimmed(PQerrorMessage(c));
    // Login failures are told apart from other connection failures only by substrings of the
    // server's message text.
    const bool login = message.find("authentication failed") != std::string::npos ||
                       message.find("does not exist") != std::string::npos ||
                       message.find("no password supplied") != std::string::npos;
    return {login ? DbError::Kind::Login : DbError::Kind::Connection, std::move(message)};
}

DbError statement_error(const PGresult* r, PGconn* c) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    // With no primary message field, the failure did not come from the server, so the connection's
    // own error message describes it.
    if (!primary) return connection_error(c);
    const std::string_view s = state ? state : "";
    // Two exact SQLSTATE values map to MissingObject, and the 08 and 57 classes map to Connection.
    // Every other state, including a missing one, maps to Statement.
    const DbError::Kind kind = s == "42P01" || s == "3F000" ? DbError::Kind::MissingObject
                               : s.starts_with("08") || s.starts_with("57") ? DbError::Kind::Connection
                                                                             : DbError::Kind::Statement;
    return {kind, std::string("error returned from database: ") + primary};
}

// Waits until the socket is ready for what libpq asked, or the deadline passes.
bool wait_socket(int fd, bool for_write, Clock::time_point deadline) {
    for (;;) {
        // The remaining time is recomputed on each pass, so a poll interrupted by EINTR waits only
        // for what is left. Less than one whole millisecond left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // let libpq report the fault
    }
}

Result<PgConn, DbError> connect(const DBConnectionDescriptor& d, Clock::time_point deadline) {
    const std::string port = std::to_string(d.port);
    // Text forms that do not depend on the server's settings: UTF-8, ISO dates, UTC times and
    // floats that read back exactly.
    const char* keys[] = {"host", "port", "user", "password", "dbname", "client_encoding", "options", nullptr};
    const char* values[] = {d.host.c_str(), port.c_str(), d.user.c_str(), d.password.c_str(), d.database.c_str(),
                            "UTF8", "-c DateStyle=ISO -c TimeZone=UTC -c extra_float_digits=3", nullptr};
    // PgConn takes ownership at once, so every early return below finishes the half-open
    // connection.
    PgConn conn(PQconnectStartParams(keys, values, 0));
    if (!conn.get()) return Unexpected(DbError{DbError::Kind::Connection, "out of memory"});
    if (PQstatus(conn.get()) == CONNECTION_BAD) return Unexpected(connection_error(conn.get()));
    // Server notices are not errors, and this library writes nothing to the process's streams.
    PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
    // After a nonblocking start, libpq expects the first wait to be for writability, as if
    // PQconnectPoll had returned PGRES_POLLING_WRITING.
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (st != PGRES_POLLING_OK) {
        if (st == PGRES_POLLING_FAILED) return Unexpected(connection_error(conn.get()));
        // The socket is waited on in the direction libpq last asked for. Passing the deadline is
        // reported as a pool timeout, not a connection error.
        if (!wait_socket(PQsocket(conn.get()), st == PGRES_POLLING_WRITING, deadline))
            return Unexpected(DbError::pool_timeout());
        st = PQconnectPoll(conn.get());
    }
    // Values are written into SQL texts between single quotes with only the quote doubled,
    // which is safe exactly when backslashes are ordinary characters in such literals.
    const char* scs = PQparameterStatus(conn.get(), "standard_conforming_strings");
    // A missing parameter status is refused the same way as "off".
    if (!scs || std::strcmp(scs, "on") != 0)
        return Unexpected(DbError{DbError::Kind::Connection,
                                  "the server must run with standard_conforming_strings on"});
    return conn;
}

// binary and hex are set only for BYTEA. Otherwise they are left untouched, so they keep whatever
// values the caller gave them. Unknown OIDs become Other with a name such as "OID 1234".
SqlType sql_type(Oid oid, std::string& name, bool& binary, bool& hex) {
    switch (oid) {
        case 16: name = "BOOL"; return SqlType::Bool;
        case 17: name = "BYTEA"; binary = true; hex = true; return SqlType::Blob;
        case 18: name = "\"CHAR\""; return SqlType::Char;
        case 19: name = "NAME"; return SqlType::VarChar;
        case 20: name = "INT8"; return SqlType::BigInt;
        case 21: name = "INT2"; return SqlType::SmallInt;
        case 23: name = "INT4"; return SqlType::Int;
        case 25: name = "TEXT"; return SqlType::Text;
        case 114: name = "JSON"; return SqlType::Json;
        case 700: name = "FLOAT4"; return SqlType::Float;
        case 701: name = "FLOAT8"; return SqlType::Double;
        case 705: name = "UNKNOWN"; return SqlType::Text;
        case 1042: name = "BPCHAR"; return SqlType::Char;
        case 1043: name = "VARCHAR"; return SqlType::VarChar;
        case 1082: name = "DATE"; return SqlType::Date;
        case 1083: name = "TIME"; return SqlType::Time;
        case 1114: name = "TIMESTAMP"; return SqlType::DateTime;
        case 1184: name = "TIMESTAMPTZ"; return SqlType::Timestamp;
        case 1700: name = "NUMERIC"; return SqlType::Decimal;
        case 3802: name = "JSONB"; return SqlType::Json;
        default: name = "OID " + std::to_string(oid); return SqlType::Other;
    }
}

// Built once per result and shared by every row made from it.
std::shared_ptr<const ResultColumns> columns_of(const PGresult* r) {
    auto cols = std::make_shared<ResultColumns>();
    const int n = PQnfields(r);
    cols->reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        ColumnInfo c;
        c.name = PQfname(r, i);
        c.type = sql_type(PQftype(r, i), c.type_name, c.is_binary, c.hex_text);
        cols->push_back(std::move(c));
    }
    return cols;
}

// Owns a PGresult. The views returned point into its memory, so they stay valid only as long as
// some DbRow or stream still holds this object.
class PgValues final : public RowValues {
public:
    explicit PgValues(ResultPtr r) : r_(std::move(r)) {}
    std::optional<std::string_view> value(std::size_t row, std::size_t col) const override {
        const int rr = static_cast<int>(row), cc = static_cast<int>(col);
        // The null test comes first because libpq returns an empty string for NULL, which could
        // not be told apart from an empty value.
        if (PQgetisnull(r_.get(), rr, cc)) return std::nullopt;
        return std::string_view(PQgetvalue(r_.get(), rr, cc), static_cast<std::size_t>(PQgetlength(r_.get(), rr, cc)));
    }
    const PGresult* get() const { return r_.get(); }

private:
    ResultPtr r_;
};

using PgPoolCore = Pool<PgConn>;

// libpq reads the text up to its first NUL: a NUL inside would silently cut the statement.
std::optional<DbError> refuse_nul(std::string_view sql) {
    if (sql.find('\0') != std::string_view::npos)
        return DbError{DbError::Kind::Statement, "the SQL text holds a NUL character"};
    return std::nullopt;
}

// Does nothing on construction. The first next() checks the text, takes a connection, sends the
// query and switches to single-row mode. The lease is then kept until PQgetResult returns null, so
// the connection is not reused while results are still pending.
class PgStream final : public RowSource {
public:
    PgStream(std::shared_ptr<PgPoolCore> pool, std::string sql) : pool_(std::move(pool)), sql_(std::move(sql)) {}
    // A connection left mid-statement cannot serve another query, so it is discarded rather than
    // simply released.
    ~PgStream() override {
        // Abandoned before its end: the connection still carries the statement.
        if (lease_ && !finished_) lease_->discard();
    }

    std::optional<Result<DbRow, DbError>> next() override {
        if (finished_) return std::nullopt;
        if (!lease_) {
            if (auto e = refuse_nul(sql_)) return fail(*e);
            auto l = pool_->acquire();
            if (!l) return fail(l.error());
            lease_.emplace(std::move(*l));
            PGconn* c = (*lease_)->get();
            if (!PQsendQuery(c, sql_.c_str())) return fail(connection_error(c));
            // Single-row mode has to be chosen right after PQsendQuery and before the first
            // PQgetResult.
            PQsetSingleRowMode(c);
        }
        // Rows left over from a result that held several rows are served before libpq is asked for
        // more.
        if (pending_ < pending_rows_) return row(pending_++);
        PGconn* c = (*lease_)->get();
        for (;;) {
            // Every result must be read until null before the connection is idle again, even after
            // an error.
            ResultPtr r(PQgetResult(c));
            if (!r) {
                finished_ = true;
                // A lease released here without discard is not dropped, unlike the lease in fail.
                lease_.reset();
                // The first error is reported only once all results have been drained, so the
                // connection comes back idle.
                if (error_) return Result<DbRow, DbError>(std::move(*error_));
                return std::nullopt;
            }
            switch (PQresultStatus(r.get())) {
                case PGRES_SINGLE_TUPLE:
                case PGRES_TUPLES_OK:
                    // In single-row mode each statement ends with a zero-row TUPLES_OK. Rows
                    // arriving after an error are dropped too.
                    if (error_ || PQntuples(r.get()) == 0) {
                        columns_.reset();  // the statement ended; the next has its own columns
                        break;
                    }
                    // Columns are read once per statement, from its first row, and reused for the
                    // rows that follow.
                    if (!columns_) columns_ = columns_of(r.get());
                    current_ = std::make_shared<PgValues>(std::move(r));
                    pending_rows_ = static_cast<std::size_t>(PQntuples(current_->get()));
                    pending_ = 0;
                    return row(pending_++);
                case PGRES_COMMAND_OK:
                case PGRES_EMPTY_QUERY:
                    break;
                case PGRES_FATAL_ERROR:
                    // Only the first error is kept; later statements' errors are drained but not
                    // reported.
                    if (!error_) error_ = statement_error(r.get(), c);
                    break;
                default:
                    if (!error_) error_ = DbError{DbError::Kind::Statement, "unexpected result of a statement"};
                    break;
            }
        }
    }

private:
    // Marks the stream done and discards the connection, whose state after a failed acquire step,
    // send or check is not relied on.
    std::optional<Result<DbRow, DbError>> fail(DbError e) {
        finished_ = true;
        if (lease_) lease_->discard();
        lease_.reset();
        return Result<DbRow, DbError>(std::move(e));
    }
    std::optional<Result<DbRow, DbError>> row(std::size_t i) {
        return Result<DbRow, DbError>(DbRow(DbRow::Form::Postgres, columns_, current_, i));
    }

    std::shared_ptr<PgPoolCore> pool_;
    std::string sql_;
    std::optional<PgPoolCore::Lease> lease_;
    std::shared_ptr<const ResultColumns> columns_;
    std::shared_ptr<const PgValues> current_;
    std::size_t pending_ = 0, pending_rows_ = 0;
    std::optional<DbError> error_;
    bool finished_ = false;
};

class PostgresPool final : public DriverPool {
public:
    PostgresPool(const DBConnectionDescriptor& d, PoolOptions options)
        : core_(PgPoolCore::create(options, [d](Clock::time_point deadline) { return connect(d, deadline); })) {}

    DbRow::Form form() const override { return DbRow::Form::Postgres; }
    const PoolOptions& options() const override { return core_->options(); }
    std::uint32_t open_connections() const override { return core_->open_connections(); }

    // Sends the text without single-row mode and collects the rows of every statement in it. If
    // any statement fails, only the first error is returned, and only after all results are
    // drained.
    Result<std::vector<DbRow>, DbError> fetch_all(std::string_view sql) override {
        if (auto e = refuse_nul(sql)) return Unexpected(*e);
        auto lease = ORV_TRY(core_->acquire());
        PGconn* c = lease->get();
        // The copy supplies the NUL terminator that PQsendQuery needs, since a string_view has
        // none.
        const std::string text(sql);
        if (!PQsendQuery(c, text.c_str())) {
            DbError e = connection_error(c);
            // A connection that failed to send is discarded rather than returned to the pool.
            lease.discard();
            return Unexpected(std::move(e));
        }
        std::vector<DbRow> rows;
        std::optional<DbError> error;
        while (ResultPtr r{PQgetResult(c)}) {
            switch (PQresultStatus(r.get())) {
                case PGRES_TUPLES_OK: {
                    // Once an error is recorded, rows from later statements are not collected.
                    if (error) break;
                    auto cols = columns_of(r.get());
                    const auto n = static_cast<std::size_t>(PQntuples(r.get()));
                    // One PgValues is shared by the n rows of this result, and each row keeps it
                    // alive.
                    auto values = std::make_shared<const PgValues>(std::move(r));
                    rows.reserve(rows.size() + n);
                    for (std::size_t i = 0; i < n; ++i) rows.emplace_back(DbRow::Form::Postgres, cols, values, i);
                    break;
                }
                case PGRES_COMMAND_OK:
                case PGRES_EMPTY_QUERY:
                    break;
                case PGRES_FATAL_ERROR:
                    if (!error) error = statement_error(r.get(), c);
                    break;
                default:
                    if (!error) error = DbError{DbError::Kind::Statement, "unexpected result of a statement"};
                    break;
            }
        }
        if (error) return Unexpected(std::move(*error));
        return rows;
    }

    std::unique_ptr<RowSource> stream(std::string sql) override {
        // No connection is taken until the first call to next().
        return std::make_unique<PgStream>(core_, std::move(sql));
    }

private:
    std::shared_ptr<PgPoolCore> core_;
};

}  // namespace

std::shared_ptr<DriverPool> make_postgres_pool(const DBConnectionDescriptor& d, PoolOptions options) {
    return std::make_shared<PostgresPool>(d, options);
}

}  // namespace orv::ledra::detail
