/*
 * Serves a fixed in-memory web site for fetch tests. Requested() lists the page and what a browser
 * loads to show it, and kTraps adds paths the page names or invites by misreading, each answered
 * with a short text/plain body. TheSite() builds both lists once into one vector, requested
 * resources first, and indexes it by request path. Find, ExpectedPaths, Response and Coded all
 * read that one table. Response turns a resource into wire bytes for a chosen Framing, coding text
 * bodies with zlib or Brotli and chunking only in the HTTP/1.1 framings, and ReplyTo cuts those
 * bytes into uneven writes; unknown paths get a shared 404 resource.
 */
#include "support/fixture_site.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace kurvane::test::fixture_site {
namespace {

// The top page. <base> sends every relative reference below into /site/a/.
// Each trap is named in a comment beside it; TrapPaths() lists what they would fetch.
constexpr std::string_view kIndexHtml = R"html(<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="utf-8">
<base href="/site/a/">
<title>計測の試験ページ</title>
<!-- trap: metadata and alternates are never fetched -->
<meta property="og:image" content="og.png">
<link rel="alternate" type="application/rss+xml" href="feed.xml">
<link rel="pingback" href="/xmlrpc.php">
<!-- a print stylesheet is fetched, but the url()s in it are not -->
<link rel="stylesheet" href="css/main.css">
<link rel="stylesheet" href="css/print.css" media="print">
<!-- answers 404 -->
<link rel="stylesheet" href="css/missing.css">
<!-- trap: apple-touch-icon; the first icon only, &amp; decoded and the fragment dropped -->
<link rel="apple-touch-icon" href="icons/apple.png">
<link rel="icon" type="image/png" href="icons/fav.png?v=2&amp;s=32#frag">
<link rel="shortcut icon" href="icons/second.ico">
<link rel="manifest" href="app.webmanifest">
<link rel="preload" href="fonts/preloaded.woff2" as="font" type="font/woff2" crossorigin>
<!-- named twice: here and by the module script below -->
<link rel="modulepreload" href="js/module.js">
<script src="js/app.js"></script>
<!-- climbs above the root, which stays the root -->
<script src="../../../../root.js" defer></script>
<style>
@import "css/from-style.css";
/* trap: a comment in a stylesheet
   .hero { background: url(img/style-comment.png) } */
@font-face {
    font-family: "Fixture Sans";
    /* trap: local() skipped, EOT unsupported, WOFF after the first supported source */
    src: local("Fixture Sans"), url(fonts/sans.eot) format("embedded-opentype"),
         url(fonts/sans.woff2) format("woff2"), url(fonts/sans.woff) format("woff");
}
body { font-family: "Fixture Sans", sans-serif; margin: 0; }
</style>
</head>
<body>
<!-- trap: <img src="img/commented.png"> inside a comment -->
<header class="hero"><h1>見出し</h1></header>
<p class="tagline">一行の説明</p>
<div id="n1" class="note">!important wins over the id rule</div>
<div class="box" style="background-image: url('img/inline.png')">the style attribute wins over .box</div>
<ul class="deep"><li>nested @import</li></ul>
<p class="esc">CSS escape in url()</p>
<section class="panel">panel</section>
<!-- trap: a link is not a requisite, nor its :hover background -->
<p><a class="link" href="other.html">another page</a></p>
<!-- named twice: &amp; decoded, "./" removed and the fragment dropped make both one URL -->
<img src="img/logo.png?v=3&amp;w=120" alt="logo">
<img src="./img/logo.png?v=3&w=120#again" alt="logo">
<img src="img/../img/dots.png" alt="dots">
<!-- trap: data: URL -->
<img src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==" alt="">
<!-- density descriptors: 1x; trap: src and 2x -->
<img src="img/photo.jpg" srcset="img/photo-2x.jpg 2x, img/photo-1x.jpg 1x" alt="photo">
<!-- width descriptors: sizes gives 22.5em = 360px at 400px wide, so 640w; trap: the others and src -->
<img src="img/w-fallback.jpg" srcset="img/w320.jpg 320w, img/w640.jpg 640w, img/w1280.jpg 1280w"
     sizes="(min-width: 50em) 50vw, (max-width: 30em) 22.5em, 100vw" alt="wide">
<!-- trap: a source for wide screens, one of a type no browser shows, the 2x and the img -->
<picture>
  <source media="(min-width: 800px)" srcset="img/pic-wide.webp">
  <source type="image/jp2" srcset="img/pic.jp2">
  <source type="image/avif" srcset="img/pic.avif 1x, img/pic-2x.avif 2x">
  <img src="img/pic-fallback.jpg" alt="picture">
</picture>
<!-- the poster only; trap: the media files -->
<video poster="img/poster.jpg" preload="none" controls>
  <source src="media/clip.webm" type="video/webm">
  <source src="media/clip.mp4" type="video/mp4">
</video>
<form action="search">
  <input type="image" src="img/go.png" alt="go">
  <!-- trap: src on an input that is not an image -->
  <input type="text" name="q" src="img/text-input.png">
</form>
<embed src="media/embed.svg" type="image/svg+xml" width="40" height="40">
<object data="media/object.svg" type="image/svg+xml" width="40" height="40"></object>
<iframe src="frame/inner.html" title="frame" width="300" height="150"></iframe>
<!-- trap: hidden when scripts run, inert, or not a script at all -->
<noscript><img src="img/noscript.png" alt=""></noscript>
<template><img src="img/template.png" alt=""></template>
<script type="text/x-template"><img src="img/x-template.png" alt=""></script>
<script nomodule src="js/legacy.js"></script>
<script type="module" src="js/module.js"></script>
</body>
</html>
)html";

// /site/a/css/main.css: url()s resolve against the stylesheet, into /site/a/img/.
constexpr std::string_view kMainCss = R"css(@import url("base.css");

/* trap: a rule in a comment
.hero { background: url(../img/css-comment.png) } */

/* the narrow rule wins the cascade: only narrow.jpg; trap: wide.jpg, huge.jpg, hero-print.png */
.hero { background: #234 url(../img/wide.jpg) no-repeat; color: white; }
@media (max-width: 600px) { .hero { background-image: url(../img/narrow.jpg); } }
@media (min-width: 1000px) { .hero { background-image: url(../img/huge.jpg); } }
@media print { .hero { background-image: url(../img/hero-print.png); } }

/* trap: never hovered at load; no element has class absent */
a.link:hover { background: url(../img/hover.png); }
.absent { background: url(../img/absent.png); }

/* !important beats the more specific id rule; trap: beaten.png */
.note { background-image: url(../img/important.png) !important; }
#n1 { background-image: url(../img/beaten.png); }

/* trap: the style attribute wins */
.box { background: url(../img/box-loses.png) repeat-x; }

/* \65 is "e" */
.esc { background: url(../img/\65 sc.svg) no-repeat; }

/* trap: no text uses this family (no element has class unused-family) */
@font-face { font-family: "Unused Serif"; src: url(../fonts/unused.woff2) format("woff2"); }
@font-face { font-family: "Fixture Display"; src: url(../fonts/display.ttf) format("truetype"); }
h1 { font-family: "Fixture Display", serif; }
.unused-family { font-family: "Unused Serif", serif; }
)css";

// @import in url() form above, string form here, nested.
constexpr std::string_view kBaseCss = R"css(@import 'deep.css';
.panel { background: url(../img/panel.gif); padding: 4px; }
)css";

// Imported by base.css as 'deep.css', so it sits in /site/a/css/ and its ../img URL resolves to
// /site/a/img/deep-bullet.webp, the entry listed in Requested().
constexpr std::string_view kDeepCss = R"css(.deep { list-style-image: url("../img/deep-bullet.webp"); }
)css";

// Imported from the page's <style>: resolved against the document's base.
constexpr std::string_view kFromStyleCss = R"css(.tagline { background: url(../img/tagline.gif) left center; }
)css";

// trap: fetched because a browser fetches every stylesheet, but its media is print.
constexpr std::string_view kPrintCss = R"css(.hero { background: url(../img/print-only.png); }
body { font-size: 10pt; }
)css";

// The framed document, with requisites of its own; its URLs resolve against itself.
constexpr std::string_view kInnerHtml = R"html(<!DOCTYPE html>
<html><head><link rel="stylesheet" href="inner.css"></head>
<body><p>枠の中</p><img src="inner.png" alt="">
<!-- named twice: the same logo as the page's -->
<img src="../img/logo.png?v=3&amp;w=120" alt="logo">
</body></html>
)html";

// Served as /site/a/frame/inner.css, so url(inner-bg.png) resolves beside it to
// /site/a/frame/inner-bg.png.
constexpr std::string_view kInnerCss = R"css(p { background: url(inner-bg.png) no-repeat; }
)css";

constexpr std::string_view kManifest = R"json({
  "name": "Fixture",
  "start_url": "/site/index.html",
  "display": "standalone"
}
)json";

// Both SVGs are text resources, so the chunked framings code them (gzip for the embed, deflate for
// the object) like any stylesheet.
constexpr std::string_view kEmbedSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><circle cx="20" cy="20" r="18" fill="teal"/></svg>
)svg";

constexpr std::string_view kObjectSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><rect width="40" height="40" fill="navy"/><rect x="10" y="10" width="20" height="20" fill="gold"/></svg>
)svg";

// Served at /site/a/img/esc.svg, the URL main.css names through url(../img/\65 sc.svg) once the
// escape, ended by its space, is decoded.
constexpr std::string_view kEscSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><path d="M0 0h8v8z"/></svg>
)svg";

// Body of both the listed 404 for css/missing.css and the NotFound() answer for any path the site
// lacks.
constexpr std::string_view kNotFoundHtml = "<h1>404 Not Found</h1>\n";

// Script text long enough to take many chunks once coded.
std::string Script(std::string_view name, int lines)
{
    // Each generated line embeds i and i*i, e.g. i = 3 gives
    // "document.documentElement.dataset.step3 = '9';", so lines differ and the text grows with the
    // count; lines <= 0 leaves only the two header lines.
    std::string text = "'use strict';\n// ";
    text.append(name).append("\n");
    for (int i = 0; i < lines; ++i)
        text += "document.documentElement.dataset.step" + std::to_string(i) + " = '" + std::to_string(i * i) + "';\n";
    return text;
}

// Bytes that start like the format and then cover every byte value, NUL and CR LF included.
std::string Binary(std::string_view magic, std::size_t size)
{
    // The result is max(size, magic.size()) bytes long: a size below the magic's length returns
    // the magic alone.
    std::string body(magic);
    // Byte i is (i*131+7) mod 256; 131 is odd, so any 256 consecutive positions take all 256
    // values. Just after an 8-byte magic, i = 8 gives 8*131+7 = 1055, and 1055 & 0xff = 31.
    for (std::size_t i = body.size(); i < size; ++i)
        body.push_back(static_cast<char>((i * 131 + 7) & 0xff));
    return body;
}

// Each view is given its length explicitly; where a literal holds NUL bytes, as the JPEG, WebP,
// AVIF and TrueType ones do, a view built from the pointer alone would stop at the first NUL.
constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kJpeg("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
constexpr std::string_view kGif("GIF89a", 6);
constexpr std::string_view kWebp("RIFF\x10\0\0\0WEBPVP8 ", 16);
// The literal is split because a hex escape takes every following hex digit and the next
// character, 'f', is one; the split ends "\x1c" at one byte.
constexpr std::string_view kAvif("\0\0\0\x1c"
                                 "ftypavif",
                                 12);
constexpr std::string_view kWoff2("wOF2", 4);
constexpr std::string_view kTtf("\0\1\0\0", 4);

// Text resources answer 200 and carry the given coding, which only the HTTP/1.1 framings and Coded
// apply.
Resource Text(std::string path, std::string type, std::string_view body, Coding coding)
{
    return Resource{std::move(path), std::move(type), std::string(body), 200, coding};
}

// Binary resources always stay identity-coded, so images and fonts reach the client unchanged in
// every framing.
Resource Bytes(std::string path, std::string type, std::string body)
{
    return Resource{std::move(path), std::move(type), std::move(body), 200, Coding::Identity};
}

// What a browser fetches, in the order it finds them (roughly); sizes of the
// binary bodies differ from each other and from every text body.
std::vector<Resource> Requested()
{
    // Paths must be distinct here and from every trap, or TheSite throws on first use. Each path
    // carries its query as on the request line with &amp; already decoded, as in fav.png?v=2&s=32.
    // css/missing.css is the one entry answered 404; it is still something a browser requests, so
    // ExpectedPaths includes it.
    return {
        Text(std::string(kPagePath), "text/html; charset=utf-8", kIndexHtml, Coding::Gzip),
        Text("/site/a/css/main.css", "text/css", kMainCss, Coding::Brotli),
        Text("/site/a/css/base.css", "text/css", kBaseCss, Coding::Deflate),
        Text("/site/a/css/deep.css", "text/css", kDeepCss, Coding::Gzip),
        Text("/site/a/css/from-style.css", "text/css", kFromStyleCss, Coding::Identity),
        Text("/site/a/css/print.css", "text/css", kPrintCss, Coding::Deflate),
        Resource{"/site/a/css/missing.css", "text/html", std::string(kNotFoundHtml), 404, Coding::Identity},
        Bytes("/site/a/icons/fav.png?v=2&s=32", "image/png", Binary(kPng, 1150)),
        Text("/site/a/app.webmanifest", "application/manifest+json", kManifest, Coding::Gzip),
        Bytes("/site/a/fonts/preloaded.woff2", "font/woff2", Binary(kWoff2, 21011)),
        Text("/site/a/js/module.js", "text/javascript", Script("module", 120), Coding::Brotli),
        Text("/site/a/js/app.js", "text/javascript", Script("app", 300), Coding::Deflate),
        Text("/root.js", "text/javascript", Script("root", 40), Coding::Gzip),
        Bytes("/site/a/fonts/sans.woff2", "font/woff2", Binary(kWoff2, 18433)),
        Bytes("/site/a/fonts/display.ttf", "font/ttf", Binary(kTtf, 30209)),
        Bytes("/site/a/img/narrow.jpg", "image/jpeg", Binary(kJpeg, 9001)),
        Bytes("/site/a/img/tagline.gif", "image/gif", Binary(kGif, 1303)),
        Bytes("/site/a/img/important.png", "image/png", Binary(kPng, 2207)),
        Bytes("/site/a/img/inline.png", "image/png", Binary(kPng, 2311)),
        Bytes("/site/a/img/deep-bullet.webp", "image/webp", Binary(kWebp, 419)),
        Text("/site/a/img/esc.svg", "image/svg+xml", kEscSvg, Coding::Brotli),
        Bytes("/site/a/img/panel.gif", "image/gif", Binary(kGif, 1709)),
        Bytes("/site/a/img/logo.png?v=3&w=120", "image/png", Binary(kPng, 4099)),
        Bytes("/site/a/img/dots.png", "image/png", Binary(kPng, 613)),
        Bytes("/site/a/img/photo-1x.jpg", "image/jpeg", Binary(kJpeg, 12007)),
        Bytes("/site/a/img/w640.jpg", "image/jpeg", Binary(kJpeg, 25013)),
        Bytes("/site/a/img/pic.avif", "image/avif", Binary(kAvif, 7019)),
        Bytes("/site/a/img/poster.jpg", "image/jpeg", Binary(kJpeg, 14029)),
        Bytes("/site/a/img/go.png", "image/png", Binary(kPng, 331)),
        Text("/site/a/media/embed.svg", "image/svg+xml", kEmbedSvg, Coding::Gzip),
        Text("/site/a/media/object.svg", "image/svg+xml", kObjectSvg, Coding::Deflate),
        Text("/site/a/frame/inner.html", "text/html; charset=utf-8", kInnerHtml, Coding::Brotli),
        Text("/site/a/frame/inner.css", "text/css", kInnerCss, Coding::Gzip),
        Bytes("/site/a/frame/inner.png", "image/png", Binary(kPng, 3023)),
        Bytes("/site/a/frame/inner-bg.png", "image/png", Binary(kPng, 877)),
    };
}

// Traps: what the page names (or a careless reading of it would make up) that
// a browser does not fetch. Each is served, so that fetching one shows up in
// the byte counts instead of as a failure.
const char* const kTraps[] = {
    "/favicon.ico",  // the page names an icon; frames never ask
    "/site/a/og.png",
    "/site/a/feed.xml",
    "/xmlrpc.php",
    "/site/a/icons/apple.png",
    "/site/a/icons/second.ico",  // the second icon
    "/site/a/icons/fav.png?v=2&amp;s=32",  // &amp; left undecoded
    "/site/img/logo.png?v=3&w=120",  // <base> ignored
    "/site/a/img/../img/dots.png",  // dot segments kept
    "/site/a/img/style-comment.png",
    "/site/a/fonts/sans.eot",
    "/site/a/fonts/sans.woff",
    "/site/a/fonts/unused.woff2",
    "/site/a/img/commented.png",
    "/site/a/other.html",
    "/site/a/img/photo.jpg",
    "/site/a/img/photo-2x.jpg",
    "/site/a/img/w320.jpg",
    "/site/a/img/w1280.jpg",
    "/site/a/img/w-fallback.jpg",
    "/site/a/img/pic-wide.webp",
    "/site/a/img/pic.jp2",
    "/site/a/img/pic-2x.avif",
    "/site/a/img/pic-fallback.jpg",
    "/site/a/media/clip.webm",
    "/site/a/media/clip.mp4",
    "/site/a/img/text-input.png",
    "/site/a/img/noscript.png",
    "/site/a/img/template.png",
    "/site/a/img/x-template.png",
    "/site/a/js/legacy.js",
    "/site/a/img/css-comment.png",
    "/site/a/img/wide.jpg",
    "/site/a/img/huge.jpg",
    "/site/a/img/hero-print.png",
    "/site/a/img/hover.png",
    "/site/a/img/absent.png",
    "/site/a/img/beaten.png",
    "/site/a/img/box-loses.png",
    "/site/a/img/print-only.png",
};

// Entries below requested are what a browser fetches, the rest are traps; byPath maps each path to
// its index in resources.
struct Site {
    std::vector<Resource> resources;
    std::size_t requested = 0;  // the first ones are what a browser fetches
    // std::less<> makes the comparator transparent, so Find can look up a std::string_view without
    // building a std::string.
    std::map<std::string, std::size_t, std::less<>> byPath;
};

const Site& TheSite()
{
    // Built once on first use; a function-local static is initialized once even with concurrent
    // callers, and nothing changes it afterwards, so the pointers and references handed out stay
    // valid for the program's life.
    static const Site site = [] {
        Site s;
        s.resources = Requested();
        // Taken before the traps are appended: ExpectedPaths reads only this prefix.
        s.requested = s.resources.size();
        // Each trap answers 200, uncoded, with a body naming its own path, e.g. "not a requisite:
        // /xmlrpc.php\n", so fetching one adds bytes instead of failing.
        for (const char* trap : kTraps)
            s.resources.push_back(
                Text(trap, "text/plain", std::string("not a requisite: ") + trap + "\n", Coding::Identity));
        // emplace refuses a second copy of a key, so a path listed twice, within Requested(),
        // within kTraps or across both, throws here instead of silently shadowing the other entry.
        for (std::size_t i = 0; i < s.resources.size(); ++i)
            if (!s.byPath.emplace(s.resources[i].path, i).second)
                throw std::logic_error("fixture site: path listed twice: " + s.resources[i].path);
        return s;
    }();
    return site;
}

}  // namespace

// Codes the text in one deflate call: runsOnly picks the default level with the Z_RLE strategy,
// otherwise level 9 with the default strategy, memory level 8 either way; windowBits selects the
// wrapper as zlib defines it.
std::string Zlib(std::string_view text, int windowBits, bool runsOnly)
{
    z_stream stream{};
    if (deflateInit2(&stream, runsOnly ? Z_DEFAULT_COMPRESSION : 9, Z_DEFLATED, windowBits, 8,
                     runsOnly ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The buffer is sized by deflateBound after deflateInit2 has set the stream up, so that one
    // Z_FINISH call is expected to end the stream; any other outcome throws below.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    // zlib declares next_in non-const, hence the cast; the text is only read.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    // The uInt casts limit a body to what uInt holds; every body here is far smaller.
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // total_out counts the bytes produced, so the bound-sized buffer shrinks to the coded length.
    out.resize(stream.total_out);
    // deflateEnd runs before the result check so the stream's memory is released on the failing
    // path too.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

namespace {

// size goes in as the buffer capacity from BrotliEncoderMaxCompressedSize and comes back as the
// coded length, to which the buffer is then trimmed; default quality and window, with the text
// mode hint.
std::string Brotli(std::string_view text)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                               reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("BrotliEncoderCompress failed");
    out.resize(size);
    return out;
}

// Gzip and Deflate both go through Zlib and differ only in window bits: 15 + 16 = 31 for the gzip
// wrapper, 15 for the zlib one. Identity, and any value outside the enum, return the decoded body
// as it is.
std::string Encoded(const Resource& resource)
{
    switch (resource.coding) {
    case Coding::Gzip:
        return Zlib(resource.body, 15 + 16);
    case Coding::Deflate:
        return Zlib(resource.body, 15);
    case Coding::Brotli:
        return Brotli(resource.body);
    case Coding::Identity:
        break;
    }
    return resource.body;
}

// Chunk sizes that split coded headers and multi-byte characters; hex in both cases.
constexpr std::size_t kChunkSizes[] = {1, 3, 2, 17, 5, 256, 11, 4093};

// Sizes cycle through kChunkSizes, each cut to what is left, so any non-empty body opens with a
// 1-byte chunk. Odd chunk numbers print uppercase hex, even ones lowercase: in the first cycle 11
// is chunk 6 and prints "b", 4093 is chunk 7 and prints "FFD". An empty body gives only the last
// chunk and the trailer.
std::string Chunked(std::string_view body)
{
    std::string out;
    std::size_t at = 0;
    for (std::size_t n = 0; at < body.size(); ++n) {
        const std::size_t size = std::min(kChunkSizes[n % std::size(kChunkSizes)], body.size() - at);
        // The longest size line is the first, with its extension; the others are at most 16 hex
        // digits plus CRLF.
        char line[40];
        // A chunk extension on the first chunk, which a client must skip.
        std::snprintf(line, sizeof line, n == 0 ? "%zx;fixture=first\r\n" : (n % 2 ? "%zX\r\n" : "%zx\r\n"), size);
        out.append(line).append(body.substr(at, size)).append("\r\n");
        at += size;
    }
    // The zero-size chunk ends the body; one trailer field and the blank line that ends the
    // message follow it.
    return out + "0\r\nX-Fixture-Trailer: end\r\n\r\n";
}

// Shared answer for paths the site lacks: empty path, text/html, 404 and never coded, so the
// HTTP/1.1 framings chunk it without a Content-Encoding field.
const Resource& NotFound()
{
    static const Resource notFound{"", "text/html", std::string(kNotFoundHtml), 404, Coding::Identity};
    return notFound;
}

// Every status other than 200 gets the 404 reason phrase; the site only uses 200 and 404.
std::string StatusLine(const char* version, int status)
{
    return std::string(version) + (status == 200 ? " 200 OK\r\n" : " 404 Not Found\r\n");
}

// Write sizes for the loopback: the status line, a field name and the blank line split.
constexpr std::size_t kWriteSizes[] = {9, 1, 30, 2, 120, 16384};

}  // namespace

// "?" is reached only by a value outside the four enumerators.
const char* FramingName(Framing framing)
{
    switch (framing) {
    case Framing::Http10Length:
        return "Http10Length";
    case Framing::Http10Close:
        return "Http10Close";
    case Framing::Http11Chunked:
        return "Http11Chunked";
    case Framing::Http11KeptAlive:
        return "Http11KeptAlive";
    }
    return "?";
}

const char* CodingName(Coding coding)
{
    switch (coding) {
    case Coding::Gzip:
        return "gzip";
    case Coding::Deflate:
        return "deflate";
    case Coding::Brotli:
        return "br";
    case Coding::Identity:
        break;
    }
    return "identity";
}

const std::vector<Resource>& Resources() { return TheSite().resources; }

// Returns a pointer into the static site, valid for the program's life, or nullptr when the exact
// path and query are absent: "/site/a/icons/fav.png?v=2&s=32" is found, the same path without its
// query is not.
const Resource* Find(std::string_view path)
{
    const Site& site = TheSite();
    const auto found = site.byPath.find(path);
    return found == site.byPath.end() ? nullptr : &site.resources[found->second];
}

// Includes the page itself and the 404 css/missing.css; since TheSite rejects duplicate paths, the
// set has exactly `requested` members.
std::set<std::string> ExpectedPaths()
{
    const Site& site = TheSite();
    std::set<std::string> paths;
    for (std::size_t i = 0; i < site.requested; ++i)
        paths.insert(site.resources[i].path);
    return paths;
}

// Built from kTraps directly, so it matches the appended trap entries one for one.
std::set<std::string> TrapPaths() { return std::set<std::string>(std::begin(kTraps), std::end(kTraps)); }

// The HTTP/1.0 framings send the decoded body and no Content-Encoding whatever the resource's
// coding. Both HTTP/1.1 framings send the coded body chunked and differ only in Connection: close;
// without it an HTTP/1.1 connection stays open by default. E.g. main.css under Http11KeptAlive
// gets "Transfer-Encoding: chunked" and "Content-Encoding: br" and no Connection field.
std::string Response(std::string_view path, Framing framing)
{
    const Resource* found = Find(path);
    const Resource& resource = found ? *found : NotFound();
    const std::string type = "Content-Type: " + resource.contentType + "\r\n";
    switch (framing) {
    case Framing::Http10Length:
        // Content-Length counts the decoded body, which is what this framing sends.
        return StatusLine("HTTP/1.0", resource.status) + type +
               "Content-Length: " + std::to_string(resource.body.size()) + "\r\n\r\n" + resource.body;
    case Framing::Http10Close:
        // With no length, the client can only find the body's end when the connection closes.
        return StatusLine("HTTP/1.0", resource.status) + type + "Connection: close\r\n\r\n" + resource.body;
    case Framing::Http11Chunked:
    case Framing::Http11KeptAlive:
        break;
    }
    std::string head = StatusLine("HTTP/1.1", resource.status) + type + "Transfer-Encoding: chunked\r\n";
    // Identity resources, traps and 404 pages among them, carry no Content-Encoding field at all.
    if (resource.coding != Coding::Identity)
        head += std::string("Content-Encoding: ") + CodingName(resource.coding) + "\r\n";
    if (framing == Framing::Http11Chunked)
        head += "Connection: close\r\n";
    return head + "\r\n" + Chunked(Encoded(resource));
}

// Same status, type and coded body as the chunked framings, without any framing; contentEncoding
// holds the Content-Encoding token and stays empty for identity rather than saying "identity".
CodedAnswer Coded(std::string_view path)
{
    const Resource* found = Find(path);
    const Resource& resource = found ? *found : NotFound();
    return CodedAnswer{resource.status, resource.contentType,
                       resource.coding == Coding::Identity ? std::string() : CodingName(resource.coding),
                       Encoded(resource)};
}

std::string Answer(const std::string& request, Framing framing)
{
    // Whatever LoopbackServer::PathOf takes from the raw request is looked up as-is, so a path the
    // site lacks gets the 404 answer.
    return Response(LoopbackServer::PathOf(request), framing);
}

// Pieces follow kWriteSizes, the last size repeating for the rest. "HTTP/1.1 200 OK\r\n..." goes
// out as "HTTP/1.1 " (9 bytes), "2" (1), the next 30 bytes, then 2, then 120, then 16384 at a
// time; substr stops at the end, so the final piece may be shorter.
Reply ReplyTo(const std::string& request, Framing framing)
{
    const std::string bytes = Answer(request, framing);
    Reply reply;
    std::size_t at = 0;
    for (std::size_t n = 0; at < bytes.size(); ++n) {
        // Clamping the index keeps every piece after the sixth at 16384 bytes.
        const std::size_t size = kWriteSizes[std::min(n, std::size(kWriteSizes) - 1)];
        reply.chunks.push_back(bytes.substr(at, size));
        at += size;
    }
    return reply;
}

}  // namespace kurvane::test::fixture_site
