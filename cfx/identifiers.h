// The identifiers and time stamps of a CFX message: UUIDs in the form the
// CFX SDK writes them (lowercase, 8-4-4-4-12) and ISO 8601 time stamps.
#ifndef CORVANE_CFX_IDENTIFIERS_H
#define CORVANE_CFX_IDENTIFIERS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::cfx {

using Uuid = std::array<std::uint8_t, 16>;

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in either case; nullopt otherwise.
std::optional<Uuid> parseUuid(const std::string& text);
std::string formatUuid(const Uuid& uuid);

// A random version-4 UUID from the system's random source.
Uuid randomUuid();

// The name-based (SHA-1, version 5) UUID of name within namespace space.
Uuid nameUuid(const Uuid& space, const std::string& name);

// The SHA-1 digest of bytes.
std::array<std::uint8_t, 20> sha1(const std::string& bytes);

// Milliseconds since 1970-01-01T00:00:00Z of
// "YYYY-MM-DDTHH:MM:SS[.f{1,7}](Z|+HH:MM|-HH:MM)"; nullopt for any other
// text or a date or time that does not exist.
std::optional<std::int64_t> timeStampMilliseconds(const std::string& text);

// The time stamp of a count of 100-nanosecond ticks since 1970 in UTC, with
// the fraction's trailing zeros dropped (no fraction for a whole second).
std::string utcTimeStamp(std::int64_t ticks);

}  // namespace corvane::cfx

#endif  // CORVANE_CFX_IDENTIFIERS_H
