// The GIF reference scanner and the image queue, checked against a plain
// transcription of the scanning rules, and the turning of queued references
// into the next fetch's address and path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gif/scanner.h"
#include "measurement/window_measurement.h"
#include "support/scanner_model.h"

namespace kurvane {
namespace {

using namespace std::string_literals;

// Every byte outside printable ASCII is written as \xHH, and so is the backslash itself, so a
// failing chunk with zero bytes, tabs or high bytes prints without ambiguity; for example "a\tb"
// prints as a\x09b, and a literal backslash prints as \x5C so it can't be taken for the start of
// an escape.
std::string Printable(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            // Because c is an unsigned char, %02X yields exactly two hex digits, so the text plus
            // its NUL takes five of the eight bytes.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Holds what a run of scans leaves behind: the queue's entries in queue order, and the counter
// that ScanImageReferences was handed.
struct Scanned {
    std::vector<std::string> keys;
    std::int32_t GifCount = 0;
};

// All chunks share one queue and one counter, as successive receive buffers would, so a repeat in
// a later chunk is measured against keys from earlier ones; the entries are read once, after the
// last chunk.
Scanned ScanChunks(const std::vector<std::string>& chunks)
{
    ImageQueue queue;
    Scanned result;
    for (const std::string& chunk : chunks)
        ScanImageReferences(chunk, queue, result.GifCount);
    result.keys = queue.Entries();
    return result;
}

// ---------------------------------------------------------------------------
// Which references one chunk yields, and under which key.

struct ScanCase {
    // Used as the test's name by the generator below, so it must consist only of letters, digits
    // and underscores and be unique in the table.
    const char* name;
    std::string chunk;
    std::vector<std::string> keys;  // in queue order
};

// Each row is one chunk scanned on its own; keys is the whole expected queue, deduplicated
// ignoring case and ordered ignoring case, and an empty list means the chunk must queue nothing
// and count nothing.
const ScanCase kScanCases[] = {
    {"double_quoted", R"(<img src="a.gif">)", {"a.gif"}},
    {"unquoted_ends_at_blank", "<IMG SRC=b.GIF WIDTH=10>", {"b.GIF"}},
    {"blanks_around_equals", R"(<img src = "c.gif">)", {"c.gif"}},
    {"blanks_inside_quotes_trimmed", R"(<img src=" d.gif ">)", {"d.gif"}},
    {"single_quotes_kept", "<img src='e.gif'>", {"'e.gif'"}},
    {"unquoted_after_blank_takes_next_quoted", R"(<img src= f.gif alt="logo">)", {}},
    {"next_quoted_value_taken_instead", R"(<img src= f.gif alt="logo.gif">)", {"logo.gif"}},
    {"blank_then_no_quote_gives_nothing", "<img src= f.gif>", {}},
    {"query_kept", "<img src=g.gif?size=2>", {"g.gif?size=2"}},
    {"gif_anywhere_in_reference", "<img src=h.gifs/i.png>", {"h.gifs/i.png"}},
    {"not_a_gif", "<img src=j.jpg><img src=k.gi>", {}},
    {"src_not_first_attribute", "<img width=1 src=l.gif>", {"l.gif"}},
    {"lowsrc_before_src", "<img lowsrc=m.gif src=n.gif>", {"m.gif"}},
    {"tag_without_src_after_one_with", R"(<img src="a.gif"><img alt=o.gif>)", {"a.gif", "o.gif"}},
    {"no_src_anywhere", "<img alt=o.gif>", {}},
    {"src_between_tags_counts", "<img alt=x> src <img alt=p.gif>", {"p.gif"}},
    {"case_of_tag_and_attribute_ignored", R"(<ImG sRc="Q.GiF">)", {"Q.GiF"}},
    {"duplicates_ignoring_case", R"(<img src="a.gif"><img src="A.GIF"><img src="a.gif">)", {"a.gif"}},
    {"queue_sorted_ignoring_case", "<img src=b.gif><img src=A.gif><img src=c.gif>", {"A.gif", "b.gif", "c.gif"}},
    {"unclosed_quote", R"(<img src="r.gif>)", {}},
    {"close_inside_value_ends_tag", R"(<img alt="a>b" src="s.gif">)", {}},
    {"tag_cut_by_chunk_end", R"(<img src="t.gif")", {}},
    {"tab_is_not_a_blank", "<img src=\t\"u.gif\">", {"\"u.gif\""}},
    {"controls_trimmed_from_key", "<img src=\"\t\r\nv.gif\r\n\">", {"v.gif"}},
    {"byte_after_img_skipped", "<img\tsrc=w.gif>", {"w.gif"}},
    {"img_glued_to_src", "<imgsrc=x.gif>", {"x.gif"}},
    {"glued_src_not_in_tag_text", "<imgsrc=x.gif src=y.gif>", {"y.gif"}},
    {"empty_tag", "<img>src", {}},
    {"headers_scanned_too", "HTTP/1.0 200 OK\r\nX-Note: <img src=y.gif>\r\n\r\n<p>", {"y.gif"}},
    {"double_byte_name_kept", "<img src=\"\x89\xe6\x91\x9c.gif\">", {"\x89\xe6\x91\x9c.gif"}},
    {"zero_byte_ends_chunk", "<img src=\"a.gif\">\0<img src=\"b.gif\">"s, {"a.gif"}},
    {"zero_byte_inside_reference", "<img src=\"a\0.gif\">"s, {}},
    {"gif_only_in_another_attribute", R"(<img src="x.png" alt=".gif">)", {}},
    // The inner tag's reference starts where the outer one's does but ends at a blank.
    {"tag_inside_quoted_value", R"(<img src <img Y"a.gif b"> src)", {"a.gif", "a.gif b"}},
};

// When a parameter is printed in a failure message, gtest finds this overload by lookup; printing
// only the name keeps raw chunk bytes out of the message.
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class ScanTable : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, QueuesExpectedKeys)
{
    const ScanCase& c = GetParam();
    // A fresh queue and a zero count for each row, so rows can't affect one another.
    const Scanned scanned = ScanChunks({c.chunk});
    EXPECT_EQ(scanned.keys, c.keys);
    // The count must equal the number of distinct keys, so a dropped duplicate is not counted
    // either; duplicates_ignoring_case has three tags, one key and a count of 1.
    EXPECT_EQ(scanned.GifCount, static_cast<std::int32_t>(c.keys.size()));
}

// Names each instantiated test after its row instead of its index, so a failure names the quirk
// involved.
INSTANTIATE_TEST_SUITE_P(Tags, ScanTable, testing::ValuesIn(kScanCases),
                         [](const testing::TestParamInfo<ScanCase>& row) { return std::string(row.param.name); });

TEST(ScanImageReferences, FirstSpellingMetIsKeptAcrossChunks)
{
    // "Pic.gif" is queued from the first chunk, and the later "PIC.GIF" and "pic.gif" neither
    // replace it nor raise the count.
    const Scanned scanned = ScanChunks({"<img src=Pic.gif>", "<img src=PIC.GIF><img src=pic.gif>"});
    EXPECT_EQ(scanned.keys, std::vector<std::string>{"Pic.gif"});
    EXPECT_EQ(scanned.GifCount, 1);
}

TEST(ScanImageReferences, TagSplitBetweenChunksYieldsNothing)
{
    // Neither half has what it takes: the first lacks ">", the second "<IMG".
    EXPECT_TRUE(ScanChunks({R"(<p><img src="a.gi)", R"(f"></p>)"}).keys.empty());
    // "<im" at the end of the first chunk is not a full "<img", and the second chunk begins with
    // "g", so neither half holds an opening.
    EXPECT_TRUE(ScanChunks({"<p><im", R"(g src="a.gif"></p>)"}).keys.empty());
    // A ">" inside a value closes the first half early; the rest of the tag is lost.
    EXPECT_EQ(ScanChunks({R"(<img alt=">" src="b.gif)", R"("><img src="c.gif">)"}).keys,
              std::vector<std::string>{"c.gif"});
}

TEST(ScanImageReferences, NeverReadsPastTheView)
{
    // The view ends inside a tag; what follows it in memory would complete the tag.
    const std::string memory = R"(<img src="a.gif"><img src="b.gif">)";
    // The cut falls two bytes into "b.gif", right after "b.", so the view ends inside the second
    // tag's quoted value while the bytes that would close it, gif">, follow directly in memory.
    const std::size_t cut = memory.find("b.gif") + 2;
    ImageQueue queue;
    std::int32_t count = 0;
    // substr on a string_view keeps pointing into memory, so the bytes past the cut really are
    // adjacent, and only the view's length holds the scanner back from them.
    ScanImageReferences(std::string_view(memory).substr(0, cut), queue, count);
    EXPECT_EQ(queue.Entries(), std::vector<std::string>{"a.gif"});
    EXPECT_EQ(count, 1);
}

// ---------------------------------------------------------------------------
// The scanner against the model of the rules on generated pages.

// Pieces that the rules treat specially, so that random pages meet the quirks often.
const std::vector<std::string> kPieces = {
    "<img",    "<IMG", "<iMg", "<im",  "<",        ">",    ">",       " ",    " ",           "  ",     "\t",
    "\r\n",    "=",    "=",    "\"",   "\"",       "'",    "src",     "SRC",  "Src",         "lowsrc", "alt",
    "width=1", "a",    "B",    "x",    "/",        "//",   "http://", ".gif", ".GIF",        ".Gif",   ".gi",
    "f",       ".png", "?q=1", "\x01", "\x81\x40", "\xE9", "\xC9",    "\0"s,  "<img src=\"", "\">",
};

// Each piece is drawn uniformly from kPieces; since ">", " ", "=" and "\"" appear there twice,
// they come up about twice as often as the other pieces.
std::string RandomPiecesChunk(std::mt19937& random, std::size_t pieces)
{
    // uniform_int_distribution includes both bounds, hence size minus one.
    std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
    std::string chunk;
    for (std::size_t i = 0; i < pieces; ++i)
        chunk += kPieces[pick(random)];
    return chunk;
}

// Single bytes from a small alphabet that holds the letters of img, src and gif in both cases, so
// that random text spells openings and attribute names fairly often.
std::string RandomBytesChunk(std::mt19937& random, std::size_t length)
{
    // Built once, on the first call; the s suffix makes it a std::string literal.
    static const std::string alphabet = "<>IMGimgSRCsrc=\" '.GIFgif\t\x01\xE9"s;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string chunk;
    for (std::size_t i = 0; i < length; ++i)
        chunk += alphabet[pick(random)];
    return chunk;
}

// Runs the scanner and the model side by side, each keeping its own state from chunk to chunk, and
// compares them after every chunk so that a difference is reported together with the chunk that
// caused it.
void ExpectSameAsLiteral(const std::vector<std::string>& chunks)
{
    ImageQueue queue;
    std::int32_t count = 0;
    test::model::ModelQueue model;
    for (const std::string& chunk : chunks) {
        ScanImageReferences(chunk, queue, count);
        test::model::ModelScan(chunk, model);
        const std::vector<std::string> entries = queue.Entries();
        // The model's entries are sorted before the comparison, while the queue's entries are
        // expected to be in order already.
        if (entries != model.Sorted() || count != model.GifCount) {
            // A non-fatal failure that carries the chunk in printable form; the two checks after
            // it show whether the entries, the count or both differ.
            ADD_FAILURE() << "chunk: " << Printable(chunk);
            EXPECT_EQ(entries, model.Sorted());
            EXPECT_EQ(count, model.GifCount);
            // Stops at the first difference, because every later chunk would be compared against
            // state that has already diverged.
            return;
        }
    }
}

TEST(ScanImageReferences, AgreesWithLiteralRulesOnGeneratedPages)
{
    // A fixed seed makes each generated page the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pieces(1, 120);
    // HasFailure ends the loop after the first failing page instead of reporting thousands.
    for (int page = 0; page < 4000 && !HasFailure(); ++page) {
        std::vector<std::string> chunks;
        // Three chunks per page, each of 1 to 120 pieces, so keys repeat across chunks and tags
        // get cut at chunk ends.
        for (int i = 0; i < 3; ++i)
            chunks.push_back(RandomPiecesChunk(random, pieces(random)));
        ExpectSameAsLiteral(chunks);
    }
}

TEST(ScanImageReferences, AgreesWithLiteralRulesOnRandomBytes)
{
    std::mt19937 random(7);
    // A length of 0 is possible, so empty chunks get checked as well.
    std::uniform_int_distribution<std::size_t> length(0, 300);
    for (int page = 0; page < 4000 && !HasFailure(); ++page)
        ExpectSameAsLiteral({RandomBytesChunk(random, length(random)), RandomBytesChunk(random, length(random))});
}

TEST(ScanImageReferences, AgreesWithLiteralRulesOnFullChunks)
{
    // Whole receive buffers, where the wide search paths and their tails are exercised.
    std::mt19937 random(99);
    for (int page = 0; page < 40 && !HasFailure(); ++page) {
        // Odd pages are built from 2000 pieces and even pages from 10241 random bytes.
        std::string chunk = page % 2 ? RandomPiecesChunk(random, 2000) : RandomBytesChunk(random, 10241);
        // A piece can be up to ten bytes long, so a chunk of 2000 pieces may be longer than 10241
        // bytes; both kinds are capped at 10241 bytes.
        chunk.resize(std::min<std::size_t>(chunk.size(), 10241));
        ExpectSameAsLiteral({chunk});
    }
}

TEST(ScanImageReferences, AgreesWithLiteralRulesOnNestedTags)
{
    // Many "<IMG" before one ">": every tag's text reaches the same ">".
    std::string nested;
    // When i is divisible by 3 the text is "<img\x01src=", with a control byte after img and
    // nothing quoted; otherwise it is a quoted src left open, such as "<img src=\"n1.gif\" " for
    // i=1.
    for (int i = 0; i < 300; ++i)
        nested += i % 3 ? "<img src=\"n" + std::to_string(i) + ".gif\" " : "<img\x01src=";
    // The same run closed by ">", closed after an unquoted " x.gif", and never closed, fed in that
    // order so the queue carries over between them.
    ExpectSameAsLiteral({nested + ">", nested + " x.gif>", nested});
}

// ---------------------------------------------------------------------------
// From queue entry to the next fetch.

TEST(TakeNextImage, FetchesInQueueOrderNotPageOrder)
{
    // One RunState supplies the queue and counter that the scan fills as well as the fields that
    // TakeNextImage writes.
    RunState state;
    ScanImageReferences("<img src=b.gif><img src=A.gif><img src=c.gif><img src=B.GIF>", state.imageQueue,
                        state.GifCount);
    // B.GIF repeats b.gif when case is ignored, so four tags give a count of 3.
    EXPECT_EQ(state.GifCount, 3);
    std::vector<std::string> order;
    std::optional<int> port;
    // Each true result means one entry was taken and ImagePath set for it; the loop ends when
    // TakeNextImage returns false once the queue is empty.
    while (TakeNextImage(state, true, "server/page.html", port))
        order.push_back(state.ImagePath);
    // The fetches follow the queue's case-ignoring order, A, b, c, and not the page order b, A, c.
    EXPECT_EQ(order, (std::vector<std::string>{"A.gif", "b.gif", "c.gif"}));
    EXPECT_TRUE(state.imageQueue.Empty());
}

TEST(TakeNextImage, NothingFollowsWhenEmptyOrNotWanted)
{
    RunState state;
    std::optional<int> port;
    // When the queue is empty, nothing is taken and ImageMode stays false.
    EXPECT_FALSE(TakeNextImage(state, true, "server/", port));
    EXPECT_FALSE(state.ImageMode);

    state.imageQueue.AddIfAbsent("a.gif");
    state.TargetAddress = "server/";
    // When the second argument is false, nothing is taken even with an entry queued, and the
    // target, the queue and ImageMode stay as they were.
    EXPECT_FALSE(TakeNextImage(state, false, "server/", port));
    EXPECT_FALSE(state.ImageMode);
    EXPECT_EQ(state.TargetAddress, "server/");
    EXPECT_EQ(state.imageQueue.Count(), 1u);
}

// reference is queued before the call, typed is passed as the third argument, and TargetAddress,
// ImagePath and port are the expected results.
struct NextCase {
    const char* name;
    std::string reference;
    std::string typed;
    std::string TargetAddress;
    std::string ImagePath;
    std::optional<int> port = std::nullopt;  // the port the reference names; none: the run's
};

const NextCase kNextCases[] = {
    {"absolute_with_path", "http://server/p/q.gif", "page/x.html", "server/p/q.gif", "/p/q.gif"},
    {"scheme_relative", "//server/q.gif", "page/", "server/q.gif", "/q.gif"},
    {"absolute_without_path", "http://u.gif", "page/", "u.gif", "u.gif"},
    {"any_scheme_dropped", "ftp://host/v.gif", "page/", "host/v.gif", "/v.gif"},
    {"doubled_slash_makes_absolute", "img//s.gif", "server/dir/page.html", "s.gif", "s.gif"},
    {"relative", "img/r.gif", "server/dir/page.html", "server/dir/page.html", "img/r.gif"},
    {"relative_rooted", "/img/r.gif", "server/dir/page.html", "server/dir/page.html", "/img/r.gif"},
    {"typed_address_trimmed", "a.gif", "  http://server/d/p.html \t", "http://server/d/p.html", "a.gif"},
    {"absolute_with_doubled_path_slash", "http://server//t.gif", "page/", "server//t.gif", "//t.gif"},
    {"port_after_the_host", "//server:8080/p/q.gif", "page/", "server/p/q.gif", "/p/q.gif", 8080},
    {"highest_port", "//server:65535/q.gif", "page/", "server/q.gif", "/q.gif", 65535},
    {"no_port_beyond_65535", "//server:65536/q.gif", "page/", "server:65536/q.gif", "/q.gif"},
    {"no_port_of_zero", "//server:0/q.gif", "page/", "server:0/q.gif", "/q.gif"},
    {"no_port_of_other_bytes", "//server:8o/q.gif", "page/", "server:8o/q.gif", "/q.gif"},
    {"colon_in_the_path_is_no_port", "//server/a:80.gif", "page/", "server/a:80.gif", "/a:80.gif"},
};

void PrintTo(const NextCase& c, std::ostream* out) { *out << c.name; }

class NextTable : public testing::TestWithParam<NextCase> {};

TEST_P(NextTable, SetsAddressAndPath)
{
    const NextCase& c = GetParam();
    RunState state;
    state.TargetAddress = "page-as-fetched";
    state.imageQueue.AddIfAbsent(c.reference);
    // "~" sorts after every letter, digit, "/" and ":", so the row's reference is always the entry
    // taken, and this one shows that exactly one entry is taken per call.
    state.imageQueue.AddIfAbsent("~later.gif");
    // Rows that name no port expect nullopt, so the port is reset on every take, not left over
    // from this earlier value.
    std::optional<int> port = 1234;  // left by an earlier image
    // ASSERT, because none of the checks that follow mean anything when nothing was taken.
    ASSERT_TRUE(TakeNextImage(state, true, c.typed, port));
    EXPECT_TRUE(state.ImageMode);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(state.TargetAddress, c.TargetAddress);
    EXPECT_EQ(state.ImagePath, c.ImagePath);
    EXPECT_EQ(state.imageQueue.Entries(), std::vector<std::string>{"~later.gif"});
}

INSTANTIATE_TEST_SUITE_P(References, NextTable, testing::ValuesIn(kNextCases),
                         [](const testing::TestParamInfo<NextCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kurvane
