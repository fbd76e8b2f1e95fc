#include "page/page_text.h"

#include <array>
#include <cstring>

#include "base/bytes.h"
#include "base/charset.h"

namespace kurvane {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Elements whose contents the parser's tokenizer reads as text up to their own
// end tag. Kept whole wherever they are (in SVG they are ordinary elements:
// keeping them is still safe). Not <noscript>: the parser reads its contents as
// markup, as a browser without scripts does, and this scan must read the page
// as the parser does, or a cut could land inside what the parser sees as a tag.
bool IsRawTextElement(std::string_view name)
{
    static constexpr std::array<std::string_view, 8> kNames = {
        "script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title",
    };
    for (std::string_view raw : kNames) {
        if (name == raw)
            return true;
    }
    return false;
}

class TextCutter {
public:
    explicit TextCutter(std::string_view html) : html_(html) { out_.reserve(html.size() / 4 + 64); }

    std::optional<std::string> Run()
    {
        std::size_t textStart = 0;
        std::size_t from = 0;
        while (from < html_.size()) {
            const std::size_t open = html_.find('<', from);
            if (open == kNone)
                break;
            std::string name;
            const std::size_t end = MarkupEnd(open, name);
            if (bailed_)
                return std::nullopt;
            if (end == open) {  // a "<" that is text
                from = open + 1;
                continue;
            }
            AppendText(html_.substr(textStart, open - textStart));
            if (end == kNone)  // the rest is one unfinished tag or comment
                return Finish(open);
            out_.append(html_.substr(open, end - open));
            textStart = from = end;
            if (name == "plaintext")
                return Finish(end);
            if (IsRawTextElement(name)) {
                const std::size_t close = EndTagOf(name, end);
                if (close == kNone)
                    return Finish(end);
                out_.append(html_.substr(end, close - end));
                textStart = from = close;
            }
        }
        AppendText(html_.substr(textStart));
        return std::move(out_);
    }

private:
    std::string Finish(std::size_t verbatimFrom)
    {
        out_.append(html_.substr(verbatimFrom));
        return std::move(out_);
    }

    static bool Holds(std::string_view text, char c) { return std::memchr(text.data(), c, text.size()) != nullptr; }

    void AppendText(std::string_view text)
    {
        // A reference, or a "<" that is text: kept as it is. (Three searches at
        // memchr's pace beat one loop that looks at every byte.)
        if (Holds(text, '&') || Holds(text, '<') || Holds(text, '\0')) {
            out_.append(text);
            return;
        }
        std::size_t firstSolid = 0;
        while (firstSolid < text.size() && IsSpace(text[firstSolid]))
            ++firstSolid;
        if (text.size() < 2 || firstSolid == text.size()) {
            out_.append(text);  // one character, or whitespace alone (some elements hold nothing else)
            return;
        }
        if (firstSolid > 0)
            out_ += ' ';
        out_ += 'x';
    }

    // One past the end of the markup that starts at html_[open] ("<"); open
    // itself when that "<" is text; kNone when the markup runs to the end.
    // name gets a start tag's lower-case name.
    std::size_t MarkupEnd(std::size_t open, std::string& name)
    {
        const std::size_t next = open + 1;
        if (next >= html_.size())
            return open;
        const char c = html_[next];
        if (IsLetter(c))
            return TagEnd(next, &name);
        if (c == '/') {
            if (next + 1 < html_.size() && IsLetter(html_[next + 1]))
                return TagEnd(next + 1, nullptr);
            return After('>', next);  // "</>" and bogus comments
        }
        if (c == '!')
            return DeclarationEnd(open);
        if (c == '?')
            return After('>', next);
        return open;
    }

    std::size_t After(char c, std::size_t from) const
    {
        const std::size_t at = html_.find(c, from);
        return at == kNone ? kNone : at + 1;
    }

    std::size_t DeclarationEnd(std::size_t open)
    {
        const std::string_view rest = html_.substr(open);
        if (rest.substr(0, 9) == "<![CDATA[") {
            bailed_ = true;  // foreign content decides what it is
            return kNone;
        }
        if (rest.substr(0, 4) != "<!--")
            return After('>', open + 2);
        if (rest.substr(0, 5) == "<!-->" || rest.substr(0, 6) == "<!--->") {
            bailed_ = true;
            return kNone;
        }
        const std::size_t close = html_.find("-->", open + 4);
        const std::size_t bang = html_.find("--!>", open + 4);
        if (bang != kNone && (close == kNone || bang < close)) {
            bailed_ = true;
            return kNone;
        }
        return close == kNone ? kNone : close + 3;
    }

    // A start or end tag from its name's first letter: the name, then the
    // attributes, values quoted or not, up to the ">" outside any quotes.
    std::size_t TagEnd(std::size_t at, std::string* name)
    {
        const std::size_t n = html_.size();
        const std::size_t nameStart = at;
        while (at < n && !IsSpace(html_[at]) && html_[at] != '/' && html_[at] != '>')
            ++at;
        if (name)
            *name = LowerAscii(html_.substr(nameStart, at - nameStart));
        for (;;) {
            while (at < n && (IsSpace(html_[at]) || html_[at] == '/'))
                ++at;
            if (at >= n)
                return kNone;
            if (html_[at] == '>')
                return at + 1;
            // An attribute's name; a leading "=" belongs to it.
            ++at;
            while (at < n && !IsSpace(html_[at]) && html_[at] != '/' && html_[at] != '>' && html_[at] != '=')
                ++at;
            while (at < n && IsSpace(html_[at]))
                ++at;
            if (at >= n || html_[at] != '=')
                continue;
            ++at;
            while (at < n && IsSpace(html_[at]))
                ++at;
            if (at >= n)
                return kNone;
            if (html_[at] == '"' || html_[at] == '\'') {
                const std::size_t close = html_.find(html_[at], at + 1);
                if (close == kNone)
                    return kNone;
                at = close + 1;
                continue;
            }
            while (at < n && !IsSpace(html_[at]) && html_[at] != '>')
                ++at;
        }
    }

    // Where "</name" ends a raw text element's contents, from position from.
    std::size_t EndTagOf(std::string_view name, std::size_t from) const
    {
        for (std::size_t at = html_.find("</", from); at != kNone; at = html_.find("</", at + 2)) {
            const std::size_t after = at + 2 + name.size();
            if (after > html_.size() || LowerAscii(html_.substr(at + 2, name.size())) != name)
                continue;
            if (after == html_.size() || IsSpace(html_[after]) || html_[after] == '/' || html_[after] == '>')
                return at;
        }
        return kNone;
    }

    std::string_view html_;
    std::string out_;
    bool bailed_ = false;
};

// The value after "charset=" in text (a Content-Type, or a <meta> tag), without quotes.
std::string CharsetIn(std::string_view text)
{
    const std::string lowered = LowerAscii(text);
    const std::size_t at = lowered.find("charset");
    if (at == std::string::npos)
        return {};
    std::size_t i = at + 7;
    while (i < lowered.size() && IsSpace(lowered[i]))
        ++i;
    if (i >= lowered.size() || lowered[i] != '=')
        return {};
    ++i;
    while (i < lowered.size() && (IsSpace(lowered[i]) || lowered[i] == '"' || lowered[i] == '\''))
        ++i;
    const std::size_t start = i;
    constexpr std::string_view kEnds = " \t\n\f\r\"';>/";
    while (i < lowered.size() && kEnds.find(lowered[i]) == std::string_view::npos)
        ++i;
    return lowered.substr(start, i - start);
}

// The character set a <meta> among the first 1024 bytes names, as a browser's prescan finds it.
std::string MetaCharset(std::string_view html)
{
    const std::string head = LowerAscii(html.substr(0, 1024));
    for (std::size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
        const std::size_t end = head.find('>', at);
        const std::string charset = CharsetIn(std::string_view(head).substr(at, end - at));
        if (!charset.empty())
            return charset;
    }
    return {};
}

// The iconv name for an encoding label; empty for UTF-8 and for no label. The
// labels browsers treat as another encoding go to that one.
std::string ConverterForLabel(const std::string& label)
{
    if (label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8")
        return {};
    static constexpr std::array<std::string_view, 7> kShiftJis = {
        "shift_jis", "shift-jis", "sjis", "x-sjis", "windows-31j", "ms_kanji", "csshiftjis",
    };
    for (std::string_view name : kShiftJis) {
        if (label == name)
            return "CP932";
    }
    if (label == "x-euc-jp")
        return "EUC-JP";
    if (label == "iso-8859-1" || label == "latin1" || label == "us-ascii" || label == "ascii")
        return "WINDOWS-1252";
    return UpperAscii(label);
}

}  // namespace

std::string DocumentInUtf8(std::string bytes, std::string_view contentType)
{
    std::string label = CharsetIn(contentType);
    if (label.empty())
        label = MetaCharset(bytes);
    const std::string converter = ConverterForLabel(label);
    if (converter.empty())
        return bytes;
    std::string utf8;
    const bool decoded = DecodeEach(
        bytes, converter, [&utf8](std::string_view text) { utf8 += text; },
        [&utf8](unsigned char) { utf8 += "\xEF\xBF\xBD"; });
    return decoded ? utf8 : bytes;
}

std::optional<std::string> WithTextCut(std::string_view html) { return TextCutter(html).Run(); }

}  // namespace kurvane
