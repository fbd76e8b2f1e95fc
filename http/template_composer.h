// Requests made from the template header.cfg: read afresh for every fetch, as
// the window does, or read once and used for every fetch of a page's requisites.
#pragma once

#include <string>
#include <vector>

#include "http/browser_requests.h"
#include "http/fetch.h"

namespace kurvane {

class TemplateFileComposer final : public RequestComposer {
public:
    explicit TemplateFileComposer(std::string templatePath, std::vector<HeaderEdit> edits = {})
        : templatePath_(std::move(templatePath)), edits_(std::move(edits))
    {
    }
    Error Compose(const FetchTarget& target, OutgoingRequest& request) override;

private:
    std::string templatePath_;
    std::vector<HeaderEdit> edits_;
};

class TemplateComposer final : public RequestComposer {
public:
    explicit TemplateComposer(std::string templateBytes, std::vector<HeaderEdit> edits = {})
        : templateBytes_(std::move(templateBytes)), edits_(std::move(edits))
    {
    }
    Error Compose(const FetchTarget& target, OutgoingRequest& request) override;

private:
    std::string templateBytes_;
    std::vector<HeaderEdit> edits_;
};

// The request's header lines (after its first line, up to the first empty
// one) changed as the edits say; a new field goes after the last.
std::string WithEdits(const std::string& request, const std::vector<HeaderEdit>& edits);

}  // namespace kurvane
