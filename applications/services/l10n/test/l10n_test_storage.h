// The card as the localisation tests see it: a settings file holding "locale" and table files,
// in memory, in place of the storage service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace l10n_test {

struct Card {
    bool present = true;                 // without a card nothing is read or written
    std::optional<int32_t> locale;       // "locale" of the settings file, if it holds one
    unsigned locale_writes = 0;          // settings file rewrites
    std::optional<size_t> short_read_at; // table files stop giving bytes past this offset on
                                         // their second read (the whole-file pass)
    bool grow_between_passes = false;    // table files gain a text between the two passes
};

Card& card();

// A table file at `path` with exactly these bytes.
void put_file(const std::string& path, const std::string& bytes);

} // namespace l10n_test
