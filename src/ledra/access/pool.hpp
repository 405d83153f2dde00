// A lazily filled connection pool, shared by the two database clients.
//
// Nothing is opened in advance; a connection is opened when a caller needs one and none is
// idle, up to `max_connections`. A caller waits at most `acquire_timeout` for a connection,
// opening included. A connection idle for `idle_timeout`, or older than `max_lifetime`, is
// closed instead of reused (when it is next looked at, or when the pool goes). The pool is held
// through shared handles; a lease keeps its pool alive, so a row stream still being read keeps
// the pool open until the stream is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "ledra/access/db_error.hpp"

namespace orv::ledra {

using Clock = std::chrono::steady_clock;

struct PoolOptions {
    std::uint32_t max_connections = 5;
    std::chrono::seconds acquire_timeout{30};
    std::chrono::seconds idle_timeout{600};
    std::chrono::seconds max_lifetime{1800};
    friend bool operator==(const PoolOptions&, const PoolOptions&) = default;
};

template <class Conn>
class Pool : public std::enable_shared_from_this<Pool<Conn>> {
public:
    // Opens one connection, giving up at the deadline.
    using Connect = std::function<Result<Conn, DbError>(Clock::time_point deadline)>;

    class Lease {
    public:
        Lease(Lease&& o) noexcept : pool_(std::move(o.pool_)), conn_(std::move(o.conn_)), created_(o.created_) {
            o.conn_.reset();
        }
        Lease& operator=(Lease&& o) noexcept {
            if (this != &o) {
                release();
                pool_ = std::move(o.pool_);
                conn_ = std::move(o.conn_);
                o.conn_.reset();
                created_ = o.created_;
            }
            return *this;
        }
        ~Lease() { release(); }

        Conn& operator*() { return *conn_; }
        Conn* operator->() { return &*conn_; }
        // The connection is closed instead of going back to the pool (its state is unknown:
        // a statement was left running, or the connection broke).
        void discard() {
            if (!conn_) return;
            conn_.reset();
            pool_->closed();
        }

    private:
        friend class Pool;
        Lease(std::shared_ptr<Pool> pool, Conn conn, Clock::time_point created)
            : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}
        void release() {
            if (!conn_ || !pool_) return;
            Conn c = std::move(*conn_);
            conn_.reset();
            if (c.healthy())
                pool_->give_back(std::move(c), created_);
            else
                pool_->closed();
        }

        std::shared_ptr<Pool> pool_;
        std::optional<Conn> conn_;
        Clock::time_point created_{};
    };

    static std::shared_ptr<Pool> create(PoolOptions options, Connect connect) {
        return std::shared_ptr<Pool>(new Pool(options, std::move(connect)));
    }

    const PoolOptions& options() const { return options_; }

    Result<Lease, DbError> acquire() {
        const auto deadline = Clock::now() + options_.acquire_timeout;
        std::vector<Conn> stale;  // closed outside the lock
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto now = Clock::now();
            while (!idle_.empty()) {
                Idle it = std::move(idle_.back());
                idle_.pop_back();
                if (now - it.idle_since >= options_.idle_timeout || now - it.created >= options_.max_lifetime) {
                    stale.push_back(std::move(it.conn));
                    --open_;
                    continue;
                }
                return Lease(this->shared_from_this(), std::move(it.conn), it.created);
            }
            if (open_ < options_.max_connections) {
                ++open_;
                lock.unlock();
                stale.clear();
                if (Clock::now() >= deadline) {
                    closed();
                    return Unexpected(DbError::pool_timeout());
                }
                auto conn = connect_(deadline);
                if (!conn) {
                    closed();
                    return Unexpected(std::move(conn).error());
                }
                return Lease(this->shared_from_this(), std::move(*conn), Clock::now());
            }
            if (!cv_.wait_until(lock, deadline, [&] { return !idle_.empty() || open_ < options_.max_connections; }))
                return Unexpected(DbError::pool_timeout());
        }
    }

    // Connections open now, idle or leased (for tests).
    std::uint32_t open_connections() const {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    struct Idle {
        Conn conn;
        Clock::time_point created;
        Clock::time_point idle_since;
    };

    Pool(PoolOptions options, Connect connect) : options_(options), connect_(std::move(connect)) {}

    void give_back(Conn c, Clock::time_point created) {
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(Idle{std::move(c), created, Clock::now()});
        }
        cv_.notify_one();
    }
    void closed() {
        {
            std::lock_guard lock(mutex_);
            --open_;
        }
        cv_.notify_one();
    }

    const PoolOptions options_;
    const Connect connect_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Idle> idle_;
    std::uint32_t open_ = 0;
};

}  // namespace orv::ledra
