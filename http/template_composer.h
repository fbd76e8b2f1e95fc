// Requests made from the template header.cfg: read afresh for every fetch, as
// the window does, or read once and used for every fetch of a page's requisites.
#pragma once

#include <string>

#include "http/fetch.h"

namespace kurvane {

class TemplateFileComposer final : public RequestComposer {
public:
    explicit TemplateFileComposer(std::string templatePath) : templatePath_(std::move(templatePath)) {}
    Error Compose(const FetchTarget& target, OutgoingRequest& request) override;

private:
    std::string templatePath_;
};

class TemplateComposer final : public RequestComposer {
public:
    explicit TemplateComposer(std::string templateBytes) : templateBytes_(std::move(templateBytes)) {}
    Error Compose(const FetchTarget& target, OutgoingRequest& request) override;

private:
    std::string templateBytes_;
};

}  // namespace kurvane
