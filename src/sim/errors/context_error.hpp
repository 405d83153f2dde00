// An error that wraps context around a cause. Its plain display is its own text; its alternate
// display joins every text from the outermost to the innermost with ": " (the form the simulator
// logs for a failed request).
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace orv::sim {

class ContextError {
public:
    ContextError() = default;
    explicit ContextError(std::string message) : message_(std::move(message)) {}
    ContextError(std::string message, ContextError cause)
        : message_(std::move(message)), cause_(std::make_shared<const ContextError>(std::move(cause))) {}

    // Wrap any error with a display text as the innermost cause.
    template <class E>
    static ContextError wrap(std::string message, const E& cause) {
        if constexpr (requires { cause.to_string(); }) {
            return ContextError(std::move(message), ContextError(cause.to_string()));
        } else {
            return ContextError(std::move(message), ContextError(cause.message()));
        }
    }

    const std::string& message() const { return message_; }
    const ContextError* cause() const { return cause_.get(); }
    std::string to_string() const { return message_; }
    std::string alternate() const {
        std::string out = message_;
        for (const ContextError* c = cause(); c; c = c->cause()) {
            out += ": ";
            out += c->message_;
        }
        return out;
    }

private:
    std::string message_;
    std::shared_ptr<const ContextError> cause_;
};

}  // namespace orv::sim
