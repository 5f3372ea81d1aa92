/*
 * Carries the work that listener protocols share: guarding a step, sending a reply in pieces and
 * reading a request within a byte budget. The reading and sending helpers report trouble by
 * throwing, and guardedStep(), wrapped around them, turns the throw into a log line and the kill
 * state. No progress is kept here between calls; the protocol passes in its own state, buffer and
 * activity time.
 */
#include "inputs/listener/protocolSteps.h"

#include <exception>
#include <stdexcept>

#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "inputs/listener/receiveStep.h"
#include "inputs/listener/replySend.h"

stepResult guardedStep(logChannel& log, const std::string& tag, int32_t& state, int32_t killState,
                       const std::function<stepResult()>& step,
                       const std::function<bool(std::string& suffix)>& lineDue)
{
    std::string text;
    try {
        return step();
    } catch (const std::exception& e) {
        text = logEscape(e.what());
    } catch (...) {
        text = "Unknown exception";
    }
    std::string suffix;
    // An empty std::function throws when called, so it is tested first; without one every failure
    // is logged.
    if (!lineDue || lineDue(suffix))
        log.error(tag + text + suffix);
    state = killState;
    return stepResult::runAgainSoon();
}

void guardedEnd(logChannel& log, const std::string& tag, const std::string& where, const std::function<void()>& end)
{
    try {
        end();
    } catch (const std::exception& e) {
        log.error(tag + where + " - " + logEscape(e.what()));
    } catch (...) {
        log.error(tag + where + " - Unknown exception");
    }
}

bool sendPendingReply(sendBuffer<>& buffer, int socket, int64_t& lastActivity, const protocolClock& clock)
{
    bool progressed = false;
    int error = 0;
    const replyProgress progress = sendReplyStep(buffer, socket, progressed, error);
    // Only bytes that went out count, so a full socket does not put off the caller's stall time.
    if (progressed)
        lastActivity = clock();
    if (progress == replyProgress::failed)
        throw std::runtime_error("Socket error while sending reply " + toString(error));
    return progress == replyProgress::done;
}

stepResult readByteByByte(int socket, const byteReading& how, const std::function<void()>& beforeByte,
                          const std::function<bool(unsigned char byte, stepResult& result)>& take)
{
    // With a budget of 1024 and 3000 bytes waiting, three steps take 1024, 1024 and 952.
    for (int taken = 0; taken < how.maxBytes; ++taken) {
        if (beforeByte)
            beforeByte();
        unsigned char byte = 0;
        const receivedBytes got = receiveStep(socket, &byte, 1);
        if (got.outcome == receiveOutcome::wouldBlock)
            return stepResult::waitForRead();
        if (got.outcome == receiveOutcome::failed)
            throw std::runtime_error(how.socketErrorText + toString(got.error));
        if (got.outcome == receiveOutcome::closed)
            throw std::runtime_error(how.closedText);
        stepResult result;
        if (take(byte, result))
            return result;
    }
    return stepResult::runAgainSoon();
}
