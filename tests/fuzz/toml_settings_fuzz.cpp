// The market-data settings file (TOML): any bytes after the first are read or refused without a
// crash. With the first byte odd, they become instead the value of a secret key of an otherwise
// valid file, and a refusal must not quote them.

#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_target.hpp"
#include "ledra/access/settings.hpp"

ORV_FUZZ_TARGET(toml_settings) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.empty()) return 0;
    if ((bytes[0] & 1) == 0) {
        auto settings = orv::ledra::parse_connection_settings(bytes.substr(1));
        if (!settings) orv::fuzz::note(settings.error().message());
        return 0;
    }
    const std::string_view value = bytes.substr(1);
    if (value.find_first_of("\r\n") != std::string_view::npos) return 0;
    static constexpr std::string_view kFrames[] = {
        "[connection.postgres]\nhost = \"h\"\nport = 5432\nuser = \"u\"\ndatabase = \"d\"\npassword = ",
        "[proxy]\nurl = \"https://example.invalid/graphql\"\napi-key = ",
        "[proxy]\napi-key = \"k\"\nurl = ",
        "[connection]\nstarrocks = [\"h\", 9030, \"u\", ",
    };
    const std::string_view frame = kFrames[(static_cast<unsigned char>(bytes[0]) >> 1) % std::size(kFrames)];
    const std::string text = std::string(frame) + std::string(value) + (frame.ends_with("[\"h\", 9030, \"u\", ") ? ", \"d\", 1, 2, 3]\n" : "\n");
    auto settings = orv::ledra::parse_connection_settings(text);
    if (settings) return 0;
    // What follows the position line; a long value with a digit cannot be part of the fixed texts.
    std::string message = settings.error().message();
    if (const auto cut = message.find('\n'); message.starts_with("TOML parse error at line ") && cut != std::string::npos)
        message.erase(0, cut + 1);
    const bool telling = value.size() >= 8 && std::any_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (telling) ORV_FUZZ_CHECK(message.find(value) == std::string::npos);
    return 0;
}
