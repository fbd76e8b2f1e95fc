/*
 * Converts text between the locale's code set and UTF-8 with iconv, and checks UTF-8 itself.
 * ConverterFor maps a code set to an iconv name, and "UTF-8" means the bytes pass through
 * unchanged. Converter owns one iconv descriptor; Each sends the output through a 4096-byte block
 * and, at a byte that won't convert, asks a callback how far to skip, then resets the descriptor.
 * ToUtf8, DecodeEach and FromUtf8 differ mainly in that callback: U+FFFD, a report to the caller,
 * or "?". When the input is UTF-8, it is checked with Utf8SequenceAt rather than iconv.
 */
#include "base/charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <functional>
#include <cerrno>

namespace kurvane {

namespace {

// The converter name that means no conversion: ToUtf8 and FromUtf8 then copy the bytes as they
// are.
constexpr const char* kUtf8 = "UTF-8";
constexpr const char* kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kUnmappable = '?';

// Upper case, without "-" and "_", so "Shift_JIS", "SHIFT-JIS" and "shiftjis" compare equal.
std::string Folded(const std::string& name)
{
    std::string key;
    for (const char c : name) {
        if (c == '-' || c == '_')
            continue;
        key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return key;
}

// Length of the UTF-8 sequence a lead byte starts; 1 for a stray byte.
std::size_t SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

class Converter {
public:
    // iconv_open returns (iconv_t)-1 on failure, which is what Ok tests; the destructor closes
    // only a descriptor that was opened.
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (Ok())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of input, handing each converted piece to piece. At a byte that
    // does not convert (or a sequence cut off by the end), invalid(byte) says how
    // many input bytes to skip; it may hand a stand-in to the pieces itself.
    template <typename Piece, typename Invalid>
    void Each(std::string_view input, Piece piece, Invalid invalid)
    {
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char block[4096];
        while (inLeft > 0) {
            char* out = block;
            std::size_t outLeft = sizeof block;
            const std::size_t done = iconv(cd_, &in, &inLeft, &out, &outLeft);
            if (out != block)
                piece(std::string_view(block, static_cast<std::size_t>(out - block)));
            // E2BIG only means the block filled up; its output has already been handed on, so the
            // loop goes on with an empty block. Any other error is an invalid or cut-off sequence
            // at *in.
            if (done != static_cast<std::size_t>(-1) || errno == E2BIG)
                continue;
            // The min keeps the skip inside the input: a 3-byte lead with only 1 byte left skips
            // just that byte.
            const std::size_t n = std::min(inLeft, invalid(static_cast<unsigned char>(*in)));
            in += n;
            inLeft -= n;
            // Resets the shift state after the skip, for code sets that keep state between
            // characters.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
    }

private:
    iconv_t cd_;
};

}  // namespace

std::string ConverterFor(const std::string& codeset)
{
    const std::string key = Folded(codeset);
    // Folding turns the C locale's name ANSI_X3.4-1968 into this key; an empty name also takes
    // UTF-8.
    if (key.empty() || key == "UTF8" || key == "ANSIX3.41968" || key == "ASCII" || key == "USASCII")
        return kUtf8;
    if (key == "SHIFTJIS" || key == "SJIS" || key == "MSKANJI" || key == "CSSHIFTJIS" || key == "WINDOWS31J" ||
        key == "CP932" || key == "MS932" || key == "IBM943")
        return "CP932";
    // Opens a descriptor only to learn whether iconv knows the code set, then closes it. The name
    // is returned as given, not folded.
    Converter probe(kUtf8, codeset.c_str());
    return probe.Ok() ? codeset : kUtf8;
}

std::string LocaleConverter() { return ConverterFor(nl_langinfo(CODESET)); }

std::string ToUtf8(std::string_view bytes, const std::string& converter)
{
    if (converter == kUtf8)
        return std::string(bytes);
    std::string utf8;
    Converter(kUtf8, converter.c_str())
        .Each(
            bytes, [&](std::string_view piece) { utf8 += piece; },
            [&](unsigned char) {
                utf8 += kReplacementUtf8;
                return std::size_t{1};
            });
    return utf8;
}

bool DecodeEach(std::string_view bytes, const std::string& converter,
                const std::function<void(std::string_view utf8)>& text,
                const std::function<void(unsigned char byte)>& undecodable)
{
    if (converter == kUtf8) {
        // Checked here rather than by iconv, which lets values past U+10FFFF through.
        while (!bytes.empty()) {
            const std::size_t length = Utf8SequenceAt(bytes, 0);
            if (length == 0) {
                undecodable(static_cast<unsigned char>(bytes.front()));
                bytes.remove_prefix(1);
                continue;
            }
            // Following sequences are added while they are valid, so "ab\xFFcd" gives text("ab"),
            // undecodable(0xFF), text("cd").
            std::size_t run = length;  // hand over whole runs of text, not characters
            while (run < bytes.size() && Utf8SequenceAt(bytes, run) != 0)
                run += Utf8SequenceAt(bytes, run);
            text(bytes.substr(0, run));
            bytes.remove_prefix(run);
        }
        return true;
    }
    Converter decoder(kUtf8, converter.c_str());
    // This is the only way DecodeEach returns false.
    if (!decoder.Ok())
        return false;
    // Each undecodable byte is reported and skipped on its own, one byte at a time.
    decoder.Each(bytes, text, [&](unsigned char byte) {
        undecodable(byte);
        return std::size_t{1};
    });
    return true;
}

std::size_t Utf8SequenceAt(std::string_view text, std::size_t i)
{
    // Needs i < text.size(). Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF give 0.
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, value = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (c & 0x3F);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // Example: E2 82 AC gives 0x20AC, which is at least 0x800, so 3; the overlong E0 80 80 gives
    // 0, below 0x800, so 0.
    return (value < minimum || value > 0x10FFFF || surrogate) ? 0 : length;
}

bool IsValidUtf8(std::string_view bytes)
{
    // Empty input counts as valid.
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = Utf8SequenceAt(bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::optional<std::string> ToUtf8Exactly(std::string_view bytes, const std::string& converter)
{
    std::string utf8;
    bool exact = true;
    // Decoding runs to the end even after a failure, but the text is then dropped.
    const bool decoded = DecodeEach(
        bytes, converter, [&](std::string_view piece) { utf8 += piece; }, [&](unsigned char) { exact = false; });
    if (!decoded || !exact)
        return std::nullopt;
    return utf8;
}

std::string FromUtf8(std::string_view utf8, const std::string& converter)
{
    if (converter == kUtf8)
        return std::string(utf8);
    std::string local;
    Converter(converter.c_str(), kUtf8)
        .Each(
            utf8, [&](std::string_view piece) { local += piece; },
            [&](unsigned char lead) {
                local += kUnmappable;
                return SequenceLength(lead);
            });
    return local;
}

}  // namespace kurvane
