// What a page makes a browser fetch, found from its text and its stylesheets':
// each row is a page (and the stylesheets it names) with the traps a naive
// finder falls into, and exactly the URLs a browser would request.
#include "page/requisite_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

namespace kurvane {
namespace {

const std::string kPage = "http://site.test/dir/page.html";

using Files = std::map<std::string, std::string>;

// Drives the finder as a fetcher would: every requisite answered is "fetched"
// from the files (or fails when absent), in order.
std::vector<Requisite> FindAll(const std::string& html, const Files& files = {}, RequisiteFinder* finder = nullptr)
{
    RequisiteFinder own;
    // A caller may pass its own finder to ask it more afterwards, as LimitReached is asked below.
    RequisiteFinder& f = finder ? *finder : own;
    // All() is read only after the queue empties, and Waiting() must then be false: nothing may
    // still be held back for a stylesheet.
    std::deque<Requisite> queue;
    for (Requisite& r : f.Page(kPage, html))
        queue.push_back(std::move(r));
    while (!queue.empty()) {
        // Copied, since pop_front destroys the front element.
        const Requisite r = queue.front();
        queue.pop_front();
        const auto file = files.find(r.url);
        // A URL absent from files is answered as a failed fetch.
        for (Requisite& more : file == files.end() ? f.Failed(r.url) : f.Fetched(r.url, file->second))
            queue.push_back(std::move(more));
    }
    EXPECT_FALSE(f.Waiting());
    return f.All();
}

std::vector<std::string> Urls(const std::string& html, const Files& files = {})
{
    std::vector<std::string> urls;
    for (const Requisite& r : FindAll(html, files))
        urls.push_back(r.url);
    return urls;
}

// With no icon named, the favicon is asked for at the site root, not in the page's directory.
const std::string kFavicon = "http://site.test/favicon.ico";

// One row: the page, the URLs expected in order, and the files that Fetched answers with; every
// other URL fails.
struct Case {
    Case(const char* caseName, std::string page, std::vector<std::string> expected, Files stylesheets = {})
        : name(caseName), html(std::move(page)), urls(std::move(expected)), files(std::move(stylesheets))
    {
    }
    const char* name;
    std::string html;
    std::vector<std::string> urls;
    Files files;
};

void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Urls(c.html, c.files), c.urls);
    }
}

// URLs come in the order of the elements naming them, with the favicon after them when no icon is
// named. Of link types, stylesheet, manifest, preload with as, modulepreload and prefetch are
// fetched; dns-prefetch, preconnect, alternate, pingback and preload without as are not, and
// neither is an a element's href. Only the first icon is taken and apple-touch-icon never is;
// naming one drops the favicon.
TEST(Requisites, ElementsOfThePage)
{
    // The second row gives its length so that the NUL byte stays in the string; "\v" is not HTML
    // whitespace, so those tags open elements of other names. In the third row the fragment and
    // &amp; make the first two images one URL, and dot segments stop at the root. A second body
    // tag adds its background to the body already open before the video, so bg.gif comes first;
    // video src, source and a text input's src are not fetched.
    RunCases({
        {"img, script, links and the favicon fallback",
         R"html(<html><head><script src="a.js"></script><link rel=stylesheet href="/s.css">
            <link rel=manifest href=m.json><link rel=preload href=p.woff2 as=font>
            <link rel=modulepreload href=mod.js><link rel=prefetch href=next.html>
            <link rel=dns-prefetch href=//cdn.test><link rel=preconnect href=//cdn2.test></head>
            <body><img src="i.png"><a href="not-fetched.html">x</a></body></html>)html",
         {"http://site.test/dir/a.js", "http://site.test/s.css", "http://site.test/dir/m.json",
          "http://site.test/dir/p.woff2", "http://site.test/dir/mod.js", "http://site.test/dir/next.html",
          "http://site.test/dir/i.png", kFavicon}},
        {"an unknown element whose name starts like a known one is not that element",
         std::string("<style\v>@import 'v.css';</style><style\0>@import 'nul.css';</style><img\v src=x.png>", 82),
         {kFavicon}},
        {"each URL once, fragment dropped, &amp; decoded, dot segments removed",
         R"html(<img src="i.png?a=1&amp;b=2#x"><img src="./i.png?a=1&b=2"><img src="../../../up.png">)html",
         {"http://site.test/dir/i.png?a=1&b=2", "http://site.test/up.png", kFavicon}},
        {"base href",
         R"html(<head><base href="http://cdn.test/assets/"></head><img src="i.png"><img src="/r.png">)html",
         {"http://cdn.test/assets/i.png", "http://cdn.test/r.png", kFavicon}},
        {"data:, javascript:, empty and other schemes are not fetched",
         R"html(<img src="data:image/png;base64,AAAA"><script src="javascript:x"></script><img src="">
            <img src="mailto:x@y"><iframe src="about:blank"></iframe>)html",
         {kFavicon}},
        {"comments, noscript and template hide their contents",
         R"html(<!-- <img src="c.png"> --><noscript><img src="n.png"><link rel=stylesheet href=n.css></noscript>
            <template><img src="t.png"></template><script type="text/x-template"><img src="x.png"></script>
            <img src=real.png>)html",
         {"http://site.test/dir/real.png", kFavicon}},
        {"scripts: modules yes, nomodule and data blocks no",
         R"html(<script type=module src=m.js></script><script nomodule src=legacy.js></script>
            <script type="application/ld+json" src=d.json></script><script type="text/javascript" src=t.js></script>)html",
         {"http://site.test/dir/m.js", "http://site.test/dir/t.js", kFavicon}},
        {"first icon only, no apple-touch-icon, no favicon fallback",
         R"html(<link rel=apple-touch-icon href=apple.png><link rel="shortcut icon" href=first.ico>
            <link rel=icon href=second.png>)html",
         {"http://site.test/dir/first.ico"}},
        {"metadata and alternates are not fetched",
         R"html(<meta property="og:image" content="og.png"><link rel=alternate href=feed.xml>
            <link rel=pingback href=/xmlrpc><link rel=preload href=noas.js><link rel=preconnect href="//x.test">)html",
         {kFavicon}},
        {"poster, input image, embed, object, legacy background",
         R"html(<video poster=poster.jpg src=movie.mp4><source src=movie.webm></video><input type=image src=go.png>
            <input type=text src=no.png><embed src=e.swf><object data=o.svg></object>
            <body background=bg.gif>)html",
         {"http://site.test/dir/bg.gif", "http://site.test/dir/poster.jpg", "http://site.test/dir/go.png",
          "http://site.test/dir/e.swf", "http://site.test/dir/o.svg", kFavicon}},
        {"svg image yes, svg script no, img breaks out of svg",
         R"html(<svg><image href=a.svg /><image xlink:href=b.png /><script href=s.js /><img src=c.png></svg>)html",
         {"http://site.test/dir/a.svg", "http://site.test/dir/b.png", "http://site.test/dir/c.png", kFavicon}},
    });
}

// Density candidates: 1x wins, else the smallest density above 1, and src counts as 1x. Width
// candidates are held against the slot, 100vw of a 400 px wide viewport here: the smallest at
// least that wide wins, else the widest. A URL in srcset runs to whitespace, commas included, and
// one with no descriptor is 1x.
TEST(Requisites, SrcsetAndPicture)
{
    // In the sizes row only (max-width: 500px) holds at 400 px, so the slot is 10em, and w200.png
    // rather than w400.png is chosen. In a picture, the first source whose media and type both fit
    // is used: wide.png's media fails, image/jxl is not taken while image/webp is, and with no
    // source fitting, the img chooses as usual, srcset over src.
    RunCases({
        {"x descriptors: 1x",
         R"html(<img src=s.png srcset="a.png 2x, b.png 1x, c.png 3x">)html",
         {"http://site.test/dir/b.png", kFavicon}},
        {"x descriptors: smallest above 1 when no 1x",
         R"html(<img srcset="a.png 3x, b.png 1.5x, c.png 0.5x">)html",
         {"http://site.test/dir/b.png", kFavicon}},
        {"src is the 1x candidate when srcset has none",
         R"html(<img src=s.png srcset="a.png 2x">)html",
         {"http://site.test/dir/s.png", kFavicon}},
        {"w descriptors against 100vw = 400px",
         R"html(<img src=s.png srcset="w300.png 300w, w480.png 480w, w800.png 800w">)html",
         {"http://site.test/dir/w480.png", kFavicon}},
        {"w descriptors with sizes media conditions",
         R"html(<img srcset="w100.png 100w, w200.png 200w, w400.png 400w"
                 sizes="(min-width: 800px) 50vw, (max-width: 500px) 10em, 100vw">)html",
         {"http://site.test/dir/w200.png", kFavicon}},
        {"the widest when none is wide enough",
         R"html(<img srcset="w100.png 100w, w300.png 300w">)html",
         {"http://site.test/dir/w300.png", kFavicon}},
        {"url with commas and no descriptor",
         R"html(<img srcset="a,b.png, c.png 2x">)html",
         {"http://site.test/dir/a,b.png", kFavicon}},
        {"picture: first source whose media and type fit",
         R"html(<picture><source media="(min-width: 800px)" srcset=wide.png>
            <source type="image/jxl" srcset=jxl.jxl><source type="image/webp" srcset="n.webp 1x, n2.webp 2x">
            <img src=fallback.png></picture>)html",
         {"http://site.test/dir/n.webp", kFavicon}},
        {"picture: the img when no source fits",
         R"html(<picture><source media="print" srcset=p.png><img src=fallback.png srcset="f1.png 1x"></picture>)html",
         {"http://site.test/dir/f1.png", kFavicon}},
    });
}

// In the cascade row, div's !important type rule beats #a's id rule; a style attribute beats the
// .b class rule, but the later !important .b rule beats both style attributes, so both paragraphs
// share late.png. The .x.y shorthand is more specific and, having no image, resets
// background-image. No pseudo-class holds at load; ::before counts only with content, which
// ::after here lacks, and ::marker and unknown selectors bring nothing in.
TEST(Requisites, StylesheetsAndTheCascade)
{
    // The sheet of the import-cycle row, fetched once though it imports itself. In the selector
    // row, only.png misses because the div has siblings, no-child.png because b stands between p
    // and span, and the i flag makes $='z' match xZ.
    const std::string css = "http://site.test/dir/s.css";
    // Stylesheet images come after the favicon and resolve against their sheet. A print sheet is
    // fetched but not applied; at 400 px only the max-width: 600px rule holds, replacing the wide
    // image. display: none, from the cascade or the hidden attribute, hides a subtree's
    // backgrounds and fonts, yet an img inside is still fetched. Imports nest five deep, so i6.css
    // is never asked for, and a sheet naming the page itself is not fetched.
    RunCases({
        {"print stylesheet fetched, its url()s not followed",
         R"html(<link rel=stylesheet href=p.css media=print><div class=x>t</div>)html",
         {"http://site.test/dir/p.css", kFavicon},
         {{"http://site.test/dir/p.css", ".x { background: url(px.png) }"}}},
        {"url()s resolve against the stylesheet, only for rules that match",
         R"html(<link rel=stylesheet href=css/s.css><div class=x>t</div>)html",
         {"http://site.test/dir/css/s.css", kFavicon, "http://site.test/dir/img/x.png"},
         {{"http://site.test/dir/css/s.css",
           ".x { background: url(../img/x.png) } .absent { background: url(no.png) }"}}},
        {"narrow @media replaces the wide background: only the narrow one",
         R"html(<style>.hero { background-image: url(wide.jpg) }
            @media (max-width: 600px) { .hero { background-image: url(narrow.jpg) } }
            @media (min-width: 1000px) { .hero { background-image: url(huge.jpg) } }</style><div class=hero></div>)html",
         {kFavicon, "http://site.test/dir/narrow.jpg"}},
        {"cascade: !important, specificity, style attribute",
         R"html(<style>#a { background: url(id.png) } div { background: url(type.png) !important }
            .b { background: url(class.png) } </style>
            <div id=a></div><p class=b style="background: url(attr.png)"></p>
            <p class=b style="background: url(attr2.png)"></p><style>.b { background: url(late.png) !important }</style>)html",
         {kFavicon, "http://site.test/dir/type.png", "http://site.test/dir/late.png"}},
        {"shorthand without an image wins over the longhand",
         R"html(<style>.x { background-image: url(a.png) } .x.y { background: red }</style><i class="x y"></i>)html",
         {kFavicon}},
        {":hover never at load; ::before through its element when it has content",
         R"html(<style>a:hover { background: url(hover.png) } p::before { content: ""; background: url(before.png) }
            p::after { background: url(after-no-content.png) } li::marker { background: url(m.png) }
            input:focus { background: url(f.png) } :unknown-thing { background: url(u.png) }</style>
            <a href=x>a</a><p>t</p><input><li>i</li>)html",
         {kFavicon, "http://site.test/dir/before.png"}},
        {"selectors: combinators, attributes, structure, :not, :is",
         R"html(<style>
            ul > li:first-child { list-style-image: url(first.png) }
            li + li { cursor: url(adj.cur), auto }
            li ~ li.last { background: url(gen.png) }
            div p span { background: url(desc.png) }
            [data-x^="ab"][data-y$='z' i] { border-image: url(attr.png) 30 }
            li:nth-child(2n+1):not(.last) { mask-image: url(odd.png) }
            :is(section, article) > h1 { background: url(is.png) }
            em:empty { background: url(empty.png) }
            :root body > div:only-child { content: url(only.png) }
            p > span { background: url(no-child.png) }
            table td:nth-last-of-type(1) { background: url(never.png) }
            </style>
            <div><p><b><span>s</span></b></p></div>
            <ul><li>1</li><li>2</li><li>3</li><li class=last>4</li></ul>
            <i data-x=abc data-y=xZ>a</i><article><h1>h</h1></article><em></em>)html",
         {kFavicon, "http://site.test/dir/desc.png", "http://site.test/dir/first.png", "http://site.test/dir/odd.png",
          "http://site.test/dir/adj.cur", "http://site.test/dir/gen.png", "http://site.test/dir/attr.png",
          "http://site.test/dir/is.png", "http://site.test/dir/empty.png"}},
        {"no box, no background: display none from the cascade or [hidden], inherited by the subtree",
         R"html(<style>.promo { background: url(promo.png) } .gone { display: none }
            .gone .inner { background: url(inner.png) } .shown { background: url(shown.png) }
            .back { display: none } .back.again { display: block }
            .hid { background: url(hid.png) } .unhid { background: url(unhid.png); display: block }
            @font-face { font-family: F; src: url(f.woff2) } .gone { font-family: F }</style>
            <div class="promo gone">text<p class=inner>t</p><img src=still-fetched.png></div>
            <div class="shown back again"></div><p hidden class=hid>x</p><p hidden class=unhid>y</p>)html",
         {"http://site.test/dir/still-fetched.png", kFavicon, "http://site.test/dir/shown.png",
          "http://site.test/dir/unhid.png"}},
        {"escapes decoded in CSS, comments hide rules",
         R"html(<style>/* .x { background: url(comment.png) } */ .x { background: url(\61 .png) }</style><b class=x></b>)html",
         {kFavicon, "http://site.test/dir/a.png"}},
        {"@import chain, depth at most 5, print import fetched but not applied",
         R"html(<link rel=stylesheet href=i0.css><b class=x>t</b>)html",
         {"http://site.test/dir/i0.css", kFavicon, "http://site.test/dir/i1.css", "http://site.test/dir/pr.css",
          "http://site.test/dir/i2.css", "http://site.test/dir/i3.css", "http://site.test/dir/i4.css",
          "http://site.test/dir/i5.css", "http://site.test/dir/x4.png", "http://site.test/dir/x5.cur"},
         {{"http://site.test/dir/i0.css", "@import 'i1.css'; @import url(pr.css) print;"},
          {"http://site.test/dir/pr.css", ".x { list-style: url(print.png) }"},
          {"http://site.test/dir/i1.css", "@import url(\"i2.css\");"},
          {"http://site.test/dir/i2.css", "@import 'i3.css';"},
          {"http://site.test/dir/i3.css", "@import 'i4.css';"},
          {"http://site.test/dir/i4.css", "@import 'i5.css'; .x { background: url(x4.png) }"},
          {"http://site.test/dir/i5.css", "@import 'i6.css'; .x { cursor: url(x5.cur) }"}}},
        {"a stylesheet that is the page itself is not waited for",
         R"html(<link rel=stylesheet href="#top"><style>@import "page.html";</style>)html",
         {kFavicon}},
        {"import cycle ends",
         R"html(<link rel=stylesheet href=s.css>)html",
         {css, kFavicon},
         {{css, "@import 's.css';"}}},
    });
}

// Only a family that some text uses brings its font in, and then only the first src the finder
// takes: local() and the embedded-opentype source are passed over for woff2. Family names match
// without regard to case; .u lists the generic sans-serif first, so Unused is never reached; a div
// holding only a space has no text, and an img is not text.
TEST(Requisites, FontsOnlyForFamiliesTheTextUses)
{
    RunCases({
        {"first supported source of used families",
         R"html(<style>
            @font-face { font-family: "Body Font"; src: local("Body"), url(b.eot) format("embedded-opentype"),
                         url(b.woff2) format("woff2"), url(b.woff) format("woff") }
            @font-face { font-family: Unused; src: url(unused.woff2) }
            @font-face { font-family: Heading; src: url(h.woff2) }
            @font-face { font-family: Empty; src: url(e.woff2) }
            body { font-family: 'body font', serif }
            h1 { font: bold 2em/1.2 Heading, sans-serif }
            .e { font-family: Empty } .u { font-family: sans-serif, Unused }
            </style><body><p>text</p><h1>head</h1><div class=e> </div><div class=u>generic first</div></body>)html",
         {kFavicon, "http://site.test/dir/b.woff2", "http://site.test/dir/h.woff2"}},
        {"no text using it, no font",
         R"html(<style>@font-face { font-family: F; src: url(f.woff2) }
            .f { font-family: F }</style><div class=f><img src=i.png></div>)html",
         {"http://site.test/dir/i.png", kFavicon}},
    });
}

// Frames nest three levels deep here: f3.html's image is fetched, but its frame f4.html is not
// asked for.
TEST(Requisites, FramesAndTheirRequisites)
{
    const Files files = {
        {"http://site.test/dir/f1.html", R"html(<img src=f1.png><iframe src=f2.html></iframe>)html"},
        {"http://site.test/dir/f2.html", R"html(<img src=f2.png><iframe src=f3.html></iframe>)html"},
        {"http://site.test/dir/f3.html", R"html(<img src=f3.png><iframe src=f4.html></iframe>)html"},
        {"http://site.test/dir/f4.html", R"html(<img src=f4.png>)html"},
    };
    const std::vector<Requisite> all = FindAll(R"html(<iframe src=f1.html></iframe>)html", files);
    std::vector<std::string> urls;
    for (const Requisite& r : all)
        urls.push_back(r.url);
    EXPECT_EQ(urls, (std::vector<std::string>{"http://site.test/dir/f1.html", kFavicon, "http://site.test/dir/f1.png",
                                              "http://site.test/dir/f2.html", "http://site.test/dir/f2.png",
                                              "http://site.test/dir/f3.html", "http://site.test/dir/f3.png"}));
    // The frame is a Document, and its image names the frame as referrer.
    EXPECT_EQ(all[0].kind, RequisiteKind::Document);
    EXPECT_EQ(all[2].referrer, "http://site.test/dir/f1.html");
}

// A stylesheet's images are held back until every stylesheet of the page is answered, and a failed
// one counts as answered.
TEST(Requisites, StylesheetImagesWaitForEveryStylesheet)
{
    RequisiteFinder finder;
    const std::vector<Requisite> first = finder.Page(
        kPage, R"html(<link rel=stylesheet href=a.css><link rel=stylesheet href=b.css><div class=x>t</div>)html");
    // The two stylesheets and the favicon.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].kind, RequisiteKind::Stylesheet);
    EXPECT_TRUE(finder.Waiting());
    // a.css names a.png, but b.css is still pending, so nothing is released yet.
    EXPECT_TRUE(finder.Fetched("http://site.test/dir/a.css", ".x { background: url(a.png) }").empty());
    const std::vector<Requisite> images = finder.Failed("http://site.test/dir/b.css");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].url, "http://site.test/dir/a.png");
    EXPECT_EQ(images[0].kind, RequisiteKind::Image);
    EXPECT_EQ(images[0].referrer, "http://site.test/dir/a.css");
    EXPECT_FALSE(finder.Waiting());
}

TEST(Requisites, EachRequisiteNamesWhatNamedIt)
{
    const Files files = {
        {"http://site.test/dir/linked.css", "@import 'nested.css'; .x { background: url(from-sheet.png) }"},
        {"http://site.test/dir/from-style.css", ""},
        {"http://site.test/dir/nested.css", ""},
    };
    std::map<std::string, std::string> referrers;
    // An @import in a style element and a url() in one name the page; whatever a linked sheet
    // names, imports included, names that sheet.
    for (const Requisite& r : FindAll(R"html(<link rel=stylesheet href=linked.css><style>@import "from-style.css";
            .y { background: url(from-style.png) }</style><img src=i.png><b class=x>t</b><i class=y>t</i>)html",
                                      files))
        referrers[r.url] = r.referrer;
    EXPECT_EQ(referrers, (std::map<std::string, std::string>{
                             {"http://site.test/dir/linked.css", kPage},
                             {"http://site.test/dir/from-style.css", kPage},
                             {"http://site.test/dir/nested.css", "http://site.test/dir/linked.css"},
                             {"http://site.test/dir/from-sheet.png", "http://site.test/dir/linked.css"},
                             {"http://site.test/dir/from-style.png", kPage},
                             {"http://site.test/dir/i.png", kPage},
                             {kFavicon, kPage},
                         }));
}

// How a browser asks for each form of requisite: the destination it names
// (Sec-Fetch-Dest), the request mode, and whether credentials go to any origin.
TEST(Requisites, HowEachFormIsRequested)
{
    // One form of requisite: a page naming it, the requisite's URL, and how it must be requested.
    struct Row {
        const char* form;
        std::string html;
        std::string url;  // the requisite looked at
        const char* destination;
        RequestMode mode;
        bool withCredentials;
    };
    constexpr RequestMode kNoCors = RequestMode::NoCors;
    constexpr RequestMode kCors = RequestMode::Cors;
    constexpr RequestMode kNavigate = RequestMode::Navigate;
    const std::string dir = "http://site.test/dir/";
    // One page yielding four forms: an @import in a linked sheet and in a style element, a sheet's
    // background and font, and a cursor in a style attribute; the font is used because the div has
    // text.
    const std::string styled = R"html(<link rel=stylesheet href=s.css><style>@import "st.css";</style>
        <div class=x style="cursor: url(attr.cur), auto">text</div>)html";
    const Files files = {
        {dir + "s.css", "@import 'i.css'; @font-face { font-family: F; src: url(f.woff2) }"
                        ".x { background: url(bg.png); font-family: F }"},
        {dir + "i.css", ""},
        {dir + "st.css", ""},
    };
    // With a crossorigin attribute the mode is cors, and credentials go along only for
    // use-credentials, whatever its letter case; an invalid value acts like anonymous. Module
    // scripts, even with type ' Module ', modulepreload, manifests and @font-face fonts are cors
    // without credentials by default; a picture's source follows its img, and preload follows its
    // as value. Everything else is no-cors with credentials, except embed, object and frames,
    // which navigate.
    const std::vector<Row> rows = {
        {"img", "<img src=i.png>", dir + "i.png", "image", kNoCors, true},
        {"img crossorigin", "<img src=i.png crossorigin>", dir + "i.png", "image", kCors, false},
        {"img crossorigin=anonymous", "<img src=i.png crossorigin=anonymous>", dir + "i.png", "image", kCors, false},
        {"img crossorigin=use-credentials", "<img src=i.png crossorigin=USE-CREDENTIALS>", dir + "i.png", "image",
         kCors, true},
        {"img crossorigin with an invalid value", "<img src=i.png crossorigin=other>", dir + "i.png", "image", kCors,
         false},
        {"img srcset", "<img srcset='a.png 1x'>", dir + "a.png", "image", kNoCors, true},
        {"picture source, as its img asks", "<picture><source srcset=s.webp><img src=i.png crossorigin></picture>",
         dir + "s.webp", "image", kCors, false},
        {"script", "<script src=a.js></script>", dir + "a.js", "script", kNoCors, true},
        {"script crossorigin", "<script src=a.js crossorigin></script>", dir + "a.js", "script", kCors, false},
        {"module script", "<script type=module src=m.js></script>", dir + "m.js", "script", kCors, false},
        {"module script crossorigin=use-credentials",
         "<script type=' Module ' src=m.js crossorigin=use-credentials></script>", dir + "m.js", "script", kCors, true},
        {"link stylesheet", "<link rel=stylesheet href=s.css>", dir + "s.css", "style", kNoCors, true},
        {"link stylesheet crossorigin", "<link rel=stylesheet href=s.css crossorigin>", dir + "s.css", "style", kCors,
         false},
        {"@import in a linked sheet", styled, dir + "i.css", "style", kNoCors, true},
        {"@import in <style>", styled, dir + "st.css", "style", kNoCors, true},
        {"CSS background", styled, dir + "bg.png", "image", kNoCors, true},
        {"style attribute cursor", styled, dir + "attr.cur", "image", kNoCors, true},
        {"@font-face", styled, dir + "f.woff2", "font", kCors, false},
        {"link icon", "<link rel=icon href=i.ico>", dir + "i.ico", "image", kNoCors, true},
        {"favicon when none is named", "<p>t</p>", kFavicon, "image", kNoCors, true},
        {"link manifest", "<link rel=manifest href=m.json>", dir + "m.json", "manifest", kCors, false},
        {"link manifest crossorigin=use-credentials", "<link rel=manifest href=m.json crossorigin=use-credentials>",
         dir + "m.json", "manifest", kCors, true},
        {"link modulepreload", "<link rel=modulepreload href=m.js>", dir + "m.js", "script", kCors, false},
        {"link prefetch", "<link rel=prefetch href=next.html>", dir + "next.html", "empty", kNoCors, true},
        {"preload as=style", "<link rel=preload as=style href=p.css>", dir + "p.css", "style", kNoCors, true},
        {"preload as=script", "<link rel=preload as=script href=p.js>", dir + "p.js", "script", kNoCors, true},
        {"preload as=font without crossorigin", "<link rel=preload as=font href=p.woff2>", dir + "p.woff2", "font",
         kNoCors, true},
        {"preload as=font crossorigin", "<link rel=preload as=font href=p.woff2 crossorigin>", dir + "p.woff2", "font",
         kCors, false},
        {"preload as=image imagesrcset", "<link rel=preload as=image imagesrcset='p.png 1x'>", dir + "p.png", "image",
         kNoCors, true},
        {"preload as=fetch crossorigin", "<link rel=preload as=fetch href=d.json crossorigin>", dir + "d.json", "empty",
         kCors, false},
        {"preload as=track", "<link rel=preload as=track href=t.vtt>", dir + "t.vtt", "track", kNoCors, true},
        {"video poster", "<video poster=p.jpg></video>", dir + "p.jpg", "image", kNoCors, true},
        {"input type=image", "<input type=image src=go.png>", dir + "go.png", "image", kNoCors, true},
        {"svg image", "<svg><image href=s.png /></svg>", dir + "s.png", "image", kNoCors, true},
        {"body background", "<body background=bg.gif>", dir + "bg.gif", "image", kNoCors, true},
        {"embed", "<embed src=e.swf>", dir + "e.swf", "embed", kNavigate, true},
        {"object", "<object data=o.svg></object>", dir + "o.svg", "object", kNavigate, true},
        {"iframe", "<iframe src=f.html></iframe>", dir + "f.html", "iframe", kNavigate, true},
        {"frame", "<frameset><frame src=f.html></frameset>", dir + "f.html", "frame", kNavigate, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.form);
        const std::vector<Requisite> all = FindAll(row.html, files);
        const auto found = std::find_if(all.begin(), all.end(), [&](const Requisite& r) { return r.url == row.url; });
        ASSERT_NE(found, all.end()) << row.url;
        // DestinationName gives the Sec-Fetch-Dest text; prefetch and preload as=fetch give
        // "empty".
        EXPECT_STREQ(DestinationName(found->destination), row.destination);
        EXPECT_EQ(found->mode, row.mode);
        EXPECT_EQ(found->withCredentials, row.withCredentials);
    }
}

TEST(Requisites, DeepAndWidePagesStayBounded)
{
    // Nesting far past what a browser keeps, and long sibling chains for the
    // sibling combinators: neither may overflow the stack or take long.
    constexpr int kDepth = 20000;
    constexpr int kSiblings = 3000;
    // Five * ~ steps over 3000 siblings give a matcher many ways to try; there is no q, so that
    // rule never matches, while b follows at least three i siblings and does.
    std::string html = "<style>div div div div { background: url(deep.png) } "
                       "* ~ * ~ * ~ * ~ * ~ q { background: url(never.png) } "
                       "i ~ i ~ i ~ b { background: url(sibling.png) }</style><section>";
    for (int i = 0; i < kSiblings; ++i)
        html += "<i></i>";
    html += "<b></b></section>";
    // Left unclosed, so each div nests inside the one before it.
    for (int i = 0; i < kDepth; ++i)
        html += "<div>";
    html += "x";
    const auto start = std::chrono::steady_clock::now();
    // The favicon comes first here, ahead of the stylesheet images, which follow the order of
    // their elements: the section's b before the deep div.
    EXPECT_EQ(Urls(html), (std::vector<std::string>{kFavicon, "http://site.test/dir/sibling.png",
                                                    "http://site.test/dir/deep.png"}));
    // A wide cap: this guards against runaway time, not against slowness.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
}

// A page of 2,500 images followed by filler text up to the given size.
std::string PageOfImagesAndText(std::size_t size)
{
    // 2500 images, more than kMaxRequisites, with root-relative names so that each is a distinct
    // URL.
    std::string html = "<html><body>";
    for (int i = 0; i < 2500; ++i)
        html.append("<img src=\"/img/").append(std::to_string(i)).append(".png\">");
    const std::string filler = "<p class=c>lorem ipsum dolor sit amet</p>\n";
    // Filler paragraphs are appended until the page reaches the size, so it may run over by less
    // than one paragraph.
    while (html.size() < size)
        html += filler;
    return html;
}

// Seconds the finder takes for the page, with the requisites it found.
double SecondsToFind(const std::string& html, std::vector<Requisite>& found, bool& limitReached)
{
    const auto start = std::chrono::steady_clock::now();
    RequisiteFinder finder;
    // The caller's finder is passed so that LimitReached can be read after FindAll.
    found = FindAll(html, {}, &finder);
    limitReached = finder.LimitReached();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Requisites, AtMostTwoThousandAndLinearOnALargePage)
{
    std::vector<Requisite> found;
    bool limitReached = false;
    // 4 MiB and 32 MiB pages with the same images; found and limitReached are overwritten, so the
    // checks below speak of the large page.
    const double small = SecondsToFind(PageOfImagesAndText(4u << 20), found, limitReached);
    const double large = SecondsToFind(PageOfImagesAndText(32u << 20), found, limitReached);
    // Of the 2500 images only kMaxRequisites are kept, and the finder reports that the limit was
    // hit.
    EXPECT_EQ(found.size(), kMaxRequisites);
    EXPECT_TRUE(limitReached);
    // Eight times the page takes at most about eight times as long (7 s here for
    // 32 MiB); a finder that goes quadratic takes sixty-four times. Compared with
    // itself, the bound holds on a loaded machine or under an emulator alike; the
    // 10 s goal for a whole fetch is the benchmark's to show.
    EXPECT_LT(large, 20 * small) << "4 MiB: " << small << " s, 32 MiB: " << large << " s";
}

}  // namespace
}  // namespace kurvane
