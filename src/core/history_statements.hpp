#pragma once

#include <string_view>

namespace quillory {

// Every statement on the history table `renamed_files`, kept byte for byte as the
// program has always sent them (blanks and line breaks included). Parameters are
// the "?" placeholders, bound by position through HistoryDb::execute.

// Run before every recording, table first; both do nothing once the objects exist.
inline constexpr std::string_view k_create_table_statement =
    R"sql(CREATE TABLE IF NOT EXISTS renamed_files (
            id INTEGER PRIMARY KEY,
            old_file_name TEXT NOT NULL,
            new_file_name TEXT NOT NULL,
            ocr_texts TEXT,
            image_understanding TEXT,
            keywords TEXT,
            new_file_name_full_path TEXT NOT NULL UNIQUE,
            created_at STRING NOT NULL
        ))sql";

inline constexpr std::string_view k_create_sequence_statement =
    "CREATE SEQUENCE IF NOT EXISTS renamed_files_id_seq START 1;";

// One row, one integer column: non-zero when the table exists.
inline constexpr std::string_view k_table_exists_statement =
    "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='renamed_files'";

inline constexpr std::string_view k_count_statement = "SELECT COUNT(*) FROM renamed_files";

// The ten most recent rows' ids, newest first. Sorting carries only the ids: with
// the texts along, a sort of rows at the answer bound copied every text again.
inline constexpr std::string_view k_recent_ids_statement =
    "SELECT id FROM renamed_files ORDER BY created_at DESC LIMIT 10";

// Columns in History record order: id, then seven texts; followed by one "?" per
// id wanted and ")".
inline constexpr std::string_view k_rows_by_id_statement_head =
    "SELECT id, old_file_name, new_file_name, ocr_texts, image_understanding, keywords, "
    "new_file_name_full_path, created_at FROM renamed_files WHERE id IN (";

// ? = the full path a file had before this rename.
inline constexpr std::string_view k_lookup_statement =
    "SELECT id FROM renamed_files WHERE new_file_name_full_path = ?";

// ? = the id found by the lookup, bound as a 64-bit integer.
inline constexpr std::string_view k_delete_statement = "DELETE FROM renamed_files WHERE id = ?";

// Seven parameters: old_file_name, new_file_name, ocr_texts, image_understanding,
// keywords, new_file_name_full_path (NULL when absent), created_at.
inline constexpr std::string_view k_insert_statement = R"sql(INSERT INTO renamed_files (
                id,
                old_file_name,
                new_file_name,
                ocr_texts,
                image_understanding,
                keywords,
                new_file_name_full_path,
                created_at
            ) VALUES (
                nextval('renamed_files_id_seq'),
                ?,
                ?,
                ?,
                ?,
                ?,
                ?,
                ?
            ))sql";

// Many files at once, for a run's results. ? = the files' full paths before
// this rename: their rows go.
inline constexpr std::string_view k_delete_by_paths_statement =
    "DELETE FROM renamed_files WHERE new_file_name_full_path IN (SELECT unnest(?::VARCHAR[]))";

// Seven lists of one item per file, in k_insert_statement's parameter order; the
// rows get their ids in list order.
inline constexpr std::string_view k_insert_rows_statement =
    "INSERT INTO renamed_files (id, old_file_name, new_file_name, ocr_texts, "
    "image_understanding, keywords, new_file_name_full_path, created_at) "
    "SELECT nextval('renamed_files_id_seq'), * FROM (SELECT unnest(?::VARCHAR[]), "
    "unnest(?::VARCHAR[]), unnest(?::VARCHAR[]), unnest(?::VARCHAR[]), unnest(?::VARCHAR[]), "
    "unnest(?::VARCHAR[]), unnest(?::VARCHAR[]))";

// The whole table for the index rebuild, in the database's own order.
inline constexpr std::string_view k_full_read_statement =
    "SELECT id, old_file_name, new_file_name, ocr_texts, image_understanding, keywords, "
    "new_file_name_full_path, created_at FROM renamed_files";

// ? = a file's full path: the row of the rename that gave the file this path.
inline constexpr std::string_view k_renamed_file_info_statement =
    "SELECT id, new_file_name_full_path, created_at FROM renamed_files WHERE "
    "new_file_name_full_path = ?";

}  // namespace quillory
