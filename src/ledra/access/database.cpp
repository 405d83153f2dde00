#include "ledra/access/database.hpp"

#include <cctype>
#include <cstdlib>

#include "base/utf8.hpp"

namespace orv::ledra {
namespace {

// Percent-encodes every byte outside the unreserved characters of URLs and those `keep` allows.
// "%" itself is always encoded, so that decoding gives back exactly the text (a password
// holding "%41" stays "%41", not "A").
std::string percent_encode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || (c < 0x80 && c > 0x20 && keep.find(ch) != std::string_view::npos);
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Characters a user name or password may keep in a URL's user info, and a database name in
// its path segment: everything else is encoded.
constexpr std::string_view kUserInfoKeep = "!$&'()*+,";
constexpr std::string_view kSegmentKeep = "!$&'()*+,;=:@";

Result<std::string, LedraError> url_host(std::string_view host, std::string_view scheme) {
    if (host.empty()) return LedraError("empty host");
    // "scheme:///x:port/db" parses with an empty host and "/x:port/db" as its path, and such
    // a URL cannot carry a user name.
    if (host[0] == '/') return LedraError("Protocol " + std::string(scheme) + " doesn't support username");
    if (host[0] == '[') {
        if (host.size() < 3 || host.back() != ']') return LedraError("invalid IPv6 address");
        for (char c : host.substr(1, host.size() - 2))
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
                return LedraError("invalid IPv6 address");
        return std::string(host);
    }
    // The characters a host may not hold, NUL among them (the literal's own terminator is not).
    static constexpr char kForbiddenChars[] = " #/:<>?@[\\]^|\t\n\r\0";
    static constexpr std::string_view kForbidden(kForbiddenChars, sizeof kForbiddenChars - 1);
    for (char c : host)
        if (kForbidden.find(c) != std::string_view::npos) return LedraError("invalid domain character");
    // Other bytes (non-ASCII, controls) are percent-encoded as an opaque host.
    std::string out;
    for (const char ch : host) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) {
            out += percent_encode(std::string_view(&ch, 1), {});
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

DBVersion celerdata() { return {"celerdata", ""}; }

}  // namespace

PoolOptions pool_options(const DBConnectionDescriptor& d) {
    PoolOptions o;
    o.max_connections = d.max_connections.value_or(5);
    o.acquire_timeout = std::chrono::seconds(d.acquire_timeout.value_or(30));
    o.idle_timeout = std::chrono::seconds(d.idle_timeout.value_or(600));
    o.max_lifetime = std::chrono::seconds(1800);
    return o;
}

Result<std::string, LedraError> build_database_url(const DBConnectionDescriptor& d, bool is_starrocks) {
    const std::string_view scheme = is_starrocks ? "mysql" : "postgres";
    const std::string host = ORV_TRY(url_host(d.host, scheme));
    std::string url(scheme);
    url += "://";
    if (!d.user.empty() || !d.password.empty()) {
        url += percent_encode(d.user, kUserInfoKeep);
        if (!d.password.empty()) url.append(":").append(percent_encode(d.password, kUserInfoKeep));
        url += "@";
    }
    url.append(host).append(":").append(std::to_string(d.port)).append("/");
    url.append(percent_encode(d.database, kSegmentKeep));
    return url;
}

namespace {

Result<PoolOptions, LedraError> checked_options(const DBConnectionDescriptor& d, bool is_starrocks) {
    ORV_TRY(build_database_url(d, is_starrocks));
    PoolOptions o = pool_options(d);
    if (o.max_connections == 0) return LedraError("max-connections must be at least 1");
    return o;
}

}  // namespace

Result<std::shared_ptr<DriverPool>, LedraError> create_postgres_pool(const DBConnectionDescriptor& d) {
    return detail::make_postgres_pool(d, ORV_TRY(checked_options(d, false)));
}

Result<std::shared_ptr<DriverPool>, LedraError> create_starrocks_pool(const DBConnectionDescriptor& d) {
    return detail::make_mysql_pool(d, ORV_TRY(checked_options(d, true)));
}

Result<DbPool, LedraError> open_db_pool(const DBConnectionDescriptor& d, bool is_starrocks) {
    if (!is_starrocks) return DbPool{ORV_TRY(create_postgres_pool(d)), d, DBVersion{}, false};
    auto pool = ORV_TRY(create_starrocks_pool(d));
    DBVersion version;
    auto rows = pool->stream("SELECT version FROM ethereum_common.version");
    auto first = rows->next();
    if (!first) {
        version = celerdata();  // the table is there but empty
    } else if (!*first) {
        // Only a database without the version table is another provider; a refused login, an
        // unreachable server or a time-out is a fault to report, not a provider.
        if (first->error().kind != DbError::Kind::MissingObject) return first->error().to_ledra();
        version = celerdata();
    } else {
        auto id = get_string(**first, 0);
        if (!id) return LedraError(id.error().to_string());
        version = DBVersion{"community", std::move(*id)};
    }
    return DbPool{std::move(pool), d, std::move(version), true};
}

Result<SqlConnection, LedraError> connect_sql_databases(const DirectConnectionDescriptor& d) {
    SqlConnection c;
    if (d.postgres) c.postgres = ORV_TRY(open_db_pool(*d.postgres, false));
    if (d.starrocks) c.starrocks = ORV_TRY(open_db_pool(*d.starrocks, true));
    const char* profiling = std::getenv("LEDRA_PROFILING");
    c.profiling = profiling && is_utf8(profiling);
    return c;
}

Result<std::vector<const DbPool*>, LedraError> available_pools(const SqlConnection& c) {
    std::vector<const DbPool*> out;
    if (c.starrocks) out.push_back(&*c.starrocks);
    if (c.postgres) out.push_back(&*c.postgres);
    if (out.empty()) return LedraError("No analytical database is available");
    return out;
}

Result<const DbPool*, LedraError> starrocks_pool(const SqlConnection& c) {
    if (!c.starrocks) return LedraError("StarRocks driver is not available");
    return &*c.starrocks;
}

Result<std::vector<DbRow>, DbError> fetch_all_rows(const DbPool& pool, std::string_view sql) {
    return pool.pool->fetch_all(sql);
}

DbRowStream fetch_rows(const DbPool& pool, std::string sql) { return DbRowStream(pool.pool, std::move(sql)); }

std::optional<Result<DbRow, DbError>> DbRowStream::next() {
    if (done_) return std::nullopt;
    if (!source_) source_ = pool_->stream(std::move(sql_));
    auto item = source_->next();
    if (!item) {
        done_ = true;
        source_.reset();
    }
    return item;
}

}  // namespace orv::ledra
