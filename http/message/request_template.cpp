/*
 * Turns the template's bytes into the request text: each line from SplitTemplateLines gets both
 * placeholders replaced and a CR LF, and ComposeRequest reads the file and then expands it.
 */
#include "http/message/request_template.h"

#include "base/bytes.h"

namespace kurvane {

std::string ExpandTemplate(std::string_view fileBytes, const std::string& RequestPath, const std::string& hostAndPort)
{
    std::string request;
    for (const std::string& line : SplitTemplateLines(fileBytes)) {
        const std::string withPath = ReplaceAllIgnoreCase(line, "&resource&", RequestPath);
        request += ReplaceAllIgnoreCase(withPath, "&hostandport&", hostAndPort);
        request += "\r\n";
    }
    // This final CR LF is the blank line that ends the head, so an empty template gives just CR
    // LF.
    request += "\r\n";
    return request;
}

bool ComposeRequest(const std::string& templatePath, const std::string& RequestPath, const std::string& hostAndPort,
                    std::string& RequestText, FileError& error)
{
    RequestText.clear();
    std::string bytes;
    if (!ReadWholeFile(templatePath, bytes, error))
        return false;
    RequestText = ExpandTemplate(bytes, RequestPath, hostAndPort);
    return true;
}

}  // namespace kurvane
