// Stylesheet text cut into tokens the way browsers cut it: comments dropped,
// escapes decoded, strings and url() taken whole, and malformed pieces turned
// into bad-string and bad-url tokens instead of errors.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kurvane::css {

enum class TokenType {
    Ident,
    Function,  // value: the name, without "("
    AtKeyword,  // value: the name, without "@"
    Hash,  // value: the name, without "#"
    String,  // value: the decoded text, without quotes
    BadString,
    Url,  // value: the decoded address of an unquoted url(...)
    BadUrl,
    Delim,  // value: the one character
    Number,
    Percentage,
    Dimension,  // unit: the decoded unit
    Whitespace,
    Cdo,
    Cdc,
    Colon,
    Semicolon,
    Comma,
    OpenSquare,
    CloseSquare,
    OpenParen,
    CloseParen,
    OpenCurly,
    CloseCurly,
};

struct Token {
    TokenType type = TokenType::Whitespace;
    std::string value;
    double number = 0;  // Number, Percentage, Dimension
    std::string unit;  // Dimension
    bool isId = false;  // Hash: its name would be a valid identifier
};

// "{", "(", "[" and functions: each opens a block that the matching closer ends.
inline bool IsOpener(TokenType type)
{
    return type == TokenType::OpenCurly || type == TokenType::OpenParen || type == TokenType::OpenSquare ||
           type == TokenType::Function;
}

// Every token of the text in order; never fails.
std::vector<Token> Tokenize(std::string_view text);

// The same tokens one at a time, for a reader that need not hold them all:
// a large stylesheet has tens of bytes of tokens for every byte of text.
class TokenStream {
public:
    explicit TokenStream(std::string_view text);
    ~TokenStream();
    TokenStream(const TokenStream&) = delete;
    TokenStream& operator=(const TokenStream&) = delete;

    // The next token into token; false once the text is used up.
    bool Next(Token& token);

private:
    class Reader;
    std::unique_ptr<Reader> reader_;
};

}  // namespace kurvane::css
