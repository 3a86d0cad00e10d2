// The publisher over Qpid Proton C++: one connection, one sender, one message
// in flight at a time, and a watchdog that ends the run when the broker stops
// answering.
#include "amqp_publisher.h"

#include <proton/connection.hpp>
#include <proton/connection_options.hpp>
#include <proton/container.hpp>
#include <proton/delivery.hpp>
#include <proton/error_condition.hpp>
#include <proton/message.hpp>
#include <proton/message_id.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/sender.hpp>
#include <proton/sender_options.hpp>
#include <proton/session.hpp>
#include <proton/target.hpp>
#include <proton/target_options.hpp>
#include <proton/timestamp.hpp>
#include <proton/tracker.hpp>
#include <proton/transport.hpp>
#include <proton/work_queue.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace corvane::cli {

namespace {

proton::message amqpMessage(const CfxDelivery& d)
{
    proton::message m;
    m.body(proton::binary(d.body.begin(), d.body.end()));
    m.durable(true);
    m.id(d.uniqueId);
    if (!d.target.empty()) m.to(d.target);
    if (!d.source.empty()) m.reply_to(d.source);
    m.content_type("application/json; charset=\"utf-8\"");
    m.creation_time(proton::timestamp(d.creationTime));
    m.subject(d.source + "." + d.messageName);
    m.properties().put("cfx-topic", d.topic);
    m.properties().put("cfx-message", d.messageName);
    if (!d.source.empty()) m.properties().put("cfx-handle", d.source);
    if (!d.target.empty()) m.properties().put("cfx-target", d.target);
    return m;
}

// "amqp:not-found: NOT_FOUND - no exchange 'x' in vhost '/'"
std::string conditionText(const proton::error_condition& condition, const std::string& fallback)
{
    if (!condition) return fallback;
    std::string text = condition.name();
    if (!condition.description().empty()) text += (text.empty() ? "" : ": ") + condition.description();
    return text.empty() ? fallback : text;
}

class Publisher : public proton::messaging_handler {
public:
    Publisher(const AmqpTarget& target, const std::function<bool(std::size_t, CfxDelivery&)>& next,
              const std::function<void(std::size_t, const PublishRun&)>& settled, double timeoutSeconds)
        : target_(target), next_(next), settled_(settled),
          timeout_(static_cast<int64_t>(std::ceil(timeoutSeconds * 1000)))
    {
    }

    PublishRun run;

    void on_container_start(proton::container& c) override
    {
        proton::connection_options options;
        if (!target_.user.empty()) options.user(target_.user);
        if (!target_.password.empty()) options.password(target_.password);
        // PLAIN without TLS, as brokers on a plant's network offer it.
        options.sasl_allow_insecure_mechs(true);
        options.idle_timeout(proton::duration(timeout_.milliseconds()));
        connection_ = c.connect(target_.broker(), options);
        sender_ = connection_.open_sender(target_.address, senderOptions());
        watch(c);
    }

    void on_sendable(proton::sender&) override
    {
        ++progress_;
        sendNext();
    }

    void on_tracker_accept(proton::tracker& t) override { settle(t, Outcome::Accepted, ""); }
    void on_tracker_reject(proton::tracker& t) override { settle(t, Outcome::Rejected, "rejected by the broker"); }
    void on_tracker_release(proton::tracker& t) override
    {
        settle(t, Outcome::Released, "released by the broker without taking it");
    }
    // Called after the outcomes above; alone, the broker settled the message
    // without saying what became of it.
    void on_tracker_settle(proton::tracker& t) override
    {
        settle(t, Outcome::Unsettled, "settled by the broker without an outcome");
    }

    // A link or session the broker closes with an error while a message is
    // in flight is its refusal of that message: the run goes on over a new
    // link. Before any message, it refused the address.
    void on_sender_error(proton::sender& s) override
    {
        if (s == sender_) linkEnded(s.error());
    }
    void on_session_error(proton::session& s) override
    {
        if (sender_ && s == sender_.session()) linkEnded(s.error());
    }

    void on_connection_error(proton::connection& c) override { end(conditionText(c.error(), "connection closed")); }
    void on_transport_error(proton::transport& t) override
    {
        end(conditionText(t.error(), "connection lost"));
    }
    void on_transport_close(proton::transport&) override
    {
        if (!done_) end("the broker closed the connection");
        stopped_ = true;
        container_->stop();
    }
    void on_error(const proton::error_condition& e) override { end(conditionText(e, "AMQP error")); }

private:
    // A durable target: a broker that makes the node on demand makes it
    // durable (RabbitMQ: a durable queue for /queue/NAME), so that accepted
    // messages, which are durable, outlive a restart of the broker.
    static proton::sender_options senderOptions()
    {
        return proton::sender_options().target(
            proton::target_options().durability_mode(proton::target::CONFIGURATION));
    }

    // Every tenth of a second: ends the run when the broker has given no
    // sign for the whole timeout. (A pending check also holds off the end
    // of the container's run, so the checks are short.)
    void watch(proton::container& c)
    {
        container_ = &c;
        c.schedule(proton::duration(100), [this] {
            if (stopped_) return;
            if (progress_ != seenProgress_) {
                seenProgress_ = progress_;
                lastProgress_ = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastProgress_ >
                       std::chrono::milliseconds(timeout_.milliseconds())) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(timeout_.milliseconds()) / 1000);
                end(std::string("no answer from the broker within ") + seconds + " s");
                stopped_ = true;
                container_->stop();
                return;
            }
            watch(*container_);
        });
    }

    void sendNext()
    {
        if (done_ || inFlight_ || !sender_ || !sender_.active() || sender_.credit() <= 0) return;
        if (!pending_) {
            CfxDelivery delivery;
            if (!next_(run.outcomes.size(), delivery)) {
                done_ = true;
                connection_.close();
                return;
            }
            pending_ = amqpMessage(delivery);
            run.outcomes.push_back(Outcome::NotSent);
            run.reasons.emplace_back();
        }
        tracker_ = sender_.send(*pending_);
        inFlight_ = true;
    }

    // The outcome of the message in flight; events of trackers of earlier
    // messages (their settlement after their outcome) change nothing.
    void settle(const proton::tracker& t, Outcome outcome, const std::string& reason)
    {
        if (t == tracker_) settle(outcome, reason);
    }

    void settle(Outcome outcome, const std::string& reason)
    {
        ++progress_;
        if (!inFlight_) return;
        inFlight_ = false;
        pending_.reset();
        run.outcomes.back() = outcome;
        run.reasons.back() = outcome == Outcome::Accepted ? "" : reason;
        settled_(run.outcomes.size() - 1, run);
        sendNext();
    }

    void linkEnded(const proton::error_condition& condition)
    {
        ++progress_;
        if (done_) return;
        const std::string reason = conditionText(condition, "the broker closed the link");
        if (!inFlight_) {
            end(reason);
            return;
        }
        // The next message goes over the new link, never the ended one.
        sender_ = connection_.open_session().open_sender(target_.address, senderOptions());
        settle(Outcome::Rejected, reason);
    }

    // Ends the run: a message in flight has no outcome, the rest are not sent.
    void end(const std::string& reason)
    {
        ++progress_;
        if (done_) return;
        done_ = true;
        if (inFlight_) {
            inFlight_ = false;
            run.outcomes.back() = Outcome::Unsettled;
            run.reasons.back() = reason;
            settled_(run.outcomes.size() - 1, run);
        }
        run.error = reason;
        if (connection_ && connection_.active()) connection_.close();
    }

    const AmqpTarget& target_;
    const std::function<bool(std::size_t, CfxDelivery&)>& next_;
    const std::function<void(std::size_t, const PublishRun&)>& settled_;
    proton::duration timeout_;
    proton::container* container_ = nullptr;
    proton::connection connection_;
    proton::sender sender_;
    proton::tracker tracker_;
    std::optional<proton::message> pending_;
    bool inFlight_ = false;
    bool done_ = false;
    bool stopped_ = false;
    std::uint64_t progress_ = 0;
    std::uint64_t seenProgress_ = 0;
    std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
};

}  // namespace

bool publishingAvailable() { return true; }

PublishRun publishAll(const AmqpTarget& target, const std::function<bool(std::size_t, CfxDelivery&)>& next,
                      const std::function<void(std::size_t, const PublishRun&)>& settled, double timeoutSeconds)
{
    Publisher publisher(target, next, settled, timeoutSeconds);
    try {
        proton::container(publisher).run();
    } catch (const std::exception& e) {
        if (publisher.run.error.empty()) publisher.run.error = e.what();
    }
    return publisher.run;
}

}  // namespace corvane::cli
