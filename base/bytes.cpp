/*
 * Parses integers and decimal numbers typed into the fields, and does the byte-wise case folding,
 * trimming and searching that the rest of the core uses. TextToInt picks hexadecimal or decimal by
 * the prefix; HexToInt and DecimalToInt then add up the digits in 64 bits and fail as soon as the
 * 32-bit limit is passed. TextToFloat first runs NormaliseFloatText, which checks the shape of the
 * number and puts "." in place of the locale's separator. ParseNormalised then splits the result
 * into its digits and a power of ten for ExtendedFromDecimal. The searches return 1-based
 * positions, with 0 for none, and ReplaceAllIgnoreCase is built on PosIgnoreCase run over the text
 * that remains.
 */
#include "base/bytes.h"

#include <langinfo.h>

#include <algorithm>

#include "numbers/extended.h"

namespace kurvane {

namespace {

// The cast to unsigned keeps bytes 128 to 255, such as parts of multi-byte characters, from
// counting as blanks where char is signed.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

// Gives 0 to 15, or -1 for a byte that is not a hexadecimal digit; for example 'f' folds to 'F'
// and gives 15.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const char upper = UpperAscii(c);
    if (upper >= 'A' && upper <= 'F')
        return upper - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leading zeros are allowed, since the value stays 0 while they are read; "FFFFFFFF" gives
// 4294967295, which becomes -1 as a signed value.
std::optional<std::int32_t> HexToInt(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
        // Checking after every digit keeps the value below 2^36, so the next multiply can't
        // overflow 64 bits.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::int32_t> DecimalToInt(std::string_view digits, bool negative)
{
    if (digits.empty())
        return std::nullopt;
    // The magnitude limit differs by sign: -2147483648 fits, +2147483648 does not.
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!IsDigit(c))
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > limit)
            return std::nullopt;
    }
    // The value is negated in 64 bits, so a magnitude of 2147483648 becomes -2147483648 before it
    // is narrowed.
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value));
}

// Returns the index of the first non-digit at or after i, or text.size() when there is none.
std::size_t SkipDigits(std::string_view text, std::size_t i)
{
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    return i;
}

// Checks the shape of a decimal number and rewrites it with "." as separator,
// so that the value is read the same whatever the user's number format is.
std::optional<std::string> NormaliseFloatText(std::string_view text, std::string_view separator)
{
    // Only spaces are skipped, at the front and at the back; a tab makes the text fail.
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::string plain;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        plain += text[i++];
    const std::size_t wholeStart = i;
    i = SkipDigits(text, i);
    plain.append(text.substr(wholeStart, i - wholeStart));
    std::size_t mantissaDigits = i - wholeStart;
    // The separator is matched as a whole string, so a multi-byte separator works; with an empty
    // separator no fraction part is accepted.
    if (!separator.empty() && text.substr(i, separator.size()) == separator) {
        i += separator.size();
        const std::size_t fractionStart = i;
        i = SkipDigits(text, i);
        plain += '.';
        plain.append(text.substr(fractionStart, i - fractionStart));
        mantissaDigits += i - fractionStart;
    }
    // At least one digit is needed on either side of the separator: "5," and ",5" pass, while ","
    // and "-" alone fail. With ",", " -1,5e3 " becomes "-1.5e3".
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            plain += text[i++];
        const std::size_t exponentStart = i;
        i = SkipDigits(text, i);
        // An "e" with no digits after it, as in "1e" or "1e+", fails.
        if (i == exponentStart)
            return std::nullopt;
        plain.append(text.substr(exponentStart, i - exponentStart));
    }
    while (i < text.size() && text[i] == ' ')
        ++i;
    // Anything left over, such as a second separator or a letter, fails the whole text.
    if (i != text.size())
        return std::nullopt;
    return plain;
}

// Exponents beyond this are all alike: the value is far out of the double range.
constexpr std::int64_t kExponentLimit = 1000000000000000;

// A normalised number ([sign] digits [. digits] [e [sign] digits]) as its
// significant digits and power of ten.
struct DecimalNumber {
    bool negative = false;
    // The whole and fraction digits joined without the point, leading zeros kept.
    std::string digits;
    // The power of ten that scales digits, read as a whole number.
    std::int64_t exponent = 0;
};

// Relies on plain having come from NormaliseFloatText: it is never empty and its shape is already
// checked, so the indexing needs no bounds checks. For example "-1.5e3" gives negative, "15" and
// -1 + 3 = 2, that is 15 x 10^2.
DecimalNumber ParseNormalised(std::string_view plain)
{
    DecimalNumber number;
    std::size_t i = 0;
    if (plain[i] == '+' || plain[i] == '-')
        number.negative = plain[i++] == '-';
    const std::size_t wholeEnd = SkipDigits(plain, i);
    number.digits.assign(plain.substr(i, wholeEnd - i));
    i = wholeEnd;
    if (i < plain.size() && plain[i] == '.') {
        const std::size_t fractionEnd = SkipDigits(plain, i + 1);
        number.digits.append(plain.substr(i + 1, fractionEnd - i - 1));
        number.exponent = -static_cast<std::int64_t>(fractionEnd - i - 1);
        i = fractionEnd;
    }
    if (i < plain.size() && plain[i] == 'e') {
        ++i;
        const bool negativeExponent = plain[i] == '-';
        if (plain[i] == '+' || plain[i] == '-')
            ++i;
        std::int64_t exponent = 0;
        for (; i < plain.size(); ++i)
            exponent = std::min(exponent * 10 + (plain[i] - '0'), kExponentLimit);
        number.exponent += negativeExponent ? -exponent : exponent;
    }
    return number;
}

}  // namespace

// Returns a view into the caller's text without copying, so the text must outlive the result.
std::string_view TrimFieldBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string Trim(std::string_view text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsTrimmed(text[first]))
        ++first;
    while (last > first && IsTrimmed(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}

std::string UpperAscii(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = UpperAscii(c);
    return upper;
}

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// An empty needle gives 0, the same as no match.
std::size_t Pos(std::string_view needle, std::string_view haystack)
{
    if (needle.empty())
        return 0;
    const std::size_t at = haystack.find(needle);
    return at == std::string_view::npos ? 0 : at + 1;
}

std::size_t PosIgnoreCase(std::string_view needle, std::string_view haystack)
{
    if (needle.empty() || needle.size() > haystack.size())
        return 0;
    // The needle is folded once; the haystack is folded byte by byte as it is compared.
    const std::string folded = UpperAscii(needle);
    for (std::size_t at = 0; at + folded.size() <= haystack.size(); ++at) {
        std::size_t k = 0;
        while (k < folded.size() && UpperAscii(haystack[at + k]) == folded[k])
            ++k;
        if (k == folded.size())
            return at + 1;
    }
    return 0;
}

bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle)
{
    return PosIgnoreCase(needle, haystack) != 0;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && CompareIgnoreCase(text.substr(0, prefix.size()), prefix) == 0;
}

std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    if (pattern.empty())
        return std::string(text);
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
        // Each search runs only on the tail after the last replacement, so inserted text is never
        // matched. Example: "aXbx", pattern "x", replacement "yy": a match at 2 copies "a" and
        // "yy", and from becomes 2; the tail "bx" then matches at 2, giving "ayybyy".
        const std::size_t at = PosIgnoreCase(pattern, text.substr(from));
        if (at == 0)
            break;
        result.append(text.substr(from, at - 1));
        result.append(replacement);
        from += at - 1 + pattern.size();
    }
    result.append(text.substr(from));
    return result;
}

std::optional<std::int32_t> TextToInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    const std::string_view rest = text.substr(i);
    if (rest.empty())
        return std::nullopt;
    // "$" alone goes on to HexToInt with no digits and fails. Trailing blanks also fail, since
    // every byte has to be a digit.
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')
        return HexToInt(rest.substr(1));
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        return HexToInt(rest.substr(2));
    // A sign is read only before decimal digits, so "-0x10" fails at the "x".
    if (rest[0] == '+' || rest[0] == '-')
        return DecimalToInt(rest.substr(1), rest[0] == '-');
    return DecimalToInt(rest, false);
}

std::optional<double> TextToFloat(std::string_view text, std::string_view decimalSeparator)
{
    const std::optional<std::string> plain = NormaliseFloatText(text, decimalSeparator);
    if (!plain)
        return std::nullopt;
    // Formed in extended precision first (rounded to 64 bits), then held as a double.
    const DecimalNumber number = ParseNormalised(*plain);
    const std::optional<Extended> extended = ExtendedFromDecimal(number.negative, number.digits, number.exponent);
    // Fails if the decimal can't be formed in extended precision, or if it is larger than any
    // double.
    if (!extended || ExceedsLargestDouble(*extended))
        return std::nullopt;
    return ToDouble(*extended);
}

std::string LocaleDecimalSeparator()
{
    // Follows LC_NUMERIC of the locale that is in force in the process.
    const char* radix = nl_langinfo(RADIXCHAR);
    if (radix == nullptr || *radix == '\0')
        return ".";
    return radix;
}

}  // namespace kurvane
