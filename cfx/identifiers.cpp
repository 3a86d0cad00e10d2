/*
 * Converts message identifiers and time stamps between text and binary forms. parseUuid and
 * formatUuid map UUID text to 16 bytes and back, while randomUuid and nameUuid produce such bytes,
 * the latter by shortening a sha1 digest. timeStampMilliseconds counts from 1970 through
 * daysFromCivil, and utcTimeStamp goes the other way through civilFromDays, but starts from
 * 100-nanosecond ticks. The functions share no mutable state, so calls need no particular order.
 * Malformed text comes back as nullopt, not as an exception.
 */
#include "identifiers.h"

#include <cstdio>
#include <random>

namespace corvane::cfx {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (H. Hinnant's civil-date algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as months 10 and 11 of the year before, which puts the leap day
    // last. 1970-01-01 becomes year 1969, so era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
    // 135080 - 719468 is 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to get a floor. Year 0
    // in January arrives here as -1 and gives era -1, yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days from doe before dividing by 365; the last term keeps the final day of
    // a 400-year era in year 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March, so 0 to 9 are March to December, and 10 and 11 are January and
    // February, for which the next line adds the year back.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

unsigned daysInMonth(std::int64_t y, unsigned m)
{
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // m must be 1 to 12, since it indexes the table directly.
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads count digits of text at at; -1 when they are not all digits.
int digits(const std::string& text, std::size_t at, std::size_t count)
{
    // Text that is too short gives -1 here, so callers may ask for fields past the end.
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t k = at; k < at + count; ++k) {
        if (text[k] < '0' || text[k] > '9') return -1;
        value = value * 10 + (text[k] - '0');
    }
    return value;
}

std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

std::optional<Uuid> parseUuid(const std::string& text)
{
    if (text.size() != 36) return std::nullopt;
    Uuid uuid{};
    std::size_t byte = 0;
    for (std::size_t k = 0; k < text.size();) {
        // Hyphens belong at exactly these four positions. The rest are read in pairs, the last at
        // 34 and 35, so text[k + 1] stays inside the 36 characters and 16 bytes are filled.
        if (k == 8 || k == 13 || k == 18 || k == 23) {
            if (text[k] != '-') return std::nullopt;
            ++k;
            continue;
        }
        const int high = hexValue(text[k]);
        const int low = hexValue(text[k + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        k += 2;
    }
    return uuid;
}

std::string formatUuid(const Uuid& uuid)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t k = 0; k < uuid.size(); ++k) {
        // A hyphen goes before bytes 4, 6, 8 and 10, which are text positions 8, 13, 18 and 23,
        // where parseUuid expects them.
        if (k == 4 || k == 6 || k == 8 || k == 10) text += '-';
        text += kHex[uuid[k] >> 4];
        text += kHex[uuid[k] & 15];
    }
    return text;
}

Uuid randomUuid()
{
    std::random_device source;
    Uuid uuid{};
    for (std::size_t k = 0; k < uuid.size(); k += 4) {
        const std::uint32_t word = source();
        for (std::size_t b = 0; b < 4; ++b) uuid[k + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    // The high half of byte 6 holds the version, here 4, and the top two bits of byte 8 hold the
    // variant, binary 10. The other 122 bits stay random.
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
    return uuid;
}

Uuid nameUuid(const Uuid& space, const std::string& name)
{
    // The namespace goes in as its 16 raw bytes, not as text, and the iterator range keeps zero
    // bytes. The same space and name therefore give the same UUID.
    const std::array<std::uint8_t, 20> digest = sha1(std::string(space.begin(), space.end()) + name);
    Uuid uuid{};
    for (std::size_t k = 0; k < uuid.size(); ++k) uuid[k] = digest[k];
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x50);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
    return uuid;
}

// FIPS 180-4: 64-byte blocks, the message padded with 0x80, zeros and its
// length in bits (big-endian).
std::array<std::uint8_t, 20> sha1(const std::string& bytes)
{
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string message = bytes;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    // The length was taken before padding starts. For 3 bytes, 0x80 makes 4, zeros fill up to 56
    // and the 8 length bytes complete one block; 56 bytes no longer fit and take two blocks.
    message += static_cast<char>(0x80);
    while (message.size() % 64 != 56) message += '\0';
    for (int shift = 56; shift >= 0; shift -= 8) message += static_cast<char>((bits >> shift) & 0xff);
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::uint32_t w[80];
        for (int t = 0; t < 16; ++t) {
            w[t] = 0;
            for (int b = 0; b < 4; ++b) {
                // The cast to an unsigned byte keeps a char of 0x80 or more from being
                // sign-extended over the bits already in w[t].
                w[t] = (w[t] << 8) | static_cast<std::uint8_t>(message[block + static_cast<std::size_t>(4 * t + b)]);
            }
        }
        for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            std::uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t next = rotl(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    // Writes each word's high byte first: k = 5 takes h[1] >> 16.
    for (std::size_t k = 0; k < digest.size(); ++k) digest[k] = static_cast<std::uint8_t>(h[k / 4] >> (24 - 8 * (k % 4)));
    return digest;
}

std::optional<std::int64_t> timeStampMilliseconds(const std::string& text)
{
    // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then the zone.
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    // The digit checks come first on purpose: once second is not negative, the text has at least
    // 19 characters and the separator reads are in range.
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    // Must follow the month check above, because daysInMonth indexes its table by month.
    if (static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month))) return std::nullopt;
    std::size_t at = 19;
    int milliseconds = 0;
    if (at < text.size() && text[at] == '.') {
        std::size_t count = 0;
        while (at + 1 + count < text.size() && text[at + 1 + count] >= '0' && text[at + 1 + count] <= '9') ++count;
        if (count < 1 || count > 7) return std::nullopt;
        // Uses three digits, filling missing ones with zero and cutting off the rest: ".5" gives
        // 500 and ".1239999" gives 123.
        for (std::size_t k = 0; k < 3; ++k) {
            milliseconds = milliseconds * 10 + (k < count ? text[at + 1 + k] - '0' : 0);
        }
        at += 1 + count;
    }
    int offsetMinutes = 0;
    // Z must be the last character and leaves the offset at 0.
    if (at + 1 == text.size() && text[at] == 'Z') {
    } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
        const int hours = digits(text, at + 1, 2), minutes = digits(text, at + 4, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
        offsetMinutes = (hours * 60 + minutes) * (text[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 12:00+02:00 is
    // 10:00Z.
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    return seconds * 1000 + milliseconds;
}

std::string utcTimeStamp(std::int64_t ticks)
{
    constexpr std::int64_t kTicksPerDay = 864000000000;
    std::int64_t days = ticks / kTicksPerDay;
    std::int64_t rest = ticks % kTicksPerDay;
    // Before 1970 the remainder is negative, so a day is borrowed. Tick -1 becomes day -1 with
    // 863999999999 ticks, which prints as 1969-12-31T23:59:59.9999999Z.
    if (rest < 0) {
        rest += kTicksPerDay;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    const std::int64_t second = rest / 10000000;
    long fraction = static_cast<long>(rest % 10000000);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(year), month, day,
                  static_cast<long long>(second / 3600), static_cast<long long>(second / 60 % 60),
                  static_cast<long long>(second % 60));
    std::string stamp = text;
    // A fraction above zero has a nonzero digit, so the trimming loop below stops before the
    // point: 5000000 prints as ".5000000" and is cut to ".5".
    if (fraction > 0) {
        std::snprintf(text, sizeof text, ".%07ld", fraction);
        std::string digitsText = text;
        while (digitsText.back() == '0') digitsText.pop_back();
        stamp += digitsText;
    }
    return stamp + "Z";
}

}  // namespace corvane::cfx
