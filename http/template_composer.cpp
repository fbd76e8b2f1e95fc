/*
 * Builds each fetch's request from the template, applies the header edits and notes whether it is
 * a HEAD request. TemplateFileComposer rereads the file on every Compose, while TemplateComposer
 * expands the bytes it was given once. Both run the expansion through WithEdits and test the
 * edited text.
 */
#include "http/template_composer.h"

#include <algorithm>

#include "base/bytes.h"
#include "http/message/request_template.h"

namespace kurvane {

namespace {

// A template that asks for the head alone gets no body after it.
bool AsksForHeadOnly(const std::string& request) { return request.rfind("HEAD ", 0) == 0; }

}  // namespace

std::string WithEdits(const std::string& request, const std::vector<HeaderEdit>& edits)
{
    if (edits.empty())
        return request;
    const std::size_t firstEnd = request.find("\r\n");
    const std::size_t headEnd = request.find("\r\n\r\n");
    if (firstEnd == std::string::npos)
        return request;
    // With a blank line, linesEnd stops after the last header's CR LF, so the copied tail begins
    // with the blank line and keeps any body.
    const std::size_t linesEnd = headEnd == std::string::npos ? request.size() : headEnd + 2;
    std::vector<std::string> lines;
    for (std::size_t at = firstEnd + 2; at < linesEnd;) {
        const std::size_t end = std::min(request.find("\r\n", at), linesEnd);
        lines.push_back(request.substr(at, end - at));
        at = end + 2;
    }
    // Edits apply in order. For each edit, the first line whose trimmed name matches without
    // regard to case becomes "name: value" and later matches are erased, while remove erases them
    // all. For example, "Accept: a" and "accept: b" with an edit of Accept to x leave "Accept: x".
    for (const HeaderEdit& edit : edits) {
        bool kept = false;
        for (auto line = lines.begin(); line != lines.end();) {
            const std::size_t colon = line->find(':');
            const bool same =
                colon != std::string::npos && CompareIgnoreCase(Trim(line->substr(0, colon)), edit.name) == 0;
            if (!same) {
                ++line;
            } else if (edit.remove || kept) {
                line = lines.erase(line);
            } else {
                *line = edit.name + ": " + edit.value;
                kept = true;
                ++line;
            }
        }
        if (!kept && !edit.remove)
            lines.push_back(edit.name + ": " + edit.value);
    }
    std::string edited = request.substr(0, firstEnd + 2);
    for (const std::string& line : lines)
        edited += line + "\r\n";
    return edited + request.substr(linesEnd);
}

Error TemplateFileComposer::Compose(const FetchTarget& target, OutgoingRequest& request)
{
    FileError failure;
    if (!ComposeRequest(templatePath_, target.path, target.hostLine, request.bytes, failure)) {
        Error error{ErrorKind::TemplateFile};
        // The read's errno goes into system; request.bytes is already empty.
        error.system = failure.code;
        return error;
    }
    request.bytes = WithEdits(request.bytes, edits_);
    request.head = AsksForHeadOnly(request.bytes);
    return {};
}

Error TemplateComposer::Compose(const FetchTarget& target, OutgoingRequest& request)
{
    request.bytes = WithEdits(ExpandTemplate(templateBytes_, target.path, target.hostLine), edits_);
    request.head = AsksForHeadOnly(request.bytes);
    return {};
}

}  // namespace kurvane
