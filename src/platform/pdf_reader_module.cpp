// Poppler's half of the PDF text reader, built as a module of its own that
// pdf_text.cpp loads on the first PDF: Poppler and its libraries (NSS, TIFF,
// OpenJPEG, ...) then cost nothing at start-up. Its one entry has C linkage so
// that it can be looked up by name; the types it passes are the caller's, built
// with the same compiler and standard library.
#include "platform/pdf_reader_module.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Poppler reports damaged input on standard error by default; the caller gets
// its own clear error instead.
void quiet_poppler() {
    static std::once_flag once;
    std::call_once(
        once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// Each page's text in reading order, as pdftotext gives it: columns one after
// the other.
quillory::PdfReadStatus read_pages(std::unique_ptr<poppler::document> document,
                                   const quillory::PdfPageSink& sink) {
    using quillory::PdfReadStatus;
    if (!document) return PdfReadStatus::unreadable;
    if (document->is_locked()) return PdfReadStatus::locked;
    const int pages = document->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page) continue;
        poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        if (!sink(std::string_view(utf8.data(), utf8.size()))) break;
    }
    return PdfReadStatus::read;
}

}  // namespace

extern "C" quillory::PdfReadStatus quillory_read_pdf_text(const std::string& bytes,
                                                          const quillory::PdfPageSink& sink) {
    quiet_poppler();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return quillory::PdfReadStatus::too_large;
    return read_pages(std::unique_ptr<poppler::document>(poppler::document::load_from_raw_data(
                          bytes.data(), static_cast<int>(bytes.size()))),
                      sink);
}

extern "C" quillory::PdfReadStatus quillory_read_pdf_file_text(const std::string& file_path,
                                                               const quillory::PdfPageSink& sink) {
    quiet_poppler();
    return read_pages(
        std::unique_ptr<poppler::document>(poppler::document::load_from_file(file_path)), sink);
}
