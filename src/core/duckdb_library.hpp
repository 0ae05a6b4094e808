#pragma once

#include "platform/error.hpp"

namespace quillory {

// Loads the DuckDB library, once per process; later calls answer at once. Call
// it before any DuckDB function: they are resolved from the library on first use.
Result<void> load_duckdb_library();

}  // namespace quillory
