/*
 * These tests exercise BodyDecoder, which is fed raw HTTP response bytes in pieces and hands each
 * decoded body piece to a callback. After Finish, its state, error text, undecoded coding and byte
 * counts are read. Helpers build bodies with zlib, brotli and zstd, applying a coding list in
 * server order. Other helpers frame the result by Content-Length, chunked or connection close, and
 * cut the bytes at every position and at random points. Results must not depend on how the input
 * is split. Further tests hold the decoder to a decoded-size bound, including compressed bodies
 * that expand far beyond it.
 */
#include "http/message/body_decoder.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace kurvane {
namespace {

// zlib's deflate with the given window bits: 15+16 gzip, 15 zlib-wrapped, -15 raw.
std::string Deflated(std::string_view text, int windowBits)
{
    z_stream stream{};
    // Level 9 with memory level 8. A failure here is recorded non-fatally, and a string is still
    // returned.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Sizing the buffer with deflateBound lets the single Z_FINISH call complete the whole stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes deflate actually wrote.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string Brotli(std::string_view text)
{
    // size is in and out: the buffer capacity going in, the compressed length coming out.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

std::string Zstd(std::string_view text)
{
    std::string out(ZSTD_compressBound(text.size()), '\0');
    // Compression level 3. An error result is a code, not a length, so it is checked before the
    // resize.
    const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(size);
    return out;
}

// "deflate-raw" is a name used only here. Sent under Content-Encoding deflate, it yields a raw
// stream without the zlib wrapper, so the decoder must take both forms. Any other name, including
// "identity", returns the text unchanged.
std::string Encoded(std::string_view coding, std::string_view text)
{
    if (coding == "gzip" || coding == "x-gzip")
        return Deflated(text, 15 + 16);
    if (coding == "deflate")
        return Deflated(text, 15);
    if (coding == "deflate-raw")
        return Deflated(text, -15);
    if (coding == "br")
        return Brotli(text);
    if (coding == "zstd")
        return Zstd(text);
    return std::string(text);
}

// Applies a coding list in its order, as a server does.
std::string EncodedAll(const std::vector<std::string>& codings, std::string text)
{
    // The first coding is applied first. So for "zstd, gzip" gzip ends up outermost, and a decoder
    // must undo the list from its end.
    for (const std::string& coding : codings)
        text = Encoded(coding, text);
    return text;
}

std::string Chunked(std::string_view body, std::size_t chunkSize)
{
    std::string out;
    // chunkSize must be nonzero, or the loop never advances. The last chunk may be shorter than
    // the rest.
    for (std::size_t at = 0; at < body.size(); at += chunkSize) {
        const std::string_view chunk = body.substr(at, chunkSize);
        char size[32];
        // Chunk sizes are written in upper-case hex without leading zeros.
        std::snprintf(size, sizeof size, "%zX", chunk.size());
        out.append(size);
        // Each size line carries an extension whose quoted value holds a semicolon, so the decoder
        // must find the line end past it.
        out.append(";name=\"a;b\"\r\n");
        out.append(chunk);
        out.append("\r\n");
    }
    // A final chunk with its own extension, two trailer fields and the closing empty line. An
    // empty body yields only this.
    out.append("0;last\r\nX-Checksum: 1\r\nX-Other: 2\r\n\r\n");
    return out;
}

// A snapshot of the decoder taken after Finish.
struct Decoded {
    std::string text;
    BodyDecoderState state;
    std::string error;
    std::string undecoded;
};

// Feeds the response in the pieces given by the cut points, then closes.
Decoded DecodeInPieces(std::string_view response, const std::vector<std::size_t>& cuts,
                       std::size_t limit = kDecodedBodyLimit)
{
    Decoded result;
    // The callback appends each piece in the order it arrives, so text is the whole decoded body.
    BodyDecoder decoder([&](std::string_view piece) { result.text.append(piece); }, limit);
    std::size_t from = 0;
    // Cuts must be ascending and no larger than the response. Each Feed gets the bytes from the
    // previous cut up to this one, and the remainder follows.
    for (std::size_t cut : cuts) {
        decoder.Feed(response.substr(from, cut - from));
        from = cut;
    }
    decoder.Feed(response.substr(from));
    // Finish stands for the connection closing. It is what ends a body framed by close.
    decoder.Finish();
    result.state = decoder.State();
    result.error = decoder.Error();
    result.undecoded = decoder.UndecodedCoding();
    return result;
}

Decoded Decode(std::string_view response, std::size_t limit = kDecodedBodyLimit)
{
    return DecodeInPieces(response, {}, limit);
}

// Whole, at every single cut, byte by byte, and at random cuts: all must agree.
void ExpectDecodedUnderAnySplit(const std::string& response, const std::string& expected)
{
    const Decoded whole = Decode(response);
    EXPECT_EQ(whole.state, BodyDecoderState::Complete) << whole.error;
    EXPECT_EQ(whole.text, expected);
    // One cut at every position. ASSERT returns from this helper at the first failing cut.
    for (std::size_t cut = 1; cut < response.size(); ++cut) {
        const Decoded split = DecodeInPieces(response, {cut});
        ASSERT_EQ(split.state, BodyDecoderState::Complete) << "cut at " << cut << ": " << split.error;
        ASSERT_EQ(split.text, expected) << "cut at " << cut;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < response.size(); ++cut)
        everyByte.push_back(cut);
    const Decoded byByte = DecodeInPieces(response, everyByte);
    EXPECT_EQ(byByte.state, BodyDecoderState::Complete) << byByte.error;
    EXPECT_EQ(byByte.text, expected);
    // A fixed seed makes the 20 rounds of random cuts the same on each run. Steps of 1 to 40 bytes
    // give many pieces per response.
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::size_t> cuts;
        std::size_t at = 0;
        while (true) {
            at += std::uniform_int_distribution<std::size_t>(1, 40)(random);
            if (at >= response.size())
                break;
            cuts.push_back(at);
        }
        const Decoded randomly = DecodeInPieces(response, cuts);
        ASSERT_EQ(randomly.state, BodyDecoderState::Complete) << "round " << round << ": " << randomly.error;
        ASSERT_EQ(randomly.text, expected) << "round " << round;
    }
}

// Close and Http10 both send neither a length nor chunked framing, so their bodies end only at
// Finish. They differ in the status line's version.
enum class Framing { Length, Chunked, Close, Http10 };

std::string Response(Framing framing, std::string_view contentEncoding, const std::string& body)
{
    std::string head = framing == Framing::Http10 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\n";
    head.append("Content-Type: text/html\r\n");
    if (!contentEncoding.empty()) {
        head.append("Content-Encoding: ");
        head.append(contentEncoding);
        head.append("\r\n");
    }
    std::string response = head;
    if (framing == Framing::Length) {
        response.append("Content-Length: ");
        response.append(std::to_string(body.size()));
        response.append("\r\n\r\n");
        response.append(body);
    } else if (framing == Framing::Chunked) {
        response.append("Transfer-Encoding: chunked\r\n\r\n");
        // Seven-byte chunks put chunk boundaries inside the coded data.
        response.append(Chunked(body, 7));
    } else {
        response.append("\r\n");
        response.append(body);
    }
    return response;
}

// The page holds multi-byte UTF-8 text, so cuts can fall inside a character, and the bytes must
// come through unchanged.
const std::string kPage = "<html><head><link rel=stylesheet href=a.css></head><body>"
                          "こんにちは <img src=b.png> <img src=b.png> <img src=b.png></body></html>\n";

TEST(BodyDecoder, EveryFramingAndCodingUnderAnySplit)
{
    struct Coding {
        std::string field;  // the Content-Encoding sent
        std::vector<std::string> encodings;  // what the test server applies, in order
    };
    // The field and the applied codings differ on purpose. "GZIP , br" tests case and blanks. In
    // "br, identity, deflate", nothing is applied for identity and deflate is sent raw. The two
    // "deflate" rows differ only in the zlib wrapper.
    const std::vector<Coding> codings = {
        {"", {}},
        {"identity", {}},
        {"gzip", {"gzip"}},
        {"x-gzip", {"x-gzip"}},
        {"deflate", {"deflate"}},
        {"deflate", {"deflate-raw"}},
        {"br", {"br"}},
        {"zstd", {"zstd"}},
        {"GZIP , br", {"gzip", "br"}},
        {"zstd, gzip", {"zstd", "gzip"}},
        {"br, identity, deflate", {"br", "deflate-raw"}},
    };
    for (Framing framing : {Framing::Length, Framing::Chunked, Framing::Close, Framing::Http10}) {
        for (const Coding& coding : codings) {
            // The trace ends with the last applied encoding so the two "deflate" rows can be told
            // apart.
            SCOPED_TRACE(std::to_string(static_cast<int>(framing)) + " " + coding.field + " " +
                         (coding.encodings.empty() ? std::string() : coding.encodings.back()));
            ExpectDecodedUnderAnySplit(Response(framing, coding.field, EncodedAll(coding.encodings, kPage)), kPage);
        }
    }
}

TEST(BodyDecoder, ChunkedFramingDetails)
{
    struct Case {
        const char* name;
        std::string response;
        std::string expected;
    };
    // Some traced rows. A head ended by "\r\n\n" leaves "\r\nab" as the four-byte body. Size 00a
    // is 10 and B is 11. A 204 with Content-Length 5 still has an empty body. Bytes past the
    // declared end are not delivered.
    const std::vector<Case> cases = {
        {"bare LF line ends", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n", "abc"},
        {"head ended by CRLF then a bare LF", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\n\r\nab", "\r\nab"},
        {"upper and lower hex, leading zeros",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n",
         "0123456789abcdefghijk"},
        {"extensions with blanks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2 ; a=b\r\nhi\r\n0 ;x\r\n\r\n",
         "hi"},
        {"trailer fields", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\nA: 1\r\nB: 2\r\n\r\n",
         "hi"},
        {"chunked wins over Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", "hi"},
        {"gzip as a transfer coding", "", "text coded in transfer"},
        {"interim 100 Continue first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         "ok"},
        {"no body on 204", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", ""},
        {"no body on 304", "HTTP/1.1 304 Not Modified\r\n\r\n", ""},
        {"zero Content-Length with a coding", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 0\r\n\r\n",
         ""},
        {"bytes after Content-Length ignored", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", "abc"},
        {"bytes after last chunk ignored",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\nHTTP/1.1 200", "x"},
    };
    // Cases are copied because the row with an empty response is filled in below.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        if (c.response.empty()) {
            // gzip is applied as a transfer coding beneath chunked, and the gzip bytes are cut
            // into five-byte chunks.
            c.response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n";
            c.response.append(Chunked(Deflated(c.expected, 15 + 16), 5));
        }
        ExpectDecodedUnderAnySplit(c.response, c.expected);
    }
}

TEST(BodyDecoder, MalformedOrCorruptStopsWithAReason)
{
    std::string corruptGzip = Deflated(kPage, 15 + 16);
    // Flips bits in two bytes in the middle of the compressed data.
    corruptGzip[corruptGzip.size() / 2] = static_cast<char>(corruptGzip[corruptGzip.size() / 2] ^ 0x55);
    corruptGzip[corruptGzip.size() / 2 + 1] = static_cast<char>(corruptGzip[corruptGzip.size() / 2 + 1] ^ 0x55);
    std::string badCrc = Deflated(kPage, 15 + 16);
    // A gzip stream ends with a 4-byte CRC-32 and then a 4-byte length. Byte size - 6 lies inside
    // the CRC, so the deflate data stays intact but the checksum fails.
    badCrc[badCrc.size() - 6] = static_cast<char>(badCrc[badCrc.size() - 6] ^ 1);
    const std::string gzip = Deflated(kPage, 15 + 16);
    const std::string br = Brotli(kPage);
    const std::string zstd = Zstd(kPage);
    struct Case {
        const char* name;
        std::string response;
    };
    // "head too long" carries more 'a's than kResponseHeadLimit and has no end. The chunk size of
    // 17 hex digits needs more than 64 bits. Nine gzips are listed for "too many codings".
    const std::vector<Case> cases = {
        {"not HTTP", "hello there\r\n\r\nbody"},
        {"head never ends", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"},
        {"head too long", "HTTP/1.1 200 OK\r\nX: " + std::string(kResponseHeadLimit, 'a')},
        {"bad Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\nabc"},
        {"conflicting Content-Lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3, 4\r\n\r\nabcd"},
        {"Content-Length overflow", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc"},
        {"body shorter than Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"},
        {"chunk size missing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n;ext\r\nab\r\n0\r\n\r\n"},
        {"chunk size overflow", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n11111111111111111\r\nab"},
        {"chunk longer than said", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"},
        {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
        {"trailer cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX: 1\r\n"},
        {"corrupt gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + corruptGzip},
        {"gzip checksum wrong", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + badCrc},
        {"gzip cut short, close-delimited", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzip.substr(0, 30)},
        {"gzip cut short, by length",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 30\r\n\r\n" + gzip.substr(0, 30)},
        {"not gzip at all", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\nplain text"},
        {"not deflate at all", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n\xff\xff\xff\xff plain"},
        {"deflate of one byte", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\nx"},
        {"corrupt brotli",
         "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n" + br.substr(0, 5) + std::string(20, '\xee')},
        {"brotli cut short", "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n" + br.substr(0, br.size() - 3)},
        {"corrupt zstd",
         "HTTP/1.1 200 OK\r\nContent-Encoding: zstd\r\n\r\n" + zstd.substr(0, 6) + std::string(20, '\xee')},
        {"zstd cut short", "HTTP/1.1 200 OK\r\nContent-Encoding: zstd\r\n\r\n" + zstd.substr(0, zstd.size() - 3)},
        {"too many codings",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip,gzip,gzip,gzip,gzip,gzip,gzip,gzip,gzip\r\n\r\nx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded whole = Decode(c.response);
        EXPECT_EQ(whole.state, BodyDecoderState::Failed);
        EXPECT_FALSE(whole.error.empty());
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 1; cut < c.response.size(); ++cut)
            everyByte.push_back(cut);
        const Decoded byByte = DecodeInPieces(c.response, everyByte);
        EXPECT_EQ(byByte.state, BodyDecoderState::Failed);
        // Whole and byte-by-byte input must fail with the same error text, so the reason must not
        // depend on how the bytes arrive.
        EXPECT_EQ(byByte.error, whole.error);
    }
}

TEST(BodyDecoder, InputAfterAFailureOrTheBoundIsTakenAndIgnored)
{
    std::string text;
    // The decoded bound is 10 bytes.
    BodyDecoder decoder([&](std::string_view piece) { text.append(piece); }, 10);
    decoder.Feed("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    // Eight body bytes stay under the bound, so decoding goes on.
    decoder.Feed(std::string(8, 'a'));
    EXPECT_EQ(decoder.State(), BodyDecoderState::Decoding);
    // These eight cross the bound: only 10 - 8 = 2 of them are delivered.
    decoder.Feed(std::string(8, 'b'));
    EXPECT_EQ(decoder.State(), BodyDecoderState::BoundReached);
    // The rest of the 1000 declared bytes, and Finish, change neither the state nor the output.
    decoder.Feed(std::string(984, 'c'));
    decoder.Finish();
    EXPECT_EQ(decoder.State(), BodyDecoderState::BoundReached);
    EXPECT_EQ(text, "aaaaaaaabb");
    EXPECT_EQ(decoder.OutputSize(), 10u);
}

TEST(BodyDecoder, ExactlyTheBoundIsComplete)
{
    // A body of exactly the bound that also ends there is Complete. One byte more gives
    // BoundReached, with output cut at the bound.
    const Decoded exact = Decode("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", 5);
    EXPECT_EQ(exact.state, BodyDecoderState::Complete);
    EXPECT_EQ(exact.text, "abcde");
    const Decoded over = Decode("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef", 5);
    EXPECT_EQ(over.state, BodyDecoderState::BoundReached);
    EXPECT_EQ(over.text, "abcde");
}

TEST(BodyDecoder, ExpectedOutputIsTheLengthOfAnUncodedBody)
{
    // Only the head is fed. The length is given when Content-Length is present and no coding other
    // than identity is named, capped by the limit (900 gives 100). Every other row gives 0,
    // including a 304 that sends Content-Length 50.
    struct Case {
        const char* name;
        std::string response;
        std::size_t limit;
        std::size_t expected;
    } const cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", kDecodedBodyLimit, 12},
        {"length past the bound", "HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n", 100, 100},
        {"identity", "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: 7\r\n\r\n", kDecodedBodyLimit,
         7},
        {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 7\r\n\r\n", kDecodedBodyLimit, 0},
        {"unknown coding", "HTTP/1.1 200 OK\r\nContent-Encoding: zstd\r\nContent-Length: 7\r\n\r\n", kDecodedBodyLimit,
         0},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", kDecodedBodyLimit, 0},
        {"until close", "HTTP/1.0 200 OK\r\n\r\n", kDecodedBodyLimit, 0},
        {"no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n", kDecodedBodyLimit, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BodyDecoder decoder([](std::string_view) {}, c.limit);
        decoder.Feed(c.response);
        EXPECT_EQ(decoder.ExpectedOutput(), c.expected);
    }
}

// Streams `total` zero bytes through a gzip encoder, a piece at a time.
std::string GzippedZeros(std::size_t total)
{
    z_stream stream{};
    // total must be a whole number of MiB, counting zero. Otherwise fed never equals total and the
    // stream never receives Z_FINISH.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    std::string buffer(1 << 16, '\0');
    // The loop runs total / 1 MiB + 1 times. The last pass feeds nothing and finishes the stream.
    for (std::size_t fed = 0; fed <= total; fed += zeros.size()) {
        const bool last = fed == total;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = last ? 0 : static_cast<uInt>(zeros.size());
        int result = Z_OK;
        // Keeps draining while the output buffer comes back full, and on the last pass until the
        // stream end is written.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    deflateEnd(&stream);
    return out;
}

TEST(BodyDecoder, DecompressionBombStopsAtTheBound)
{
    // A gibibyte of zeros is asserted to code into less than 2 MiB.
    const std::string bomb = GzippedZeros(std::size_t{1} << 30);
    ASSERT_LT(bomb.size(), 2u << 20);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: ";
    head.append(std::to_string(bomb.size()));
    head.append("\r\n\r\n");
    std::size_t received = 0;
    std::size_t fedWhenStopped = 0;
    BodyDecoder decoder([&](std::string_view piece) { received += piece.size(); });
    decoder.Feed(head);
    // The body is fed in 4096-byte pieces. at + 4096 is never zero, so fedWhenStopped is set once:
    // at the end of the first piece after which the state left Decoding.
    for (std::size_t at = 0; at < bomb.size(); at += 4096) {
        decoder.Feed(std::string_view(bomb).substr(at, 4096));
        if (decoder.State() != BodyDecoderState::Decoding && fedWhenStopped == 0)
            fedWhenStopped = at + 4096;
    }
    EXPECT_EQ(decoder.State(), BodyDecoderState::BoundReached);
    // Exactly the default bound comes out, no more and no less.
    EXPECT_EQ(received, kDecodedBodyLimit);
    // 32 MiB of the 1 GiB come out of about 1/32 of the coded bytes: nothing beyond is inflated.
    EXPECT_LT(fedWhenStopped, bomb.size() / 16);
}

TEST(BodyDecoder, LayeredBombIsHeldByTheBoundAtEveryLayer)
{
    // gzip inside gzip: the inner layer's output would be far beyond the bound.
    const std::string inner = GzippedZeros(std::size_t{64} << 20);
    // The outer gzip wraps the inner stream. With a 1 MiB limit, exactly the first MiB of zeros
    // must come out.
    const std::string outer = Deflated(inner, 15 + 16);
    const Decoded decoded = Decode("HTTP/1.1 200 OK\r\nContent-Encoding: gzip, gzip\r\n\r\n" + outer, 1 << 20);
    EXPECT_EQ(decoded.state, BodyDecoderState::BoundReached);
    EXPECT_EQ(decoded.text, std::string(1 << 20, '\0'));
    // Eight MiB of 'z' through brotli with a 1 MiB limit shows the bound holds for brotli too.
    const Decoded brotli =
        Decode("HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n" + Brotli(std::string(8 << 20, 'z')), 1 << 20);
    EXPECT_EQ(brotli.state, BodyDecoderState::BoundReached);
    EXPECT_EQ(brotli.text, std::string(1 << 20, 'z'));
}

TEST(BodyDecoder, UnknownCodingsPassTheirBytesThrough)
{
    // Bytes under an unknown coding are passed on unchanged, and UndecodedCoding names that
    // coding.
    const std::string lzw = "\x1f\x9d\x90some compress bytes";
    const Decoded unknown = Decode("HTTP/1.1 200 OK\r\nContent-Encoding: compress\r\n\r\n" + lzw);
    EXPECT_EQ(unknown.state, BodyDecoderState::Complete);
    EXPECT_EQ(unknown.text, lzw);
    EXPECT_EQ(unknown.undecoded, "compress");
    // Known codings applied after the unknown one are still undone.
    const Decoded outer =
        Decode("HTTP/1.1 200 OK\r\nContent-Encoding: compress, gzip\r\n\r\n" + Deflated(lzw, 15 + 16));
    EXPECT_EQ(outer.state, BodyDecoderState::Complete);
    EXPECT_EQ(outer.text, lzw);
    EXPECT_EQ(outer.undecoded, "compress");
    // One applied last cannot be seen through: everything stays coded.
    const std::string gzip = Deflated("abc", 15 + 16);
    const Decoded last = Decode("HTTP/1.1 200 OK\r\nContent-Encoding: gzip, compress\r\n\r\n" + gzip);
    EXPECT_EQ(last.text, gzip);
    EXPECT_EQ(last.undecoded, "compress");
    // When every listed coding is known, UndecodedCoding stays empty.
    EXPECT_TRUE(Decode("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzip).undecoded.empty());
}

}  // namespace
}  // namespace kurvane
