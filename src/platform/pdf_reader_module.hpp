#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillory {

// What the PDF module answers; pdf_text.cpp turns it into the reader's errors.
enum class PdfReadStatus { read, too_large, unreadable, locked };

// The module's file name, found through the executable's run path, and its entry.
constexpr const char* k_pdf_module_name = "libquillory_pdf.so";
constexpr const char* k_pdf_module_entry = "quillory_read_pdf_text";
constexpr const char* k_pdf_module_file_entry = "quillory_read_pdf_file_text";
// The entry hands over each page's text in reading order, page after page;
// the sink returns false to end the reading there.
using PdfPageSink = std::function<bool(std::string_view page_text)>;
using PdfReadEntry = PdfReadStatus (*)(const std::string& bytes, const PdfPageSink& page);
// The same for a PDF that Poppler reads from the file at that path as it needs it.
using PdfFileReadEntry = PdfReadStatus (*)(const std::string& file_path, const PdfPageSink& page);

}  // namespace quillory
