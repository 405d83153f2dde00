// The MySQL-protocol client (MariaDB Connector/C): connections in a pool, plain queries with
// several statements, rows in text form.
#include <poll.h>

#include <mysql.h>
#include <errmsg.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <atomic>
#include <string_view>

#include "base/process_fork.hpp"
#include "ledra/access/database.hpp"

namespace orv::ledra::detail {

namespace {

// Compares byte by byte after lowering each side through unsigned char, so bytes above 127 never
// reach std::tolower as negative values; the whole word must appear as one contiguous run
// somewhere in text.
bool contains_nocase(std::string_view text, std::string_view word) {
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// The server says that a schema, table or view the statement names does not exist. MariaDB
// and MySQL have their own codes; the analytical database answers with others, or with a
// general code whose SQLSTATE or text tells ("ERROR 1064 (HY000): Getting analyzing error.
// Detail message: Unknown table '…'", "ERROR 5501 (3F000): … Unknown database '…'").
bool missing_object(unsigned code, std::string_view sqlstate, std::string_view text) {
    // A known server code settles the answer at once; SQLSTATE and message text are looked at only
    // when the code is not in this list.
    switch (code) {
        case 1049:  // unknown database
        case 1051:  // unknown table
        case 1109:  // unknown table in a statement over several tables
        case 1146:  // no such table
        case 1356:  // a view over a table or column that no longer exists
        case 5501:  // the analytical database's unknown database
            return true;
        default:
            break;
    }
    // Base table or view not found; invalid schema name.
    if (sqlstate == "42S02" || sqlstate == "3F000") return true;
    // A syntax or access-rule class, or the general one, with a text that names the fault.
    if (sqlstate.starts_with("42") || sqlstate == "HY000")
        return contains_nocase(text, "unknown table") || contains_nocase(text, "unknown database");
    // Anything else, such as a duplicate key or a syntax error naming no object, is not treated as
    // a missing object.
    return false;
}

}  // namespace

// Checks run in a fixed order. Access-denied codes give Login even outside connecting. A missing
// object while connecting also gives Login. Any other error while connecting gives Connection.
// Later, a missing object beats a lost link. For example, code 1146 with connecting false gives
// MissingObject, while a lost server with an unlisted code gives Connection.
DbError::Kind mysql_error_kind(unsigned code, std::string_view sqlstate, std::string_view text, bool connecting,
                               bool connection_lost) {
    if (code == 1045 || code == 1044 || code == 1698) return DbError::Kind::Login;  // access denied
    const bool missing = missing_object(code, sqlstate, text);
    // No database to log in to is a refused login, not a missing table.
    if (connecting) return missing ? DbError::Kind::Login : DbError::Kind::Connection;
    if (missing) return DbError::Kind::MissingObject;
    // connection_lost comes from is_connection_errno in error_of; whatever is left over is blamed
    // on the statement.
    if (connection_lost) return DbError::Kind::Connection;
    return DbError::Kind::Statement;
}

namespace {

// Lets unique_ptr call mysql_close when a MyConn is destroyed, so a MyConn is move-only and owns
// exactly one handle.
struct MysqlDeleter {
    void operator()(MYSQL* m) const { mysql_close(m); }
};
struct MysqlResultDeleter {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using MysqlResult = std::unique_ptr<MYSQL_RES, MysqlResultDeleter>;

// Owns one client handle. The pool's lease checks healthy() on release: with broken set, the
// connection is closed instead of being returned to the idle list.
class MyConn {
public:
    explicit MyConn(MYSQL* m) : m_(m) {}
    MYSQL* get() const { return m_.get(); }
    bool healthy() const { return !broken; }
    bool broken = false;

private:
    std::unique_ptr<MYSQL, MysqlDeleter> m_;
};

// These client-side codes mean the link to the server could not be made or was lost; the result
// feeds mysql_error_kind as connection_lost.
bool is_connection_errno(unsigned e) {
    return e == CR_CONNECTION_ERROR || e == CR_CONN_HOST_ERROR || e == CR_SERVER_GONE_ERROR || e == CR_SERVER_LOST ||
           e == CR_UNKNOWN_HOST || e == CR_SSL_CONNECTION_ERROR;
}

// Reads the handle's last error, so it must be called before any further call on m that could
// reset that error state.
DbError error_of(MYSQL* m, bool connecting) {
    const unsigned e = mysql_errno(m);
    const char* state = mysql_sqlstate(m);
    const char* text = mysql_error(m);
    const DbError::Kind kind = mysql_error_kind(e, state, text, connecting, is_connection_errno(e));
    // For example, a server code such as 1146 with SQLSTATE 42S02 becomes "error returned from
    // database: 1146 (42S02): " followed by the server's text.
    if (e >= 2000 && e < 3000) return {kind, text};  // the client's own fault
    return {kind, "error returned from database: " + std::to_string(e) + " (" + state + "): " + text};
}

// mysql_library_init runs once per process through the static flag; connect calls this before
// every mysql_init.
void library_init() {
    static std::atomic<bool> done{false};
    at_fork::run_once(done, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Waits for the socket as the non-blocking client asked; 0 when the deadline passed.
int wait_status(MYSQL* m, int status, Clock::time_point deadline) {
    // Polls the client's own socket for the events named by the wait bits the non-blocking call
    // returned.
    pollfd p{static_cast<int>(mysql_get_socket(m)), 0, 0};
    if (status & MYSQL_WAIT_READ) p.events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT) p.events |= POLLPRI;
    for (;;) {
        // Recomputed on every pass, so retries after EINTR never push the wait past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        bool own_timeout = false;
        // When the library also asks for a timeout, poll for the shorter of the two times. For
        // example, with 5000 ms left and a library timeout of 2000 ms, poll waits 2000 ms. If that
        // runs out, MYSQL_WAIT_TIMEOUT is returned so the continue call can handle it, while the
        // end of our own deadline returns 0.
        if (status & MYSQL_WAIT_TIMEOUT) {
            const long long lib = static_cast<long long>(mysql_get_timeout_value_ms(m));
            if (lib < left) {
                left = lib;
                own_timeout = true;
            }
        }
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0) {
            int ready = 0;
            // Hang-up and error are reported as readable, so the continue call reads the socket
            // and finds the failure itself.
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_READ;
            if (p.revents & POLLOUT) ready |= MYSQL_WAIT_WRITE;
            if (p.revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
            // If none of the mapped bits fired, the requested bits are handed back and the library
            // retries.
            return ready ? ready : status;
        }
        if (r == 0) {
            if (own_timeout) return MYSQL_WAIT_TIMEOUT;
            return 0;
        }
        // EINTR retries the poll; any other poll error hands back the requested bits and lets the
        // continue call fail on its own.
        if (errno != EINTR) return status;
    }
}

// Drives the non-blocking connect through start and continue calls, with every wait bounded by the
// deadline. On a timeout or a failure, conn's destructor closes the half-open handle.
Result<MyConn, DbError> connect(const DBConnectionDescriptor& d, Clock::time_point deadline) {
    library_init();
    MyConn conn(mysql_init(nullptr));
    MYSQL* m = conn.get();
    if (!m) return Unexpected(DbError{DbError::Kind::Connection, "out of memory"});
    // Non-blocking mode must be set before mysql_real_connect_start; the start and continue calls
    // rely on it.
    mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // The server must not be able to make the client send local files.
    const unsigned int no_local_files = 0;
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
    MYSQL* ret = nullptr;
    // Empty fields are passed as null rather than as empty strings.
    auto opt = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    int status = mysql_real_connect_start(&ret, m, d.host.c_str(), opt(d.user), opt(d.password),
                                          opt(d.database), d.port, nullptr, CLIENT_MULTI_STATEMENTS);
    while (status) {
        const int ready = wait_status(m, status, deadline);
        if (!ready) return Unexpected(DbError::pool_timeout());
        status = mysql_real_connect_cont(&ret, m, ready);
    }
    // ret stays null when the connect failed; with connecting true, an unknown database is
    // reported as Login.
    if (!ret) return Unexpected(error_of(m, true));
    // Times of TIMESTAMP columns come in the session's zone: make it UTC.
    static constexpr std::string_view kUtc = "SET time_zone = '+00:00'";
    // A failure here counts as a connect failure too, and the connection is never handed out.
    if (mysql_real_query(m, kUtc.data(), kUtc.size()) != 0) return Unexpected(error_of(m, true));
    return conn;
}

// Fills type as an out parameter and returns the display name. charsetnr 63 is what this code
// treats as binary. For example, MYSQL_TYPE_LONG with UNSIGNED_FLAG gives Int and "INT UNSIGNED",
// and VAR_STRING with charset 63 gives VarChar and "VARBINARY".
std::string type_name(const MYSQL_FIELD& f, SqlType& type) {
    const bool binary = f.charsetnr == 63;
    const bool unsig = f.flags & UNSIGNED_FLAG;
    auto integer = [&](SqlType t, const char* n) {
        type = t;
        return std::string(n) + (unsig ? " UNSIGNED" : "");
    };
    // The ENUM and SET flags are checked before the type switch, so they win over whatever the
    // type code says.
    if (f.flags & ENUM_FLAG) {
        type = SqlType::Enum;
        return "ENUM";
    }
    if (f.flags & SET_FLAG) {
        type = SqlType::Other;
        return "SET";
    }
    switch (f.type) {
        case MYSQL_TYPE_TINY: return integer(SqlType::TinyInt, "TINYINT");
        case MYSQL_TYPE_SHORT: return integer(SqlType::SmallInt, "SMALLINT");
        case MYSQL_TYPE_INT24: return integer(SqlType::MediumInt, "MEDIUMINT");
        case MYSQL_TYPE_LONG: return integer(SqlType::Int, "INT");
        case MYSQL_TYPE_LONGLONG: return integer(SqlType::BigInt, "BIGINT");
        case MYSQL_TYPE_FLOAT: type = SqlType::Float; return "FLOAT";
        case MYSQL_TYPE_DOUBLE: type = SqlType::Double; return "DOUBLE";
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: type = SqlType::Decimal; return "DECIMAL";
        case MYSQL_TYPE_NULL: type = SqlType::Null; return "NULL";
        case MYSQL_TYPE_TIMESTAMP: type = SqlType::Timestamp; return "TIMESTAMP";
        case MYSQL_TYPE_DATETIME: type = SqlType::DateTime; return "DATETIME";
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE: type = SqlType::Date; return "DATE";
        case MYSQL_TYPE_TIME: type = SqlType::Time; return "TIME";
        case MYSQL_TYPE_JSON: type = SqlType::Json; return "JSON";
        case MYSQL_TYPE_ENUM: type = SqlType::Enum; return "ENUM";
        case MYSQL_TYPE_STRING: type = SqlType::Char; return binary ? "BINARY" : "CHAR";
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_VAR_STRING: type = SqlType::VarChar; return binary ? "VARBINARY" : "VARCHAR";
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB: type = SqlType::Blob; return binary ? "BLOB" : "TEXT";
        case MYSQL_TYPE_YEAR: type = SqlType::Other; return "YEAR";
        case MYSQL_TYPE_BIT: type = SqlType::Other; return "BIT";
        // An unmapped type keeps its numeric code in the name, as "TYPE " followed by the number.
        default: type = SqlType::Other; return "TYPE " + std::to_string(static_cast<int>(f.type));
    }
}

// Builds the column list once per result set; every row of that result shares it.
std::shared_ptr<const ResultColumns> columns_of(MYSQL_RES* r) {
    auto cols = std::make_shared<ResultColumns>();
    const unsigned n = mysql_num_fields(r);
    const MYSQL_FIELD* fields = mysql_fetch_fields(r);
    cols->reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        ColumnInfo c;
        // Copies the name using name_length rather than relying on a terminating zero.
        c.name.assign(fields[i].name, fields[i].name_length);
        c.type_name = type_name(fields[i], c.type);
        c.is_unsigned = fields[i].flags & UNSIGNED_FLAG;
        c.is_binary = fields[i].charsetnr == 63;
        cols->push_back(std::move(c));
    }
    return cols;
}

// The values of the rows of one result, copied out of the client's buffers.
class MyValues final : public RowValues {
public:
    // Keeps all cell bytes in one string and one Cell per cell, in row-major order. For example,
    // with 3 columns, row 1 column 2 is cells_[5].
    explicit MyValues(std::size_t columns) : columns_(columns) {}
    void add_row(MYSQL_ROW row, const unsigned long* lengths) {
        for (std::size_t c = 0; c < columns_; ++c) {
            // A null pointer from the client is SQL NULL. It is stored as length kNull with no
            // bytes, which keeps it distinct from an empty string of length 0.
            if (!row[c]) {
                cells_.push_back({0, kNull});
                continue;
            }
            // Uses the lengths array, not strlen, because binary values may contain zero bytes.
            cells_.push_back({data_.size(), static_cast<std::size_t>(lengths[c])});
            data_.append(row[c], lengths[c]);
        }
    }
    // No bounds check: row and col must be within what add_row stored.
    std::optional<std::string_view> value(std::size_t row, std::size_t col) const override {
        const Cell& cell = cells_[row * columns_ + col];
        if (cell.length == kNull) return std::nullopt;
        return std::string_view(data_).substr(cell.offset, cell.length);
    }

private:
    // Marks NULL cells; no real cell could be this long.
    static constexpr std::size_t kNull = static_cast<std::size_t>(-1);
    struct Cell {
        std::size_t offset, length;
    };
    std::size_t columns_;
    std::string data_;
    std::vector<Cell> cells_;
};

using MyPoolCore = Pool<MyConn>;

// Gets a connection on the first next(), runs sql, and reads results unbuffered, one row per call,
// each row in its own MyValues. It moves through every result set; at the end the lease goes back
// to the pool, and on an error the connection is closed.
class MyStream final : public RowSource {
public:
    MyStream(std::shared_ptr<MyPoolCore> pool, std::string sql) : pool_(std::move(pool)), sql_(std::move(sql)) {}
    ~MyStream() override {
        // The result is freed before the lease, so it is never freed after its connection has been
        // closed.
        result_.reset();
        // Abandoned before its end: the connection still carries rows or statements.
        if (lease_ && !finished_) lease_->discard();
    }

    std::optional<Result<DbRow, DbError>> next() override {
        // After the end or a failure, every later call returns nullopt.
        if (finished_) return std::nullopt;
        if (!lease_) {
            auto l = pool_->acquire();
            if (!l) return fail(l.error());
            lease_.emplace(std::move(*l));
            // lease_ is set before the query, so fail() can close the connection if the query
            // fails.
            if (mysql_real_query(m(), sql_.data(), sql_.size()) != 0) return fail(error_of(m(), false));
            if (auto e = open_result()) return fail(*e);
        }
        for (;;) {
            if (result_) {
                MYSQL_ROW row = mysql_fetch_row(result_.get());
                if (row) {
                    auto values = std::make_shared<MyValues>(columns_->size());
                    values->add_row(row, mysql_fetch_lengths(result_.get()));
                    // Index 0, because each MyValues here holds exactly one row.
                    return Result<DbRow, DbError>(DbRow(DbRow::Form::Mysql, columns_, std::move(values), 0));
                }
                // A null row means either the end of the rows or a read error; mysql_errno tells
                // them apart.
                if (mysql_errno(m()) != 0) return fail(error_of(m(), false));
                result_.reset();
            }
            // Returns 0 when another result follows, -1 when none is left, and a positive value on
            // error.
            const int more = mysql_next_result(m());
            if (more > 0) return fail(error_of(m(), false));
            if (more < 0) {
                finished_ = true;
                // Resetting the lease returns the healthy connection to the pool's idle list.
                lease_.reset();
                return std::nullopt;
            }
            // A statement without rows, such as an UPDATE, leaves result_ null, and the loop moves
            // on to the next result.
            if (auto e = open_result()) return fail(*e);
        }
    }

private:
    MYSQL* m() { return (*lease_)->get(); }
    // The rows of the statement now due, if it has any.
    std::optional<DbError> open_result() {
        // No result with a field count of 0 means the statement produced no rows. A nonzero field
        // count means the rows could not be read.
        result_.reset(mysql_use_result(m()));
        if (result_) {
            columns_ = columns_of(result_.get());
        } else if (mysql_field_count(m()) != 0) {
            return error_of(m(), false);
        }
        return std::nullopt;
    }
    // Every failure ends the stream for good and closes the connection rather than reusing it.
    std::optional<Result<DbRow, DbError>> fail(DbError e) {
        finished_ = true;
        result_.reset();
        if (lease_) lease_->discard();
        lease_.reset();
        return Result<DbRow, DbError>(std::move(e));
    }

    std::shared_ptr<MyPoolCore> pool_;
    std::string sql_;
    std::optional<MyPoolCore::Lease> lease_;
    MysqlResult result_;
    std::shared_ptr<const ResultColumns> columns_;
    bool finished_ = false;
};

class MysqlPool final : public DriverPool {
public:
    MysqlPool(const DBConnectionDescriptor& d, PoolOptions options)
        : core_(MyPoolCore::create(options, [d](Clock::time_point deadline) { return connect(d, deadline); })) {}

    DbRow::Form form() const override { return DbRow::Form::Mysql; }
    const PoolOptions& options() const override { return core_->options(); }
    std::uint32_t open_connections() const override { return core_->open_connections(); }

    Result<std::vector<DbRow>, DbError> fetch_all(std::string_view sql) override {
        auto lease = ORV_TRY(core_->acquire());
        MYSQL* m = lease->get();
        auto fail = [&](DbError e) -> Result<std::vector<DbRow>, DbError> {
            // Statements after a failing one are not run; the connection is not trusted again.
            lease.discard();
            return Unexpected(std::move(e));
        };
        // If the first statement fails, the server runs none of the rest. Only a connection error
        // closes the connection; otherwise the lease returns it to the pool when it goes out of
        // scope.
        if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
            DbError e = error_of(m, false);
            if (e.kind == DbError::Kind::Connection) return fail(std::move(e));
            return Unexpected(std::move(e));
        }
        std::vector<DbRow> rows;
        for (;;) {
            // mysql_store_result buffers the whole result on the client, so all its rows can be
            // copied out before the next result is read.
            MysqlResult r(mysql_store_result(m));
            if (r) {
                auto cols = columns_of(r.get());
                auto values = std::make_shared<MyValues>(cols->size());
                const auto n = static_cast<std::size_t>(mysql_num_rows(r.get()));
                for (std::size_t i = 0; i < n; ++i) {
                    MYSQL_ROW row = mysql_fetch_row(r.get());
                    values->add_row(row, mysql_fetch_lengths(r.get()));
                }
                // All rows of one result set share one MyValues and one column list; row i points
                // at index i.
                std::shared_ptr<const RowValues> shared = std::move(values);
                for (std::size_t i = 0; i < n; ++i) rows.emplace_back(DbRow::Form::Mysql, cols, shared, i);
            } else if (mysql_field_count(m) != 0) {
                return fail(error_of(m, false));
            }
            const int more = mysql_next_result(m);
            if (more < 0) break;
            if (more > 0) return fail(error_of(m, false));
        }
        // Rows of all result sets are joined in statement order; statements without rows add
        // nothing.
        return rows;
    }

    std::unique_ptr<RowSource> stream(std::string sql) override {
        // The stream holds core_, so the pool stays alive as long as the stream does.
        return std::make_unique<MyStream>(core_, std::move(sql));
    }

private:
    std::shared_ptr<MyPoolCore> core_;
};

}  // namespace

// Each call builds its own pool; nothing is opened until the first acquire.
std::shared_ptr<DriverPool> make_mysql_pool(const DBConnectionDescriptor& d, PoolOptions options) {
    return std::make_shared<MysqlPool>(d, options);
}

}  // namespace orv::ledra::detail
