/*
 * Turns a finished run's outcome into what the front ends report: whether it was whole, the text
 * for the error that stopped it, whether the window shows that error in its error box, and each
 * connection's overhead. Whole and OutcomeText read only the outcome. SettleConnections needs
 * outcome.fetches to be complete before it is called, because it subtracts every fetch's shares.
 */
#include "measurement/run_outcome.h"

#include "http/message/template_file.h"
#include "resources/texts.h"

namespace kurvane {

bool RunOutcome::Whole() const
{
    // A completed run cut short by the time limit still counts as not whole, even if every fetch
    // it made was complete.
    if (!Completed() || timeLimitReached)
        return false;
    for (const FetchRecord& fetch : fetches) {
        if (!fetch.Complete())
            return false;
    }
    return true;
}

bool ShownInErrorBox(const Error& error)
{
    return error.kind == ErrorKind::TemplateFile || error.kind == ErrorKind::OutOfMemory;
}

std::string OutcomeText(const RunOutcome& outcome)
{
    // Several error kinds share one message: both address kinds give the bad-address text, and all
    // five TLS kinds give the same TLS text.
    switch (outcome.error.kind) {
    case ErrorKind::None:
        return {};
    case ErrorKind::ImageNotWanted:
        return texts::kImageNotWanted;
    case ErrorKind::BadAddress:
    case ErrorKind::MalformedAddress:
        return texts::kBadAddress;
    case ErrorKind::NoSocket:
        return texts::kSocketError;
    case ErrorKind::SendFailed:
        return texts::kCannotSend;
    case ErrorKind::TlsUnavailable:
    case ErrorKind::TlsSetup:
    case ErrorKind::TlsHandshake:
    case ErrorKind::TlsCertificate:
    case ErrorKind::NotTls:
        return texts::kTlsFailed;
    case ErrorKind::TooManyRedirects:
        return texts::kTooManyRedirects;
    case ErrorKind::TemplateFile:
        // The stored system error code is wrapped in a FileError to get its text.
        return WithFullStop(FileError{outcome.error.system}.Text());
    case ErrorKind::OutOfMemory:
        return WithFullStop(texts::kCannotInsertLine);
    default:
        // No host entry, no connection, and whatever else keeps a page from being fetched.
        return texts::kCannotConnect;
    }
}

}  // namespace kurvane

namespace kurvane {

void SettleConnections(std::vector<ConnectionRecord> connections, RunOutcome& outcome)
{
    for (ConnectionRecord& connection : connections) {
        // The overhead starts at the connection's wire bytes, and each share any fetch has on this
        // connection is subtracted. For example, 1000 wire bytes with shares of 400 and 500 leave
        // 100 of overhead. A connection with no shares keeps all its bytes as overhead.
        connection.overhead = connection.wire;
        for (const FetchRecord& fetch : outcome.fetches)
            for (const ConnectionShare& share : fetch.shares)
                if (share.connection == connection.id)
                    connection.overhead = connection.overhead - share.bytes;
    }
    outcome.connections = std::move(connections);
}

}  // namespace kurvane
