/*
 * Gets a PDF's text through the Poppler module and splits text into words. pdf_module() opens the
 * module once, on first use. pdf_text_through() looks up the entry for either bytes or a file path
 * and passes it a page sink. The sink joins hyphenated lines, adds each page after a line feed and
 * counts its words until the limit is reached. Module statuses are then mapped to errors, and the
 * word helpers all share for_each_word(), which decodes UTF-8 and splits on Unicode white space.
 */
#include "platform/pdf_text.hpp"

#include <dlfcn.h>

#include "platform/pdf_reader_module.hpp"
#include "platform/run_time_library.hpp"

namespace quillory {

namespace {

// Opened on the first PDF and kept: see pdf_reader_module.cpp.
const RunTimeLibrary& pdf_module() {
    // RTLD_NOW resolves every symbol of the module at open, so a missing dependency fails here
    // rather than in the middle of a read; RTLD_LOCAL keeps Poppler's symbols from resolving those
    // of libraries loaded later.
    static const RunTimeLibrary module(k_pdf_module_name, RTLD_NOW | RTLD_LOCAL);
    return module;
}

// Exactly the code points Unicode gives the White_Space property.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// Decodes one UTF-8 character at `i`; a byte that starts no valid sequence is
// taken alone (it is never white space).
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    length = 1;
    if (lead < 0x80) return lead;
    // The lead byte gives the length: 0xc3 needs 2, 0xe2 needs 3, 0xf0 needs 4, and a continuation
    // byte (0x80 to 0xbf) used as a lead needs 0, so it becomes U+FFFD.
    std::size_t need = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    // A sequence cut short by the end of the text gives U+FFFD with a length of 1, so scanning
    // resumes at the next byte.
    if (need == 0 || i + need > text.size()) return 0xfffd;
    // 0x7f >> need keeps the payload bits of the lead byte. For example, "é" is c3 a9: 0xc3 & 0x1f
    // = 0x03, then (0x03 << 6) | 0x29 = 0xe9.
    char32_t c = lead & (0x7f >> need);
    for (std::size_t k = 1; k < need; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0xfffd;
        c = (c << 6) | (byte(i + k) & 0x3f);
    }
    length = need;
    return c;
}

// start marks the first byte of the current word and is npos between words, so "a  b" gives "a"
// and then "b". A false from on_word stops at once; the result for the last word is ignored,
// because nothing follows it.
template <class OnWord>
void for_each_word(std::string_view text, OnWord on_word) {
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        std::size_t length = 1;
        char32_t c = decode_at(text, i, length);
        if (is_unicode_space(c)) {
            if (start != std::string_view::npos) {
                if (!on_word(text.substr(start, i - start))) return;
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += length;
    }
    if (start != std::string_view::npos) on_word(text.substr(start));
}

}  // namespace

std::string join_line_end_hyphens(std::string_view page_text) {
    std::string out;
    out.reserve(page_text.size());
    for (std::size_t i = 0; i < page_text.size(); ++i) {
        // The line feed must be followed by something other than another line feed: "taki-\nmata"
        // becomes "takimata", while "end-\n\nNext" is kept. A hyphen among the last two bytes is
        // always kept.
        if (page_text[i] == '-' && i + 2 < page_text.size() && page_text[i + 1] == '\n' &&
            page_text[i + 2] != '\n') {
            ++i;
            continue;
        }
        out += page_text[i];
    }
    return out;
}

namespace {

// Runs the module's entry with a sink that joins the pages' text until it holds
// max_words words.
template <class Entry, class Input>
Result<std::string> pdf_text_through(const char* entry_name, const Input& input,
                                     std::size_t max_words) {
    // find() gives null both when the module did not load and when it lacks the entry.
    auto entry = reinterpret_cast<Entry>(pdf_module().find(entry_name));
    if (!entry) return fail("the PDF reader could not be loaded: " + pdf_module().failure());
    std::string text;
    std::size_t words = 0;
    bool first_page = true;
    // A page is refused only once max_words has already been reached, so a page that overshoots is
    // still taken whole. For example, with max_words 100, pages of 80 and then 50 words give 130
    // words, and page 3 is never read. Pages are joined by a line feed, which is white space, so
    // the per-page counts add up exactly.
    const PdfPageSink take_page = [&](std::string_view page_text) {
        if (words >= max_words) return false;
        const std::string joined = join_line_end_hyphens(page_text);
        if (!first_page) text += '\n';
        first_page = false;
        text += joined;
        words += count_words(joined);
        return words < max_words;
    };
    switch (entry(input, take_page)) {
        case PdfReadStatus::read:
            return text;
        case PdfReadStatus::too_large:
            return fail("PDF is too large to read");
        case PdfReadStatus::unreadable:
            return fail("Not a readable PDF document");
        case PdfReadStatus::locked:
            return fail("PDF is password-protected");
    }
    // Reached only for a status outside the four cases above.
    return fail("Not a readable PDF document");
}

}  // namespace

Result<std::string> extract_pdf_text(const std::string& bytes, std::size_t max_words) {
    return pdf_text_through<PdfReadEntry>(k_pdf_module_entry, bytes, max_words);
}

Result<std::string> extract_pdf_file_text(int fd, std::size_t max_words) {
    // Poppler opens files by name: this one names the file already open and
    // checked, whatever has since happened to its path.
    return pdf_text_through<PdfFileReadEntry>(k_pdf_module_file_entry,
                                              "/proc/self/fd/" + std::to_string(fd), max_words);
}

std::string first_words(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t taken = 0;
    // Needed because the callback would still take one word when limit is 0.
    if (limit == 0) return out;
    // Separators of any kind become one blank: "a\n\tb c" with a limit of 2 gives "a b".
    for_each_word(text, [&](std::string_view word) {
        if (taken > 0) out += ' ';
        out += word;
        return ++taken < limit;
    });
    return out;
}

std::size_t count_words(std::string_view text) {
    std::size_t count = 0;
    for_each_word(text, [&](std::string_view) {
        ++count;
        return true;
    });
    return count;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t first = std::string_view::npos;
    std::size_t end = 0;
    // Derives the offsets of the first word's start and the last word's end from pointer
    // differences into text, so inner white space stays: " a  b " gives "a  b". An empty or
    // all-blank text gives an empty view.
    for_each_word(text, [&](std::string_view word) {
        if (first == std::string_view::npos)
            first = static_cast<std::size_t>(word.data() - text.data());
        end = static_cast<std::size_t>(word.data() - text.data()) + word.size();
        return true;
    });
    return first == std::string_view::npos ? std::string_view() : text.substr(first, end - first);
}

}  // namespace quillory
