// The pieces the command's reports are made of: the charge shared out so that
// the parts add up, a fetch's timings as phases, heads split into fields,
// escaping for HTML, and the status line's words.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "cli/charge_breakdown.h"
#include "cli/fetch_phases.h"
#include "cli/html_text.h"
#include "cli/http_head.h"
#include "cli/progress_line.h"

namespace kurvane {
namespace {

using std::chrono::microseconds;

// Each case splits the total in proportion to the weights, rounds down, then hands the leftover
// units out by largest remainder. For 100 over {1, 2}, the floors 33 and 66 leave one unit, which
// goes to the 0.67 remainder. Equal remainders go to the earlier part. The parts always sum to the
// total unless every weight is zero.
TEST(Apportion, PartsFollowTheWeightsAndAddUpToTheWholeExactly)
{
    const struct {
        const char* name;
        std::int64_t total;
        std::vector<std::int64_t> weights;
        std::vector<std::int64_t> parts;
    } cases[] = {
        {"even", 9, {1, 1, 1}, {3, 3, 3}},
        {"the first of equal remainders gets the unit", 10, {1, 1, 1}, {4, 3, 3}},
        {"largest remainder first", 100, {1, 2}, {33, 67}},
        {"a zero weight gets nothing", 7, {3, 0, 4}, {3, 0, 4}},
        {"nothing to share", 0, {5, 5}, {0, 0}},
        {"no weights at all", 12, {0, 0}, {0, 0}},
        {"small parts of a large whole", 1'000'000'007, {1, 999'999, 3}, {1000, 999'996'007, 3000}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::vector<Amount> parts = Apportion(row.total, row.weights);
        std::vector<std::int64_t> got;
        // Amount is compared through its text, so every part here must print as a plain whole
        // number.
        for (const Amount& part : parts)
            got.push_back(static_cast<std::int64_t>(std::stoll(ToString(part))));
        EXPECT_EQ(got, row.parts);
    }
}

// A port is dropped only when it is the scheme's default (443 for https, 80 for http). Any other
// port, or the other scheme's default, stays.
TEST(OriginOf, LeavesOutTheSchemesOwnPortOnly)
{
    EXPECT_EQ(OriginOf("https://host:443"), "https://host");
    EXPECT_EQ(OriginOf("https://host/a/b?c"), "https://host");
    EXPECT_EQ(OriginOf("http://host:80/x"), "http://host");
    EXPECT_EQ(OriginOf("http://host:8080/x"), "http://host:8080");
    EXPECT_EQ(OriginOf("https://[::1]:80/"), "https://[::1]:80");
}

// At(0) is one second past the clock's epoch, not the epoch itself.
Clock::time_point At(int micros) { return Clock::time_point(microseconds(1'000'000 + micros)); }

TEST(FetchPhases, LaidOutAsHarLaysThem)
{
    const Clock::time_point start = At(0);
    FetchTimings fresh;  // looked up, connected over TLS, answered
    fresh.queued = At(100);
    fresh.started = At(150);
    // Connection times in order: lookup start and end, connect start and end, TLS start and end.
    // TLS lies inside connect, so ssl is not counted again in the total.
    fresh.connection = {At(160), At(200), At(210), At(400), At(250), At(400)};
    fresh.sendStart = At(420);
    fresh.sendEnd = At(430);
    fresh.firstByte = At(700);
    fresh.lastByte = At(1000);
    const FetchPhases phases = PhasesOf(fresh, start);
    EXPECT_TRUE(phases.known);
    EXPECT_EQ(phases.start, 100);
    EXPECT_EQ(phases.dns, 40);
    EXPECT_EQ(phases.connect, 190);
    EXPECT_EQ(phases.ssl, 150);
    EXPECT_EQ(phases.send, 10);
    EXPECT_EQ(phases.wait, 270);
    EXPECT_EQ(phases.receive, 300);
    // Blocked runs from queued (100) to sendStart (420), which is 320, minus the dns 40 and
    // connect 190, giving 90. Total: 90+40+190+10+270+300 = 900.
    EXPECT_EQ(phases.blocked, 320 - 40 - 190) << "the waits before, between and after lookup and connect";
    EXPECT_EQ(phases.Total(), 900) << "from queued to the last byte";

    // With no queued time, start and blocked count from started: 60-50 gives blocked 10, and 90-50
    // gives total 40.
    FetchTimings kept;  // on a kept connection: no lookup, no connect of its own
    kept.started = At(50);
    kept.sendStart = At(60);
    kept.sendEnd = At(61);
    kept.firstByte = At(90);
    kept.lastByte = At(90);
    const FetchPhases reused = PhasesOf(kept, start);
    EXPECT_EQ(reused.start, 50);
    EXPECT_EQ(reused.dns, kNoPhase);
    EXPECT_EQ(reused.connect, kNoPhase);
    EXPECT_EQ(reused.ssl, kNoPhase);
    EXPECT_EQ(reused.blocked, 10);
    EXPECT_EQ(reused.receive, 0);
    EXPECT_EQ(reused.Total(), 40);

    // Only connect is known, so blocked is 20-10 and the total ends at connectEnd: 35-10 = 25.
    FetchTimings refused;  // the connection was refused: nothing was sent
    refused.started = At(10);
    refused.connection.connectStart = At(20);
    refused.connection.connectEnd = At(35);
    const FetchPhases failed = PhasesOf(refused, start);
    EXPECT_EQ(failed.connect, 15);
    EXPECT_EQ(failed.blocked, 10);
    EXPECT_EQ(failed.send, kNoPhase);
    EXPECT_EQ(failed.wait, kNoPhase);
    EXPECT_EQ(failed.receive, kNoPhase);
    EXPECT_EQ(failed.Total(), 25);

    // With no first byte, wait runs from sendEnd to lastByte, and receive is left unknown.
    FetchTimings silent;  // sent, and no byte ever came back
    silent.started = At(0);
    silent.sendStart = At(0);
    silent.sendEnd = At(5);
    silent.lastByte = At(5005);
    const FetchPhases unanswered = PhasesOf(silent, start);
    EXPECT_EQ(unanswered.wait, 5000);
    EXPECT_EQ(unanswered.receive, kNoPhase);

    EXPECT_FALSE(PhasesOf(FetchTimings{}, start).known) << "a fetch that never started";
}

// Microseconds become milliseconds with trailing zeros dropped, and the second argument is the
// decimal separator.
TEST(FetchPhases, MillisecondsKeepThreeDecimalsAtMost)
{
    EXPECT_EQ(MillisecondsText(0), "0");
    EXPECT_EQ(MillisecondsText(1500), "1.5");
    EXPECT_EQ(MillisecondsText(1234567), "1234.567");
    EXPECT_EQ(MillisecondsText(7, ","), "0,007");
    // kNoPhase prints as -1, HAR's mark for a phase that did not take place.
    EXPECT_EQ(MillisecondsText(kNoPhase), "-1");
}

TEST(ParseHead, SplitsTheFirstLineAndTheFieldsAsKept)
{
    const ParsedHead response =
        ParseHead("HTTP/1.1 404 Not Found Here\r\nContent-Type: text/html\r\nX-Long: a\r\n  b\r\nBad line\r\n"
                  "set-cookie: a=1\r\nSet-Cookie: b=2");
    EXPECT_EQ(response.first, "HTTP/1.1");
    EXPECT_EQ(response.second, "404");
    EXPECT_EQ(response.third, "Not Found Here");
    // Four fields: the indented continuation folds into X-Long with one space, and "Bad line",
    // having no colon, is dropped.
    ASSERT_EQ(response.fields.size(), 4u);
    EXPECT_EQ(response.fields[1].name, "X-Long");
    EXPECT_EQ(response.fields[1].value, "a b");
    // Names match without regard to case, and values come back in the head's order.
    EXPECT_EQ(FieldValues(response, "Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));

    const ParsedHead h2 = ParseHead("HTTP/2 200\r\ncontent-type: image/png");
    EXPECT_EQ(h2.second, "200");
    // An HTTP/2 status line has no reason phrase, so the third word is empty.
    EXPECT_EQ(h2.third, "");
    EXPECT_EQ(FieldValues(h2, "Content-Type"), std::vector<std::string>{"image/png"});
    EXPECT_TRUE(ParseHead("").fields.empty());
}

TEST(HtmlText, EscapesWhatCouldEndAnElementOrAttributeAndReplacesWhatIsNotText)
{
    EXPECT_EQ(HtmlEscape("\"><script>x</script></style>'&"),
              "&quot;&gt;&lt;script&gt;x&lt;/script&gt;&lt;/style&gt;&#39;&amp;");
    EXPECT_EQ(HtmlEscape("ページ\tok\n"), "ページ\tok\n");
    // Control bytes (0x01, 0x7f) and a byte that is not UTF-8 (0xff) each become U+FFFD, while tab
    // and newline pass through.
    EXPECT_EQ(HtmlEscape(std::string("a\x01"
                                     "b\x7f"
                                     "c\xff",
                                     6)),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD");
    EXPECT_EQ(HtmlBytes("\x83\x79\x81\x5B\x83\x57", "UTF-8"), "ページ") << "Shift-JIS read as the JSON reads it";
    // One decimal with the given separator, and none for a whole 100. A zero whole gives 0% rather
    // than dividing by zero.
    EXPECT_EQ(ShareText(1, 3, "."), "33.3%");
    EXPECT_EQ(ShareText(2, 3, ","), "66,7%");
    EXPECT_EQ(ShareText(5, 5, "."), "100%");
    EXPECT_EQ(ShareText(0, 0, "."), "0%");
}

TEST(ProgressText, SaysDoneFailuresBytesYenTimeAndWhatIsLeft)
{
    ProgressCounts counts{0, 0, 0, "0"};
    EXPECT_EQ(ProgressText(counts, 10, std::chrono::seconds(0)), "0/10 done, 0 bytes, 0 yen, 0:00 elapsed");
    // "failed" shows only when nonzero. Time left is estimated from the pace: 4 done in 80 s is 20
    // s each, and 6 remaining give 2:00.
    counts = {4, 1, 52340, "123.6"};
    EXPECT_EQ(ProgressText(counts, 10, std::chrono::seconds(80)),
              "4/10 done, 1 failed, 52340 bytes, 123.6 yen, 1:20 elapsed, about 2:00 left");
    // Once everything is done no estimate is printed, and hours appear past an hour: 3725 s shows
    // as 1:02:05.
    counts.done = 10;
    EXPECT_EQ(ProgressText(counts, 10, std::chrono::seconds(3725)),
              "10/10 done, 1 failed, 52340 bytes, 123.6 yen, 1:02:05 elapsed");
}

}  // namespace
}  // namespace kurvane
