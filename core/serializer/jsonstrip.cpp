/*
 * Removes whitespace outside string literals with one global PCRE2 substitution over the UTF-16
 * text. The pattern is compiled once and shared, and each call makes its own match context. Every
 * match is replaced by its first group, which holds a whole literal, or is empty for a run of
 * whitespace. For example { "a b" : 1 } becomes {"a b":1}.
 */
#include "core/serializer/jsonstrip.h"

// Must come before the include to select the 16-bit library, whose code units are QString's.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <limits>
#include <memory>

namespace {
struct Pattern {
    pcre2_code* code = nullptr;
    QString error;
};

// Compiled once and only read afterwards: matching keeps its state in per-call match data.
const Pattern& pattern()
{
    static const Pattern p = [] {
        Pattern r;
        const char16_t source[] = u"(\"(?:[^\"\\\\]++|\\\\.)*+\")|\\s+";
        int code = 0;
        PCRE2_SIZE offset = 0;
        r.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, 0, &code, &offset, nullptr);
        // A failed compile is kept with its message, so every later call reports the same error
        // instead of compiling again.
        if (!r.code) {
            PCRE2_UCHAR buf[256];
            pcre2_get_error_message(code, buf, 256);
            r.error = QString::fromUtf16(reinterpret_cast<const char16_t*>(buf));
            return r;
        }
        pcre2_jit_compile(r.code, PCRE2_JIT_COMPLETE); // without JIT the interpreter does the same
        return r;
    }();
    return p;
}
} // namespace

bool stripJsonWhitespace(const QString& text, QString* result, QString* error)
{
    const Pattern& p = pattern();
    if (!p.code) {
        if (error)
            *error = p.error;
        return false;
    }
    // Empty text gives an empty result without running the engine.
    if (text.isEmpty()) {
        *result = QString();
        return true;
    }
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> ctx(pcre2_match_context_create(nullptr),
                                                                                  &pcre2_match_context_free);
    // The pattern cannot backtrack far; the limits only have to allow very long documents.
    pcre2_set_match_limit(ctx.get(), std::numeric_limits<uint32_t>::max());
    pcre2_set_depth_limit(ctx.get(), std::numeric_limits<uint32_t>::max());
    // The result is never longer than the text.
    QString out(text.size() + 1, Qt::Uninitialized);
    PCRE2_SIZE outLength = PCRE2_SIZE(out.size());
    // After a whitespace match group 1 is unset, and PCRE2_SUBSTITUTE_UNSET_EMPTY makes it expand
    // to nothing instead of failing.
    const char16_t replacement[] = u"$1";
    const int rc = pcre2_substitute(p.code, reinterpret_cast<PCRE2_SPTR>(text.utf16()), PCRE2_SIZE(text.size()), 0,
                                    PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY, nullptr, ctx.get(),
                                    reinterpret_cast<PCRE2_SPTR>(replacement), 2,
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLength);
    // Any failure of the substitution, an output that does not fit included, returns false with
    // the library's message.
    if (rc < 0) {
        if (error) {
            PCRE2_UCHAR buf[256];
            pcre2_get_error_message(rc, buf, 256);
            *error = QString::fromUtf16(reinterpret_cast<const char16_t*>(buf));
        }
        return false;
    }
    out.truncate(qsizetype(outLength));
    *result = std::move(out);
    return true;
}
