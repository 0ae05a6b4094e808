#include "core/history_commands.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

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
    auto newest = db.execute(k_recent_ids_statement);
    if (!newest) return std::unexpected(newest.error());
    std::vector<SqlValue> ids;
    std::string statement(k_rows_by_id_statement_head);
    for (std::size_t row = 0; row < newest->row_count(); ++row) {
        auto id = newest->integer(row, 0);
        if (!id) return std::unexpected(id.error());
        if (!*id) return fail("NULL in column id");
        ids.emplace_back(**id);
        statement += row == 0 ? "?" : ", ?";
    }
    if (ids.empty()) return Json::array();
    statement += ")";

    auto result = db.execute(statement, ids);
    if (!result) return std::unexpected(result.error());
    // The rows come in table order; the records go out newest first.
    std::vector<Json> by_place(ids.size());
    for (std::size_t row = 0; row < result->row_count(); ++row) {
        Json record = Json::object();
        auto id = result->integer(row, 0);
        if (!id) return std::unexpected(id.error());
        if (!*id) return fail("NULL in column id");
        record[k_record_keys[0]] = **id;
        for (std::size_t col = 1; col < k_record_keys.size(); ++col) {
            auto text = result->take_text(row, col);
            if (!text) return std::unexpected(text.error());
            record[k_record_keys[col]] = std::move(*text).value_or(std::string());
        }
        const auto place = std::find(ids.begin(), ids.end(), SqlValue(**id)) - ids.begin();
        by_place[static_cast<std::size_t>(place)] = std::move(record);
    }
    Json records = Json::array();
    // The lock is held across both statements, so every id is found; no gap becomes a null.
    for (Json& record : by_place) {
        if (!record.is_null()) records.push_back(std::move(record));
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
