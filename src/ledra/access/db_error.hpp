// The error of the database clients: the client's own message, plus what kind of failure it is,
// so that callers can tell a missing table from a refused login or a time-out without reading
// the text.
#pragma once

#include <string>
#include <utility>

#include "ledra/access/error.hpp"

namespace orv::ledra {

struct DbError {
    enum class Kind {
        Config,         // the settings cannot make a pool
        PoolTimeout,    // no connection within the acquire timeout
        Connection,     // the server cannot be reached, or the connection broke
        Login,          // the server refused the login (user, password or database)
        MissingObject,  // a statement names a schema or table that does not exist
        Statement,      // any other fault the server reports for a statement
        Decode,         // a value the client cannot read
    };
    Kind kind = Kind::Statement;
    std::string message;

    static DbError pool_timeout() {
        return {Kind::PoolTimeout, "pool timed out while waiting for an open connection"};
    }

    const std::string& to_string() const { return message; }
    // The client's error as a library error, its text unchanged.
    LedraError to_ledra() const { return LedraError(message); }
    friend bool operator==(const DbError&, const DbError&) = default;
};

}  // namespace orv::ledra
