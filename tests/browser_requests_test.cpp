// A request table a user names, and -H edits, are taken only when every
// request made from them is well formed: a bad line is refused with its number.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/browser_requests.h"

namespace kurvane {
namespace {

const std::string kHead = "[document]\nh1 GET {path} HTTP/1.1\n";

TEST(BrowserRequestTable, BadLinesAreRefusedWithTheirNumber)
{
    struct Case {
        const char* what;
        std::string text;
        const char* problem;  // nullptr: taken
    };
    // The NUL case gives an explicit length of 12 so the string keeps the byte after a and its b,
    // instead of ending at the NUL.
    const Case cases[] = {
        {"the smallest table", kHead + "h1 Host: {host}\nh2 :method: GET\n", nullptr},
        {"CR LF line ends", "[document]\r\nh1 GET {path} HTTP/1.1\r\nh1 Host: {host}\r\n", nullptr},
        {"a tab inside a value", kHead + "h1 X-A: a\tb\n", nullptr},
        {"a blank in a field name", kHead + "h1 Bad Name: x\n", "line 3: a field is \"Name: value\""},
        {"a name that is no token", kHead + "h1 X(a): x\n", "line 3: a field is \"Name: value\""},
        {"a CR inside a value", kHead + "h1 X-A: a\rb\n", "line 3: a field is \"Name: value\""},
        {"a NUL inside a value", kHead + std::string("h1 X-A: a\0b\n", 12), "line 3: a field is \"Name: value\""},
        {"a pseudo-field over HTTP/1.1", kHead + "h1 :method: GET\n", "line 3: a field is \"Name: value\""},
        {"upper case over HTTP/2", kHead + "h2 Accept: */*\n", "line 3: a field is \"name: value\", in lower case"},
        {"an empty request line", "[document]\nh1\n", "line 2: a request line is \"METHOD TARGET HTTP/1.1\""},
        {"a CR in the request line", "[document]\nh1 GET {path}\r HTTP/1.1\n",
         "line 2: a request line is \"METHOD TARGET HTTP/1.1\""},
        {"a weight past 256", kHead + "h2-priority exclusive=1 weight=300\n",
         "line 3: a priority is \"exclusive=0|1 weight=1..256\""},
        {"no document", "[image]\nh1 GET {path} HTTP/1.1\n", "the table has no [document] section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string problem;
        const std::optional<BrowserRequestTable> table = ParseBrowserRequests(c.text, problem);
        if (c.problem == nullptr) {
            ASSERT_TRUE(table) << problem;
            // A taken table's document HTTP/1.1 fields must hold no CR, so the CR LF case proves
            // the line ends are stripped, not kept in values.
            for (const auto& [name, value] : table->forms.at("document").http1)
                EXPECT_EQ(value.find('\r'), std::string::npos) << name;
        } else {
            EXPECT_FALSE(table);
            // The problem text is compared whole, line number included, so any change to the
            // parser's wording breaks these cases.
            EXPECT_EQ(problem, c.problem);
        }
    }
}

TEST(HeaderEdit, TakesCurlsFormAndRefusesWhatWouldBreakARequest)
{
    struct Case {
        const char* text;
        // nullopt means ParseHeaderEdit must refuse the text; otherwise it must give back this
        // name, value and remove flag.
        std::optional<HeaderEdit> edit;
    };
    // Blanks around the name and value are trimmed, and a name with nothing after the colon means
    // removal. A tab in a value is kept, but CR LF or another control byte is refused. The split
    // "\x01" "b" stops the hex escape from taking in the b.
    const Case cases[] = {
        {"X-Kurvane: 1", HeaderEdit{"X-Kurvane", "1", false}},
        {"  Accept-Language :  ja, en  ", HeaderEdit{"Accept-Language", "ja, en", false}},
        {"User-Agent:", HeaderEdit{"User-Agent", "", true}},
        {"X-A: a\tb", HeaderEdit{"X-A", "a\tb", false}},
        {"no colon", std::nullopt},
        {": value", std::nullopt},
        {"Two Words: x", std::nullopt},
        {"X(a): x", std::nullopt},
        {"X-A: a\r\nInjected: 1", std::nullopt},
        {"X-A: a\x01" "b", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<HeaderEdit> edit = ParseHeaderEdit(c.text);
        // This stops the case before c.edit is dereferenced when only one side holds a value.
        ASSERT_EQ(edit.has_value(), c.edit.has_value());
        if (edit) {
            EXPECT_EQ(edit->name, c.edit->name);
            EXPECT_EQ(edit->value, c.edit->value);
            EXPECT_EQ(edit->remove, c.edit->remove);
        }
    }
}

}  // namespace
}  // namespace kurvane
