#pragma once
// xjsonIsBlank, xjsonIsDelimiter: the character classes the JSON token reader and the node parser share.
#include <array>

// The blanks JSON allows between tokens.
inline bool xjsonIsBlank(char16_t c)
{
    constexpr unsigned long long blanks = (1ull << 9) | (1ull << 10) | (1ull << 12) | (1ull << 13) | (1ull << 32);
    return c <= 32 && ((blanks >> c) & 1u);
}

// What may follow a number or a keyword: a blank or punctuation. The writer never puts anything
// else after one, and a letter or digit there means the word is longer than the one matched.
inline bool xjsonIsDelimiter(char16_t c)
{
    static constexpr std::array<bool, 128> table = [] {
        std::array<bool, 128> t {};
        for (char d : {'/', '\\', ';', '#', '{', '}', '[', ']', ':', ',', '\'', ' ', '\r', '\n', '\f', '\t'})
            t[size_t(d)] = true;
        return t;
    }();
    return c < 128 && table[c];
}
