#include "core/history_commands.hpp"

#include <array>
#include <string_view>

#include "core/history_statements.hpp"

namespace quillory {
namespace {

// History record keys, in column order of the recent-list statement.
constexpr std::array<std::string_view, 8> k_record_keys = {
    "id",       "old_file_name",           "new_file_name", "ocr_texts", "image_understanding",
    "keywords", "new_file_name_full_path", "created_at"};

// The single integer of a one-row, one-column result.
Result<std::int64_t> single_integer(HistoryDb& db, std::string_view statement) {
    auto result = db.execute(statement);
    if (!result) return std::unexpected(result.error());
    auto value = result->integer(0, 0);
    if (!value) return std::unexpected(value.error());
    if (!*value) return fail("COUNT(*) gave NULL");
    return **value;
}

Result<Json> recent_records(HistoryDb& db) {
    auto result = db.execute(k_recent_statement);
    if (!result) return std::unexpected(result.error());
    Json records = Json::array();
    for (std::size_t row = 0; row < result->row_count(); ++row) {
        Json record = Json::object();
        auto id = result->integer(row, 0);
        if (!id) return std::unexpected(id.error());
        if (!*id) return fail("NULL in column id");
        record[k_record_keys[0]] = **id;
        for (std::size_t col = 1; col < k_record_keys.size(); ++col) {
            auto text = result->text(row, col);
            if (!text) return std::unexpected(text.error());
            record[k_record_keys[col]] = text->value_or(std::string());
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The steps both commands share, all under the slot's lock: the failure mark
// rejects with `failed_text`, an empty slot with the not-initialised text, a
// missing table (or a failed test for it) gives `if_no_table`; otherwise `answer`
// runs and its error's message rejects.
template <class Answer>
CommandResult answer_from_history(const Slot<HistoryDb>& db, const char* failed_text,
                                  Json if_no_table, Answer&& answer) {
    auto guard = db.lock();
    if (guard.failed()) return std::unexpected(std::string(failed_text));
    HistoryDb* history = guard.get();
    if (!history) return std::unexpected(std::string(k_db_not_initialized_text));
    auto exists = is_rename_table_exists(*history);
    if (!exists || !*exists) return if_no_table;
    Result<Json> answered = answer(*history);
    if (!answered) return std::unexpected(answered.error().message());
    return std::move(*answered);
}

}  // namespace

Result<bool> is_rename_table_exists(HistoryDb& db) {
    auto count = single_integer(db, k_table_exists_statement);
    if (!count) return std::unexpected(count.error());
    return *count != 0;
}

Result<std::int64_t> count_total_renamed_files(HistoryDb& db) {
    return single_integer(db, k_count_statement);
}

CommandResult count_total_images_in_db(const Slot<HistoryDb>& db) {
    return answer_from_history(db, k_poisoned_lock_text, Json(0),
                               [](HistoryDb& history) -> Result<Json> {
                                   auto count = count_total_renamed_files(history);
                                   if (!count) return std::unexpected(count.error());
                                   return Json(*count);
                               });
}

CommandResult get_recently_renamed_images(const Slot<HistoryDb>& db) {
    return answer_from_history(db, k_db_lock_failed_text, Json::array(), recent_records);
}

}  // namespace quillory
