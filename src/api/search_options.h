// The boundary of the public options: SearchOptions as a caller built
// against any version of the header passes them, completed, checked and
// converted once into the core's Settings. Nothing below the API reads
// SearchOptions.
#ifndef MORVANTA_API_SEARCH_OPTIONS_H_
#define MORVANTA_API_SEARCH_OPTIONS_H_

#include <cstddef>
#include <string>

#include "morvanta_pso/morvanta_pso.h"
#include "search/settings.h"

namespace morvanta_pso::internal {

// The largest swarm and the most restarts taken: far past what pays, and
// small enough that the memory they need can be had.
constexpr int maxParticles = 1000000;
constexpr int maxRestarts = 1000000;

// Whether the options' structSize is one a header ever gave them: false,
// with the reason in *why, for a size smaller than the first options that
// had one (a zeroed or unset struct), whose settings would all be ignored.
bool checkSize(const SearchOptions& given, std::string* why);

// The caller's options, those a caller built against an earlier header does
// not have at their defaults. Their size is checked first.
SearchOptions completeOptions(const SearchOptions& given);

// The options as the core reads them, unchecked, threads as given.
Settings settingsOf(const SearchOptions& options);

// Whether a search can run with `settings`: false with the reason in *why
// (where why is not null) for the first setting out of range.
bool checkSettings(const Settings& settings, std::string* why);

// The same for the two settings a score of one cross reads.
bool checkScoreSettings(const Settings& settings, std::string* why);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_API_SEARCH_OPTIONS_H_
