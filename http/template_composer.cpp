#include "http/template_composer.h"

#include "http/request_template.h"

namespace kurvane {

namespace {

// A template that asks for the head alone gets no body after it.
bool AsksForHeadOnly(const std::string& request) { return request.rfind("HEAD ", 0) == 0; }

}  // namespace

Error TemplateFileComposer::Compose(const FetchTarget& target, OutgoingRequest& request)
{
    FileError failure;
    if (!ComposeRequest(templatePath_, target.path, target.hostLine, request.bytes, failure)) {
        Error error{ErrorKind::TemplateFile};
        error.system = failure.code;
        return error;
    }
    request.head = AsksForHeadOnly(request.bytes);
    return {};
}

Error TemplateComposer::Compose(const FetchTarget& target, OutgoingRequest& request)
{
    request.bytes = ExpandTemplate(templateBytes_, target.path, target.hostLine);
    request.head = AsksForHeadOnly(request.bytes);
    return {};
}

}  // namespace kurvane
