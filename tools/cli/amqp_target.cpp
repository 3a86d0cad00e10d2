// The amqp:// address of --publish, and the stand-ins for the publisher in a
// tool built without Qpid Proton C++.
#include "amqp_publisher.h"

namespace corvane::cli {

namespace {

// Gives 0 to 15 for a hex digit in either case ('F' is 15) and -1 for any other character, so
// percentDecode can tell a broken escape by a negative value.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes of a user name or password; false for a broken escape.
bool percentDecode(const std::string& text, std::string& out)
{
    out.clear();
    // Plain characters are copied as they are, so a + stays a + and does not become a space.
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '%') {
            out += text[k];
            continue;
        }
        // Both digits must lie inside the text: in "a%4" the escape starts at 1 and 1 + 2 is not
        // below the size 3, so it counts as broken. "%40" gives 4 * 16 + 0 = 64, an @.
        const int high = k + 2 < text.size() ? hexDigit(text[k + 1]) : -1;
        const int low = k + 2 < text.size() ? hexDigit(text[k + 2]) : -1;
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        k += 2;
    }
    return true;
}

}  // namespace

std::string AmqpTarget::broker() const
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return "amqp://" + (ipv6 ? "[" + host + "]" : host) + ":" + port;
}

std::optional<AmqpTarget> parseAmqpTarget(const std::string& url, std::string& why)
{
    const std::string scheme = "amqp://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        why = url.compare(0, 8, "amqps://") == 0 ? "amqps (AMQP over TLS) is not supported; use amqp://"
                                                 : "not an amqp://HOST:PORT/ADDRESS address";
        return std::nullopt;
    }
    AmqpTarget target;
    std::string rest = url.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos || slash + 1 >= rest.size()) {
        why = "no address after the broker (amqp://HOST:PORT/ADDRESS, e.g. /queue/NAME)";
        return std::nullopt;
    }
    target.address = rest.substr(slash);
    std::string authority = rest.substr(0, slash);
    // The last @ before the slash ends the user info, so a plain @ in the password still leaves
    // the right host.
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        // Splitting at the first colon, before decoding, lets a user name hold a colon as %3A and
        // a password hold plain ones. Without a colon the whole text is the user name and the
        // password stays empty.
        const std::size_t colon = userInfo.find(':');
        if (!percentDecode(userInfo.substr(0, colon), target.user) ||
            (colon != std::string::npos && !percentDecode(userInfo.substr(colon + 1), target.password))) {
            why = "a broken %XX escape in the user name or password";
            return std::nullopt;
        }
    }
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            why = "an IPv6 host without its closing ]";
            return std::nullopt;
        }
        target.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                why = "something other than :PORT after the host";
                return std::nullopt;
            }
            portText = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.find(':');
        target.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
    }
    if (target.host.empty()) {
        why = "no host";
        return std::nullopt;
    }
    if (!portText.empty() || authority.find(':') != std::string::npos) {
        long port = portText.empty() || portText.size() > 5 ? -1 : 0;
        for (const char c : portText) {
            // Once port is -1 it stays so, because digits are added only while it is 0 or more. At
            // most five digits are ever added up, so the sum cannot pass 99999.
            if (c < '0' || c > '9') port = -1;
            if (port >= 0) port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) {
            why = "the port \"" + portText + "\" is not a number from 1 to 65535";
            return std::nullopt;
        }
        // Written back from the number, which drops leading zeros: "05673" becomes "5673".
        target.port = std::to_string(port);
    }
    return target;
}

const char* outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Accepted: return "accepted";
    case Outcome::Rejected: return "rejected";
    case Outcome::Released: return "released";
    case Outcome::Unsettled: return "unsettled";
    // NotSent shares the return below the switch, which also gives a value outside the enumerators
    // a name.
    case Outcome::NotSent: break;
    }
    return "not sent";
}

#if !defined(CORVANE_HAVE_PROTON)
bool publishingAvailable() { return false; }

PublishRun publishAll(const AmqpTarget&, const std::function<bool(std::size_t, CfxDelivery&)>&,
                      const std::function<void(std::size_t, const PublishRun&)>&, double)
{
    PublishRun run;
    // next is never called here, so no message is made and outcomes stays empty; the error alone
    // tells the caller that nothing was sent.
    run.error = "this corvane was built without Qpid Proton C++ (libqpid-proton-cpp12-dev)";
    return run;
}
#endif

}  // namespace corvane::cli
