#include "ledra/access/secrets.hpp"

#include <algorithm>
#include <variant>

#include "ledra/access/error.hpp"

namespace orv::ledra {

std::vector<std::string> endpoint_secrets(const EndpointDescriptor& endpoint) {
    std::vector<std::string> out;
    if (endpoint.api_key) out.push_back(*endpoint.api_key);
    // A query string may carry a key or token; the user info's password is masked anyway.
    if (const auto q = endpoint.url.find('?'); q != std::string::npos) {
        const std::string query = endpoint.url.substr(q + 1, endpoint.url.find('#', q) - q - 1);
        if (!query.empty()) out.push_back(query);
    }
    return out;
}

std::vector<std::string> connection_secrets(const ConnectionDescriptor& connection) {
    if (const auto* proxy = std::get_if<EndpointDescriptor>(&connection)) return endpoint_secrets(*proxy);
    std::vector<std::string> out;
    const auto& direct = std::get<DirectConnectionDescriptor>(connection);
    for (const auto* db : {&direct.postgres, &direct.starrocks})
        if (*db) out.push_back((*db)->password);
    return out;
}

std::string redact_secrets(std::string_view text, Secrets secrets) {
    std::string out(text);
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        std::string next;
        std::size_t from = 0;
        for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, from)) {
            next.append(out, from, at - from);
            next += "[redacted]";
            from = at + secret.size();
        }
        next.append(out, from, std::string::npos);
        out = std::move(next);
    }
    return mask_url_passwords(out);
}

std::string redact_trailing_secret_prefix(std::string text, std::size_t kept, Secrets secrets) {
    constexpr std::size_t kShortest = 8;  // shorter prefixes would hide ordinary text
    kept = std::min(kept, text.size());
    const std::string_view head(text.data(), kept);
    std::size_t longest = 0;
    for (const std::string& secret : secrets) {
        for (std::size_t n = std::min(secret.size(), kept); n >= kShortest && n > longest; --n) {
            if (head.ends_with(std::string_view(secret).substr(0, n))) {
                longest = n;
                break;
            }
        }
    }
    if (longest > 0) text.replace(kept - longest, longest, "[redacted]");
    return text;
}

}  // namespace orv::ledra
