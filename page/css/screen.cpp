/*
 * Converts one length token to CSS px on the fixed screen from screen.h. Units are compared after
 * lowercasing, and any other token type or unit gives nullopt.
 */
#include "page/css/screen.h"

#include "base/bytes.h"

namespace kurvane::css {

std::optional<double> LengthInPixels(const Token& token)
{
    // A unitless zero is the only bare number accepted: "0" and "0.0" give 0 px, while "5" gives
    // nullopt.
    if (token.type == TokenType::Number && token.number == 0)
        return 0.0;
    if (token.type != TokenType::Dimension)
        return std::nullopt;
    const std::string unit = LowerAscii(token.unit);
    const double n = token.number;
    if (unit == "px")
        return n;
    if (unit == "em" || unit == "rem")
        return n * kFontSize;
    // vmin takes the width and vmax the height because the 400 px width is the smaller side, so
    // 50vmax is 400 px.
    if (unit == "vw" || unit == "vi" || unit == "vmin" || unit == "svw" || unit == "lvw" || unit == "dvw")
        return n * kViewportWidth / 100;
    if (unit == "vh" || unit == "vb" || unit == "vmax" || unit == "svh" || unit == "lvh" || unit == "dvh")
        return n * kViewportHeight / 100;
    if (unit == "in")
        return n * 96;
    if (unit == "cm")
        return n * 96 / 2.54;
    if (unit == "mm")
        return n * 96 / 25.4;
    if (unit == "q")
        return n * 96 / 101.6;
    if (unit == "pt")
        return n * 96 / 72;
    if (unit == "pc")
        return n * 16;
    if (unit == "ex" || unit == "ch")
        return n * kFontSize / 2;
    return std::nullopt;
}

}  // namespace kurvane::css
