// Publishing CFX messages to a broker over AMQP 1.0 (CFX's transport), with
// Qpid Proton C++. The tool is built without it where Proton cannot be had
// (Windows); publishingAvailable() says which.
#ifndef CORVANE_CLI_AMQP_PUBLISHER_H
#define CORVANE_CLI_AMQP_PUBLISHER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::cli {

// amqp://[USER[:PASSWORD]@]HOST[:PORT]/ADDRESS: the broker and the address
// (node) the messages go to, which is everything after HOST:PORT, its
// leading slash included (RabbitMQ: /queue/NAME, /exchange/NAME).
struct AmqpTarget {
    std::string host;
    std::string port = "5672";
    std::string user;
    std::string password;
    std::string address;
    // The broker without the credentials: "amqp://HOST:PORT".
    std::string broker() const;
};

// The target of an amqp:// address; nullopt with the reason in why.
std::optional<AmqpTarget> parseAmqpTarget(const std::string& url, std::string& why);

// One CFX envelope as an AMQP message, with the properties the CFX SDK gives
// it: message id the UniqueID, creation time the TimeStamp, reply-to the
// Source, to the Target, subject "SOURCE.MESSAGENAME", and the application
// properties cfx-topic, cfx-message, cfx-handle and cfx-target.
struct CfxDelivery {
    std::string body;  // the envelope's JSON, sent as a binary body
    std::string messageName;
    std::string topic;  // the namespace of the message
    std::string uniqueId;
    std::int64_t creationTime = 0;  // milliseconds since 1970 (UTC)
    std::string source;
    std::string target;
};

enum class Outcome {
    NotSent,    // never handed to the broker
    Accepted,   // the broker took it (it is stored or routed)
    Rejected,   // the broker refused it
    Released,   // the broker gave it back without taking it
    Unsettled,  // sent, but the broker did not answer before the link ended
};
const char* outcomeName(Outcome outcome);

struct PublishRun {
    std::vector<Outcome> outcomes;     // one per message handed out, in order
    std::vector<std::string> reasons;  // the broker's reason, for refused messages
    std::string error;                 // why the run ended before every message had an outcome
};

// Sends the messages next(k) hands out, k = 0, 1, ..., until it returns
// false, one at a time: each is sent once the broker has settled the one
// before, so an outcome is known for every message when the run ends. A
// message the broker refuses by closing the link is counted as rejected
// and the run goes on over a new link; a lost connection ends the run.
// Every step waits at most timeoutSeconds for the broker. settled(k) is
// called as message k gets its outcome.
PublishRun publishAll(const AmqpTarget& target, const std::function<bool(std::size_t, CfxDelivery&)>& next,
                      const std::function<void(std::size_t, const PublishRun&)>& settled, double timeoutSeconds);

// False when the tool was built without Qpid Proton C++.
bool publishingAvailable();

}  // namespace corvane::cli

#endif  // CORVANE_CLI_AMQP_PUBLISHER_H
