/*
 * Turns stylesheet text into tokens in two stages: Preprocessed folds CR, CRLF and form feed into
 * "\n" and NUL into U+FFFD, then TokenStream's Reader walks that text with a single cursor. The
 * Reader skips comments and picks a consumer from the next one to four bytes. Each consumer moves
 * pos_ past what it reads and returns one Token, sharing the escape, name and number helpers.
 * Tokenize drains a TokenStream into a vector. Malformed strings and urls become BadString and
 * BadUrl tokens rather than failures.
 */
#include "page/css/tokenizer.h"

#include <cmath>

namespace kurvane::css {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr int kMaxHexDigits = 6;
// Exponent digits are clamped to this, so "1e99999" costs pow(10, 400), which overflows, and
// "1e-99999" underflows toward 0, without the exponent growing with the digit count.
constexpr double kMaxExponent = 400;  // past any double; keeps pow() finite work

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Valid only after IsHexDigit: "| 0x20" lowercases A-F, so 'C' becomes 'c' and gives 12.
int HexValue(char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// No '\r' or '\f' is tested because Preprocessed has already turned both into '\n'.
bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Letters, "_" and every byte of a character outside ASCII start a name.
bool IsNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '-'; }

bool IsNonPrintable(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // Tab, LF, FF and CR are excluded but 0x0B is included; only Url uses this, where any of these
    // bytes makes the url bad.
    return byte <= 0x08 || byte == 0x0B || (byte >= 0x0E && byte <= 0x1F) || byte == 0x7F;
}

// Chooses 1 to 4 bytes by range; callers pass at most 0x10FFFF. For example U+00E9 is below 0x800,
// so it becomes two bytes: 0xC0|0x03 and 0x80|0x29.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Line breaks to "\n" and NUL to U+FFFD, so the tokenizer sees one kind of each.
std::string Preprocessed(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A CR followed by LF yields a single "\n", so "a\r\nb" and "a\rb" both become "a\nb".
        if (c == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\f') {
            out += '\n';
        } else if (c == '\0') {
            AppendUtf8(out, kReplacement);
        } else {
            out += c;
        }
    }
    return out;
}

Token MakeToken(TokenType type, std::string value = {})
{
    Token token;
    token.type = type;
    token.value = std::move(value);
    return token;
}

}  // namespace

// The tokenizer itself, reading the preprocessed text a token at a time.
class TokenStream::Reader {
public:
    // The Reader owns the preprocessed copy, so the caller's text need not outlive the stream.
    explicit Reader(std::string text) : text_(std::move(text)) {}

    bool NextToken(Token& token)
    {
        // Comments yield no token, so a run of them is skipped in one call; if nothing but
        // comments is left, it returns false.
        while (pos_ < text_.size()) {
            if (SkipComment())
                continue;
            token = Next();
            return true;
        }
        return false;
    }

private:
    std::string text_;
    // Index of the next unread byte; consumers only move it forward.
    std::size_t pos_ = 0;

    // Reads past the end give '\0', a byte that preprocessed text never holds, so lookahead needs
    // no bounds checks; code that must detect the end uses AtEnd.
    char At(std::size_t offset) const { return pos_ + offset < text_.size() ? text_[pos_ + offset] : '\0'; }

    bool AtEnd(std::size_t offset = 0) const { return pos_ + offset >= text_.size(); }

    bool SkipComment()
    {
        if (At(0) != '/' || At(1) != '*')
            return false;
        const std::size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string::npos ? text_.size() : end + 2;
        return true;
    }

    // A backslash at the very end still escapes: it stands for U+FFFD.
    bool ValidEscapeAt(std::size_t offset) const { return At(offset) == '\\' && At(offset + 1) != '\n'; }

    // AtEnd is checked first because At reports '\0' there. "-x", "--" and "-\41" start
    // identifiers; "-5" does not.
    bool StartsIdentifierAt(std::size_t offset) const
    {
        const char c = At(offset);
        if (AtEnd(offset))
            return false;
        if (c == '-') {
            return (!AtEnd(offset + 1) && (IsNameStart(At(offset + 1)) || At(offset + 1) == '-')) ||
                   ValidEscapeAt(offset + 1);
        }
        return IsNameStart(c) || ValidEscapeAt(offset);
    }

    // "+.5", "-3" and ".5" start numbers; "+a" and ".a" do not.
    bool StartsNumber() const
    {
        const char c = At(0);
        if (c == '+' || c == '-')
            return IsDigit(At(1)) || (At(1) == '.' && IsDigit(At(2)));
        if (c == '.')
            return IsDigit(At(1));
        return IsDigit(c);
    }

    // After the backslash of a valid escape (or at the end of the text).
    void ConsumeEscape(std::string& out)
    {
        // Reached when a backslash was the last byte of the text.
        if (AtEnd()) {
            AppendUtf8(out, kReplacement);
            return;
        }
        // A non-hex character stands for itself, so "\;" adds ";".
        if (!IsHexDigit(At(0))) {
            out += text_[pos_++];
            return;
        }
        char32_t cp = 0;
        // At most six hex digits, so cp stays below 16^6; one whitespace after them ends the
        // escape and is dropped. For example "\41 b" gives "Ab".
        for (int digits = 0; digits < kMaxHexDigits && !AtEnd() && IsHexDigit(At(0)); ++digits)
            cp = cp * 16 + static_cast<char32_t>(HexValue(text_[pos_++]));
        if (!AtEnd() && IsWhitespace(At(0)))
            ++pos_;
        // Zero, surrogates and values above U+10FFFF become U+FFFD, so AppendUtf8 only ever gets a
        // valid code point.
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > kMaxCodePoint)
            cp = kReplacement;
        AppendUtf8(out, cp);
    }

    std::string ConsumeName()
    {
        std::string name;
        // Stops at the first byte that is neither a name byte nor a valid escape, and leaves that
        // byte unread.
        while (!AtEnd()) {
            if (IsNameChar(At(0))) {
                name += text_[pos_++];
            } else if (ValidEscapeAt(0)) {
                ++pos_;
                ConsumeEscape(name);
            } else {
                break;
            }
        }
        return name;
    }

    void ConsumeDigits(std::string& repr)
    {
        while (!AtEnd() && IsDigit(At(0)))
            repr += text_[pos_++];
    }

    double ConsumeNumber()
    {
        std::string repr;
        if (At(0) == '+' || At(0) == '-')
            repr += text_[pos_++];
        ConsumeDigits(repr);
        // "." and "e" are taken only when digits follow. So "3em" is the number 3 with the unit
        // "em", "3e2" is 300, and "1." leaves the "." for a later Delim.
        if (At(0) == '.' && IsDigit(At(1))) {
            repr += text_[pos_++];
            ConsumeDigits(repr);
        }
        if ((At(0) == 'e' || At(0) == 'E') && (IsDigit(At(1)) || ((At(1) == '+' || At(1) == '-') && IsDigit(At(2))))) {
            repr += 'e';
            ++pos_;
            if (At(0) == '+' || At(0) == '-')
                repr += text_[pos_++];
            ConsumeDigits(repr);
        }
        return ValueOf(repr);
    }

    // The repr's value, computed digit by digit so that no locale is involved.
    static double ValueOf(const std::string& repr)
    {
        // For "-2.5e1": sign -1, integer part 2, fraction 5 * 0.1 gives 2.5, times 10^1 gives 25,
        // so the result is -25.
        std::size_t i = 0;
        double sign = 1;
        if (i < repr.size() && (repr[i] == '+' || repr[i] == '-'))
            sign = repr[i++] == '-' ? -1 : 1;
        double value = 0;
        while (i < repr.size() && IsDigit(repr[i]))
            value = value * 10 + (repr[i++] - '0');
        if (i < repr.size() && repr[i] == '.') {
            double scale = 0.1;
            for (++i; i < repr.size() && IsDigit(repr[i]); ++i, scale /= 10)
                value += (repr[i] - '0') * scale;
        }
        if (i < repr.size() && repr[i] == 'e') {
            ++i;
            double expSign = 1;
            if (i < repr.size() && (repr[i] == '+' || repr[i] == '-'))
                expSign = repr[i++] == '-' ? -1 : 1;
            double exponent = 0;
            while (i < repr.size() && IsDigit(repr[i]))
                exponent = std::min(kMaxExponent, exponent * 10 + (repr[i++] - '0'));
            value *= std::pow(10.0, expSign * exponent);
        }
        return sign * value;
    }

    Token Numeric()
    {
        Token token;
        token.number = ConsumeNumber();
        // An identifier after the number outranks "%": "5px" is a Dimension with the unit "px",
        // "5%" a Percentage of 5, and "5" alone a Number.
        if (StartsIdentifierAt(0)) {
            token.type = TokenType::Dimension;
            token.unit = ConsumeName();
        } else if (At(0) == '%') {
            ++pos_;
            token.type = TokenType::Percentage;
        } else {
            token.type = TokenType::Number;
        }
        return token;
    }

    Token String(char quote)
    {
        Token token = MakeToken(TokenType::String);
        // Skips the opening quote. At the end of the text without a closing quote, the result is
        // still a String holding what was read.
        ++pos_;
        while (!AtEnd()) {
            const char c = text_[pos_];
            if (c == quote) {
                ++pos_;
                return token;
            }
            // A raw newline makes the whole string a BadString and discards its text.
            if (c == '\n') {
                token.type = TokenType::BadString;  // the newline is left for the next token
                token.value.clear();
                return token;
            }
            ++pos_;
            if (c != '\\') {
                token.value += c;
            } else if (AtEnd()) {
                // a backslash just before the end adds nothing
            } else if (At(0) == '\n') {
                ++pos_;  // an escaped newline continues the string
            } else {
                ConsumeEscape(token.value);
            }
        }
        return token;
    }

    // The rest of a bad url, up to its ")", so that the stylesheet recovers after it.
    Token BadUrlRemnants()
    {
        // Escapes are consumed whole so that an escaped ")" does not end the url; their decoded
        // text is discarded.
        while (!AtEnd()) {
            if (At(0) == ')') {
                ++pos_;
                break;
            }
            if (ValidEscapeAt(0)) {
                ++pos_;
                std::string ignored;
                ConsumeEscape(ignored);
            } else {
                ++pos_;
            }
        }
        return MakeToken(TokenType::BadUrl);
    }

    Token Url()
    {
        Token token = MakeToken(TokenType::Url);
        // Called with pos_ just after "url(". Whitespace inside the url is allowed only before ")"
        // or the end, so "url( a.png )" gives "a.png" while "url(a b)" is a BadUrl.
        while (!AtEnd() && IsWhitespace(At(0)))
            ++pos_;
        while (!AtEnd()) {
            const char c = At(0);
            if (c == ')') {
                ++pos_;
                return token;
            }
            if (IsWhitespace(c)) {
                while (!AtEnd() && IsWhitespace(At(0)))
                    ++pos_;
                if (AtEnd())
                    return token;
                if (At(0) == ')') {
                    ++pos_;
                    return token;
                }
                return BadUrlRemnants();
            }
            // Unescaped quotes, "(" and non-printables are not allowed in an unquoted url.
            if (c == '"' || c == '\'' || c == '(' || IsNonPrintable(c))
                return BadUrlRemnants();
            if (c == '\\') {
                if (!ValidEscapeAt(0))
                    return BadUrlRemnants();
                ++pos_;
                ConsumeEscape(token.value);
                continue;
            }
            token.value += c;
            ++pos_;
        }
        // Reaching the end without ")" still yields the url read so far.
        return token;
    }

    Token IdentLike()
    {
        std::string name = ConsumeName();
        if (At(0) != '(')
            return MakeToken(TokenType::Ident, std::move(name));
        ++pos_;
        // The name is compared to "url" without regard to ASCII case, so "URL(" also qualifies.
        const bool isUrl =
            name.size() == 3 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 'r' && (name[2] | 0x20) == 'l';
        if (isUrl) {
            // Looks past whitespace but keeps one whitespace byte unread. For "url(  'a')", look
            // stops at 1, so the last space becomes a Whitespace token before the Function's
            // String.
            std::size_t look = 0;
            while (IsWhitespace(At(look)) && IsWhitespace(At(look + 1)))
                ++look;
            const char next = IsWhitespace(At(look)) ? At(look + 1) : At(look);
            if (next != '"' && next != '\'')
                return Url();
            pos_ += look;  // the quoted form is a function whose argument is a string
        }
        return MakeToken(TokenType::Function, std::move(name));
    }

    Token Simple(TokenType type)
    {
        ++pos_;
        return MakeToken(type);
    }

    Token Delim() { return MakeToken(TokenType::Delim, std::string(1, text_[pos_++])); }

    Token Next()
    {
        // Every path consumes at least one byte, falling back to Delim when a lookahead test
        // fails, so the loop in NextToken always advances.
        const char c = At(0);
        if (IsWhitespace(c)) {
            while (!AtEnd() && IsWhitespace(At(0)))
                ++pos_;
            return MakeToken(TokenType::Whitespace);
        }
        switch (c) {
        case '"':
        case '\'':
            return String(c);
        case '#':
            // The name need not be an identifier: "#123" is a Hash with isId false, while "#a1"
            // has isId true.
            if (IsNameChar(At(1)) || ValidEscapeAt(1)) {
                ++pos_;
                Token token = MakeToken(TokenType::Hash);
                token.isId = StartsIdentifierAt(0);
                token.value = ConsumeName();
                return token;
            }
            return Delim();
        case '(':
            return Simple(TokenType::OpenParen);
        case ')':
            return Simple(TokenType::CloseParen);
        case '[':
            return Simple(TokenType::OpenSquare);
        case ']':
            return Simple(TokenType::CloseSquare);
        case '{':
            return Simple(TokenType::OpenCurly);
        case '}':
            return Simple(TokenType::CloseCurly);
        case ',':
            return Simple(TokenType::Comma);
        case ':':
            return Simple(TokenType::Colon);
        case ';':
            return Simple(TokenType::Semicolon);
        case '+':
        case '.':
            // ".5" is a Number; ".a" is a Delim followed by an Ident.
            return StartsNumber() ? Numeric() : Delim();
        case '-':
            // '-' is tried as a number, then as "-->", then as an identifier: "-5" is a Number,
            // "-->" a Cdc, "-x" an Ident, and "- " a Delim.
            if (StartsNumber())
                return Numeric();
            if (At(1) == '-' && At(2) == '>') {
                pos_ += 3;
                return MakeToken(TokenType::Cdc);
            }
            return StartsIdentifierAt(0) ? IdentLike() : Delim();
        case '<':
            if (At(1) == '!' && At(2) == '-' && At(3) == '-') {
                pos_ += 4;
                return MakeToken(TokenType::Cdo);
            }
            return Delim();
        case '@':
            if (StartsIdentifierAt(1)) {
                ++pos_;
                return MakeToken(TokenType::AtKeyword, ConsumeName());
            }
            return Delim();
        case '\\':
            return ValidEscapeAt(0) ? IdentLike() : Delim();
        default:
            break;
        }
        if (IsDigit(c))
            return Numeric();
        if (IsNameStart(c))
            return IdentLike();
        return Delim();
    }
};

TokenStream::TokenStream(std::string_view text) : reader_(std::make_unique<Reader>(Preprocessed(text))) {}

TokenStream::~TokenStream() = default;

bool TokenStream::Next(Token& token) { return reader_->NextToken(token); }

std::vector<Token> Tokenize(std::string_view text)
{
    std::vector<Token> tokens;
    TokenStream stream(text);
    Token token;
    while (stream.Next(token))
        tokens.push_back(std::move(token));
    return tokens;
}

}  // namespace kurvane::css
