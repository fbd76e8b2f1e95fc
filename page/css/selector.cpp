/*
 * Parses a selector's tokens into ComplexSelector values and computes specificity on the way.
 * ParseSelectorList runs SelectorParser over a comma list, and each selector gets its own parser
 * over its token range. Parsing goes through Complex, CompoundSelector and Simple, down to
 * AttributeSelector, Pseudo, PseudoClass and PseudoFunction. Weights are added into the owning
 * ComplexSelector with AddSpecificity, and :not()/:is() lists recurse through a new parser one
 * nesting level deeper. A failing step drops that one selector, not the list around it.
 */
#include "page/css/selector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "base/bytes.h"

namespace kurvane::css {

namespace {

// A selector with more compounds than this, or nested :not()/:is() deeper, is dropped.
constexpr std::size_t kMaxCompounds = 32;
constexpr int kMaxSelectorNesting = 8;

// Each count sits in its own three digits; kWeightCap keeps a count below the next weight so
// digits never carry.
constexpr long kIdWeight = 1'000'000;
constexpr long kClassWeight = 1'000;
constexpr long kWeightCap = 999;

// Adds two specificities digit by digit, capping each digit at 999 with no carry. So 2,001,003
// plus 1,000 gives 2,002,003, while 5,999,000 plus 1,000 stays 5,999,000 rather than becoming
// 6,000,000. Both inputs must already hold each digit at 999 or less.
long AddSpecificity(long left, long right)
{
    long total = 0;
    for (long weight : {kIdWeight, kClassWeight, 1L}) {
        const long part = std::min(kWeightCap, left / weight + right / weight);
        total += part * weight;
        // Drops the digit just summed so the next, smaller weight sees only its own part.
        left %= weight;
        right %= weight;
    }
    return total;
}

// The pseudo-classes that Pseudo still accepts after a pseudo-element, as in "::before:hover"; any
// other pseudo-class there drops the selector.
bool IsUserActionPseudo(const std::string& name)
{
    static const std::unordered_set<std::string> names = {
        "hover",      "active",        "focus",        "focus-within",       "focus-visible",    "visited",
        "target",     "target-within", "user-invalid", "user-valid",         "-webkit-autofill", "autofill",
        "fullscreen", "modal",         "popover-open", "picture-in-picture", "playing",          "paused"};
    return names.count(name) > 0;
}

// "2n+1", "odd", "-n+3", "5" from the tokens inside :nth-child().
std::optional<std::pair<int, int>> ParseNth(const std::vector<Token>& tokens)
{
    // Rebuilds the argument as text, with whitespace dropped and every number signed. Tokenized as
    // CSS does, "2n+1" is a dimension 2 with unit n and then the number +1, so it becomes "+2n+1";
    // "-n+3" is an identifier and then +3, so it becomes "-n+3".
    std::string text;
    auto number = [](double n) {
        // Clamping to a million keeps lround in range and the digits at most seven, which integer
        // below accepts.
        const long value = std::lround(std::clamp(n, -1e6, 1e6));
        // Appended: GCC 12 at -O3 misreads "+" + text as an overlapping copy (-Wrestrict).
        std::string signedNumber = value >= 0 ? "+" : "";
        return signedNumber += std::to_string(value);
    };
    for (const Token& t : tokens) {
        if (t.type == TokenType::Whitespace)
            continue;
        if (t.type == TokenType::Ident || t.type == TokenType::Delim)
            text += LowerAscii(t.value);
        else if (t.type == TokenType::Number)
            text += number(t.number);
        else if (t.type == TokenType::Dimension)
            text += number(t.number) + LowerAscii(t.unit);
        else
            return std::nullopt;
    }
    if (text == "odd")
        return std::pair{2, 1};
    if (text == "even")
        return std::pair{2, 0};
    // Everything before the first 'n' is a, and everything after it is b.
    const std::size_t n = text.find('n');
    // Reads a signed decimal. A lone sign means 1 or -1, and an empty part gives the caller's
    // default (1 for a, 0 for b). More than seven digits is refused, so atoi stays within int.
    auto integer = [](const std::string& part, int empty) -> std::optional<int> {
        if (part.empty())
            return empty;
        if (part == "+")
            return 1;
        if (part == "-")
            return -1;
        std::size_t i = part[0] == '+' || part[0] == '-' ? 1 : 0;
        if (i == part.size())
            return std::nullopt;
        for (std::size_t j = i; j < part.size(); ++j)
            if (part[j] < '0' || part[j] > '9')
                return std::nullopt;
        if (part.size() - i > 7)
            return std::nullopt;
        return std::atoi(part.c_str());
    };
    // Without an n the whole text is b and a is 0, so "+5" gives (0, 5); empty text is refused.
    if (n == std::string::npos) {
        const std::optional<int> b = integer(text, 0);
        return b && !text.empty() ? std::optional(std::pair{0, *b}) : std::nullopt;
    }
    const std::optional<int> a = integer(text.substr(0, n), 1);
    const std::optional<int> b = integer(text.substr(n + 1), 0);
    // Only a signed b may follow the n. A bare "n" gives (1, 0), and "-n+3" gives (-1, 3).
    if (!a || !b || (n + 1 < text.size() && text[n + 1] != '+' && text[n + 1] != '-'))
        return std::nullopt;
    return std::pair{*a, *b};
}

// Parses one token range [pos_, end_) of the shared token vector; nesting_ counts the :not()/:is()
// levels above it. pos_ advances as parts are consumed, so each method starts where the previous
// one stopped.
class SelectorParser {
public:
    SelectorParser(const std::vector<Token>& tokens, std::size_t begin, std::size_t end, int nesting)
        : t_(tokens), pos_(begin), end_(end), nesting_(nesting)
    {
    }

    // The selectors of a comma list; those that do not parse are left out.
    std::vector<ComplexSelector> List()
    {
        std::vector<ComplexSelector> list;
        // Each comma-separated part gets a fresh parser over just its range, so a failure inside
        // one part cannot move this parser's pos_ or stop the parts after it.
        while (pos_ < end_) {
            const std::size_t stop = NextComma();
            SelectorParser one(t_, pos_, stop, nesting_);
            if (std::optional<ComplexSelector> selector = one.Complex())
                list.push_back(std::move(*selector));
            pos_ = stop + 1;
        }
        return list;
    }

private:
    const std::vector<Token>& t_;
    std::size_t pos_;
    std::size_t end_;
    int nesting_;

    // Finds the next comma outside any function, parentheses or brackets, so the comma in ":is(a,
    // b)" does not split the outer list; it returns end_ when there is none. Testing level <= 0
    // keeps a stray closer from hiding later commas.
    std::size_t NextComma() const
    {
        int level = 0;
        for (std::size_t i = pos_; i < end_; ++i) {
            const TokenType type = t_[i].type;
            if (type == TokenType::Function || type == TokenType::OpenParen || type == TokenType::OpenSquare)
                ++level;
            else if (type == TokenType::CloseParen || type == TokenType::CloseSquare)
                --level;
            else if (type == TokenType::Comma && level <= 0)
                return i;
        }
        return end_;
    }

    // Gives the index of the closer that matches the opener at open, counting every nested level.
    // It returns end_ when the opener is unclosed, and callers treat that as failure.
    std::size_t CloseOf(std::size_t open) const
    {
        int level = 0;
        for (std::size_t i = open; i < end_; ++i) {
            const TokenType type = t_[i].type;
            if (type == TokenType::Function || type == TokenType::OpenParen || type == TokenType::OpenSquare)
                ++level;
            else if (type == TokenType::CloseParen || type == TokenType::CloseSquare)
                --level;
            if (level == 0)
                return i;
        }
        return end_;
    }

    bool IsDelim(std::size_t i, const char* text) const
    {
        return i < end_ && t_[i].type == TokenType::Delim && t_[i].value == text;
    }

    // Reads compounds left to right. Whitespace becomes the descendant combinator only when no
    // explicit combinator follows, so "a > b" and "a>b" both give '>' on b. The selector is
    // dropped for two combinators in a row, a leading or trailing combinator, more than 32
    // compounds, or any compound after a pseudo-element.
    std::optional<ComplexSelector> Complex()
    {
        ComplexSelector selector;
        char combinator = 0;
        for (;;) {
            bool sawSpace = false;
            while (pos_ < end_ && t_[pos_].type == TokenType::Whitespace) {
                ++pos_;
                sawSpace = true;
            }
            if (pos_ >= end_)
                break;
            if (IsDelim(pos_, ">") || IsDelim(pos_, "+") || IsDelim(pos_, "~")) {
                if (combinator != 0 || selector.compounds.empty())
                    return std::nullopt;
                combinator = t_[pos_++].value[0];
                continue;
            }
            if (sawSpace && combinator == 0 && !selector.compounds.empty())
                combinator = ' ';
            // The first compound must have no combinator, and every later one must have one.
            if (selector.compounds.empty() != (combinator == 0))
                return std::nullopt;
            if (selector.pseudo != PseudoElement::None || selector.compounds.size() >= kMaxCompounds)
                return std::nullopt;  // a pseudo-element ends the selector
            std::optional<Compound> compound = CompoundSelector(selector);
            if (!compound)
                return std::nullopt;
            compound->combinator = combinator;
            combinator = 0;
            selector.compounds.push_back(std::move(*compound));
        }
        if (selector.compounds.empty() || combinator != 0)
            return std::nullopt;
        return selector;
    }

    // A compound starts with an optional type name, lowercased, or "*", then takes simple
    // selectors until whitespace or a combinator. A type adds 1 to specificity; "*" alone is a
    // valid compound but adds nothing. A compound with nothing in it yields nullopt.
    std::optional<Compound> CompoundSelector(ComplexSelector& owner)
    {
        Compound compound;
        bool any = false;
        if (pos_ < end_ && t_[pos_].type == TokenType::Ident) {
            compound.tag = LowerAscii(t_[pos_++].value);
            any = true;
        } else if (IsDelim(pos_, "*")) {
            ++pos_;
            any = true;
        }
        if (IsDelim(pos_, "|"))
            return std::nullopt;  // namespaces are not for HTML pages
        if (!compound.tag.empty())
            owner.specificity = AddSpecificity(owner.specificity, 1);
        while (pos_ < end_) {
            const Token& t = t_[pos_];
            if (t.type == TokenType::Whitespace || IsDelim(pos_, ">") || IsDelim(pos_, "+") || IsDelim(pos_, "~"))
                break;
            // Once the selector has a pseudo-element, only pseudo-classes (colon tokens) may
            // follow, as in "p::before:hover".
            if (owner.pseudo != PseudoElement::None && t.type != TokenType::Colon)
                return std::nullopt;
            if (!Simple(compound, owner))
                return std::nullopt;
            any = true;
        }
        return any ? std::optional(std::move(compound)) : std::nullopt;
    }

    // Consumes exactly one simple selector at pos_ and adds its weight: 1,000,000 for an id, 1,000
    // for a class or attribute. Colons are handed to Pseudo, which pushes its own simples. A hash
    // that would not start an identifier, such as "#1a", fails.
    bool Simple(Compound& compound, ComplexSelector& owner)
    {
        const Token& t = t_[pos_];
        SimpleSelector simple;
        if (t.type == TokenType::Hash) {
            if (!t.isId)
                return false;
            simple.kind = SimpleSelector::Kind::Id;
            simple.name = t.value;
            owner.specificity = AddSpecificity(owner.specificity, kIdWeight);
            ++pos_;
        } else if (IsDelim(pos_, ".")) {
            // The "." must be followed directly by an identifier, so ". a" fails.
            if (pos_ + 1 >= end_ || t_[pos_ + 1].type != TokenType::Ident)
                return false;
            simple.kind = SimpleSelector::Kind::Class;
            simple.name = t_[pos_ + 1].value;
            owner.specificity = AddSpecificity(owner.specificity, kClassWeight);
            pos_ += 2;
        } else if (t.type == TokenType::OpenSquare) {
            // The bracket must close inside this range, and AttributeSelector parses what is
            // inside it.
            const std::size_t close = CloseOf(pos_);
            if (close >= end_ || !AttributeSelector(pos_ + 1, close, simple))
                return false;
            owner.specificity = AddSpecificity(owner.specificity, kClassWeight);
            pos_ = close + 1;
        } else if (t.type == TokenType::Colon) {
            return Pseudo(compound, owner);
        } else {
            return false;
        }
        compound.simples.push_back(std::move(simple));
        return true;
    }

    // Reads the non-whitespace tokens inside [ ]. These are a lowercased name, then optionally an
    // operator built from delims, a value given as an identifier or string, and an i or s flag.
    // '[lang|="en" i]' gives name lang, op "|=", value en and ignoreCase true. Any leftover token
    // fails.
    bool AttributeSelector(std::size_t begin, std::size_t end, SimpleSelector& simple) const
    {
        std::vector<const Token*> parts;
        for (std::size_t i = begin; i < end; ++i)
            if (t_[i].type != TokenType::Whitespace)
                parts.push_back(&t_[i]);
        if (parts.empty() || parts[0]->type != TokenType::Ident)
            return false;
        simple.kind = SimpleSelector::Kind::Attribute;
        simple.name = LowerAscii(parts[0]->value);
        if (parts.size() == 1)
            return true;
        std::size_t i = 1;
        if (parts[i]->type != TokenType::Delim)
            return false;
        // A first delim other than "=" must be one of ~ | ^ $ * and must be followed by "=".
        if (parts[i]->value != "=") {
            const std::string& first = parts[i]->value;
            if (i + 1 >= parts.size() || parts[i + 1]->type != TokenType::Delim || parts[i + 1]->value != "=" ||
                std::string("~|^$*").find(first) == std::string::npos)
                return false;
            simple.op = first;
            simple.op += '=';  // appended, for GCC 12 as in ParseNth
            i += 2;
        } else {
            simple.op.assign(1, '=');  // not = "=", for GCC 12 as in ParseNth
            ++i;
        }
        if (i >= parts.size() || (parts[i]->type != TokenType::Ident && parts[i]->type != TokenType::String))
            return false;
        simple.value = parts[i++]->value;
        if (i < parts.size() && parts[i]->type == TokenType::Ident) {
            const std::string flag = LowerAscii(parts[i++]->value);
            if (flag != "i" && flag != "s")
                return false;
            simple.ignoreCase = flag == "i";
        }
        return i == parts.size();
    }

    bool Pseudo(Compound& compound, ComplexSelector& owner)
    {
        // One colon means a pseudo-class and two mean a pseudo-element; pos_ then stands on the
        // name.
        ++pos_;
        const bool element = pos_ < end_ && t_[pos_].type == TokenType::Colon;
        if (element)
            ++pos_;
        if (pos_ >= end_)
            return false;
        const Token& t = t_[pos_];
        const std::string name = LowerAscii(t.value);
        if (t.type == TokenType::Ident) {
            ++pos_;
            // The four legacy names count as pseudo-elements even with one colon, and any other
            // name after "::" becomes Other. Each adds 1 to specificity. A second pseudo-element
            // in the same selector fails.
            if (element || name == "before" || name == "after" || name == "first-line" || name == "first-letter") {
                if (owner.pseudo != PseudoElement::None)
                    return false;
                owner.pseudo = name == "before"  ? PseudoElement::Before
                               : name == "after" ? PseudoElement::After
                                                 : PseudoElement::Other;
                owner.specificity = AddSpecificity(owner.specificity, 1);
                return true;
            }
            if (owner.pseudo != PseudoElement::None && !IsUserActionPseudo(name))
                return false;
            return PseudoClass(name, compound, owner);
        }
        // After identifiers, only functions remain. A "::" function goes to SkipFunction, a
        // single-colon function to PseudoFunction below, and any other token fails.
        if (t.type != TokenType::Function || element)
            return element && t.type == TokenType::Function ? SkipFunction(owner) : false;
        const std::size_t close = CloseOf(pos_);
        if (close >= end_)
            return false;
        // pos_ moves past the ")" whatever the result.
        const bool ok = PseudoFunction(name, pos_ + 1, close, compound, owner);
        pos_ = close + 1;
        return ok;
    }

    // ::part(), ::slotted() and the like never apply to a page's own elements.
    bool SkipFunction(ComplexSelector& owner)
    {
        const std::size_t close = CloseOf(pos_);
        if (close >= end_)
            return false;
        pos_ = close + 1;
        owner.pseudo = PseudoElement::Other;
        return true;
    }

    // Every pseudo-class here adds 1,000, unknown and user-action ones included. The table gives
    // each known name its kind and, for structural ones, a and b: first-child is Nth with a = 0, b
    // = 1, that is, the first child only.
    bool PseudoClass(const std::string& name, Compound& compound, ComplexSelector& owner)
    {
        using Kind = SimpleSelector::Kind;
        static const std::map<std::string, std::pair<Kind, std::pair<int, int>>> known = {
            {"root", {Kind::Root, {0, 0}}},
            {"empty", {Kind::Empty, {0, 0}}},
            {"first-child", {Kind::Nth, {0, 1}}},
            {"last-child", {Kind::NthLast, {0, 1}}},
            {"first-of-type", {Kind::NthOfType, {0, 1}}},
            {"last-of-type", {Kind::NthLastOfType, {0, 1}}},
            {"link", {Kind::Link, {0, 0}}},
            {"any-link", {Kind::Link, {0, 0}}},
            {"checked", {Kind::Checked, {0, 0}}},
            {"disabled", {Kind::Disabled, {0, 0}}},
            {"enabled", {Kind::Enabled, {0, 0}}},
        };
        owner.specificity = AddSpecificity(owner.specificity, kClassWeight);
        // only-child is first-child and last-child together: two simples, Nth and NthLast with a =
        // 0, b = 1, under a single 1,000 of specificity.
        if (name == "only-child" || name == "only-of-type") {
            const bool type = name == "only-of-type";
            for (Kind kind : {type ? Kind::NthOfType : Kind::Nth, type ? Kind::NthLastOfType : Kind::NthLast}) {
                SimpleSelector simple;
                simple.kind = kind;
                simple.b = 1;
                compound.simples.push_back(std::move(simple));
            }
            return true;
        }
        SimpleSelector simple;
        const auto it = known.find(name);
        if (it != known.end()) {
            simple.kind = it->second.first;
            simple.a = it->second.second.first;
            simple.b = it->second.second.second;
        }  // user-action and unknown pseudo-classes stay Never: nothing matches them at load
        compound.simples.push_back(std::move(simple));
        return true;
    }

    // Handles a functional pseudo-class whose arguments are the tokens in [begin, end).
    bool PseudoFunction(const std::string& name, std::size_t begin, std::size_t end, Compound& compound,
                        ComplexSelector& owner)
    {
        using Kind = SimpleSelector::Kind;
        SimpleSelector simple;
        static const std::map<std::string, Kind> nth = {{"nth-child", Kind::Nth},
                                                        {"nth-last-child", Kind::NthLast},
                                                        {"nth-of-type", Kind::NthOfType},
                                                        {"nth-last-of-type", Kind::NthLastOfType}};
        if (const auto it = nth.find(name); it != nth.end()) {
            // The argument tokens are copied out because ParseNth reads a whole vector.
            const std::optional<std::pair<int, int>> ab = ParseNth(std::vector<Token>(
                t_.begin() + static_cast<std::ptrdiff_t>(begin), t_.begin() + static_cast<std::ptrdiff_t>(end)));
            if (!ab)
                return false;
            simple.kind = it->second;
            std::tie(simple.a, simple.b) = *ab;
            owner.specificity = AddSpecificity(owner.specificity, kClassWeight);
        } else if (name == "not" || name == "is" || name == "where" || name == "matches" || name == "-webkit-any") {
            // Past eight nested levels the whole selector fails, which bounds the recursion.
            if (nesting_ >= kMaxSelectorNesting)
                return false;
            simple.kind = name == "not" ? Kind::Not : Kind::Is;
            // The inner list is forgiving: its failing selectors are left out rather than failing
            // the outer one. An inner selector carrying a pseudo-element does fail the outer
            // selector.
            simple.list = SelectorParser(t_, begin, end, nesting_ + 1).List();
            long highest = 0;
            for (const ComplexSelector& inner : simple.list) {
                if (inner.pseudo != PseudoElement::None)
                    return false;
                // ":not(.a, #b)" adds the weight of its most specific argument, 1,000,000, and
                // :where() adds none. An empty list adds zero.
                highest = std::max(highest, inner.specificity);
            }
            if (name != "where")
                owner.specificity = AddSpecificity(owner.specificity, highest);
        } else {
            // The simple stays Never, so the compound never matches.
            owner.specificity = AddSpecificity(owner.specificity, kClassWeight);  // :lang(), :has(), ...: never
        }
        compound.simples.push_back(std::move(simple));
        return true;
    }
};

}  // namespace

// Starts at nesting level 0 over all the tokens.
std::vector<ComplexSelector> ParseSelectorList(const std::vector<Token>& tokens)
{
    return SelectorParser(tokens, 0, tokens.size(), 0).List();
}

}  // namespace kurvane::css
