// corvane cfx BOARD...: the IPC-CFX UnitsInspected message of each board's
// final defects, on stdout or published to a broker over AMQP 1.0.
#include "amqp_publisher.h"
#include "commands.h"
#include "json_form.h"
#include "records_io.h"
#include "report_model.h"
#include "run_log.h"

#include "corvane/cfx.h"
#include "query/defect_records.h"
#include "query/querier.h"

#include <cctype>
#include <filesystem>
#include <iostream>
#include <memory>

namespace corvane::cli {

namespace {

// An empty string means the option was not given; boardMessage then falls back to the folder's
// name, the current time or a random id.
struct CfxOptions {
    std::vector<std::string> boards;
    std::string boardId;
    std::string barcode;
    std::string recipe;
    std::string recipeRevision;
    std::string source;
    std::string target;
    std::string timeStamp;
    std::string uniqueId;
    std::string publish;
    double timeout = 30;
    bool pretty = false;
};

// One board's message, or the reason it has none.
struct BoardMessage {
    std::string key;
    std::string folder;
    std::string uniqueId;
    std::int64_t creationTime = 0;
    std::string json;
    // When the reason is set, json and the fields made with it are not to be used; key and folder
    // are filled in either way.
    Problem problem;  // reason empty: the message was made
};

// The UUID count places after uuid (as a 128-bit number); empty when uuid is
// not a UUID.
std::string uuidAfter(const std::string& uuid, std::size_t count)
{
    static const char kHex[] = "0123456789abcdef";
    std::string digits;
    // Dashes must stand at 8, 13, 18 and 23 and hex digits everywhere else. Letters are lowered
    // first, so the lookup in kHex finds each digit and the result is in lower case.
    for (std::size_t k = 0; k < uuid.size(); ++k) {
        const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(uuid[k])));
        if (dash != (c == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(c)))) return {};
        if (!dash) digits += c;
    }
    // The loop also passes a text that is too short, even an empty one. Only 36 characters ensure
    // the 32 digits that the substr calls below rely on.
    if (uuid.size() != 36) return {};
    std::uint64_t carry = count;
    // Adds count digit by digit from the right, with what is left of count and the carry in one
    // number. Adding 18 to ...0ff: 15 + 2 = 17 writes 1 and carries 1 + 1 = 2, then 15 + 2 = 17
    // writes 1 and carries 1, then 0 + 1 writes 1, giving ...111. A carry past the first digit is
    // dropped, so the UUID of all f wraps round to zeros.
    for (std::size_t k = digits.size(); k-- > 0 && carry > 0;) {
        const std::uint64_t sum = static_cast<std::uint64_t>(std::string(kHex).find(digits[k])) + (carry & 15);
        carry = (carry >> 4) + (sum >> 4);
        digits[k] = kHex[sum & 15];
    }
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
           "-" + digits.substr(20);
}

std::string outcomeReason(PanelOutcome outcome)
{
    switch (outcome) {
    case PanelOutcome::NoInput: return "no defect results";
    case PanelOutcome::NoSourcedResult: return "no defect result with a source: nothing was inspected";
    case PanelOutcome::LayoutDiffers: return "the results carry different unit counts: the querier collects no defect";
    case PanelOutcome::Collected: break;
    }
    return {};
}

// Reads one board folder and makes its message. Failures that are standard exceptions or
// FileErrors come back in problem instead of being thrown, so both callers can go on with the next
// board. index is the board's place on the command line and sets its UniqueID.
BoardMessage boardMessage(const CfxOptions& options, std::size_t index, int indent)
{
    BoardMessage board;
    board.folder = options.boards[index];
    board.key = options.boardId.empty() ? folderName(board.folder) : options.boardId;
    RunLog log;
    try {
        std::error_code error;
        // With the error code overload a path that does not exist gives false instead of throwing,
        // and gets the same reason as a plain file.
        if (!std::filesystem::is_directory(board.folder, error)) throw FileError(board.folder, "not a folder");
        const std::vector<std::string> files = boardFilesIn(board.folder).defects;
        if (files.empty()) {
            throw FileError(board.folder, "no defect result files in " +
                                              (std::filesystem::path(board.folder) / "defects").string());
        }
        const std::vector<cv::Mat> inputs = readRecordFiles(files);
        PanelIntake intake(inputs);
        // Each record is decoded straight into the intake while it is checked. All of them must be
        // in before the intake is moved into the querier, and it must not be used after that.
        checkEachRecord(files, inputs, [&intake](ByteReader& reader) { intake.decodeNext(reader); });
        const PCBPanelResultQuerierImpl querier(std::move(intake), AccountDetail::Counts);
        log.echo();
        // Without this check a panel from which nothing was collected would give a message without
        // defects, just like a board that was inspected and found good.
        if (querier.account.outcome != PanelOutcome::Collected) {
            throw FileError(board.folder, outcomeReason(querier.account.outcome) + "; no message");
        }
        CfxUnitsInspectedOptions message;
        message.boardId = board.key;
        message.barcode = options.barcode;
        message.recipeName = options.recipe;
        message.recipeRevision = options.recipeRevision;
        message.source = options.source;
        message.target = options.target;
        // Without --time-stamp each board gets the time at which its own message is made. The
        // creation time below is worked out from this same text, so the two agree.
        message.timeStamp = options.timeStamp.empty() ? cfxTimeStampNow() : options.timeStamp;
        // The offset is the board's index, not the number of messages made, so a board keeps its
        // id when one before it fails. The first board gets the given UUID itself, the third the
        // one two places after it.
        message.uniqueId = options.uniqueId.empty() ? cfxNewUniqueId() : uuidAfter(options.uniqueId, index);
        board.json = cfxUnitsInspected(querier.defects, message, indent);
        board.uniqueId = message.uniqueId;
        board.creationTime = cfxTimeStampMilliseconds(message.timeStamp);
    } catch (const FileError& e) {
        log.echo();
        board.problem = e.problem;
    } catch (const std::exception& e) {
        log.echo();
        // Errors other than a FileError carry no file of their own, so the board's folder stands
        // in for it.
        board.problem = Problem(board.folder, std::string("no message: ") + e.what());
    }
    return board;
}

// Writes the messages in the order of the boards. A board that fails leaves no line on stdout, and
// its failure code is what the command returns even when later boards succeed.
int printMessages(const CfxOptions& options)
{
    int code = 0;
    for (std::size_t k = 0; k < options.boards.size(); ++k) {
        const BoardMessage board = boardMessage(options, k, options.pretty ? 2 : -1);
        if (!board.problem.reason.empty()) {
            code = reportFailure(board.problem);
            continue;
        }
        // Flushed at each message, so a program reading the output gets it before the next board
        // is read.
        std::cout << board.json << '\n' << std::flush;
    }
    return code;
}

// Makes and sends the messages one by one, then reports on every board given. Boards and messages
// are numbered apart, because a board that fails takes no message number: with boards A, B and C
// where B fails, rowOfMessage is {0, 2} and C's row holds message 1.
int publishMessages(const CfxOptions& options, const AmqpTarget& target)
{
    // One row per board: the message it gave (by index into the run) or why
    // it gave none.
    struct Row {
        std::string key;
        std::string folder;
        std::string uniqueId;
        std::optional<std::size_t> message;
        std::string problem;
    };
    std::vector<Row> rows;
    std::vector<std::size_t> rowOfMessage;
    int code = 0;
    const auto next = [&](std::size_t, CfxDelivery& delivery) {
        // The number of rows is also the index of the next board to read, so each call goes on
        // where the last one stopped. Boards without a message are passed over here, and false is
        // returned only when no board is left.
        while (rows.size() < options.boards.size()) {
            BoardMessage board = boardMessage(options, rows.size(), -1);
            // The row is added before the problem is looked at, which keeps row k the row of board
            // k. It takes its copies before the JSON is moved out below.
            rows.push_back({board.key, board.folder, board.uniqueId, std::nullopt, board.problem.reason});
            if (!board.problem.reason.empty()) {
                code = reportFailure(board.problem);
                continue;
            }
            // The size before the push_back is the number this message is about to get, so these
            // two lines must stay in this order.
            rows.back().message = rowOfMessage.size();
            rowOfMessage.push_back(rows.size() - 1);
            delivery.body = std::move(board.json);
            delivery.messageName = kCfxUnitsInspected;
            delivery.topic = "CFX.Production.TestAndInspection";
            delivery.uniqueId = board.uniqueId;
            delivery.creationTime = board.creationTime;
            delivery.source = options.source;
            delivery.target = options.target;
            return true;
        }
        return false;
    };
    // A line per message: a note when the broker accepted it, else a
    // warning (shown with --quiet too).
    const auto settled = [&](std::size_t k, const PublishRun& run) {
        // k counts messages, so the board is found through rowOfMessage and not by k itself.
        const Row& row = rows[rowOfMessage[k]];
        if (run.outcomes[k] == Outcome::Accepted) {
            note("cfx: " + row.key + " accepted");
        } else {
            warn({row.folder, std::string(outcomeName(run.outcomes[k])) + ": " + run.reasons[k]});
        }
    };
    const PublishRun run = publishAll(target, next, settled, options.timeout);
    if (!run.error.empty()) code = reportFailure(target.broker() + target.address, run.error);

    Json messages = Json::array();
    std::size_t accepted = 0;
    // Goes over the boards, not the rows: when the run ends early, the boards that were never read
    // have no row but still appear in the report, as "not sent".
    for (std::size_t k = 0; k < options.boards.size(); ++k) {
        Json row = {{"board", Json()}, {"folder", textToJson(options.boards[k])}, {"uniqueId", Json()},
                    {"outcome", "not sent"}, {"reason", Json()}};
        if (k < rows.size()) {
            row["board"] = textToJson(rows[k].key);
            if (rows[k].message) {
                const std::size_t m = *rows[k].message;
                row["uniqueId"] = rows[k].uniqueId;
                // A message can be handed out without getting an outcome when the run breaks off,
                // so m is checked against both lists before it is used.
                row["outcome"] = outcomeName(m < run.outcomes.size() ? run.outcomes[m] : Outcome::NotSent);
                if (m < run.reasons.size() && !run.reasons[m].empty()) row["reason"] = textToJson(run.reasons[m]);
                if (m < run.outcomes.size() && run.outcomes[m] == Outcome::Accepted) ++accepted;
            } else {
                row["outcome"] = "no message";
                row["reason"] = textToJson(rows[k].problem);
            }
        } else {
            // The same choice of key as in boardMessage, made without reading the folder.
            row["board"] = textToJson(options.boardId.empty() ? folderName(options.boards[k]) : options.boardId);
        }
        messages.push_back(std::move(row));
    }
    // broker() leaves out the user name and password, so neither gets into the report.
    const Json report = {{"broker", target.broker()},
                         {"address", textToJson(target.address)},
                         {"boards", options.boards.size()},
                         {"accepted", accepted},
                         {"error", run.error.empty() ? Json() : textToJson(run.error)},
                         {"messages", messages}};
    std::cout << formatJson(report) << '\n';
    note("cfx: " + std::to_string(accepted) + " of " + std::to_string(options.boards.size()) +
         " messages accepted by " + target.broker() + target.address);
    // When every board was accepted, code can only be set by an error of the run itself, and it is
    // passed on. One board short is a failure, whatever the cause.
    return accepted == options.boards.size() ? code : kExitFailure;
}

// The longest --timeout: a day.
constexpr int kLongestTimeout = 86400;

// An amqp:// address as it may be shown: a password in it as "***".
std::string withoutPassword(const std::string& url)
{
    const std::size_t start = url.find("://");
    const std::size_t at = url.find('@');
    const std::size_t slash = url.find('/', start == std::string::npos ? 0 : start + 3);
    if (start == std::string::npos || at == std::string::npos || (slash != std::string::npos && at > slash)) return url;
    const std::size_t colon = url.find(':', start + 3);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

// A usage error: one line, exit 2.
int usageError(const std::string& reason) { return reportUsageError("cfx", reason); }

// Checks the options before any board is read, so a usage error comes before any output or
// connection.
int runCfx(const CfxOptions& options)
{
    prepareLog();
    // With several boards, one id or barcode would give different boards the same identity.
    if (options.boards.size() > 1 && (!options.boardId.empty() || !options.barcode.empty())) {
        return usageError("--board-id and --barcode name one board; " + std::to_string(options.boards.size()) +
                          " boards given");
    }
    if (!options.timeStamp.empty()) {
        try {
            // Only checks the text; the value is thrown away. A bad time stamp is thus one usage
            // error and not the same failure for each board.
            cfxTimeStampMilliseconds(options.timeStamp);
        } catch (const std::exception& e) {
            return usageError(std::string("--time-stamp: ") + e.what());
        }
    }
    // Adding 0 turns uuidAfter into a check of the form. After it, the calls in boardMessage
    // cannot come back empty.
    if (!options.uniqueId.empty() && uuidAfter(options.uniqueId, 0).empty()) {
        return usageError("--unique-id \"" + options.uniqueId + "\" is not a UUID");
    }
    if (options.publish.empty()) return printMessages(options);
    std::string why;
    const std::optional<AmqpTarget> target = parseAmqpTarget(options.publish, why);
    if (!target) return usageError("--publish " + withoutPassword(options.publish) + ": " + why);
    // Put as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(options.timeout > 0 && options.timeout <= kLongestTimeout)) {
        return usageError("--timeout must be above 0 and at most " + std::to_string(kLongestTimeout) + " seconds");
    }
    // Comes after the checks of the address and the timeout, so mistakes in those are usage errors
    // in a build without Proton too.
    if (!publishingAvailable()) {
        return reportFailure("", "--publish: this corvane was built without Qpid Proton C++ "
                                 "(libqpid-proton-cpp12-dev); it can only write the messages");
    }
    return publishMessages(options, *target);
}

}  // namespace

void addCfxCommand(CLI::App& app, Action& run)
{
    // The parser writes into these fields after this function has returned. The callback's copies
    // of the pointer keep them alive until the command has run.
    auto options = std::make_shared<CfxOptions>();
    CLI::App* command = app.add_subcommand(
        "cfx", "Write each board's IPC-CFX UnitsInspected message, or publish them to a broker over AMQP 1.0");
    command->add_option("boards", options->boards, "Board folders (their defects/ folder), one message each")
        ->required();
    command->add_option("--board-id", options->boardId,
                        "The board's key, UnitIdentifier when there is no barcode (default: the folder's name)");
    command->add_option("--barcode", options->barcode, "The board's barcode: PrimaryIdentifier and UnitIdentifier");
    command->add_option("--recipe", options->recipe, "RecipeName: the inspection program");
    command->add_option("--recipe-revision", options->recipeRevision, "RecipeRevision");
    command->add_option("--source", options->source, "The envelope's Source: the CFX handle of this AOI");
    command->add_option("--target", options->target, "The envelope's Target (default null)");
    command->add_option("--time-stamp", options->timeStamp,
                        "TimeStamp of every message, YYYY-MM-DDTHH:MM:SS[.fffffff] with Z or +HH:MM (default: now, UTC)");
    command->add_option("--unique-id", options->uniqueId,
                        "UniqueID of the first board's message; the next boards take the UUIDs after it (default: "
                        "random). The message's other identifiers follow from it");
    // The option is kept for the two rules below: --timeout is refused without it, and --pretty is
    // refused with it.
    CLI::Option* publish = command->add_option(
        "--publish", options->publish,
        "Send each message to amqp://[USER:PASSWORD@]HOST:PORT/ADDRESS (e.g. /queue/NAME) and report what the broker "
        "accepted");
    command->add_option("--timeout", options->timeout,
                        "With --publish: the longest wait for the broker at each step, in seconds (default 30)")
        ->needs(publish);
    command->add_flag("--pretty", options->pretty, "Indent each message (default: one message per line)")
        ->excludes(publish);
    command->footer("Without --publish, stdout gets one message per board, one per line (JSON Lines). With "
                    "--publish, each message is sent once the broker has answered for the one before, and stdout gets a "
                    "report of what the broker accepted. A board whose records do not decode gets no message and an "
                    "error; the other boards go on.\n" +
                    std::string(kLogHelp) + "\n" + kFileOrderHelp);
    // Parsing only stores the action and the caller runs it later. run is captured by reference,
    // so it must outlive the parsing.
    command->callback([&run, options] { run = [options] { return runCfx(*options); }; });
}

}  // namespace corvane::cli
